#include "platform/vcl/MessageWindow.h"

#include "platform/vcl/ApplicationHooks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

namespace msgdetail {

// A window: its owning thread's queue and its procedure. Shared by the
// registry and by whoever is delivering to it right now, so that a window
// destroyed from inside its own procedure stays valid until that returns.
struct TWindowCore {
    HWND Handle = 0;
    std::shared_ptr<TThreadMessageQueue> Queue;
    std::mutex ProcLock;
    std::shared_ptr<const TWndMethod> Proc;  // guarded by ProcLock
};

// A message sent from another thread, shared by sender and owner thread.
struct TSendRecord {
    HWND Target = 0;
    TMessage Msg;
    std::shared_ptr<TThreadMessageQueue> Sender;
    // Guarded by Sender->Lock.
    bool Done = false;
    bool Handled = false;
};

struct TPostRecord {
    HWND Target = 0;
    TMessage Msg;
};

}  // namespace msgdetail

// One per thread that owns windows or sends across threads.
struct TThreadMessageQueue {
    uint32_t ThreadId = 0;
    std::mutex Lock;
    // Signalled for every send or post that arrives, for a send of this
    // thread that completes, and for events this thread waits for.
    std::condition_variable Cond;
    // Guarded by Lock:
    std::deque<std::shared_ptr<msgdetail::TSendRecord>> Sends;
    std::deque<msgdetail::TPostRecord> Posts;
    bool Dead = false;         // the thread has ended
    bool WakePending = false;  // a wake-up event is queued for Waker
    QObject* Waker = nullptr;  // lives in the owning thread
};

using namespace msgdetail;

namespace {

using Clock = std::chrono::steady_clock;

// --- registries (leaked on purpose: handles may be used from static
// destructors of any module) ---------------------------------------------

struct TWindowRegistry {
    std::mutex Lock;
    std::unordered_map<HWND, std::shared_ptr<TWindowCore>> Windows;
    HWND Next = 1;
};

TWindowRegistry& Registry()
{
    static TWindowRegistry* registry = new TWindowRegistry;
    return *registry;
}

std::shared_ptr<TWindowCore> FindWindowCore(HWND window)
{
    if (window == 0)
        return nullptr;
    TWindowRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    auto it = r.Windows.find(window);
    return it == r.Windows.end() ? nullptr : it->second;
}

struct TMessageNames {
    std::mutex Lock;
    std::unordered_map<std::string, uint32_t> Ids;
    uint32_t Next = kFirstRegisteredMessage;
};

TMessageNames& MessageNames()
{
    static TMessageNames* names = new TMessageNames;
    return *names;
}

// --- the calling thread's queue -------------------------------------------

void ShutdownQueue(TThreadMessageQueue& queue);

struct TQueueOwner {
    std::shared_ptr<TThreadMessageQueue> Queue;
    ~TQueueOwner();
};

// tQueueGone is trivially destructible, so it can still be read after the
// thread's other thread-locals are gone (static destructors of the main
// thread run after them).
thread_local bool tQueueGone = false;
thread_local TQueueOwner tOwner;

TQueueOwner::~TQueueOwner()
{
    tQueueGone = true;
    if (Queue)
        ShutdownQueue(*Queue);
}

std::shared_ptr<TThreadMessageQueue> CurrentQueue()
{
    if (tQueueGone)
        return nullptr;
    if (!tOwner.Queue) {
        auto queue = std::make_shared<TThreadMessageQueue>();
        queue->ThreadId = GetCurrentThreadId();
        tOwner.Queue = std::move(queue);
    }
    return tOwner.Queue;
}

TThreadMessageQueue* CurrentQueueIfAny()
{
    return tQueueGone ? nullptr : tOwner.Queue.get();
}

// --- the Qt side -----------------------------------------------------------

QEvent::Type WakeEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Call with queue.Lock held. At most one wake-up event is queued at a time.
void WakeLocked(TThreadMessageQueue& queue)
{
    if (queue.Waker && !queue.WakePending) {
        queue.WakePending = true;
        QCoreApplication::postEvent(queue.Waker, new QEvent(WakeEventType()));
    }
}

bool ServeQueue(TThreadMessageQueue& queue, uint32_t mask);

// Lives in the owning thread; its Qt event loop delivers the wake-ups.
class TQueueWaker final : public QObject {
public:
    explicit TQueueWaker(TThreadMessageQueue* queue) : FQueue(queue) {}

