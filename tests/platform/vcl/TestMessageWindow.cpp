// Message windows: registered ids, post and send in one thread and across
// threads, dead handles, time-outs, sends that cross each other, delivery
// through a Qt event loop and through MsgWaitForEvent, window procedure
// replacement, errors of window procedures.
#include "platform/vcl/ApplicationHooks.h"
#include "platform/vcl/MessageWindow.h"

#include "tests/common/ServeMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kTestMsg = WM_USER + 7;
// Upper bound for every wait in these tests, so a delivery that never happens fails the test
// instead of hanging it.
constexpr uint32_t kWaitMs = 5000;

// A QCoreApplication for the tests that run a Qt event loop; created once,
// on the main thread, before any worker touches Qt.
QCoreApplication& App()
{
    // argc and argv are static because QCoreApplication keeps using them for its whole life; the
    // application is created once, never deleted, and lives until the process exits.
    static int argc = 1;
    static char name[] = "test_platform_vcl";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// ServeMessagesUntil run with the tests' default time limit; the tests treat a true result as the
// predicate having become true in time.
template <class Pred>
bool ServeUntil(Pred pred, uint32_t timeoutMs = kWaitMs)
{
    return ServeMessagesUntil(pred, timeoutMs);
}

}  // namespace

// Registered ids must fall between kFirstRegisteredMessage and 0xFFFF, names differing only in
// case must share an id, and an empty name must give 0.
TEST(RegisterWindowMessage, OneIdPerNameFromC000IgnoringCase)
{
    uint32_t a = RegisterWindowMessage("Sonavi_Test_A");
    uint32_t b = RegisterWindowMessage("Sonavi_Test_B");
    EXPECT_GE(a, kFirstRegisteredMessage);
    EXPECT_LE(a, 0xFFFFu);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, RegisterWindowMessage("sonavi_test_a"));
    EXPECT_EQ(0u, RegisterWindowMessage(""));
}

TEST(RegisterWindowMessage, ThreadsAgreeOnIds)
{
    // Eight threads register the same 50 names in the same order at the same time; every thread
    // must receive an identical sequence of ids.
    constexpr int kThreads = 8;
    std::vector<std::vector<uint32_t>> ids(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &ids] {
            for (int i = 0; i < 50; ++i)
                ids[t].push_back(RegisterWindowMessage("Sonavi_Race_" + std::to_string(i)));
        });
    for (auto& th : threads)
        th.join();
    // Deduplicating thread 0's ids shows the 50 names got 50 different ids.
    std::set<uint32_t> distinct(ids[0].begin(), ids[0].end());
    EXPECT_EQ(50u, distinct.size());
    for (int t = 1; t < kThreads; ++t)
        EXPECT_EQ(ids[0], ids[t]);
}

// The procedure returns WParam + LParam: 40 + 2 = 42, 1 + 1 = 2, 3 + 4 = 7. A zero timeout still
// succeeds because a same-thread send is handled at once, and the single call counted shows
// nothing was queued.
TEST(MessageWindow, SendInOwnThreadIsADirectCall)
{
    int calls = 0;
    TMessageWindow w([&](TMessage& m) {
        ++calls;
        if (m.Msg == kTestMsg)
            m.Result = static_cast<LRESULT>(m.WParam + static_cast<WPARAM>(m.LParam));
    });
    EXPECT_EQ(42, SendMessage(w.Handle(), kTestMsg, 40, 2));
    EXPECT_EQ(1, calls);
    LRESULT r = -1;
    EXPECT_TRUE(SendMessageTimeout(w.Handle(), kTestMsg, 1, 1, 0, &r));
    EXPECT_EQ(2, r);
    EXPECT_EQ(7, w.Perform(kTestMsg, 3, 4));
}

// A window built without a procedure still exists and answers any message with 0.
TEST(MessageWindow, DefaultHandlerAnswersZero)
{
    TMessageWindow w;
    EXPECT_TRUE(IsWindow(w.Handle()));
    LRESULT r = -1;
    EXPECT_TRUE(SendMessageTimeout(w.Handle(), kTestMsg, 1, 2, INFINITE, &r));
    EXPECT_EQ(0, r);
}

