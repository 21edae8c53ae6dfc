#pragma once
// The play core's hidden window, made on the main thread. Posted notices of
// the kernel and functions handed over by the audio kit (end of stream)
// arrive here and run on the main thread. The core replaces the procedure
// with its own and passes on what it does not answer; the procedure the
// window started with runs the handed-over functions.

#include "platform/vcl/MessageWindow.h"

#include <functional>
#include <memory>

class TMdrPlayCoreWindow {
public:
    using TDispatcher = std::function<void(std::function<void()>)>;

    TMdrPlayCoreWindow();
    // Gives the window its first procedure back, then destroys it; functions
    // still queued are dropped.
    ~TMdrPlayCoreWindow();
    TMdrPlayCoreWindow(const TMdrPlayCoreWindow&) = delete;
    TMdrPlayCoreWindow& operator=(const TMdrPlayCoreWindow&) = delete;

    HWND Handle() const { return FWindow.Handle(); }

    // Installs proc in place of the current one, which CallPrevious reaches.
    void Hook(TWndMethod proc);
    void CallPrevious(TMessage& message);

    // Any thread: runs a function on the window's thread later. It holds
    // the window only by its handle, so it may outlive the window (the
    // function is then dropped).
    TDispatcher Dispatcher() const;

private:
    struct TQueue;
    static void Serve(TQueue& queue, TMessage& message);

    std::shared_ptr<TQueue> FQueue;
    TMessageWindow FWindow;
    TWndMethod FPrevious;
    bool FHooked = false;
};
