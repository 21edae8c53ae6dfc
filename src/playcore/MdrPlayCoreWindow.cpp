/*
 * Lets other threads run functions on the main thread through a message window. Dispatcher returns
 * a callable that queues a function and posts the registered dispatch message; Serve pops and runs
 * one function for each such message. The queue is shared by the window's handler and every
 * dispatcher, and dispatchers hold it only weakly. Hook installs the core's handler and keeps the
 * first previous handler for CallPrevious and for the destructor to restore.
 */
#include "playcore/MdrPlayCoreWindow.h"

#include <deque>
#include <mutex>

struct TMdrPlayCoreWindow::TQueue {
    uint32_t message = RegisterWindowMessage("PlayCore_Dispatch");
    std::mutex lock;
    std::deque<std::function<void()>> functions;
};

TMdrPlayCoreWindow::TMdrPlayCoreWindow()
    : FQueue(std::make_shared<TQueue>()), FWindow([queue = FQueue](TMessage& message) { Serve(*queue, message); })
{
}

TMdrPlayCoreWindow::~TMdrPlayCoreWindow()
{
    if (FHooked)
        FWindow.SetWindowProc(FPrevious);
}

void TMdrPlayCoreWindow::Hook(TWndMethod proc)
{
    TWndMethod previous = FWindow.SetWindowProc(std::move(proc));
    // Only the first previous handler is kept, so hooking again never chains the window to a hook
    // of its own.
    if (!FHooked) {
        FPrevious = std::move(previous);
        FHooked = true;
    }
}

void TMdrPlayCoreWindow::CallPrevious(TMessage& message)
{
    if (FPrevious)
        FPrevious(message);
    else
        TMessageWindow::DefaultHandler(message);
}

TMdrPlayCoreWindow::TDispatcher TMdrPlayCoreWindow::Dispatcher() const
{
    return [queue = std::weak_ptr<TQueue>(FQueue), window = FWindow.Handle()](std::function<void()> function) {
        const std::shared_ptr<TQueue> q = queue.lock();
        if (!q)
            return;
        {
            std::lock_guard lock(q->lock);
            q->functions.push_back(std::move(function));
        }
        // The post happens after the lock is released. A dispatcher that outlives the queue drops
        // its function.
        PostMessage(window, q->message);
    };
}

// Main thread: one posted message per function, so each runs once.
void TMdrPlayCoreWindow::Serve(TQueue& queue, TMessage& message)
{
    if (message.Msg != queue.message) {
        TMessageWindow::DefaultHandler(message);
        return;
    }
    std::function<void()> function;
    {
        std::lock_guard lock(queue.lock);
        // A dispatch message with an empty queue is ignored.
        if (queue.functions.empty())
            return;
        function = std::move(queue.functions.front());
        queue.functions.pop_front();
    }
    // The function runs outside the lock, so it may dispatch more functions without deadlock.
    function();
}
