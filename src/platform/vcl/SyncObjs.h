#pragma once
// TEvent: the stand-in for a Win32 event object (the VCL's SyncObjs.TEvent),
// a flag that threads wait for. Besides the plain WaitFor, a thread can wait
// for an event while it keeps serving messages sent to its windows
// (MsgWaitForEvent in vcl/MessageWindow.h); that is why the event knows the
// message queues that wait for it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct TThreadMessageQueue;  // vcl/MessageWindow.cpp

enum class TWaitResult { Signaled, Timeout };

class TEvent {
public:
    // A manual-reset event stays signalled until ResetEvent; an auto-reset
    // event lets one waiter through and resets itself.
    explicit TEvent(bool manualReset = true, bool initialState = false);
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;
    ~TEvent();

    void SetEvent();
    void ResetEvent();
    // Waits without serving anything. timeoutMs: 0xFFFFFFFF for no limit.
    TWaitResult WaitFor(uint32_t timeoutMs = 0xFFFFFFFFu);
    // Reads the state without waiting and without resetting.
    bool IsSignaled() const { return FState.load(std::memory_order_acquire); }

private:
    friend struct TEventAccess;
    // Takes the signal (resets an auto-reset event); false when not set.
    bool TryAcquire();

    const bool FManualReset;
    std::atomic<bool> FState;
    std::mutex FLock;
    std::condition_variable FCond;
    // Queues of threads in MsgWaitForEvent on this event; a SetEvent wakes
    // them. Guarded by FLock.
    std::vector<TThreadMessageQueue*> FWaiters;
};
