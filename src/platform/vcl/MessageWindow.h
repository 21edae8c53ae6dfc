#pragma once
// Hidden windows and window messages: the stand-in for registered window
// messages, PostMessage, SendMessage(Timeout), window procedures and the
// part of a thread's message queue that hidden windows use.
//
// Model (the same as the OS it stands in for):
// - A window belongs to the thread that created it (its owning thread).
//   Its procedure runs only in that thread.
// - A window is known to everybody by its handle (HWND), a number that is
//   never reused. Any thread may post or send to a handle; a handle whose
//   window is gone (destroyed, or its thread ended) makes post and send
//   fail cleanly, never crash.
// - Post: queued in the owning thread's queue, from any thread; delivered
//   in posting order when that thread runs its Qt event loop, or when it
//   calls ProcessPendingMessages (for instance while it waits in
//   MsgWaitForEvent, see below).
// - Send: in the owning thread a direct call of the procedure. From
//   another thread the sender blocks (with an optional time-out) until the
//   owning thread has run the procedure; meanwhile the sender keeps serving
//   sends addressed to its own windows, so two threads sending to each
//   other do not deadlock. The owning thread serves sends from its Qt event
//   loop, while it is itself blocked in a send, or in
//   ProcessPendingMessages. Sent messages are served before posted ones.
// - An error (exception) that leaves a window procedure run from the queue
//   (a posted message, or a send from another thread) is handed to the
//   application's standard error handler (vcl/ApplicationHooks.h) in the
//   owning thread; the queue goes on. A same-thread send or Perform is a
//   plain call: the error reaches the caller.
//
// The queue's Qt side is one QObject per thread that owns windows: a post
// or a send to such a thread also posts one (coalesced) wake-up event to
// that object, and the event handler serves the queue. A thread that never
// runs a Qt event loop is served only by ProcessPendingMessages; it needs
// no QCoreApplication.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/vcl/SyncObjs.h"

// A window's handle; 0 is "no window". Handles are never reused within a
// process, so an old handle can only fail, never reach another window.
using HWND = uintptr_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

constexpr uint32_t WM_NULL = 0x0000;
constexpr uint32_t WM_USER = 0x0400;
constexpr uint32_t WM_APP = 0x8000;
// RegisterWindowMessage hands out ids from here to 0xFFFF.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// A message as a window procedure sees it. Result starts at 0; the
// procedure sets it for the sender.
struct TMessage {
    uint32_t Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// A window procedure. Empty means the default handler (Result 0).
using TWndMethod = std::function<void(TMessage&)>;

// One id per name for the process, the same in every thread; names are
// compared without regard to ASCII letter case, as the OS does. Ids run
// from 0xC000 up; 0 when the 16 384 ids are used up or the name is empty.
// Thread-safe.
uint32_t RegisterWindowMessage(std::string_view name);

// The kernel's id of the calling thread (gettid), as the OS shows it.
uint32_t GetCurrentThreadId();

// Something that takes a dispatched message (the VCL's TObject.Dispatch):
// listeners, forms, message windows.
class TMessageTarget {
public:
    virtual ~TMessageTarget() = default;
    virtual void Dispatch(TMessage& message) = 0;
};

// --- windows by handle ---------------------------------------------------

// Creates a hidden window owned by the calling thread, with procedure proc
// (empty: the default handler).
HWND AllocateHWnd(TWndMethod proc);
// Destroys the window: its handle fails from now on; messages still queued
// for it are dropped, and a sender waiting for it gets "not handled". Safe
// from any thread and from the window's own procedure; 0 or an old handle
// is ignored.
void DeallocateHWnd(HWND window);

// True while the window exists.
bool IsWindow(HWND window);
// The owning thread's id (GetCurrentThreadId there), or 0.
uint32_t GetWindowThreadId(HWND window);

// The window's procedure (empty for the default handler; empty too for an
// old handle).
TWndMethod GetWindowProc(HWND window);
// Replaces the procedure and returns the previous one, so that the new one
// can chain to it and it can be put back later. For an old handle nothing
// happens and the result is empty. The replacement takes effect with the
// next message; a procedure may replace itself while it runs.
TWndMethod SetWindowProc(HWND window, TWndMethod proc);

// Queues the message for the window's thread. False when the window is
// gone (the message is dropped). Any thread.
bool PostMessage(HWND window, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// Runs the window's procedure with the message and returns its Result; 0
// when the window is gone. See the model above for threads.
LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
// As SendMessage, waiting at most timeoutMs (INFINITE: no limit) when the
// window belongs to another thread. True when the procedure ran (result
// then holds its Result, else 0); false when the window is gone, its
// thread ended, or the time ran out. A message that timed out while the
// procedure was already running still runs to its end, later, so lParam
// must not point into the sender's stack when a time-out is possible.
bool SendMessageTimeout(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs,
                        LRESULT* result = nullptr);

// --- the calling thread's queue ---------------------------------------------

enum TQueueStatusFlag : uint32_t {
    QS_SENDMESSAGE = 1u,  // messages sent from other threads
    QS_POSTMESSAGE = 2u,  // posted messages
    QS_ALLINPUT = 3u,
};

// Serves what is queued for the calling thread's windows: every message
// sent from another thread, then (when the mask asks for them) the posted
// messages that were queued when the call began, in order. True when at
// least one message was delivered. This is the "remove and dispatch every
// message" step of a wait that must keep other threads moving.
bool ProcessPendingMessages(uint32_t mask = QS_ALLINPUT);
// True when messages of the mask are waiting for the calling thread.
bool HasPendingMessages(uint32_t mask = QS_ALLINPUT);

enum class TMsgWaitResult { Signaled, Message, Timeout };

// Waits until event is signalled (Signaled; an auto-reset event is then
// reset), until a message of wakeMask is waiting for the calling thread
// (Message; nothing is dispatched, the caller does that, typically with
// ProcessPendingMessages), or until timeoutMs have passed (Timeout). The
// event wins when both hold. Stands in for MsgWaitForMultipleObjects with
// one handle.
TMsgWaitResult MsgWaitForEvent(TEvent& event, uint32_t timeoutMs, uint32_t wakeMask);

// --- a window object ---------------------------------------------------------

// A hidden window owned by an object: created in the calling thread,
// destroyed with the object (in its owning thread, normally).
class TMessageWindow : public TMessageTarget {
public:
    explicit TMessageWindow(TWndMethod proc = nullptr);
    ~TMessageWindow() override;
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    HWND Handle() const { return FHandle; }
    uint32_t ThreadId() const { return FThreadId; }

    TWndMethod WindowProc() const { return GetWindowProc(FHandle); }
    // Returns the previous procedure (see ::SetWindowProc).
    TWndMethod SetWindowProc(TWndMethod proc) { return ::SetWindowProc(FHandle, std::move(proc)); }

    // Runs the procedure directly in the calling thread (the VCL's Perform).
    LRESULT Perform(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0);
    void Dispatch(TMessage& message) override;

    bool Post(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return PostMessage(FHandle, msg, wParam, lParam);
    }
    LRESULT Send(uint32_t msg, WPARAM wParam = 0, LPARAM lParam = 0) const
    {
        return SendMessage(FHandle, msg, wParam, lParam);
    }

    // The answer of a window without procedure: Result 0.
    static void DefaultHandler(TMessage& message) { message.Result = 0; }

private:
    HWND FHandle = 0;
    uint32_t FThreadId = 0;
};