// Posts stay queued until ProcessPendingMessages runs, which returns true when it delivered
// something and false once the queue is empty.
TEST(MessageWindow, PostsWaitForTheQueueAndKeepTheirOrder)
{
    std::vector<WPARAM> seen;
    TMessageWindow w([&](TMessage& m) { seen.push_back(m.WParam); });
    for (WPARAM i = 1; i <= 3; ++i)
        EXPECT_TRUE(PostMessage(w.Handle(), kTestMsg, i, 0));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(HasPendingMessages(QS_POSTMESSAGE));
    EXPECT_FALSE(HasPendingMessages(QS_SENDMESSAGE));
    EXPECT_TRUE(ProcessPendingMessages());
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 3}), seen);
    EXPECT_FALSE(ProcessPendingMessages());
}

// The window dies at the end of the inner block; afterwards posting fails, SendMessage yields 0,
// the owner thread id reads 0, and the message posted while it lived is never delivered.
TEST(MessageWindow, DeadHandlesFailCleanly)
{
    HWND old;
    int calls = 0;
    {
        TMessageWindow w([&](TMessage&) { ++calls; });
        old = w.Handle();
        EXPECT_TRUE(PostMessage(old, kTestMsg));
    }
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(PostMessage(old, kTestMsg));
    EXPECT_EQ(0, SendMessage(old, kTestMsg));
    EXPECT_FALSE(SendMessageTimeout(old, kTestMsg, 0, 0, 10));
    EXPECT_EQ(0u, GetWindowThreadId(old));
    ProcessPendingMessages();  // the message posted before the end is dropped
    EXPECT_EQ(0, calls);
    EXPECT_FALSE(PostMessage(0, kTestMsg));

    // A handle used from another thread after the window is gone.
    std::thread t([old] { EXPECT_FALSE(SendMessageTimeout(old, kTestMsg, 0, 0, INFINITE)); });
    t.join();
}

// 100 windows are created and destroyed one after another; a failed insert would mean a handle was
// given out twice.
TEST(MessageWindow, NewHandlesAreNeverOldOnes)
{
    std::set<HWND> seen;
    for (int i = 0; i < 100; ++i) {
        TMessageWindow w;
        EXPECT_TRUE(seen.insert(w.Handle()).second);
    }
}

// SetWindowProc returns the procedure it replaces, so the hook can call through to it and later be
// swapped back out.
TEST(MessageWindow, ReplacedProcedureChainsAndIsRestored)
{
    std::vector<std::string> trace;
    TMessageWindow w([&](TMessage& m) {
        trace.push_back("base");
        m.Result = 1;
    });
    // previous is captured by reference; it is assigned when SetWindowProc returns, before the
    // first Send, so the hook reads the base procedure: 1 from base plus 10 gives 11.
    TWndMethod previous = w.SetWindowProc([&](TMessage& m) {
        trace.push_back("hook");
        previous(m);
        m.Result += 10;
    });
    ASSERT_TRUE(previous);
    EXPECT_EQ(11, w.Send(kTestMsg));
    EXPECT_EQ((std::vector<std::string>{"hook", "base"}), trace);
    // Restoring the base procedure hands back the hook, so only the base runs and the result is 1
    // again.
    TWndMethod hook = w.SetWindowProc(previous);
    EXPECT_TRUE(hook);
    trace.clear();
    EXPECT_EQ(1, w.Send(kTestMsg));
    EXPECT_EQ((std::vector<std::string>{"base"}), trace);
    // Empty: the default handler.
    w.SetWindowProc(nullptr);
    EXPECT_EQ(0, w.Send(kTestMsg));
    // With no procedure installed, the window answers 0 and WindowProc reports an empty procedure.
    EXPECT_FALSE(w.WindowProc());
}

TEST(MessageWindow, ProcedureMayDestroyItsOwnWindow)
{
    HWND handle = 0;
    bool ran = false;
    // handle is captured by reference because it is only assigned after AllocateHWnd returns; the
    // procedure first runs during the send below, when the value is set.
    handle = AllocateHWnd([&](TMessage& m) {
        DeallocateHWnd(handle);
        ran = true;
        m.Result = 5;  // the procedure still runs to its end
    });
    EXPECT_EQ(5, SendMessage(handle, kTestMsg));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(IsWindow(handle));
}

