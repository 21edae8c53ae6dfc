// The multimedia timer stand-in: capabilities, periodic and one-shot
// events, kills that wait (and serve sends), kills from the callback.
#include "platform/vcl/MMTimer.h"

#include "platform/vcl/MessageWindow.h"
#include "platform/vcl/SyncObjs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {
constexpr uint32_t kWaitMs = 5000;
}

TEST(MMTimer, Capabilities)
{
    TIMECAPS caps{};
    EXPECT_EQ(TIMERR_NOERROR, timeGetDevCaps(&caps));
    EXPECT_EQ(1u, caps.wPeriodMin);
    EXPECT_EQ(1000000u, caps.wPeriodMax);
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeGetDevCaps(nullptr));
    EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(10));
    EXPECT_EQ(TIMERR_NOCANDO, timeBeginPeriod(0));
    EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(10));
}

TEST(MMTimer, RefusesDelaysOutsideTheCapabilities)
{
    auto cb = [](uint32_t) {};
    EXPECT_EQ(0u, timeSetEvent(0, 0, cb, TIME_PERIODIC));
    EXPECT_EQ(0u, timeSetEvent(1000001, 1, cb, TIME_PERIODIC));
    EXPECT_EQ(0u, timeSetEvent(10, 10, nullptr, TIME_PERIODIC));
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeKillEvent(0));
}

TEST(MMTimer, PeriodicEventRunsUntilKilledAndNeverAfter)
{
    std::atomic<int> calls{0};
    std::atomic<uint32_t> seenId{0};
    TEvent five;
    uint32_t id = timeSetEvent(
        2, 2,
        [&](uint32_t timerId) {
            seenId = timerId;
            if (++calls == 5)
                five.SetEvent();
        },
        TIME_PERIODIC);
    ASSERT_NE(0u, id);
    ASSERT_EQ(TWaitResult::Signaled, five.WaitFor(kWaitMs));
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));
    EXPECT_EQ(id, seenId.load());
    const int atKill = calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(atKill, calls.load());
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeKillEvent(id));  // already gone
}

TEST(MMTimer, OneShotRunsOnce)
{
    std::atomic<int> calls{0};
    TEvent fired;
    uint32_t id = timeSetEvent(
        5, 5,
        [&](uint32_t) {
            ++calls;
            fired.SetEvent();
        },
        TIME_ONESHOT);
    ASSERT_NE(0u, id);
    ASSERT_EQ(TWaitResult::Signaled, fired.WaitFor(kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1, calls.load());
    timeKillEvent(id);
}

TEST(MMTimer, DeadlinesAreAbsolute)
{
    // Each callback costs 2 ms of a 5 ms period. With absolute deadlines
    // every call starts on the timer's phase (a late one, on a busy
    // machine, does not shift the next); deadlines taken relative to the
    // end of the last call would drift 2 ms per tick around the period.
    // The median of the phase errors is what tells them apart, so that a
    // few calls delayed by the machine cannot fail the test.
    constexpr int kPeriodUs = 5000;
    constexpr int kCalls = 40;
    std::vector<std::chrono::steady_clock::time_point> starts;
    starts.reserve(kCalls);
    TEvent done;
    uint32_t id = timeSetEvent(
        5, 5,
        [&](uint32_t) {
            if (static_cast<int>(starts.size()) < kCalls) {
                starts.push_back(std::chrono::steady_clock::now());
                if (static_cast<int>(starts.size()) == kCalls)
                    done.SetEvent();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        TIME_PERIODIC);
    ASSERT_EQ(TWaitResult::Signaled, done.WaitFor(kWaitMs));
    timeKillEvent(id);

    // From one call to the next: a whole number of periods when deadlines
    // are absolute, a period plus the callback's 2 ms when they drift.
    std::vector<int64_t> phaseErrorsUs;
    for (size_t i = 1; i < starts.size(); ++i) {
        const int64_t stepUs = std::chrono::duration_cast<std::chrono::microseconds>(starts[i] - starts[i - 1]).count();
        const int64_t offset = stepUs % kPeriodUs;
        phaseErrorsUs.push_back(std::min(offset, kPeriodUs - offset));
    }
    std::nth_element(phaseErrorsUs.begin(), phaseErrorsUs.begin() + phaseErrorsUs.size() / 2, phaseErrorsUs.end());
    EXPECT_LT(phaseErrorsUs[phaseErrorsUs.size() / 2], 1000);  // drifting by 2 ms a tick gives a median near 2000
    const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(starts.back() - starts.front()).count();
    EXPECT_GE(total, (kCalls - 2) * kPeriodUs / 1000);  // the first call may be late, the rest keep the phase
}

TEST(MMTimer, KillServesACallbackBlockedInASendToTheKiller)
{
    std::atomic<int> handled{0};
    TMessageWindow w([&](TMessage&) { ++handled; });
    const HWND h = w.Handle();
    TEvent sending;
    uint32_t id = timeSetEvent(
        1, 1,
        [&, h](uint32_t) {
            sending.SetEvent();
            SendMessage(h, WM_USER, 0, 0);
        },
        TIME_PERIODIC);
    ASSERT_NE(0u, id);
    ASSERT_EQ(TWaitResult::Signaled, sending.WaitFor(kWaitMs));
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));  // would deadlock without serving
    EXPECT_GE(handled.load(), 1);
}

TEST(MMTimer, KillFromTheCallbackItself)
{
    std::atomic<uint32_t> id{0};
    std::atomic<int> calls{0};
    TEvent killed;
    TEvent idSet;
    id = timeSetEvent(
        1, 1,
        [&](uint32_t timerId) {
            idSet.WaitFor(kWaitMs);
            ++calls;
            if (timeKillEvent(timerId) == TIMERR_NOERROR)
                killed.SetEvent();
        },
        TIME_PERIODIC);
    idSet.SetEvent();
    ASSERT_EQ(TWaitResult::Signaled, killed.WaitFor(kWaitMs));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, calls.load());
}