    bool event(QEvent* e) override
    {
        if (e->type() != WakeEventType())
            return QObject::event(e);
        {
            std::lock_guard lock(FQueue->Lock);
            FQueue->WakePending = false;
        }
        // Runs on the owning thread, inside its event loop: nothing may
        // escape into Qt, and ServeQueue lets nothing escape.
        ServeQueue(*FQueue, QS_ALLINPUT);
        return true;
    }

private:
    TThreadMessageQueue* FQueue;
};

// The waker makes the Qt loop serve the queue. The first thread that
// touches Qt becomes Qt's main thread, so a worker thread gets a waker only
// once the application object exists; the process's main thread always.
void EnsureWaker(TThreadMessageQueue& queue)
{
    {
        std::lock_guard lock(queue.Lock);
        if (queue.Waker || queue.Dead)
            return;
    }
    if (!QCoreApplication::instance() && static_cast<pid_t>(GetCurrentThreadId()) != ::getpid())
        return;
    auto* waker = new TQueueWaker(&queue);
    std::lock_guard lock(queue.Lock);
    queue.Waker = waker;
    if (!queue.Sends.empty() || !queue.Posts.empty())
        WakeLocked(queue);
}

// --- delivery (always in the owning thread) ----------------------------------

bool Deliver(TWindowCore& core, TMessage& message)
{
    std::shared_ptr<const TWndMethod> proc;
    {
        std::lock_guard lock(core.ProcLock);
        proc = core.Proc;
    }
    message.Result = 0;
    if (proc && *proc)
        (*proc)(message);
    else
        TMessageWindow::DefaultHandler(message);
    return true;
}

void CompleteSend(TSendRecord& record, bool handled, const TMessage& message)
{
    TThreadMessageQueue& sender = *record.Sender;
    {
        std::lock_guard lock(sender.Lock);
        record.Msg = message;
        record.Handled = handled;
        record.Done = true;
    }
    sender.Cond.notify_all();
}

bool ServeSends(TThreadMessageQueue& queue)
{
    bool any = false;
    for (;;) {
        std::shared_ptr<TSendRecord> record;
        {
            std::lock_guard lock(queue.Lock);
            if (queue.Sends.empty())
                break;
            record = std::move(queue.Sends.front());
            queue.Sends.pop_front();
        }
        any = true;
        TMessage message = record->Msg;
        bool handled = false;
        auto core = FindWindowCore(record->Target);
        if (core && core->Queue.get() == &queue) {
            try {
                handled = Deliver(*core, message);
            } catch (...) {
                handled = true;
                HandleCurrentException();
            }
        }
        CompleteSend(*record, handled, message);
    }
    return any;
}

bool ServePosts(TThreadMessageQueue& queue)
{
    size_t waiting;
    {
        std::lock_guard lock(queue.Lock);
        waiting = queue.Posts.size();
    }
    // Only what was queued when we began: a procedure that posts to itself
    // must not keep this loop (and the Qt loop around it) from returning.
    bool any = false;
    for (size_t i = 0; i < waiting; ++i) {
        TPostRecord record;
        {
            std::lock_guard lock(queue.Lock);
            if (queue.Posts.empty())
                break;
            record = queue.Posts.front();
            queue.Posts.pop_front();
        }
        any = true;
        auto core = FindWindowCore(record.Target);
        if (core && core->Queue.get() == &queue) {
            try {
                Deliver(*core, record.Msg);
            } catch (...) {
                HandleCurrentException();
            }
        }
        // Sent messages go before the next posted one, as the OS does.
        ServeSends(queue);
    }
    return any;
}

bool ServeQueue(TThreadMessageQueue& queue, uint32_t mask)
{
    bool any = false;
    if (mask & QS_SENDMESSAGE)
        any = ServeSends(queue);
    if (mask & QS_POSTMESSAGE)
        any = ServePosts(queue) || any;
    return any;
}

bool HasPendingLocked(const TThreadMessageQueue& queue, uint32_t mask)
{
    return ((mask & QS_SENDMESSAGE) && !queue.Sends.empty()) || ((mask & QS_POSTMESSAGE) && !queue.Posts.empty());
}

// The thread has ended: its windows die with it, as the OS does, and
// whoever waits for one of its sends gets "not handled".
void ShutdownQueue(TThreadMessageQueue& queue)
{
    std::deque<std::shared_ptr<TSendRecord>> sends;
    std::deque<TPostRecord> posts;
    QObject* waker;
    {
        std::lock_guard lock(queue.Lock);
        queue.Dead = true;
        sends.swap(queue.Sends);
        posts.swap(queue.Posts);
        waker = queue.Waker;
        queue.Waker = nullptr;
    }
    for (auto& record : sends)
        CompleteSend(*record, false, record->Msg);
    std::vector<std::shared_ptr<TWindowCore>> dead;
    {
        TWindowRegistry& r = Registry();
        std::lock_guard lock(r.Lock);
        for (auto it = r.Windows.begin(); it != r.Windows.end();) {
            if (it->second->Queue.get() == &queue) {
                dead.push_back(std::move(it->second));
                it = r.Windows.erase(it);
            } else {
                ++it;
            }
        }
    }
    dead.clear();
    delete waker;
}

// --- cross-thread send ------------------------------------------------------

bool CrossThreadSend(const std::shared_ptr<TWindowCore>& core, TMessage& message, uint32_t timeoutMs)
{
    auto self = CurrentQueue();
    if (!self)
        return false;  // the calling thread is ending
    auto record = std::make_shared<TSendRecord>();
    record->Target = core->Handle;
    record->Msg = message;
    record->Sender = self;
    TThreadMessageQueue& target = *core->Queue;
    {
        std::lock_guard lock(target.Lock);
        if (target.Dead)
            return false;
        target.Sends.push_back(record);
        WakeLocked(target);
    }
    target.Cond.notify_all();

    const bool limited = timeoutMs != INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        // While blocked, serve what other threads send to our own windows.
        ServeSends(*self);
        std::unique_lock lock(self->Lock);
        if (record->Done) {
            message = record->Msg;
            return record->Handled;
        }
        if (!self->Sends.empty())
            continue;
        if (!limited) {
            self->Cond.wait(lock);
            continue;
        }
        if (self->Cond.wait_until(lock, deadline) != std::cv_status::timeout)
            continue;
        if (record->Done) {
            message = record->Msg;
            return record->Handled;
        }
        if (!self->Sends.empty())
            continue;
        lock.unlock();
        // Time is up. Withdraw the message if the owner has not taken it
        // yet; if it is running now it finishes on its own, unobserved.
        std::lock_guard targetLock(target.Lock);
        auto it = std::find(target.Sends.begin(), target.Sends.end(), record);
        if (it != target.Sends.end())
            target.Sends.erase(it);
        return false;
    }
}

