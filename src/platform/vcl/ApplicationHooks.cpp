/*
 * Keeps one process-wide error handler behind a mutex, reports exceptions through it or to the log
 * when none is set, and holds a termination flag. HandleCurrentException sorts a caught exception
 * into the same path.
 */
#include "platform/vcl/ApplicationHooks.h"

#include "platform/log/Log.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

std::atomic<bool> gTerminated{false};

struct THandlerSlot {
    std::mutex Lock;
    TApplicationErrorHandler Handler;
};

THandlerSlot& Slot()
{
    // Leaked on purpose: errors may be reported from static destructors.
    static THandlerSlot* slot = new THandlerSlot;
    return *slot;
}

void LogError(const std::exception& error)
{
    logging::Error(error.what());
}

}  // namespace

// Returns the previous handler; null sends later errors to the log.
TApplicationErrorHandler SetApplicationErrorHandler(TApplicationErrorHandler handler)
{
    std::lock_guard lock(Slot().Lock);
    std::swap(Slot().Handler, handler);
    return handler;
}

void HandleApplicationException(const std::exception& error)
{
    // Copied under the lock and called outside it, so a handler can replace the handler without
    // deadlocking; its own exceptions are logged, never passed on.
    TApplicationErrorHandler handler;
    {
        std::lock_guard lock(Slot().Lock);
        handler = Slot().Handler;
    }
    try {
        if (handler)
            handler(error);
        else
            LogError(error);
    } catch (const std::exception& inner) {
        logging::Error(std::string("Error in the application's error handler: ") + inner.what());
    } catch (...) {
        logging::Error("Unknown error in the application's error handler");
    }
}

void HandleCurrentException()
{
    try {
        // Only valid inside a catch block; exceptions not derived from std::exception are reported
        // as "Unknown error".
        throw;
    } catch (const std::exception& e) {
        HandleApplicationException(e);
    } catch (...) {
        HandleApplicationException(std::runtime_error("Unknown error"));
    }
}

void SetApplicationTerminated(bool terminated)
{
    // Release here pairs with the acquire in ApplicationTerminated, so writes made before setting
    // the flag are seen by threads that read it.
    gTerminated.store(terminated, std::memory_order_release);
}

bool ApplicationTerminated()
{
    return gTerminated.load(std::memory_order_acquire);
}
