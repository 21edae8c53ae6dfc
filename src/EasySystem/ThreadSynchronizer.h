#pragma once
// The thread synchroniser: a worker thread runs a method in the
// thread that created its synchroniser (its base thread, normally the main
// thread), and an error raised there is raised again in the worker.
//
// The base thread owns one hidden message window (vcl/MessageWindow.h),
// shared by every synchroniser made in that thread; the worker sends it
// "threadx_CM_EXECPROC" naming the synchroniser, and the window procedure
// runs the method in the base thread. The base thread must serve its
// messages for a Synchronize to finish: its Qt event loop does, and so does
// TThreadEx::WaitForThread (UltraThreads.h), which is how a base thread
// waits for a worker that synchronises while it ends without a deadlock.
//
// There is no window class to register: our hidden windows are made with
// their procedure directly (AllocateHWnd).

#include "platform/vcl/MessageWindow.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A method run in another thread; its context is whatever it captures.
using TThreadMethod = std::function<void()>;

// The two messages, registered when the module initialises.
uint32_t CM_EXECPROC();       // "threadx_CM_EXECPROC"
uint32_t CM_DESTROYWINDOW();  // "threadx_CM_DESTROYWINDOW"

// One per base thread.
struct TclSyncInfo {
    uint32_t BaseThreadId = 0;
    HWND SyncWindow = 0;
    int32_t UserCount = 0;  // synchronisers that use the window
};

class TclThreadSynchronizer;

// One per process, created on first use, freed when the module finalises.
class TclSynchronizerManager {
public:
    static TclSynchronizerManager& Instance();
    ~TclSynchronizerManager();
    TclSynchronizerManager(const TclSynchronizerManager&) = delete;
    TclSynchronizerManager& operator=(const TclSynchronizerManager&) = delete;

    // Under the lock: finds or makes the base thread's record, creates its
    // window in the calling thread when nobody uses it yet, counts one more
    // user.
    void AddSynchronizer(TclThreadSynchronizer& synchronizer);
    // Under the lock: posts "threadx_CM_DESTROYWINDOW" for the record to its
    // window; the count drops when the base thread handles it. Raises
    // Exception("Cannot find SyncInfo for the specified thread synchronizer")
    // when the record is missing.
    void RemoveSynchronizer(TclThreadSynchronizer& synchronizer);

    // The window of a base thread, 0 when it has none.
    HWND SyncWindow(uint32_t baseThreadId);
    // A copy of a base thread's record (BaseThreadId 0 when there is none),
    // and the number of records: for tests and diagnostics.
    TclSyncInfo SyncInfo(uint32_t baseThreadId);
    int SyncInfoCount();

private:
    TclSynchronizerManager() = default;
    TclSyncInfo* FindSyncInfo(uint32_t baseThreadId);  // lock held
    static void SyncWindowProc(TMessage& message);
    void DestroyWindowMessage(TclSyncInfo* info);

    // Re-entrant, so a synchronised method may synchronise again.
    std::recursive_mutex FLock;
    std::vector<std::unique_ptr<TclSyncInfo>> FList;
};

class TclThreadSynchronizer {
public:
    // The calling thread becomes the base thread.
    TclThreadSynchronizer();
    ~TclThreadSynchronizer();
    TclThreadSynchronizer(const TclThreadSynchronizer&) = delete;
    TclThreadSynchronizer& operator=(const TclThreadSynchronizer&) = delete;

    // Runs method in the base thread and returns when it has run; an error
    // it raises is raised again here. From the base thread itself the method
    // runs at once. Raises Exception when the base thread's window is gone
    // (its thread has ended), so the method could not run.
    void Synchronize(TThreadMethod method);

    uint32_t BaseThreadId() const { return FBaseThreadId; }

private:
    friend class TclSynchronizerManager;
    TThreadMethod FMethod;
    std::exception_ptr FSyncException;
    uint32_t FBaseThreadId;
};
