#include "vcl/MMTimer.h"

#include "rtl/SysTime.h"
#include "vcl/MessageWindow.h"
#include "vcl/SyncObjs.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace {

constexpr uint32_t kPeriodMin = 1;
constexpr uint32_t kPeriodMax = 1000000;
// A sleep is cut into slices of at most this long so that a kill is seen
// soon even for long periods; the last slice still ends on the deadline.
constexpr int64_t kSliceNs = 50'000'000;
constexpr int64_t kNsPerSec = 1'000'000'000;

struct TTimerEvent {
    uint32_t Id = 0;
    uint32_t DelayMs = 0;
    bool Periodic = false;
    TTimeCallback Callback;
    std::atomic<bool> Stop{false};
    std::atomic<uint32_t> ThreadId{0};
    TEvent Ended;
    std::thread Thread;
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

int64_t ToNs(const timespec& t)
{
    return int64_t(t.tv_sec) * kNsPerSec + t.tv_nsec;
}

timespec FromNs(int64_t ns)
{
    return timespec{static_cast<time_t>(ns / kNsPerSec), static_cast<long>(ns % kNsPerSec)};
}

int64_t MonotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return ToNs(now);
}

// Sleeps until the absolute deadline (CLOCK_MONOTONIC); false when the
// event was stopped meanwhile.
bool SleepUntil(const TTimerEvent& event, int64_t deadlineNs)
{
    for (;;) {
        if (event.Stop.load(std::memory_order_acquire))
            return false;
        const int64_t now = MonotonicNs();
        if (now >= deadlineNs)
            return true;
        const timespec wake = FromNs(std::min(deadlineNs, now + kSliceNs));
        // EINTR just loops; the deadline is absolute, so nothing drifts.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
    }
}

void RunTimer(std::shared_ptr<TTimerEvent> event)
{
    event->ThreadId.store(GetCurrentThreadId(), std::memory_order_release);
    const int64_t period = int64_t(event->DelayMs) * 1'000'000;
    int64_t due = MonotonicNs() + period;
    while (SleepUntil(*event, due)) {
        event->Callback(event->Id);
        if (!event->Periodic)
            break;
        due += period;
        // A late callback skips the deadlines it missed, keeping the phase.
        const int64_t now = MonotonicNs();
        if (due <= now)
            due += ((now - due) / period + 1) * period;
    }
    event->Ended.SetEvent();
}

} // namespace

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
    event->Stop.store(true, std::memory_order_release);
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
