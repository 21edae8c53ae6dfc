#include "platform/vcl/MMTimer.h"

#include "platform/rtl/SysTime.h"
#include "platform/vcl/MessageWindow.h"
#include "platform/vcl/SyncObjs.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1000000;
constexpr int64_t kForever = INT64_MAX;

using TSteady = std::chrono::steady_clock;

struct TTimerEvent {
    uint32_t Id = 0;
    uint32_t DelayMs = 0;
    bool Periodic = false;
    TTimeCallback Callback;
    std::atomic<uint32_t> ThreadId{0};
    TEvent Ended;
    std::thread Thread;
    // Guarded by Lock; the thread waits on Changed for its next deadline,
    // a kill, a hold or a resume.
    std::mutex Lock;
    std::condition_variable Changed;
    bool Stop = false;
    bool Held = false;
    int64_t HeldUntilNs = kForever;
    bool ResumeNow = false;
};

struct TTimerRegistry {
    std::mutex Lock;
    std::unordered_map<uint32_t, std::shared_ptr<TTimerEvent>> Events;
    uint32_t Next = 1;
};

// Leaked on purpose: an event left running at exit must not meet a
// destroyed registry.
TTimerRegistry& Registry()
{
    static TTimerRegistry* registry = new TTimerRegistry;
    return *registry;
}

std::shared_ptr<TTimerEvent> FindEvent(uint32_t timerId)
{
    TTimerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    auto it = r.Events.find(timerId);
    return it == r.Events.end() ? nullptr : it->second;
}

// steady_clock is CLOCK_MONOTONIC here, and its waits take absolute
// deadlines on that clock, so nothing drifts.
int64_t MonotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TSteady::now().time_since_epoch()).count();
}

// Waits, with the lock held, until the next callback is due; false when the
// event was killed. A held event waits for its resume or its hold's end;
// the callback then runs at once and the period counts from there.
bool WaitForDue(TTimerEvent& event, std::unique_lock<std::mutex>& lock, int64_t& due)
{
    for (;;) {
        if (event.Stop)
            return false;
        const int64_t now = MonotonicNs();
        if (event.ResumeNow || (event.Held && now >= event.HeldUntilNs)) {
            event.ResumeNow = false;
            event.Held = false;
            due = now;
            return true;
        }
        const int64_t deadline = event.Held ? event.HeldUntilNs : due;
        if (!event.Held && now >= deadline)
            return true;
        if (deadline == kForever)
            event.Changed.wait(lock);
        else
            event.Changed.wait_until(lock, TSteady::time_point(std::chrono::nanoseconds(deadline)));
    }
}

void RunTimer(std::shared_ptr<TTimerEvent> event)
{
    event->ThreadId.store(GetCurrentThreadId(), std::memory_order_release);
    const int64_t period = int64_t(event->DelayMs) * 1'000'000;
    int64_t due = MonotonicNs() + period;
    std::unique_lock lock(event->Lock);
    while (WaitForDue(*event, lock, due)) {
        lock.unlock();
        event->Callback(event->Id);
        lock.lock();
        if (!event->Periodic)
            break;
        due += period;
        // A late callback skips the deadlines it missed, keeping the phase.
        const int64_t now = MonotonicNs();
        if (due <= now)
            due += ((now - due) / period + 1) * period;
    }
    lock.unlock();
    event->Ended.SetEvent();
}

}  // namespace

uint32_t timeGetDevCaps(TIMECAPS* caps)
{
    if (!caps)
        return MMSYSERR_INVALPARAM;
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

uint32_t timeBeginPeriod(uint32_t periodMs)
{
    return periodMs >= kPeriodMin && periodMs <= kPeriodMax ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

uint32_t timeEndPeriod(uint32_t periodMs)
{
    return timeBeginPeriod(periodMs);
}

uint32_t timeGetTime()
{
    return GetTickCount();
}

uint32_t timeSetEvent(uint32_t delayMs, uint32_t /*resolutionMs*/, TTimeCallback callback, uint32_t flags)
{
    if (delayMs < kPeriodMin || delayMs > kPeriodMax || !callback)
        return 0;
    auto event = std::make_shared<TTimerEvent>();
    event->DelayMs = delayMs;
    event->Periodic = (flags & TIME_PERIODIC) != 0;
    event->Callback = std::move(callback);
    TTimerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    event->Id = r.Next++;
    if (r.Next == 0)
        r.Next = 1;
    try {
        event->Thread = std::thread(RunTimer, event);
    } catch (const std::system_error&) {
        return 0;
    }
    pthread_setname_np(event->Thread.native_handle(), "MMTimer");
    r.Events.emplace(event->Id, event);
    return event->Id;
}

uint32_t timeKillEvent(uint32_t timerId)
{
    std::shared_ptr<TTimerEvent> event;
    {
        TTimerRegistry& r = Registry();
        std::lock_guard lock(r.Lock);
        auto it = r.Events.find(timerId);
        if (it == r.Events.end())
            return MMSYSERR_INVALPARAM;
        event = std::move(it->second);
        r.Events.erase(it);
    }
    {
        std::lock_guard lock(event->Lock);
        event->Stop = true;
    }
    event->Changed.notify_all();
    if (event->ThreadId.load(std::memory_order_acquire) == GetCurrentThreadId()) {
        // Killed from its own callback: it ends when the callback returns.
        event->Thread.detach();
        return TIMERR_NOERROR;
    }
    // The callback may be blocked sending to this thread: keep serving.
    while (MsgWaitForEvent(event->Ended, INFINITE, QS_SENDMESSAGE) == TMsgWaitResult::Message)
        ProcessPendingMessages(QS_SENDMESSAGE);
    event->Thread.join();
    return TIMERR_NOERROR;
}

uint32_t timeHoldEvent(uint32_t timerId, uint32_t resumeAfterMs)
{
    const std::shared_ptr<TTimerEvent> event = FindEvent(timerId);
    if (!event || !event->Periodic)
        return MMSYSERR_INVALPARAM;
    {
        std::lock_guard lock(event->Lock);
        event->Held = true;
        event->ResumeNow = false;
        event->HeldUntilNs =
            resumeAfterMs == TIME_HOLD_FOREVER ? kForever : MonotonicNs() + int64_t(resumeAfterMs) * 1'000'000;
    }
    event->Changed.notify_all();
    return TIMERR_NOERROR;
}

uint32_t timeResumeEvent(uint32_t timerId)
{
    const std::shared_ptr<TTimerEvent> event = FindEvent(timerId);
    if (!event || !event->Periodic)
        return MMSYSERR_INVALPARAM;
    {
        std::lock_guard lock(event->Lock);
        if (!event->Held)
            return TIMERR_NOERROR;
        event->ResumeNow = true;
    }
    event->Changed.notify_all();
    return TIMERR_NOERROR;
}
