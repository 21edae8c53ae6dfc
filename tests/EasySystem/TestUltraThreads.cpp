// Synchronising into the base thread, errors carried back, the
// shared hidden window, WaitForThread without deadlock, TUltraThread's name,
// priority and body.
#include "EasySystem/ThreadSynchronizer.h"
#include "EasySystem/UltraThreads.h"

#include "tests/common/ServeMessages.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Upper bound in milliseconds for every wait in this file, so a hang shows up as a failed check
// and not as a stuck suite.
constexpr uint32_t kWaitMs = 10000;

// Reads the kernel's name for a thread of this process from /proc/self/task/<tid>/comm; if the
// file cannot be opened, getline leaves name empty and the caller's comparison fails.
std::string OsNameOf(uint32_t tid)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// Gives ServeMessagesUntil this file's default timeout; callers read the result as whether pred
// became true before the time ran out.
template <class Pred>
bool ServeUntil(Pred pred, uint32_t timeoutMs = kWaitMs)
{
    return ServeMessagesUntil(pred, timeoutMs);
}

}  // namespace

// The test's own thread constructs t and so is its base thread; the lambda given to Synchronize
// must run there, which is why value can be written without a lock and read after WaitForThread.
TEST(ThreadSynchronizer, MethodRunsInTheBaseThread)
{
    // Taken before the worker exists so both the worker and the synchronised lambda can be
    // compared against it.
    const uint32_t base = GetCurrentThreadId();
    std::atomic<uint32_t> ranIn{0};
    int value = 0;
    TUltraThread t(nullptr, "SyncTest");
    // sender is the thread object itself, so a body can reach its thread without capturing it.
    t.OnExecute = [&](TObject* sender) {
        EXPECT_EQ(&t, sender);
        EXPECT_NE(base, GetCurrentThreadId());
        t.Synchronize([&] {
            ranIn = GetCurrentThreadId();
            value = 42;  // base-thread data, no lock needed
        });
    };
    // A new thread is suspended, as the empty-body test shows, so the body starts only here.
    t.Resume();
    // The waiting thread is the base thread, so while it waits it must also handle the worker's
    // queued Synchronize call; otherwise neither side could finish.
    t.WaitForThread();
    EXPECT_EQ(base, ranIn.load());
    EXPECT_EQ(42, value);
    EXPECT_TRUE(t.Finished());
    EXPECT_FALSE(t.FatalException());
}

