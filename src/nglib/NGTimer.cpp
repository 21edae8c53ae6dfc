/*
 * Turns a periodic timer-thread event into ticks on the thread that owns a hidden message window.
 * Start arms the event with the clamped interval. Each period the callback first sends a count
 * message and then posts a tick message that carries the event id. WndProc counts the first and
 * runs Tick for the second only while that id is still the running event. Serve, the listener
 * calls, the watcher callbacks and Tick all end in UpdateHold, which holds the event while a
 * served object has no work and resumes it otherwise.
 */
#include "nglib/NGTimer.h"

#include "platform/rtl/SysTime.h"
#include "platform/vcl/ApplicationHooks.h"
#include "platform/vcl/MMTimer.h"

#include <algorithm>

const TClassInfo& TNGTimer::StaticClassInfo()
{
    // The defaults given here are the same values the fields start with in the class.
    static const TClassInfo info = TClassInfo::Define<TNGTimer>(
        "TNGTimer", {
                        Property("Interval", &TNGTimer::Interval, &TNGTimer::SetInterval).WithDefault(10),
                        Property("Enabled", &TNGTimer::Enabled, &TNGTimer::SetEnabled).WithDefault(false),
                    });
    return info;
}

TNGTimer::TNGTimer(TComponent* owner)
    : TComponent(owner), FWindow(std::make_unique<TMessageWindow>([this](TMessage& m) { WndProc(m); })),
      FLastTick(GetTickCount())
{
}

TNGTimer::~TNGTimer()
{
    // Order matters: Stop first kills the event so no callback reaches the window, then the served
    // object is detached so it no longer calls back into this timer, and the window goes last.
    Stop();
    if (FServed)
        FServed->SetWorkWatcher(nullptr);
    FWindow.reset();
}

void TNGTimer::SetInterval(uint32_t value)
{
    FInterval = value;
    // A disabled timer only stores the value; the clamp is applied at the next Start.
    if (FEnabled) {
        Stop();
        Start();
    }
}

void TNGTimer::SetEnabled(bool value)
{
    // Without this early return, enabling an enabled timer would arm a second event over the
    // first.
    if (value == FEnabled)
        return;
    if (value)
        Start();
    else
        Stop();
}

void TNGTimer::Start()
{
    TIMECAPS caps;
    // When the capabilities cannot be read, FEnabled stays false, so the timer silently stays
    // disabled.
    if (timeGetDevCaps(&caps) != TIMERR_NOERROR)
        return;
    // Example: an Interval of 0 with wPeriodMin 1 becomes 1, and Interval() then reports 1.
    FInterval = std::clamp(FInterval, caps.wPeriodMin, caps.wPeriodMax);
    timeBeginPeriod(FInterval);
    // Runs on the timer's thread: it touches nothing but the window's
    // handle, which fails cleanly once the window is gone.
    const HWND window = FWindow->Handle();
    // The period and the resolution are both FInterval. The handle is captured by value so the
    // callback never touches this.
    FEventId = timeSetEvent(
        FInterval, FInterval,
        [window](uint32_t id) {
            // SendMessage blocks until the window's thread has handled the count, so the timer
            // thread cannot run ahead of it.
            SendMessage(window, WM_NGTIMER_COUNT, 0, 0);
            // The event id travels in WParam so WndProc can drop ticks from an event that has been
            // stopped since.
            PostMessage(window, WM_NGTIMER_TICK, id, 0);
        },
        TIME_PERIODIC);
    // If the event cannot be created, the period request is undone and the timer stays disabled.
    if (FEventId == 0) {
        timeEndPeriod(FInterval);
        return;
    }
    // The counter is reset at each start.
    FTickCounter.store(0, std::memory_order_relaxed);
    FEnabled = true;
    // A served timer with no pending work is held right away.
    UpdateHold();
}

void TNGTimer::Stop()
{
    if (FEventId != 0) {
        // Waits for the timer thread, serving its last count message.
        timeKillEvent(FEventId);
        timeEndPeriod(FInterval);
        FEventId = 0;
    }
    FEnabled = false;
}

void TNGTimer::WndProc(TMessage& message)
{
    switch (message.Msg) {
    case WM_NGTIMER_COUNT:
        // Relaxed ordering is enough because the counter orders no other data.
        FTickCounter.fetch_add(1, std::memory_order_relaxed);
        message.Result = 0;
        break;
    case WM_NGTIMER_TICK:
        // A tick posted by an event stopped since (a restart or a disable)
        // is dropped, so no OnTimer runs after Enabled became false.
        if (FEventId != 0 && message.WParam == FEventId) {
            try {
                Tick();
            } catch (...) {
                // An exception from a tick is reported, and the event keeps running.
                HandleCurrentException();
            }
        }
        message.Result = 0;
        break;
    default:
        TMessageWindow::DefaultHandler(message);
    }
}

void TNGTimer::Tick()
{
    if (ApplicationTerminated())
        return;
    FLastTick = GetTickCount();
    TMessage notice{WM_NGTIMER_TICKNOTICE, reinterpret_cast<WPARAM>(this), static_cast<LPARAM>(FLastTick), 0};
    // By index: a listener may remove itself.
    for (size_t i = 0; i < FListeners.size(); ++i)
        FListeners[i]->Dispatch(notice);
    // OnTimer runs after every listener has had the notice.
    if (OnTimer)
        OnTimer(this);
    // OnTimer may have consumed the served object's work, so the hold is worked out again.
    UpdateHold();
}

void TNGTimer::Serve(TNGBasicObject* object)
{
    // Re-serving the same object keeps its watcher; switching detaches the old object so it stops
    // calling back.
    if (FServed && FServed != object)
        FServed->SetWorkWatcher(nullptr);
    FServed = object;
    FServing = object != nullptr;
    if (FServed)
        FServed->SetWorkWatcher(this);
    // UpdateHold does nothing when not serving, so a held event must be resumed here or it would
    // stay held.
    if (!FServing && FEventId != 0)
        timeResumeEvent(FEventId);
    UpdateHold();
}

void TNGTimer::UpdateHold()
{
    if (!FServing || FEventId == 0)
        return;
    // Example: with no listeners and a served object that reports 40 ms until work, the event
    // holds 40 ms. If the served object is gone while still serving, it holds forever.
    const uint32_t wait = !FListeners.empty() ? 0 : FServed ? FServed->MsUntilWork(GetTickCount()) : TIME_HOLD_FOREVER;
    if (wait == 0)
        timeResumeEvent(FEventId);
    else
        timeHoldEvent(FEventId, wait);
}

void TNGTimer::WorkQueued(TNGBasicObject*)
{
    UpdateHold();
}

void TNGTimer::WatchedObjectGone(TNGBasicObject* object)
{
    // FServing stays true with no object, so UpdateHold holds the event forever.
    if (object == FServed)
        FServed = nullptr;
    UpdateHold();
}

void TNGTimer::AddListener(TMessageTarget* listener)
{
    // Null and duplicate listeners are ignored. A new listener resumes a held event.
    if (listener && std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end()) {
        FListeners.push_back(listener);
        UpdateHold();
    }
}

void TNGTimer::RemoveListener(TMessageTarget* listener)
{
    // Removal does not hold the event at once; the next Tick's UpdateHold does.
    auto it = std::find(FListeners.begin(), FListeners.end(), listener);
    if (it != FListeners.end())
        FListeners.erase(it);
}
