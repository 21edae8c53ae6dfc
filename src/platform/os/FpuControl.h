#pragma once
// The x87 floating-point control word of the calling thread. On x86 it is
// the real register; elsewhere there is no x87 unit, so a per-thread value
// stands in for it and code that saves, sets and restores it still pairs up.

#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <fpu_control.h>
#endif

namespace os {

// Linux's power-on value: all exceptions masked, 64-bit precision, round to
// nearest.
constexpr uint16_t kDefault8087CW = 0x037F;

#if defined(__i386__) || defined(__x86_64__)

inline uint16_t Get8087CW()
{
    fpu_control_t cw = 0;
    _FPU_GETCW(cw);
    return static_cast<uint16_t>(cw);
}

inline void Set8087CW(uint16_t value)
{
    fpu_control_t cw = value;
    _FPU_SETCW(cw);
}

#else

inline uint16_t& Emulated8087CW()
{
    thread_local uint16_t value = kDefault8087CW;
    return value;
}
inline uint16_t Get8087CW()
{
    return Emulated8087CW();
}
inline void Set8087CW(uint16_t value)
{
    Emulated8087CW() = value;
}

#endif

// Sets the word for as long as it lives, on the thread that made it.
class TScoped8087CW {
public:
    explicit TScoped8087CW(uint16_t value) : FSaved(Get8087CW()) { Set8087CW(value); }
    ~TScoped8087CW() { Set8087CW(FSaved); }
    TScoped8087CW(const TScoped8087CW&) = delete;
    TScoped8087CW& operator=(const TScoped8087CW&) = delete;
    uint16_t Saved() const { return FSaved; }

private:
    uint16_t FSaved;
};

}  // namespace os
