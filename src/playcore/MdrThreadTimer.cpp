#include "playcore/MdrThreadTimer.h"

#include "platform/log/Log.h"

#include <exception>

TMdrThreadTimer::TMdrThreadTimer(uint32_t intervalMs)
    : FInterval(intervalMs == 0 ? 1 : intervalMs), FTickMessage(RegisterWindowMessage("MdrThreadTimer_Tick")),
      FWindow(std::make_unique<TMessageWindow>([this](TMessage& m) { Tick(m); }))
{
}

TMdrThreadTimer::~TMdrThreadTimer()
{
    {
        std::lock_guard lock(FLock);
        FQuit = true;
    }
    FWake.notify_all();
    // The timer thread never waits for this one, so the join cannot block.
    if (FThread.joinable())
        FThread.join();
    FWindow.reset();
}

void TMdrThreadTimer::SetInterval(uint32_t ms)
{
    FInterval.store(ms == 0 ? 1 : ms);
    {
        std::lock_guard lock(FLock);
        ++FGeneration;
    }
    FWake.notify_all();
}

void TMdrThreadTimer::SetEnabled(bool enabled)
{
    {
        std::lock_guard lock(FLock);
        if (FEnabled.exchange(enabled) == enabled)
            return;
        ++FGeneration;
        if (enabled && !FThread.joinable() && !FQuit)
            FThread = std::thread([this] { Run(); });
    }
    FWake.notify_all();
}

// The timer thread: absolute deadlines, so the ticks do not drift.
void TMdrThreadTimer::Run()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(FLock);
    while (!FQuit) {
        if (!FEnabled.load()) {
            FWake.wait(lock, [this] { return FQuit || FEnabled.load(); });
            continue;
        }
        const uint64_t generation = FGeneration;
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(FInterval.load());
        while (!FQuit && generation == FGeneration) {
            if (FWake.wait_until(lock, next, [&] { return FQuit || generation != FGeneration; }))
                break;
            if (!FTickQueued.exchange(true) && !FWindow->Post(FTickMessage))
                FTickQueued.store(false);
            next += std::chrono::milliseconds(FInterval.load());
            const Clock::time_point now = Clock::now();
            if (next <= now)  // the machine stalled: no burst of catch-up ticks
                next = now + std::chrono::milliseconds(FInterval.load());
        }
    }
}

// Main thread.
void TMdrThreadTimer::Tick(TMessage& message)
{
    if (message.Msg != FTickMessage)
        return;
    FTickQueued.store(false);
    if (!FEnabled.load() || !OnTimer)
        return;
    try {
        OnTimer();
    } catch (const std::exception& e) {
        logging::Error(std::string("Timer handler failed: ") + e.what());
    } catch (...) {
        logging::Error("Timer handler failed");
    }
}