// An exception thrown by the synchronised method is carried back and thrown again from Synchronize
// in the worker; the second Synchronize call shows the base thread kept serving after the throw.
TEST(ThreadSynchronizer, ErrorInBaseThreadIsRaisedAgainInTheWorker)
{
    std::string caught;
    int afterwards = 0;
    TUltraThread t(nullptr, "SyncError");
    t.OnExecute = [&](TObject*) {
        try {
            t.Synchronize([] { throw std::runtime_error("base says no"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        t.Synchronize([&] { ++afterwards; });  // the base thread carried on
    };
    t.Resume();
    t.WaitForThread();
    EXPECT_EQ("base says no", caught);
    EXPECT_EQ(1, afterwards);
}

// Called on the base thread itself, Synchronize runs the method at once, and its exception reaches
// the caller directly.
TEST(ThreadSynchronizer, FromTheBaseThreadItRunsAtOnce)
{
    TclThreadSynchronizer s;
    bool ran = false;
    s.Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_THROW(s.Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
}

// Each synchroniser counts as one user of a hidden window owned by its base thread; freeing a user
// posts a release message, so the count falls only when the base thread handles its messages.
TEST(ThreadSynchronizer, ThreadsOfOneBaseShareOneWindowUntilTheLastRelease)
{
    auto& manager = TclSynchronizerManager::Instance();
    const uint32_t base = GetCurrentThreadId();
    // Without this drain, releases queued by earlier tests would leave the count above 0 here.
    ProcessPendingMessages();  // releases left by earlier tests
    ASSERT_EQ(0, manager.SyncInfo(base).UserCount);

    auto a = std::make_unique<TUltraThread>(nullptr, "ShareA");
    auto b = std::make_unique<TUltraThread>(nullptr, "ShareB");
    TclSyncInfo info = manager.SyncInfo(base);
    EXPECT_EQ(base, info.BaseThreadId);
    // Each TUltraThread carries one synchroniser, so two threads make two users of the same
    // record.
    EXPECT_EQ(2, info.UserCount);
    HWND window = info.SyncWindow;
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(base, GetWindowThreadId(window));

    a.reset();
    b.reset();
    // Freed, but the releases are messages the base thread has not handled.
    EXPECT_EQ(2, manager.SyncInfo(base).UserCount);
    EXPECT_TRUE(IsWindow(window));
    ProcessPendingMessages();
    // When the count reaches zero the record is removed, and SyncInfo then returns a record whose
    // BaseThreadId is 0.
    EXPECT_EQ(0u, manager.SyncInfo(base).BaseThreadId);  // record gone
    EXPECT_FALSE(IsWindow(window));
}

// A user that registers between a free and the handling of its release keeps the count above zero,
// so the same window is reused, not destroyed and made again.
TEST(ThreadSynchronizer, WindowKeptWhenANewUserComesBeforeTheRelease)
{
    auto& manager = TclSynchronizerManager::Instance();
    const uint32_t base = GetCurrentThreadId();
    ProcessPendingMessages();
    auto a = std::make_unique<TclThreadSynchronizer>();
    HWND window = manager.SyncWindow(base);
    a.reset();
    auto b = std::make_unique<TclThreadSynchronizer>();  // before the release is handled
    ProcessPendingMessages();
    EXPECT_EQ(window, manager.SyncWindow(base));
    EXPECT_TRUE(IsWindow(window));
    bool ran = false;
    b->Synchronize([&] { ran = true; });
    EXPECT_TRUE(ran);
    b.reset();
    ProcessPendingMessages();
    EXPECT_FALSE(IsWindow(window));
}

// Each round must run 3 synchronised bodies and 1 end handler, so 300 rounds must total 900 and
// 300.
TEST(UltraThread, WaitForThreadServesAWorkerThatSynchronisesWhileEnding)
{
    // The base thread waits; the worker synchronises in its body and again
    // in its end-of-thread handler. Without serving, this deadlocks.
    const int rounds = 300;
    int bodies = 0, ends = 0;
    for (int i = 0; i < rounds; ++i) {
        auto t = std::make_unique<TUltraThread>(nullptr, "NoDeadlock");
        t->OnExecute = [&](TObject* sender) {
            auto* self = static_cast<TUltraThread*>(sender);
            for (int k = 0; k < 3; ++k)
                self->Synchronize([&] { ++bodies; });
        };
        // The end handler is also reached through the thread's synchronisation, so it too depends
        // on the waiting base thread to serve it.
        t->OnTerminate = [&](TObject*) { ++ends; };
        t->Resume();
        t->WaitForThread();
        ASSERT_TRUE(t->Finished());
    }
    EXPECT_EQ(rounds * 3, bodies);
    EXPECT_EQ(rounds, ends);
    // Handles the releases of all freed threads so later tests start with a user count of 0.
    ProcessPendingMessages();
}

// ThreadID is already non-zero before Resume, so the OS thread exists while suspended; with no
// OnExecute the thread just ends once resumed.
TEST(UltraThread, CreatedSuspendedAndWithoutBodyEndsAtOnce)
{
    TUltraThread t(nullptr, "Empty");
    EXPECT_TRUE(t.Suspended());
    EXPECT_FALSE(t.Finished());
    EXPECT_FALSE(t.OnExecute);
    EXPECT_NE(0u, t.ThreadID());
    t.Resume();
    EXPECT_FALSE(t.Suspended());
    t.WaitForThread();
    EXPECT_TRUE(t.Finished());
}

// The name reaches the OS at creation, before Resume; Linux keeps at most 15 characters of a
// thread name, so "AVeryLongThreadNameForTheKernel" reads back as "AVeryLongThread".
TEST(UltraThread, NameIsVisibleToTheOs)
{
    TUltraThread t(nullptr, "PlayCore");
    EXPECT_EQ("PlayCore", t.ThreadName());
    EXPECT_EQ("PlayCore", OsNameOf(t.ThreadID()));
    // Never resumed; its destructor frees it while suspended, which skips the body.
    TUltraThread longName(nullptr, "AVeryLongThreadNameForTheKernel");
    EXPECT_EQ("AVeryLongThread", OsNameOf(longName.ThreadID()));
    t.Resume();
    t.WaitForThread();
}

// sched_getscheduler(0) reports the calling thread, so the policy is read inside the body to see
// what tpIdle really set.
TEST(UltraThread, IdlePriorityIsSchedIdle)
{
    TUltraThread t(nullptr, "Idle");
    ASSERT_TRUE(t.SetPriority(tpIdle));
    EXPECT_EQ(tpIdle, t.Priority());
    std::atomic<int> policy{-1};
    t.OnExecute = [&](TObject*) { policy = sched_getscheduler(0); };
    t.Resume();
    t.WaitForThread();
    EXPECT_EQ(SCHED_IDLE, policy.load());
}

TEST(UltraThread, LowerPriorityIsANiceValue)
{
    TUltraThread t(nullptr, "Lower");
    ASSERT_TRUE(t.SetPriority(tpLowest));
    // -100 lies outside the nice range -20 to 19, so a body that never ran fails the check.
    std::atomic<int> nice{-100};
    t.OnExecute = [&](TObject*) {
        // getpriority can validly return -1, so errno is cleared first to keep a real failure
        // distinguishable.
        errno = 0;
        nice = getpriority(PRIO_PROCESS, 0);
    };
    t.Resume();
    t.WaitForThread();
    // tpLowest is applied as nice value 10 on the thread itself.
    EXPECT_EQ(10, nice.load());
}

// An exception escaping OnExecute does not end the process; it is kept as an exception_ptr that a
// caller can rethrow later.
TEST(UltraThread, ErrorOfTheBodyIsKept)
{
    TUltraThread t(nullptr, "Fatal");
    t.OnExecute = [](TObject*) { throw std::runtime_error("body failed"); };
    t.Resume();
    t.WaitForThread();
    ASSERT_TRUE(t.FatalException());
    EXPECT_THROW(std::rethrow_exception(t.FatalException()), std::runtime_error);
}

// Freeing a thread that was never resumed ends it without running OnExecute.
TEST(UltraThread, FreeingASuspendedThreadSkipsItsBody)
{
    bool ran = false;
    {
        TUltraThread t(nullptr, "NeverRun");
        t.OnExecute = [&](TObject*) { ran = true; };
    }
    EXPECT_FALSE(ran);
}

// The destructor sets Terminated and waits for the body to return, so sawTerminate is already true
// once the scope closes; the body has to poll Terminated for this to finish.
TEST(UltraThread, FreeingARunningThreadTerminatesAndWaits)
{
    std::atomic<bool> sawTerminate{false};
    // Makes sure the body has started before the scope ends, so the destructor meets a running
    // thread and not a suspended one.
    TEvent running;
    {
        TUltraThread t(nullptr, "Loop");
        t.OnExecute = [&](TObject* sender) {
            auto* self = static_cast<TUltraThread*>(sender);
            running.SetEvent();
            while (!self->Terminated())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawTerminate = true;
        };
        t.Resume();
        ASSERT_EQ(TWaitResult::Signaled, running.WaitFor(kWaitMs));
    }
    EXPECT_TRUE(sawTerminate.load());
}

// A thread waiting for its own end could never return, so WaitForThread called from its own body
// raises EThread.
TEST(UltraThread, ThreadCannotWaitForItself)
{
    std::atomic<bool> raised{false};
    TUltraThread t(nullptr, "Self");
    t.OnExecute = [&](TObject* sender) {
        try {
            static_cast<TUltraThread*>(sender)->WaitForThread();
        } catch (const EThread&) {
            raised = true;
        }
    };
    t.Resume();
    t.WaitForThread();
    EXPECT_TRUE(raised.load());
}

// The waiter thread blocks, while the test thread, as base thread, handles the Synchronize call
// until the waiter reports that it is done.
TEST(UltraThread, AnotherThreadWaitsWithoutServing)
{
    // The waiter is not the base thread: it waits plainly, while the base
    // thread (here) serves the synchronisation.
    auto t = std::make_unique<TUltraThread>(nullptr, "Waited");
    std::atomic<int> synced{0};
    t->OnExecute = [&](TObject* sender) { static_cast<TUltraThread*>(sender)->Synchronize([&] { ++synced; }); };
    t->Resume();
    std::atomic<bool> waited{false};
    std::thread waiter([&] {
        t->WaitForThread();
        waited = true;
    });
    EXPECT_TRUE(ServeUntil([&] { return waited.load(); }));
    waiter.join();
    EXPECT_EQ(1, synced.load());
}

TEST(UltraThread, SynchronizeReachesABaseThreadRunningAQtLoop)
{
    // Only one QCoreApplication may exist per process, so one is made only if no earlier test made
    // one; the statics keep argc and argv valid as long as it lives.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "test_easysystem";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives until the process ends
    }
    int bodies = 0;
    int ended = 0;
    std::vector<std::unique_ptr<TUltraThread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(std::make_unique<TUltraThread>(nullptr, "QtLoop"));
        threads.back()->OnExecute = [&](TObject* sender) {
            for (int k = 0; k < 10; ++k)
                static_cast<TUltraThread*>(sender)->Synchronize([&] { ++bodies; });
        };
        threads.back()->OnTerminate = [&](TObject*) {
            // ended is a plain int, which relies on end handlers running in the base thread; the
            // fourth one ends the loop with code 0.
            if (++ended == 4)
                QCoreApplication::exit(0);
        };
    }
    // If the four handlers never all run, the guard ends the loop with code 1 after kWaitMs, so
    // the check fails and the test does not hang.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(kWaitMs);
    for (auto& t : threads)
        t->Resume();
    EXPECT_EQ(0, QCoreApplication::exec());
    // The loop has ended, but the threads may still be finishing; they are waited for before the
    // count is checked and they are freed.
    for (auto& t : threads)
        t->WaitForThread();
    // 4 threads times 10 synchronised calls each.
    EXPECT_EQ(40, bodies);
    threads.clear();
    ProcessPendingMessages();
}
