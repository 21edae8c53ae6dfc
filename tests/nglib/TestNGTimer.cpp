// The engine timer. Ticks arrive on this (the creating) thread
// through the hidden window; the tests serve that window's messages the
// way the main thread's loop does.
#include "nglib/NGTimer.h"

#include "platform/rtl/SysTime.h"
#include "platform/vcl/ApplicationHooks.h"
#include "platform/vcl/MMTimer.h"
#include "platform/vcl/SyncObjs.h"

#include "tests/common/ServeMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWaitMs = 10000;

template <class Pred>
bool ServeUntil(Pred pred, uint32_t timeoutMs = kWaitMs)
{
    return ServeMessagesUntil(pred, timeoutMs);
}

void ServeFor(uint32_t ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    ServeUntil([&] { return std::chrono::steady_clock::now() >= until; }, ms + 1000);
}

class TListener : public TMessageTarget {
public:
    explicit TListener(std::vector<std::string>* trace, std::string name) : FTrace(trace), FName(std::move(name)) {}
    void Dispatch(TMessage& m) override
    {
        LastMsg = m;
        FTrace->push_back(FName);
    }
    TMessage LastMsg;

private:
    std::vector<std::string>* FTrace;
    std::string FName;
};

}  // namespace

TEST(NGTimer, StartsStoppedWithInterval10)
{
    const uint32_t before = GetTickCount();
    TNGTimer t;
    EXPECT_EQ(10u, t.Interval());
    EXPECT_FALSE(t.Enabled());
    EXPECT_LE(TickDiff(before, t.LastTick()), 1000u);
    EXPECT_TRUE(IsWindow(t.Handle()));
    EXPECT_NE(nullptr, TNGTimer::StaticClassInfo().FindProperty("Interval"));
    EXPECT_NE(nullptr, TNGTimer::StaticClassInfo().FindProperty("enabled"));
}

TEST(NGTimer, TicksReachTheCreatingThread)
{
    TNGTimer t;
    int ticks = 0;
    std::vector<uint32_t> threads;
    t.OnTimer = [&](TObject* sender) {
        EXPECT_EQ(&t, sender);
        threads.push_back(GetCurrentThreadId());
        ++ticks;
    };
    t.SetEnabled(true);
    EXPECT_TRUE(t.Enabled());
    const uint32_t started = GetTickCount();
    ASSERT_TRUE(ServeUntil([&] { return ticks >= 5; }));
    t.SetEnabled(false);
    for (uint32_t id : threads)
        EXPECT_EQ(GetCurrentThreadId(), id);
    EXPECT_LE(TickDiff(started, t.LastTick()), kWaitMs);
    EXPECT_GE(t.TickCounter(), 5u);
    // No tick after the timer was disabled, even if one was still queued.
    const int atStop = ticks;
    ServeFor(50);
    EXPECT_EQ(atStop, ticks);
}

TEST(NGTimer, IntervalIsClampedOnStart)
{
    TNGTimer t;
    t.SetInterval(0);
    EXPECT_EQ(0u, t.Interval());  // disabled: only stored
    t.SetEnabled(true);
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(1u, t.Interval());
    t.SetInterval(2000000);  // while enabled: restart, clamped
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(1000000u, t.Interval());
    t.SetEnabled(false);
}

TEST(NGTimer, DisableThenEnableRestarts)
{
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) { ++ticks; };
    t.SetEnabled(true);
    ASSERT_TRUE(ServeUntil([&] { return ticks >= 2; }));
    t.SetEnabled(false);
    EXPECT_FALSE(t.Enabled());
    t.SetEnabled(false);  // same value: nothing
    const int atStop = ticks;
    t.SetEnabled(true);
    EXPECT_TRUE(t.Enabled());
    EXPECT_EQ(0u, t.TickCounter());  // reset by the start
    ASSERT_TRUE(ServeUntil([&] { return ticks >= atStop + 2; }));
    EXPECT_GE(t.TickCounter(), 2u);
}

TEST(NGTimer, ListenersGetTheNoticeInOrderThenOnTimer)
{
    std::vector<std::string> trace;
    TListener a(&trace, "a"), b(&trace, "b");
    TNGTimer t;
    t.AddListener(&a);
    t.AddListener(&b);
    t.AddListener(&a);  // once
    EXPECT_EQ(2, t.ListenerCount());
    bool stop = false;
    t.OnTimer = [&](TObject*) {
        trace.push_back("timer");
        stop = true;
    };
    t.SetEnabled(true);
    ASSERT_TRUE(ServeUntil([&] { return stop; }));
    t.SetEnabled(false);
    ASSERT_GE(trace.size(), 3u);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "timer"}),
              std::vector<std::string>(trace.begin(), trace.begin() + 3));
    EXPECT_EQ(TNGTimer::WM_NGTIMER_TICKNOTICE, a.LastMsg.Msg);
    EXPECT_EQ(1125u, a.LastMsg.Msg);
    EXPECT_EQ(reinterpret_cast<WPARAM>(&t), a.LastMsg.WParam);
    EXPECT_EQ(static_cast<LPARAM>(t.LastTick()), a.LastMsg.LParam);
    EXPECT_EQ(0, a.LastMsg.Result);
    t.RemoveListener(&a);
    t.RemoveListener(&b);
    EXPECT_EQ(0, t.ListenerCount());
}

TEST(NGTimer, ErrorInATickGoesToTheApplicationAndTheTimerGoesOn)
{
    std::vector<std::string> errors;
    TApplicationErrorHandler old =
        SetApplicationErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) {
        if (++ticks <= 2)
            throw std::runtime_error("tick failed");
    };
    t.SetEnabled(true);
    const bool more = ServeUntil([&] { return ticks >= 5; });
    t.SetEnabled(false);
    SetApplicationErrorHandler(old);
    EXPECT_TRUE(more);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ("tick failed", errors[0]);
}

