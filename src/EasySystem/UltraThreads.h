#pragma once
// Threads: TThreadEx (a thread with its own
// synchroniser) and TUltraThread (a named thread whose body is an event).
//
// Lifetime. The OS thread is made by the constructor and waits at a gate
// until Resume (or Start); so its id and name exist while it is suspended.
// Whoever frees a thread that is still running asks it to terminate,
// resumes it when suspended and waits for it (WaitForThread). A subclass
// whose Execute uses members of its own calls EndThread() at the top of its
// destructor, so the thread has ended before those members go.
//
// Which thread: a TThreadEx is created, resumed, waited for and freed by one
// thread, its base thread (the one whose window its synchroniser uses);
// Execute runs in the new thread; OnTerminate runs in the base thread.

#include "EasySystem/ThreadSynchronizer.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/vcl/SyncObjs.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class TComponent;

SONAVI_EXCEPTION(EThread, Exception);

using TNotifyEvent = std::function<void(TObject* sender)>;

// The Windows thread priorities. On Linux tpIdle is the SCHED_IDLE policy
// (the thread runs only when nothing else wants the CPU); the others are
// SCHED_OTHER with a nice value of the thread: tpLowest 10, tpLower 5,
// tpNormal 0, tpHigher -5, tpHighest -10, tpTimeCritical -20 (the last
// three need the privilege to raise priority).
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThreadEx : public TObject {
    SONAVI_CLASS(TThreadEx, TObject)
public:
    // createSuspended false: the thread starts at AfterConstruction(), which
    // the creator calls once the object is fully built (C++ cannot run the
    // virtual Execute of a subclass from the base's constructor).
    explicit TThreadEx(bool createSuspended);
    ~TThreadEx() override;

    // Starts a thread made with createSuspended false.
    void AfterConstruction();
    // Lets a suspended thread run (the first Resume starts it); later calls
    // do nothing. Start is the same.
    void Resume();
    void Start() { Resume(); }
    bool Suspended() const;

    // Sets Terminated; Execute is expected to look at it and end.
    void Terminate() { FTerminated.store(true, std::memory_order_release); }
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
    // True once Execute and the end-of-thread notification are done.
    bool Finished() const { return FFinishedEvent.IsSignaled(); }

    // Waits until the thread has ended. In the base thread the wait keeps
    // serving messages sent to the thread's windows (and then everything
    // queued for them), so a worker that synchronises while it ends (its
    // OnTerminate included) cannot deadlock against the waiting base thread.
    // Any other thread simply waits. Raises EThread when the thread would
    // wait for itself.
    void WaitForThread();

    // Runs method in the base thread (see TclThreadSynchronizer).
    void Synchronize(TThreadMethod method) { FSynchronizer->Synchronize(std::move(method)); }

    uint32_t ThreadID() const { return FThreadId; }
    uint32_t BaseThreadId() const { return FSynchronizer->BaseThreadId(); }
    TThreadPriority Priority() const { return FPriority.load(std::memory_order_relaxed); }
    // True when the OS took it; the priority is unchanged otherwise (and
    // the refusal is logged).
    bool SetPriority(TThreadPriority priority);

    // An error that left Execute (or OnTerminate), kept for the owner.
    std::exception_ptr FatalException() const { return FFatalException; }

    // The end-of-thread notification: runs in the base thread, through the
    // thread's own synchroniser, when assigned.
    TNotifyEvent OnTerminate;

protected:
    virtual void Execute() = 0;
    // Names the OS thread (shown by ps, top and debuggers; at most 15 bytes
    // of UTF-8 are kept); name is in the process code page.
    void SetOSThreadName(const std::string& name);
    // Terminates, resumes and waits for a thread that still runs, then
    // joins it. Idempotent; the destructor calls it.
    void EndThread();

private:
    void ThreadProc();
    void DoTerminate();
    void Join();

    std::unique_ptr<TclThreadSynchronizer> FSynchronizer;
    std::thread FThread;
    std::mutex FJoinLock;
    uint32_t FThreadId = 0;
    bool FCreateSuspended;
    std::atomic<bool> FTerminated{false};
    std::atomic<TThreadPriority> FPriority{tpNormal};
    TEvent FStarted;        // the OS thread has recorded its id
    TEvent FResumeGate;     // Resume opens it
    TEvent FFinishedEvent;  // set after Execute and OnTerminate
    std::exception_ptr FFatalException;
};

class TUltraThread : public TThreadEx {
    SONAVI_CLASS(TUltraThread, TThreadEx)
public:
    // Always suspended, without OnExecute; the owner is not kept. The name
    // is also given to the OS thread.
    TUltraThread(TComponent* owner, const std::string& threadName);
    ~TUltraThread() override;

    const std::string& ThreadName() const { return FThreadName; }

    // The body: called with the thread as sender when assigned; then the
    // thread ends. Set it before Resume.
    TNotifyEvent OnExecute;

protected:
    void Execute() override;

private:
    std::string FThreadName;
};