TEST(MessageWindow, CrossThreadSendRunsInOwnerAndReturnsResult)
{
    // The window is made on this thread, so this thread must be reported as its owner and must be
    // the thread that runs the procedure.
    const uint32_t owner = GetCurrentThreadId();
    std::atomic<uint32_t> ranIn{0};
    TMessageWindow w([&](TMessage& m) {
        ranIn = GetCurrentThreadId();
        m.Result = static_cast<LRESULT>(m.WParam) * 2;
    });
    EXPECT_EQ(owner, GetWindowThreadId(w.Handle()));
    std::atomic<bool> done{false};
    // result and handled are plain variables written by the worker and read only after join, which
    // orders the accesses.
    LRESULT result = 0;
    bool handled = false;
    std::thread t([&] {
        handled = SendMessageTimeout(w.Handle(), kTestMsg, 21, 0, INFINITE, &result);
        done = true;
    });
    // The owner is this thread, so the cross-thread send completes only while it serves; the
    // procedure returns 21 × 2 = 42.
    EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
    t.join();
    EXPECT_TRUE(handled);
    EXPECT_EQ(42, result);
    EXPECT_EQ(owner, ranIn.load());
}

// This thread joins the sender without serving, so the 50 ms limit expires: the send reports
// failure and writes 0 over the -1 placed in result.
TEST(MessageWindow, SendTimesOutWhenOwnerDoesNotServe)
{
    TMessageWindow w([](TMessage& m) { m.Result = 1; });
    bool handled = true;
    LRESULT result = -1;
    std::thread t([&] { handled = SendMessageTimeout(w.Handle(), kTestMsg, 0, 0, 50, &result); });
    t.join();  // the owner serves nothing meanwhile
    EXPECT_FALSE(handled);
    EXPECT_EQ(0, result);
    // The timed-out message was withdrawn: nothing is left to serve.
    EXPECT_FALSE(HasPendingMessages(QS_SENDMESSAGE));
}

// The creating thread ends without destroying its window, and an unlimited send to it must return
// false instead of waiting.
TEST(MessageWindow, SendToWindowOfEndedThreadFails)
{
    HWND orphan = 0;
    std::thread t([&] { orphan = AllocateHWnd([](TMessage& m) { m.Result = 1; }); });
    t.join();
    EXPECT_NE(0u, orphan);
    EXPECT_FALSE(IsWindow(orphan));  // windows die with their thread
    EXPECT_FALSE(SendMessageTimeout(orphan, kTestMsg, 0, 0, INFINITE));
}

