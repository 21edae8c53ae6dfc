#pragma once
// The multimedia timer stand-in (the timeGetDevCaps / timeSetEvent /
// timeKillEvent part of mmsystem that the engine timer uses).
//
// Each event runs on a thread of its own that waits for absolute deadlines
// on CLOCK_MONOTONIC (a condition variable, so a kill, hold or resume is
// seen at once), so ticks do not drift: the n-th tick of a periodic event
// is due at start + n * delay. A callback that runs late does not cause a
// burst of catch-up ticks: missed deadlines are skipped and the phase is
// kept. Capabilities: periods of 1 to 1 000 000 ms. Resolution periods
// (timeBeginPeriod / timeEndPeriod) are accepted and have no effect: the
// kernel's timers are already fine.
//
// Beyond mmsystem: a periodic event can be held (timeHoldEvent), so that
// its thread sleeps without waking while its owner has nothing to do, and
// resumed (timeResumeEvent) when work comes.
//
// The callback runs on the timer's thread: it may only post and send
// window messages (or do similarly thread-safe things).

#include <cstdint>
#include <functional>

struct TIMECAPS {
    uint32_t wPeriodMin;
    uint32_t wPeriodMax;
};

constexpr uint32_t TIMERR_NOERROR = 0;
constexpr uint32_t MMSYSERR_INVALPARAM = 11;
constexpr uint32_t TIMERR_NOCANDO = 97;

constexpr uint32_t TIME_ONESHOT = 0;
constexpr uint32_t TIME_PERIODIC = 1;

// timeHoldEvent: no end to the hold but timeResumeEvent.
constexpr uint32_t TIME_HOLD_FOREVER = 0xFFFFFFFF;

// Receives the event's id.
using TTimeCallback = std::function<void(uint32_t timerId)>;

// {1, 1000000}; TIMERR_NOERROR, or MMSYSERR_INVALPARAM for no caps.
uint32_t timeGetDevCaps(TIMECAPS* caps);
// TIMERR_NOERROR for a period within the capabilities, else TIMERR_NOCANDO.
uint32_t timeBeginPeriod(uint32_t periodMs);
uint32_t timeEndPeriod(uint32_t periodMs);
// The millisecond clock (GetTickCount).
uint32_t timeGetTime();

// Starts an event: callback after delayMs, and then every delayMs when
// flags has TIME_PERIODIC. Returns its id, or 0 when delayMs is outside the
// capabilities, the callback is empty or no thread could be started.
uint32_t timeSetEvent(uint32_t delayMs, uint32_t resolutionMs, TTimeCallback callback, uint32_t flags);
// Stops an event and waits until its thread has ended, so that its callback
// never runs again once this returns. While waiting, the calling thread
// serves messages sent to its windows (a callback blocked in a send to this
// thread then completes). From the event's own callback it only asks the
// thread to end. TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an unknown id.
uint32_t timeKillEvent(uint32_t timerId);

// Holds a periodic event: no callback runs until timeResumeEvent, or until
// resumeAfterMs have passed (TIME_HOLD_FOREVER: no such end). Either end
// runs the callback at once and counts the period from there. Holding a
// held event replaces its end. TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an
// unknown or one-shot event.
uint32_t timeHoldEvent(uint32_t timerId, uint32_t resumeAfterMs);
// Ends a hold now; an event that is not held goes on as it was.
// TIMERR_NOERROR, or MMSYSERR_INVALPARAM for an unknown or one-shot event.
uint32_t timeResumeEvent(uint32_t timerId);
