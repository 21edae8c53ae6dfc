#pragma once
// The kit's progress timer: ticks every interval while enabled, and the tick
// runs on the thread that created the timer (the main thread).
//
// The interval is kept by the creating thread's Qt event loop, not by a
// thread of its own: a timer thread woke the machine twice per tick (itself,
// then the main thread it posted to), where the main loop wakes once, and
// Qt lines coarse timers up with its other timers' wake-ups. A busy main
// thread sees one late tick, not a burst.
//
// Threads: SetEnabled/SetInterval may be called from any thread (the play
// thread turns the progress timer on); Enabled() answers at once, and the
// change reaches the event loop as a posted message. OnTimer runs on the
// creating thread; an error it raises is logged and swallowed. Create and
// destroy the timer on a thread that runs a Qt event loop.

#include "platform/vcl/MessageWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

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
    void Changed();
    void Apply(TMessage& message);
    void Tick();

    std::atomic<uint32_t> FInterval;
    std::atomic<bool> FEnabled{false};
    std::atomic<bool> FApplyQueued{false};
    const uint32_t FApplyMessage;
    const uint32_t FOwnerThread;
    std::unique_ptr<QTimer> FTimer;
    std::unique_ptr<TMessageWindow> FWindow;
};
