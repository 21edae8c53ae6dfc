#pragma once
// A timer whose own thread keeps the interval and whose tick runs on the
// thread that created it (the main thread), through a hidden window.
//
// Threads: Enable/SetInterval may be called from any thread (the play
// thread turns the progress timer on). The timer thread only posts; at most
// one tick is queued at a time, so a busy main thread sees one late tick,
// not a burst. OnTimer runs on the creating thread; an error it raises is
// logged and swallowed. Destroy the timer on the creating thread.

#include "platform/vcl/MessageWindow.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TMdrThreadTimer {
public:
    explicit TMdrThreadTimer(uint32_t intervalMs = 1000);
    ~TMdrThreadTimer();
    TMdrThreadTimer(const TMdrThreadTimer&) = delete;
    TMdrThreadTimer& operator=(const TMdrThreadTimer&) = delete;

    uint32_t Interval() const { return FInterval.load(); }
    // 0 counts as 1 ms.
    void SetInterval(uint32_t ms);
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool enabled);

    std::function<void()> OnTimer;

private:
    void Run();
    void Tick(TMessage& message);

    std::atomic<uint32_t> FInterval;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FTickQueued{false};
    uint32_t FTickMessage;
    std::unique_ptr<TMessageWindow> FWindow;

    std::mutex FLock;
    std::condition_variable FWake;
    bool FQuit = false;        // guarded by FLock
    uint64_t FGeneration = 0;  // guarded by FLock: bumped by every change
    std::thread FThread;       // started by the first SetEnabled(true)
};