TEST(MMTimer, HeldEventSleepsUntilResumedOrItsHoldEnds)
{
    std::atomic<int> calls{0};
    TEvent fired;
    uint32_t id = timeSetEvent(
        1, 1,
        [&](uint32_t) {
            ++calls;
            fired.SetEvent();
        },
        TIME_PERIODIC);
    ASSERT_NE(0u, id);
    ASSERT_EQ(TIMERR_NOERROR, timeHoldEvent(id, TIME_HOLD_FOREVER));
    // A callback already under way when the hold came may still finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int atHold = calls;
    fired.ResetEvent();
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(atHold, calls.load());  // 40 periods without a callback

    // A resume runs the callback at once, and the period goes on.
    EXPECT_EQ(TIMERR_NOERROR, timeResumeEvent(id));
    ASSERT_EQ(TWaitResult::Signaled, fired.WaitFor(kWaitMs));
    const int resumed = calls;
    while (calls < resumed + 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // A hold with an end resumes by itself, not before it.
    ASSERT_EQ(TIMERR_NOERROR, timeHoldEvent(id, 30));
    const auto held = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fired.ResetEvent();
    const int before = calls;
    ASSERT_EQ(TWaitResult::Signaled, fired.WaitFor(kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - held, std::chrono::milliseconds(30));
    EXPECT_GT(calls.load(), before);
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));

    EXPECT_EQ(MMSYSERR_INVALPARAM, timeHoldEvent(id, 10));  // gone
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeResumeEvent(id));
}

TEST(MMTimer, KillEndsAHeldEventAtOnce)
{
    uint32_t id = timeSetEvent(
        1000, 1000, [](uint32_t) {}, TIME_PERIODIC);
    ASSERT_NE(0u, id);
    ASSERT_EQ(TIMERR_NOERROR, timeHoldEvent(id, TIME_HOLD_FOREVER));
    EXPECT_EQ(TIMERR_NOERROR, timeKillEvent(id));
    const uint32_t oneShot = timeSetEvent(
        1000, 1000, [](uint32_t) {}, TIME_ONESHOT);
    EXPECT_EQ(MMSYSERR_INVALPARAM, timeHoldEvent(oneShot, 10));
    timeKillEvent(oneShot);
}
