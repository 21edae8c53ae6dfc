/*
 * Runs a worker body on a std::thread that is created at once but held at a gate event until
 * Resume, so its id and OS name exist while it is suspended. The new thread records its id and
 * signals the constructor. It then waits at the gate, runs Execute unless already terminated, and
 * runs the end notification. It keeps the first exception that escapes and sets the finished
 * event. Ending a thread terminates and resumes it, waits for it (serving sent messages when
 * called from the base thread) and joins it under the join mutex, which also guards the priority
 * and naming calls.
 */
#include "EasySystem/UltraThreads.h"

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace {

// Maps a priority to the thread's nice value. tpIdle and tpNormal fall to the default of 0; tpIdle
// gets the SCHED_IDLE policy in SetPriority instead.
int NiceOf(TThreadPriority priority)
{
    switch (priority) {
    case tpLowest:
        return 10;
    case tpLower:
        return 5;
    case tpHigher:
        return -5;
    case tpHighest:
        return -10;
    case tpTimeCritical:
        return -20;
    default:
        return 0;
    }
}

// The kernel keeps 15 bytes of a thread's name; cut on a character boundary.
std::string OsThreadName(const std::string& name)
{
    std::string utf8 = AnsiToUtf8(name);
    if (utf8.size() <= 15)
        return utf8;
    // Steps back over UTF-8 continuation bytes. Example: 14 ASCII bytes followed by a two-byte
    // character put a continuation byte at index 15, so n drops to 14 and the partial character is
    // left out instead of split.
    size_t n = 15;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n;
    return utf8.substr(0, n);
}

}  // namespace

const TClassInfo& TThreadEx::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TThreadEx>("TThreadEx");
    return info;
}

const TClassInfo& TUltraThread::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraThread>("TUltraThread");
    return info;
}

// --- TThreadEx -------------------------------------------------------------

TThreadEx::TThreadEx(bool createSuspended)
    : FSynchronizer(std::make_unique<TclThreadSynchronizer>()), FCreateSuspended(createSuspended)
{
    // The lambda captures this, so the thread has to end before the object goes. Waiting on
    // FStarted makes FThreadId valid by the time the constructor returns.
    FThread = std::thread([this] { ThreadProc(); });
    FStarted.WaitFor();
}

TThreadEx::~TThreadEx()
{
    EndThread();
}

void TThreadEx::AfterConstruction()
{
    if (!FCreateSuspended)
        Resume();
}

void TThreadEx::Resume()
{
    FResumeGate.SetEvent();
}

bool TThreadEx::Suspended() const
{
    return !FResumeGate.IsSignaled();
}

// Runs in the new thread.
void TThreadEx::ThreadProc()
{
    FThreadId = GetCurrentThreadId();
    // Set only after the id is stored, so the constructor's wait also publishes FThreadId.
    FStarted.SetEvent();
    FResumeGate.WaitFor();
    try {
        // A thread terminated before its first Resume, as EndThread does, skips Execute but still
        // runs DoTerminate and sets the finished event.
        if (!Terminated())
            Execute();
    } catch (...) {
        FFatalException = std::current_exception();
    }
    try {
        DoTerminate();
    } catch (...) {
        // The first error wins: an exception from OnTerminate is kept only when Execute ended
        // without one.
        if (!FFatalException)
            FFatalException = std::current_exception();
    }
    // The waiter may free this object as soon as it sees the event (after
    // joining): nothing of it is touched after this line.
    FFinishedEvent.SetEvent();
}

void TThreadEx::DoTerminate()
{
    // Synchronize runs the handler in the base thread. WaitForThread in that thread serves sent
    // messages, so this call can complete while the base thread waits.
    if (OnTerminate)
        Synchronize([this] { OnTerminate(this); });
}

void TThreadEx::WaitForThread()
{
    const uint32_t self = GetCurrentThreadId();
    if (self == FThreadId)
        throw EThread("A thread cannot wait for itself");
    if (self == BaseThreadId()) {
        // Wake for sent messages (a worker's Synchronize), then dispatch
        // everything queued, and wait again until the thread has ended.
        while (MsgWaitForEvent(FFinishedEvent, INFINITE, QS_SENDMESSAGE) == TMsgWaitResult::Message)
            ProcessPendingMessages(QS_ALLINPUT);
    } else {
        FFinishedEvent.WaitFor();
    }
    // Join after the event, because the thread may still be returning from ThreadProc when the
    // event is seen.
    Join();
}

void TThreadEx::Join()
{
    std::lock_guard lock(FJoinLock);
    if (FThread.joinable())
        FThread.join();
}

void TThreadEx::EndThread()
{
    {
        // The guard's scope ends before WaitForThread, because Join locks the same non-recursive
        // mutex again.
        std::lock_guard lock(FJoinLock);
        if (!FThread.joinable())
            return;
        if (GetCurrentThreadId() == FThreadId) {
            // Freed from its own body: nobody can wait for it.
            FThread.detach();
            return;
        }
    }
    if (!Finished()) {
        // A suspended thread has to pass the gate before it can see Terminated and end.
        Terminate();
        Resume();
    }
    WaitForThread();
}

bool TThreadEx::SetPriority(TThreadPriority priority)
{
    std::lock_guard lock(FJoinLock);
    if (!FThread.joinable())
        return false;
    sched_param param{};
    param.sched_priority = 0;
    // tpIdle switches to SCHED_IDLE and leaves the nice value alone. Every other level uses
    // SCHED_OTHER with priority 0 and then a nice value; for example, tpHigher gives -5.
    // pthread_setschedparam returns an error code, while setpriority sets errno, so both failures
    // end up in rc.
    const int policy = priority == tpIdle ? SCHED_IDLE : SCHED_OTHER;
    int rc = pthread_setschedparam(FThread.native_handle(), policy, &param);
    if (rc == 0 && policy == SCHED_OTHER &&
        setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadId), NiceOf(priority)) != 0)
        rc = errno;
    if (rc != 0) {
        logging::Error(Format("Thread priority %d refused: %s", static_cast<int>(priority), std::strerror(rc)));
        return false;
    }
    // Stored only after both steps were accepted, so Priority() reports the last level that took
    // effect.
    FPriority.store(priority, std::memory_order_relaxed);
    return true;
}

void TThreadEx::SetOSThreadName(const std::string& name)
{
    std::lock_guard lock(FJoinLock);
    if (FThread.joinable())
        pthread_setname_np(FThread.native_handle(), OsThreadName(name).c_str());
}

// --- TUltraThread ------------------------------------------------------------

TUltraThread::TUltraThread(TComponent* /*owner*/, const std::string& threadName)
    : TThreadEx(true), FThreadName(threadName)
{
    // Works while the thread is still suspended, because the base constructor has already created
    // the OS thread.
    SetOSThreadName(threadName);
}

TUltraThread::~TUltraThread()
{
    // Execute reads OnExecute: end the thread before the member goes.
    EndThread();
}

void TUltraThread::Execute()
{
    // Without OnExecute the body is empty, and the thread goes straight to its end notification.
    if (OnExecute)
        OnExecute(this);
}
