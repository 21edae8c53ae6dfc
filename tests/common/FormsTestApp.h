#pragma once
// For tests of forms: one application object for the whole test program, as
// in the player, and a pump that also runs deferred deletes.
#include <QApplication>

#include <chrono>
#include <functional>

#include "platform/vcl/Forms.h"

inline TApplication& FormsTestApplication(const char* name)
{
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    static TApplication* app = new TApplication(argc, argv);
    return *app;
}

inline bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}