std::string FoldAscii(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// --- TEvent -----------------------------------------------------------------

struct TEventAccess {
    static void AddWaiter(TEvent& event, TThreadMessageQueue* queue)
    {
        std::lock_guard lock(event.FLock);
        event.FWaiters.push_back(queue);
    }
    static void RemoveWaiter(TEvent& event, TThreadMessageQueue* queue)
    {
        std::lock_guard lock(event.FLock);
        auto it = std::find(event.FWaiters.begin(), event.FWaiters.end(), queue);
        if (it != event.FWaiters.end())
            event.FWaiters.erase(it);
    }
    static bool TryAcquire(TEvent& event) { return event.TryAcquire(); }
};

TEvent::TEvent(bool manualReset, bool initialState) : FManualReset(manualReset), FState(initialState) {}

TEvent::~TEvent() = default;

void TEvent::SetEvent()
{
    std::lock_guard lock(FLock);
    FState.store(true, std::memory_order_release);
    FCond.notify_all();
    // A queue's waiter checks the state under its queue lock before it
    // sleeps; taking that lock here means it either saw the state or is
    // asleep and gets the notification.
    for (TThreadMessageQueue* queue : FWaiters) {
        {
            std::lock_guard queueLock(queue->Lock);
        }
        queue->Cond.notify_all();
    }
}

void TEvent::ResetEvent()
{
    std::lock_guard lock(FLock);
    FState.store(false, std::memory_order_release);
}

bool TEvent::TryAcquire()
{
    std::lock_guard lock(FLock);
    if (!FState.load(std::memory_order_relaxed))
        return false;
    if (!FManualReset)
        FState.store(false, std::memory_order_release);
    return true;
}

TWaitResult TEvent::WaitFor(uint32_t timeoutMs)
{
    std::unique_lock lock(FLock);
    auto ready = [this] { return FState.load(std::memory_order_relaxed); };
    if (timeoutMs == INFINITE)
        FCond.wait(lock, ready);
    else if (!FCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return TWaitResult::Timeout;
    if (!FManualReset)
        FState.store(false, std::memory_order_release);
    return TWaitResult::Signaled;
}

// --- public functions ---------------------------------------------------------

uint32_t RegisterWindowMessage(std::string_view name)
{
    if (name.empty())
        return 0;
    TMessageNames& names = MessageNames();
    std::string key = FoldAscii(name);
    std::lock_guard lock(names.Lock);
    auto it = names.Ids.find(key);
    if (it != names.Ids.end())
        return it->second;
    if (names.Next > 0xFFFF)
        return 0;
    uint32_t id = names.Next++;
    names.Ids.emplace(std::move(key), id);
    return id;
}

uint32_t GetCurrentThreadId()
{
    thread_local const uint32_t id = static_cast<uint32_t>(::gettid());
    return id;
}

HWND AllocateHWnd(TWndMethod proc)
{
    auto queue = CurrentQueue();
    if (!queue)
        return 0;  // the thread is ending
    EnsureWaker(*queue);
    auto core = std::make_shared<TWindowCore>();
    core->Queue = std::move(queue);
    if (proc)
        core->Proc = std::make_shared<const TWndMethod>(std::move(proc));
    TWindowRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    core->Handle = r.Next++;
    HWND handle = core->Handle;
    r.Windows.emplace(handle, std::move(core));
    return handle;
}

void DeallocateHWnd(HWND window)
{
    std::shared_ptr<TWindowCore> core;
    {
        TWindowRegistry& r = Registry();
        std::lock_guard lock(r.Lock);
        auto it = r.Windows.find(window);
        if (it == r.Windows.end())
            return;
        core = std::move(it->second);
        r.Windows.erase(it);
    }
    // core (and with it, perhaps, the procedure) is released here, outside
    // the registry lock: a procedure's captures may do anything when freed.
}

bool IsWindow(HWND window)
{
    return FindWindowCore(window) != nullptr;
}

uint32_t GetWindowThreadId(HWND window)
{
    auto core = FindWindowCore(window);
    return core ? core->Queue->ThreadId : 0;
}

TWndMethod GetWindowProc(HWND window)
{
    auto core = FindWindowCore(window);
    if (!core)
        return {};
    std::lock_guard lock(core->ProcLock);
    return core->Proc ? *core->Proc : TWndMethod{};
}

TWndMethod SetWindowProc(HWND window, TWndMethod proc)
{
    auto core = FindWindowCore(window);
    if (!core)
        return {};
    std::shared_ptr<const TWndMethod> next = proc ? std::make_shared<const TWndMethod>(std::move(proc)) : nullptr;
    {
        std::lock_guard lock(core->ProcLock);
        std::swap(core->Proc, next);
    }
    // next now holds the previous procedure; a delivery in progress keeps
    // its own reference to it.
    return next ? *next : TWndMethod{};
}

bool PostMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    auto core = FindWindowCore(window);
    if (!core)
        return false;
    TThreadMessageQueue& queue = *core->Queue;
    {
        std::lock_guard lock(queue.Lock);
        if (queue.Dead)
            return false;
        queue.Posts.push_back(TPostRecord{window, TMessage{msg, wParam, lParam, 0}});
        WakeLocked(queue);
    }
    queue.Cond.notify_all();
    return true;
}

LRESULT SendMessage(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    SendMessageTimeout(window, msg, wParam, lParam, INFINITE, &result);
    return result;
}

bool SendMessageTimeout(HWND window, uint32_t msg, WPARAM wParam, LPARAM lParam, uint32_t timeoutMs, LRESULT* result)
{
    if (result)
        *result = 0;
    auto core = FindWindowCore(window);
    if (!core)
        return false;
    TMessage message{msg, wParam, lParam, 0};
    bool handled;
    if (core->Queue.get() == CurrentQueueIfAny())
        handled = Deliver(*core, message);  // a plain call: errors reach the caller
    else
        handled = CrossThreadSend(core, message, timeoutMs);
    if (handled && result)
        *result = message.Result;
    return handled;
}

bool ProcessPendingMessages(uint32_t mask)
{
    auto queue = CurrentQueue();
    if (!queue)
        return false;
    EnsureWaker(*queue);
    return ServeQueue(*queue, mask);
}

bool HasPendingMessages(uint32_t mask)
{
    TThreadMessageQueue* queue = CurrentQueueIfAny();
    if (!queue)
        return false;
    std::lock_guard lock(queue->Lock);
    return HasPendingLocked(*queue, mask);
}

TMsgWaitResult MsgWaitForEvent(TEvent& event, uint32_t timeoutMs, uint32_t wakeMask)
{
    auto queue = CurrentQueue();
    if (!queue)
        return event.WaitFor(timeoutMs) == TWaitResult::Signaled ? TMsgWaitResult::Signaled : TMsgWaitResult::Timeout;
    TEventAccess::AddWaiter(event, queue.get());
    struct TRemove {
        TEvent& Event;
        TThreadMessageQueue* Queue;
        ~TRemove() { TEventAccess::RemoveWaiter(Event, Queue); }
    } remove{event, queue.get()};

    const bool limited = timeoutMs != INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeoutMs : 0);
    for (;;) {
        if (TEventAccess::TryAcquire(event))
            return TMsgWaitResult::Signaled;
        std::unique_lock lock(queue->Lock);
        if (HasPendingLocked(*queue, wakeMask))
            return TMsgWaitResult::Message;
        if (event.IsSignaled())
            continue;
        if (!limited) {
            queue->Cond.wait(lock);
        } else if (queue->Cond.wait_until(lock, deadline) == std::cv_status::timeout) {
            lock.unlock();
            if (TEventAccess::TryAcquire(event))
                return TMsgWaitResult::Signaled;
            return HasPendingMessages(wakeMask) ? TMsgWaitResult::Message : TMsgWaitResult::Timeout;
        }
    }
}

// --- TMessageWindow -----------------------------------------------------------

TMessageWindow::TMessageWindow(TWndMethod proc)
    : FHandle(AllocateHWnd(std::move(proc))), FThreadId(GetCurrentThreadId())
{
}

TMessageWindow::~TMessageWindow()
{
    DeallocateHWnd(FHandle);
}

LRESULT TMessageWindow::Perform(uint32_t msg, WPARAM wParam, LPARAM lParam)
{
    TMessage message{msg, wParam, lParam, 0};
    Dispatch(message);
    return message.Result;
}

void TMessageWindow::Dispatch(TMessage& message)
{
    auto core = FindWindowCore(FHandle);
    if (!core) {
        message.Result = 0;
        return;
    }
    Deliver(*core, message);
}