TEST(MessageWindow, PendingSendFailsWhenOwnerThreadEnds)
{
    // The owner never serves and never destroys its window: it just ends.
    // The sender, whether its message was queued before or after that end,
    // comes back with "not handled" instead of waiting for ever.
    TEvent windowReady, sending;
    // Written by the owner and read by the main thread and the sender, hence atomic.
    std::atomic<HWND> h{0};
    std::thread owner([&] {
        h = AllocateHWnd([](TMessage& m) { m.Result = 1; });
        windowReady.SetEvent();
        // The owner lingers 20 ms after the sender signals, so the send may be queued just before
        // or just after the owner ends; both orders must give false.
        sending.WaitFor(kWaitMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    ASSERT_EQ(TWaitResult::Signaled, windowReady.WaitFor(kWaitMs));
    bool handled = true;
    std::thread sender([&] {
        sending.SetEvent();
        handled = SendMessageTimeout(h, kTestMsg, 0, 0, INFINITE);
    });
    owner.join();
    sender.join();
    EXPECT_FALSE(handled);
    EXPECT_FALSE(IsWindow(h));
}

TEST(MessageWindow, ThreadsSendingToEachOtherDoNotDeadlock)
{
    // A's window procedure sends to B's window, whose procedure sends back
    // to A's window: B is blocked in its own send meanwhile and must serve.
    std::atomic<int> depthA{0};
    TEvent bReady, stopB;
    // hb is written by B before bReady is signaled and read by this thread only after the wait
    // succeeds.
    HWND hb = 0;
    TMessageWindow wa([&](TMessage& m) {
        ++depthA;
        m.Result = 100 + static_cast<LRESULT>(m.WParam);
    });
    std::thread b([&] {
        TMessageWindow wb([&](TMessage& m) {
            // Running in B: call back into A (A is blocked sending to B).
            m.Result = SendMessage(wa.Handle(), kTestMsg, m.WParam, 0) + 1;
        });
        hb = wb.Handle();
        bReady.SetEvent();
        // B waits only for sent messages and serves them, leaving the loop once stopB is signaled.
        while (MsgWaitForEvent(stopB, INFINITE, QS_SENDMESSAGE) == TMsgWaitResult::Message)
            ProcessPendingMessages();
    });
    ASSERT_EQ(TWaitResult::Signaled, bReady.WaitFor(kWaitMs));
    // Each round trip gives i + 100 from A plus 1 from B, that is 101 + i; A's procedure runs once
    // per round, 200 times in all.
    for (WPARAM i = 0; i < 200; ++i) {
        LRESULT r = 0;
        ASSERT_TRUE(SendMessageTimeout(hb, kTestMsg, i, 0, kWaitMs, &r));
        EXPECT_EQ(static_cast<LRESULT>(101 + i), r);
    }
    stopB.SetEvent();
    b.join();
    EXPECT_EQ(200, depthA.load());
}

// A throwing procedure on a posted message hands the exception to the application error handler,
// and delivery goes on with the next post.
TEST(MessageWindow, ErrorOfAPostedMessageGoesToTheApplicationHandler)
{
    std::vector<std::string> errors;
    TApplicationErrorHandler old =
        SetApplicationErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
    int after = 0;
    TMessageWindow w([&](TMessage& m) {
        if (m.WParam == 1)
            throw std::runtime_error("posted failure");
        ++after;
    });
    w.Post(kTestMsg, 1);
    w.Post(kTestMsg, 2);
    ProcessPendingMessages();
    // Restored as soon as dispatch is over, because the installed handler refers to the local
    // errors vector.
    SetApplicationErrorHandler(old);
    EXPECT_EQ((std::vector<std::string>{"posted failure"}), errors);
    EXPECT_EQ(1, after);
    // A same-thread send is a plain call: the error reaches the caller.
    EXPECT_THROW(w.Send(kTestMsg, 1), std::runtime_error);
}

// The procedure throws in the owner thread: the exception goes to the owner's error handler, and
// the sender still sees the message as handled.
TEST(MessageWindow, ErrorOfACrossThreadSendStaysInTheOwner)
{
    std::vector<std::string> errors;
    TApplicationErrorHandler old =
        SetApplicationErrorHandler([&](const std::exception& e) { errors.push_back(e.what()); });
    TMessageWindow w([&](TMessage&) { throw std::runtime_error("sent failure"); });
    std::atomic<bool> done{false};
    bool handled = false;
    std::thread t([&] {
        handled = SendMessageTimeout(w.Handle(), kTestMsg, 0, 0, INFINITE);
        done = true;
    });
    EXPECT_TRUE(ServeUntil([&] { return done.load(); }));
    t.join();
    SetApplicationErrorHandler(old);
    EXPECT_TRUE(handled);
    EXPECT_EQ((std::vector<std::string>{"sent failure"}), errors);
}

TEST(MsgWaitForEvent, SignaledTimeoutAndMessage)
{
    // A manual-reset event, initially clear: the wait times out, and once set it stays set after a
    // wait succeeds.
    TEvent e(true, false);
    EXPECT_EQ(TMsgWaitResult::Timeout, MsgWaitForEvent(e, 10, QS_ALLINPUT));
    e.SetEvent();
    EXPECT_EQ(TMsgWaitResult::Signaled, MsgWaitForEvent(e, 0, QS_ALLINPUT));
    EXPECT_TRUE(e.IsSignaled());  // manual reset stays set
    e.ResetEvent();

    // An auto-reset event created set: one successful wait clears it.
    TEvent autoReset(false, true);
    EXPECT_EQ(TMsgWaitResult::Signaled, MsgWaitForEvent(autoReset, 0, QS_ALLINPUT));
    EXPECT_FALSE(autoReset.IsSignaled());

    // A post wakes a wait for posted messages even with no time limit; it is drained at the end so
    // it cannot reach later tests.
    TMessageWindow w;
    w.Post(kTestMsg);
    EXPECT_EQ(TMsgWaitResult::Message, MsgWaitForEvent(e, INFINITE, QS_POSTMESSAGE));
    // A post does not wake a wait for sent messages only.
    EXPECT_EQ(TMsgWaitResult::Timeout, MsgWaitForEvent(e, 10, QS_SENDMESSAGE));
    ProcessPendingMessages();
}

// The event may be set before or after the wait begins; in every one of 200 runs the waiter must
// come back signaled.
TEST(MsgWaitForEvent, SetFromAnotherThreadWakesTheWaiter)
{
    for (int i = 0; i < 200; ++i) {
        TEvent e;
        std::thread t([&] { e.SetEvent(); });
        EXPECT_EQ(TMsgWaitResult::Signaled, MsgWaitForEvent(e, kWaitMs, QS_SENDMESSAGE));
        t.join();
    }
}

// The worker posts 1 to 5, sends 7 with LParam 1, so it is answered but not recorded, and then
// posts 99, which ends the loop; the guard timer exits with 1 if that never happens.
TEST(MessageWindowQt, PostAndSendReachAThreadRunningAnEventLoop)
{
    QCoreApplication& app = App();
    std::vector<WPARAM> posted;
    TMessageWindow w([&](TMessage& m) {
        if (m.LParam == 0)
            posted.push_back(m.WParam);
        m.Result = static_cast<LRESULT>(m.WParam) + 1000;
    });
    LRESULT sendResult = 0;
    std::thread worker([&] {
        for (WPARAM i = 1; i <= 5; ++i)
            PostMessage(w.Handle(), kTestMsg, i, 0);
        sendResult = SendMessage(w.Handle(), kTestMsg, 7, 1);
        // Runs after the send came back: stop the loop.
        PostMessage(w.Handle(), kTestMsg, 99, 0);
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &app, [] { QCoreApplication::exit(1); });
    guard.start(kWaitMs);
    // Swapping in nullptr hands back the current procedure so the wrapper can call it; nothing is
    // dispatched before the event loop starts, so the swap finishes before any message is
    // delivered.
    TWndMethod inner = w.SetWindowProc(nullptr);
    w.SetWindowProc([&](TMessage& m) {
        inner(m);
        if (m.WParam == 99)
            QCoreApplication::exit(0);
    });
    EXPECT_EQ(0, app.exec());
    worker.join();
    EXPECT_EQ(1007, sendResult);
    // 99 is recorded because the inner procedure runs before the wrapper checks for it.
    EXPECT_EQ((std::vector<WPARAM>{1, 2, 3, 4, 5, 99}), posted);
}

TEST(MessageWindowQt, WindowOfAQThreadIsServedByItsLoop)
{
    // The application object has to exist before the QThread and its event loop are used.
    App();
    QThread thread;
    std::atomic<HWND> handle{0};
    std::atomic<uint32_t> ranIn{0};
    TEvent ready;
    QObject context;
    context.moveToThread(&thread);
    // The functor is connected with context, which lives in the new thread, so it runs there and
    // the window belongs to that thread, whose event loop then serves the send from this thread.
    QObject::connect(&thread, &QThread::started, &context, [&] {
        handle = AllocateHWnd([&](TMessage& m) {
            ranIn = GetCurrentThreadId();
            m.Result = 77;
        });
        ready.SetEvent();
    });
    thread.start();
    ASSERT_EQ(TWaitResult::Signaled, ready.WaitFor(kWaitMs));
    LRESULT r = 0;
    EXPECT_TRUE(SendMessageTimeout(handle, kTestMsg, 0, 0, kWaitMs, &r));
    EXPECT_EQ(77, r);
    EXPECT_EQ(GetWindowThreadId(handle), ranIn.load());
    EXPECT_NE(GetCurrentThreadId(), ranIn.load());
    DeallocateHWnd(handle);
    thread.quit();
    thread.wait();
}
