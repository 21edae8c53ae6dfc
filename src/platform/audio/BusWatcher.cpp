#include "platform/audio/BusWatcher.h"

#include <utility>

TBusWatcher::TBusWatcher(GstElement* pipeline, THandler handler) : bus_(gst_element_get_bus(pipeline))
{
    if (!bus_)
        return;
    gst_bus_set_sync_handler(bus_.get(), &TBusWatcher::OnSyncMessage, new THandler(std::move(handler)),
                             &TBusWatcher::FreeHandler);
}

TBusWatcher& TBusWatcher::operator=(TBusWatcher&& other) noexcept
{
    if (this != &other) {
        Remove();
        bus_ = std::move(other.bus_);
    }
    return *this;
}

TBusWatcher::~TBusWatcher()
{
    Remove();
}

void TBusWatcher::Remove()
{
    if (bus_)
        gst_bus_set_sync_handler(bus_.get(), nullptr, nullptr, nullptr);
    bus_.reset();
}

GstBusSyncReply TBusWatcher::OnSyncMessage(GstBus*, GstMessage* message, gpointer handler)
{
    (*static_cast<THandler*>(handler))(message);
    // A sync handler that drops a message owns it: without this unref every
    // message leaked, and with it a reference to its source, so no
    // pipeline (and no bus descriptor) was ever freed.
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void TBusWatcher::FreeHandler(gpointer handler)
{
    delete static_cast<THandler*>(handler);
}
