/*
 * Lets a worker thread run a function in the thread that created a TclThreadSynchronizer and get
 * back any exception it threw. A single process-wide TclSynchronizerManager keeps one record per
 * base thread, holding a hidden window and a count of synchronisers using it. Constructors add a
 * user under FLock, and destructors post CM_DESTROYWINDOW so the count drops in the base thread.
 * Synchronize sends CM_EXECPROC with its own address and waits while SyncWindowProc runs FMethod
 * in the base thread and stores any exception, which Synchronize then raises again in the caller.
 */
#include "EasySystem/ThreadSynchronizer.h"

#include "platform/log/Log.h"
#include "platform/rtl/Exception.h"

#include <algorithm>
#include <utility>

uint32_t CM_EXECPROC()
{
    // RegisterWindowMessage gives the same id for the same string, and the function-local static
    // computes it once, with initialisation the language makes thread-safe.
    static const uint32_t id = RegisterWindowMessage("threadx_CM_EXECPROC");
    return id;
}

uint32_t CM_DESTROYWINDOW()
{
    static const uint32_t id = RegisterWindowMessage("threadx_CM_DESTROYWINDOW");
    return id;
}

namespace {
// Registered when the module initialises, before any thread can race for them.
[[maybe_unused]] const bool gMessagesRegistered = (CM_EXECPROC(), CM_DESTROYWINDOW(), true);
}  // namespace

// --- TclSynchronizerManager ----------------------------------------------------

TclSynchronizerManager& TclSynchronizerManager::Instance()
{
    static TclSynchronizerManager manager;
    return manager;
}

// Runs at static destruction and releases the windows of records whose users never all went away.
TclSynchronizerManager::~TclSynchronizerManager()
{
    std::lock_guard lock(FLock);
    for (auto& info : FList)
        if (info->SyncWindow)
            DeallocateHWnd(info->SyncWindow);
    FList.clear();
}

// Linear search by thread id; callers must already hold FLock.
TclSyncInfo* TclSynchronizerManager::FindSyncInfo(uint32_t baseThreadId)
{
    for (auto& info : FList)
        if (info->BaseThreadId == baseThreadId)
            return info.get();
    return nullptr;
}

void TclSynchronizerManager::AddSynchronizer(TclThreadSynchronizer& synchronizer)
{
    std::lock_guard lock(FLock);
    TclSyncInfo* info = FindSyncInfo(synchronizer.FBaseThreadId);
    if (!info) {
        // Records live behind unique_ptr so their addresses stay fixed as the vector grows,
        // because that address is posted as LParam and later matched in DestroyWindowMessage.
        FList.push_back(std::make_unique<TclSyncInfo>());
        info = FList.back().get();
        info->BaseThreadId = synchronizer.FBaseThreadId;
    }
    // A count of 0 only occurs on a freshly made record, because DestroyWindowMessage erases a
    // record when its count reaches 0. The window is allocated in the constructing thread, which
    // is the base thread.
    if (info->UserCount == 0)
        info->SyncWindow = AllocateHWnd(&TclSynchronizerManager::SyncWindowProc);
    ++info->UserCount;
}

void TclSynchronizerManager::RemoveSynchronizer(TclThreadSynchronizer& synchronizer)
{
    std::lock_guard lock(FLock);
    TclSyncInfo* info = FindSyncInfo(synchronizer.FBaseThreadId);
    // Posting happens while FLock is held, and when posting fails DestroyWindowMessage locks
    // again; the recursive mutex allows that.
    if (!info)
        throw Exception("Cannot find SyncInfo for the specified thread synchronizer");
    // The count drops when the base thread handles the message, so that a
    // synchroniser made meanwhile keeps the window.
    if (!PostMessage(info->SyncWindow, CM_DESTROYWINDOW(), 0, reinterpret_cast<LPARAM>(info))) {
        // The base thread has ended and its window with it: nobody will
        // handle the message, so release here.
        DestroyWindowMessage(info);
    }
}

