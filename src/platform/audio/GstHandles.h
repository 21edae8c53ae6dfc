#pragma once
// Owners for the GStreamer handles of the audio kit. Each is move-only and
// gives its reference back exactly once.

#include <gst/gst.h>

#include <utility>

template <typename T, void (*Release)(T*)>
class TGstHandle {
public:
    TGstHandle() = default;
    // Takes over a reference the caller already holds (a "transfer full" result).
    explicit TGstHandle(T* owned) : p_(owned) {}
    TGstHandle(const TGstHandle&) = delete;
    TGstHandle& operator=(const TGstHandle&) = delete;
    TGstHandle(TGstHandle&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    TGstHandle& operator=(TGstHandle&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~TGstHandle() { reset(); }

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset(T* owned = nullptr)
    {
        if (T* old = std::exchange(p_, owned))
            Release(old);
    }

private:
    T* p_ = nullptr;
};

namespace gsthandles {
inline void UnrefObject(GstElement* e)
{
    gst_object_unref(e);
}
inline void UnrefBus(GstBus* b)
{
    gst_object_unref(b);
}
inline void UnrefPad(GstPad* p)
{
    gst_object_unref(p);
}
inline void UnrefMessage(GstMessage* m)
{
    gst_message_unref(m);
}
inline void FreeError(GError* e)
{
    g_error_free(e);
}
inline void FreeText(gchar* t)
{
    g_free(t);
}
inline void FreeIterator(GstIterator* i)
{
    gst_iterator_free(i);
}
}  // namespace gsthandles

using TGstElementPtr = TGstHandle<GstElement, gsthandles::UnrefObject>;
using TGstBusPtr = TGstHandle<GstBus, gsthandles::UnrefBus>;
using TGstPadPtr = TGstHandle<GstPad, gsthandles::UnrefPad>;
using TGstMessagePtr = TGstHandle<GstMessage, gsthandles::UnrefMessage>;
using TGErrorPtr = TGstHandle<GError, gsthandles::FreeError>;
using TGTextPtr = TGstHandle<gchar, gsthandles::FreeText>;
using TGstIteratorPtr = TGstHandle<GstIterator, gsthandles::FreeIterator>;

// A signal handler on an object we hold a reference to: disconnected before
// that reference goes, so a handler can never run on a freed object.
class TSignalConnection {
public:
    TSignalConnection() = default;
    TSignalConnection(GstElement* object, gulong id) : object_(GST_ELEMENT(gst_object_ref(object))), id_(id) {}
    TSignalConnection(const TSignalConnection&) = delete;
    TSignalConnection& operator=(const TSignalConnection&) = delete;
    TSignalConnection(TSignalConnection&& other) noexcept
        : object_(std::move(other.object_)), id_(std::exchange(other.id_, 0))
    {
    }
    TSignalConnection& operator=(TSignalConnection&& other) noexcept
    {
        if (this != &other) {
            Disconnect();
            object_ = std::move(other.object_);
            id_ = std::exchange(other.id_, 0);
        }
        return *this;
    }
    ~TSignalConnection() { Disconnect(); }

    void Disconnect()
    {
        if (object_ && id_ != 0)
            g_signal_handler_disconnect(object_.get(), id_);
        id_ = 0;
        object_.reset();
    }

private:
    TGstElementPtr object_;
    gulong id_ = 0;
};
