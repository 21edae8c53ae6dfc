#pragma once
// Hands every message of a pipeline's bus to a function, on the thread that
// posted it (a GStreamer streaming thread, or the thread changing state).
// Nobody pops the bus, so messages are dropped after the function has seen
// them; the function must only record and post, never block or touch the
// pipeline's state.

#include <functional>

#include "platform/audio/GstHandles.h"

class TBusWatcher {
public:
    using THandler = std::function<void(GstMessage*)>;

    TBusWatcher() = default;
    TBusWatcher(GstElement* pipeline, THandler handler);
    TBusWatcher(const TBusWatcher&) = delete;
    TBusWatcher& operator=(const TBusWatcher&) = delete;
    TBusWatcher(TBusWatcher&&) noexcept = default;
    TBusWatcher& operator=(TBusWatcher&& other) noexcept;
    // Removes the handler; GStreamer frees it once no post is running it.
    ~TBusWatcher();

private:
    static GstBusSyncReply OnSyncMessage(GstBus* bus, GstMessage* message, gpointer self);
    static void FreeHandler(gpointer handler);
    void Remove();

    TGstBusPtr bus_;
};