HWND TclSynchronizerManager::SyncWindow(uint32_t baseThreadId)
{
    std::lock_guard lock(FLock);
    TclSyncInfo* info = FindSyncInfo(baseThreadId);
    // Yields 0 when the thread has no record, and Synchronize then sends to 0.
    return info ? info->SyncWindow : 0;
}

TclSyncInfo TclSynchronizerManager::SyncInfo(uint32_t baseThreadId)
{
    std::lock_guard lock(FLock);
    TclSyncInfo* info = FindSyncInfo(baseThreadId);
    // Returned by value so the caller can read it after the lock is released.
    return info ? *info : TclSyncInfo{};
}

int TclSynchronizerManager::SyncInfoCount()
{
    std::lock_guard lock(FLock);
    return static_cast<int>(FList.size());
}

void TclSynchronizerManager::DestroyWindowMessage(TclSyncInfo* info)
{
    std::lock_guard lock(FLock);
    // Matches by address without dereferencing, since a queued message may name a record that was
    // already erased.
    auto it = std::find_if(FList.begin(), FList.end(), [info](const auto& p) { return p.get() == info; });
    if (it == FList.end())
        return;  // a stale message for a record already gone
    // With two users, the first message takes the count from 2 to 1 and the window stays; the
    // second takes it to 0, destroys the window and frees the record.
    if (--info->UserCount == 0) {
        DeallocateHWnd(info->SyncWindow);
        FList.erase(it);
    }
}

// Runs in the base thread.
void TclSynchronizerManager::SyncWindowProc(TMessage& message)
{
    if (message.Msg == CM_EXECPROC()) {
        // Safe to use because SendMessageTimeout keeps the sending worker blocked until this
        // handler returns.
        auto* synchronizer = reinterpret_cast<TclThreadSynchronizer*>(message.LParam);
        // Cleared so an error left from an earlier call is not reported for this one.
        synchronizer->FSyncException = nullptr;
        try {
            if (synchronizer->FMethod)
                synchronizer->FMethod();
        } catch (...) {
            // Taken over: the worker raises it again.
            synchronizer->FSyncException = std::current_exception();
        }
        message.Result = 0;
    } else if (message.Msg == CM_DESTROYWINDOW()) {
        Instance().DestroyWindowMessage(reinterpret_cast<TclSyncInfo*>(message.LParam));
        message.Result = 0;
    } else {
        TMessageWindow::DefaultHandler(message);
    }
}

// --- TclThreadSynchronizer ------------------------------------------------------

TclThreadSynchronizer::TclThreadSynchronizer() : FBaseThreadId(GetCurrentThreadId())
{
    TclSynchronizerManager::Instance().AddSynchronizer(*this);
}

TclThreadSynchronizer::~TclThreadSynchronizer()
{
    try {
        // The destructor is implicitly noexcept, so an escaping exception would terminate the
        // process; it is logged instead.
        TclSynchronizerManager::Instance().RemoveSynchronizer(*this);
    } catch (const std::exception& e) {
        logging::Error(e.what());
    }
}

void TclThreadSynchronizer::Synchronize(TThreadMethod method)
{
    // A leftover exception is cleared here as well.
    FSyncException = nullptr;
    FMethod = std::move(method);
    // The window stays while this synchroniser counts as one of its users.
    HWND window = TclSynchronizerManager::Instance().SyncWindow(FBaseThreadId);
    // INFINITE means no timeout. The result is false when the message could not be delivered, for
    // example to a missing window.
    bool ran = SendMessageTimeout(window, CM_EXECPROC(), 0, reinterpret_cast<LPARAM>(this), INFINITE);
    // Releases whatever the method captured as soon as it has run.
    FMethod = nullptr;
    if (FSyncException)
        std::rethrow_exception(std::exchange(FSyncException, nullptr));
    if (!ran)
        throw Exception("Synchronize: the base thread's window is gone");
}