TEST(NGTimer, NoTickWorkWhileTheApplicationTerminates)
{
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) { ++ticks; };
    SetApplicationTerminated(true);
    t.SetEnabled(true);
    const uint32_t lastTick = t.LastTick();
    const bool counted = ServeUntil([&] { return t.TickCounter() >= 3; });
    SetApplicationTerminated(false);
    t.SetEnabled(false);
    EXPECT_TRUE(counted);  // the periods went on...
    EXPECT_EQ(0, ticks);   // ...but Tick did nothing
    EXPECT_EQ(lastTick, t.LastTick());
}

TEST(NGTimer, StoppingWhileTheTimerThreadWaitsInItsSendDoesNotDeadlock)
{
    for (int i = 0; i < 20; ++i) {
        auto t = std::make_unique<TNGTimer>();
        int ticks = 0;
        t->OnTimer = [&](TObject*) { ++ticks; };
        t->SetInterval(1);
        t->SetEnabled(true);
        // Serve nothing until the timer thread is blocked in its count
        // message: the stop below must then serve it to let the thread end.
        TEvent never;
        ASSERT_EQ(MsgWaitForEvent(never, kWaitMs, QS_SENDMESSAGE), TMsgWaitResult::Message);
        ASSERT_EQ(t->TickCounter(), 0u);
        t->SetEnabled(false);  // returns only when the thread has ended
        EXPECT_FALSE(t->Enabled());
        // The blocked count message was taken by the stop, and the thread
        // sent nothing after it saw the stop.
        EXPECT_EQ(t->TickCounter(), 1u);
        EXPECT_FALSE(HasPendingMessages(QS_SENDMESSAGE)) << "no send is left waiting";
        t.reset();
        ProcessPendingMessages();  // the tick posted after the send is stale
        EXPECT_EQ(ticks, 0) << "no tick after Enabled became false";
    }
}

TEST(NGTimer, TicksThroughAQtEventLoop)
{
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_nglib";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives until the process ends
    }
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) {
        if (++ticks == 10)
            QCoreApplication::exit(0);
    };
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(kWaitMs);
    t.SetEnabled(true);
    EXPECT_EQ(0, QCoreApplication::exec());
    t.SetEnabled(false);
    EXPECT_GE(ticks, 10);  // a drain may hold one more tick than the tenth
}

namespace {

// Pumped by the timer it is served by, as the tune engine's object is.
class TPumped : public TNGBasicObject {
public:
    std::vector<int32_t> Messages;
    std::vector<uint32_t> EventTimes;
    void HandleMessage(uint32_t, const TNGMsgHeader& msg) override { Messages.push_back(msg.MsgId); }
    void HandleTimerEvent(uint32_t time, const TNGTimerEventHeader&) override { EventTimes.push_back(time); }
};

}  // namespace

TEST(NGTimer, ServingAnObjectTicksOnlyWhileItHasWork)
{
    TPumped object;
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) {
        ++ticks;
        object.ProcessMessages(t.LastTick());
    };
    t.Serve(&object);
    EXPECT_EQ(&object, t.ServedObject());
    t.SetEnabled(true);
    ServeFor(60);
    EXPECT_EQ(0, ticks);  // six periods, nothing queued: held

    // A post resumes the timer: the message is handled by the next tick,
    // outside the call that posted it.
    object.PostMsg(101);
    EXPECT_TRUE(object.Messages.empty());
    ASSERT_TRUE(ServeUntil([&] { return !object.Messages.empty(); }));
    EXPECT_EQ(std::vector<int32_t>{101}, object.Messages);
    ServeFor(30);  // a tick already on its way may still come
    const int afterWork = ticks;
    ServeFor(60);
    EXPECT_EQ(afterWork, ticks);  // held again
    EXPECT_LE(afterWork, 3);

    // A timed event ends the hold when it falls due, not before.
    const uint32_t start = GetTickCount();
    object.PostTimerEvent(7, start, 40);
    ASSERT_TRUE(ServeUntil([&] { return !object.EventTimes.empty(); }));
    EXPECT_TRUE(TNGTimerEventQueue::IsDue(object.EventTimes[0], start, 40));
    EXPECT_LE(TickDiff(start, object.EventTimes[0]), 40u + 500u);

    // A listener needs every tick.
    std::vector<std::string> trace;
    TListener listener(&trace, "l");
    t.AddListener(&listener);
    ASSERT_TRUE(ServeUntil([&] { return trace.size() >= 3; }));
    t.RemoveListener(&listener);
    t.SetEnabled(false);
}

TEST(NGTimer, AnObjectThatGoesLeavesTheTimerHeldAndNoneServedTicksAgain)
{
    TNGTimer t;
    int ticks = 0;
    t.OnTimer = [&](TObject*) { ++ticks; };
    auto object = std::make_unique<TPumped>();
    t.Serve(object.get());
    EXPECT_EQ(object.get(), t.ServedObject());
    t.SetEnabled(true);
    object.reset();
    EXPECT_EQ(nullptr, t.ServedObject());
    ServeFor(40);
    EXPECT_EQ(0, ticks);
    t.Serve(nullptr);
    ASSERT_TRUE(ServeUntil([&] { return ticks >= 3; }));
    t.SetEnabled(false);

    // The timer going first leaves the object without a watcher.
    TPumped survivor;
    {
        TNGTimer gone;
        gone.Serve(&survivor);
        EXPECT_NE(nullptr, survivor.WorkWatcher());
    }
    EXPECT_EQ(nullptr, survivor.WorkWatcher());
    survivor.PostMsg(1);  // reaches no dead timer
}
