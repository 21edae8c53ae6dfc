#pragma once
// A tap on the playing stream for visualisation: the streaming thread only
// copies what passes into a ring (one short lock per buffer); the waveform
// and the spectrum are computed by whoever asks, on its own thread.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

typedef struct _GstPad GstPad;

constexpr int kTapBands = 576;

struct TTapSnapshot {
    int sampleRate = 0;
    int channels = 0;
    // Rows 0 and 1 (left, right; a mono stream fills both alike).
    std::array<std::array<uint8_t, kTapBands>, 2> spectrum{};  // 0..255, 0 dB full scale at 255, -90 dB at 0
    std::array<std::array<uint8_t, kTapBands>, 2> waveform{};  // 128 is silence
};

class TSampleTap {
public:
    TSampleTap();

    // Interleaved samples; any channel count (the first two are kept).
    void PushS16(const int16_t* samples, size_t frames, int channels, int rate);
    void PushF32(const float* samples, size_t frames, int channels, int rate);
    // Forgets what was pushed (a new stream starts).
    void Reset();

    // A reader (a running visualisation) comes or goes. While none reads,
    // the probe notes the format of what passes, copies no samples and
    // empties the ring, so a reader never sees audio older than its start.
    void AddReader();
    void RemoveReader();
    bool HasReaders() const { return readers_.load(std::memory_order_relaxed) > 0; }
    // The rate and channels of the newest audio; false before any.
    bool Format(int& rate, int& channels) const;
    // Audio of this format passed and nobody read it.
    void NoteFormat(int channels, int rate);

    // The 576 frames ending delayMs before the newest one, and their
    // spectrum. False until enough audio has arrived.
    bool Snapshot(int delayMs, TTapSnapshot& out) const;

    // Listens on a pad carrying raw audio (S16LE or F32LE, any rate); the
    // probe stays until the pad goes. The tap must outlive the pad.
    static unsigned long AttachTo(GstPad* pad, TSampleTap* tap);

private:
    template <class T, class Scale>
    void Push(const T* samples, size_t frames, int channels, int rate, Scale scale);

    static constexpr size_t kCapacity = 1 << 16;  // frames: about 1.5 s at 44.1 kHz
    mutable std::mutex lock_;
    std::vector<float> left_, right_;
    uint64_t written_ = 0;  // frames pushed since Reset
    int rate_ = 0;
    int channels_ = 0;
    std::atomic<int> readers_{0};
};
