#include "audio/AudioPlayer.h"

#include <gst/gst.h>

#include <algorithm>
#include <atomic>

#include "audio/AudioStream.h"
#include "audio/GstHandles.h"
#include "audio/SinkBuilder.h"
#include "log/Log.h"

// Lets a posted end-of-stream find its player, if the player and the
// stream are still the same. Owned by the player; posted functions hold it
// weakly.
struct TAudioPlayer::TGate {
    TAudioPlayer* owner = nullptr;
    std::atomic<uint64_t> current{0};  // serial of the open stream, 0 when closed
};

namespace {

bool InitGStreamer() {
    GError* rawError = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &rawError);
    TGErrorPtr error(rawError);
    if (!ok) logging::Error(std::string("GStreamer cannot start: ") + (error ? error->message : "unknown error"));
    return ok;
}

}  // namespace

TAudioPlayer::TAudioPlayer() : gate_(std::make_shared<TGate>()) {
    gate_->owner = this;
    if (InitGStreamer()) {
        GstElementFactory* playbin = gst_element_factory_find("playbin");
        ready_ = playbin != nullptr;
        if (playbin) gst_object_unref(playbin);
        else logging::Error("GStreamer has no playbin: install gstreamer1.0-plugins-base");
    }
}

TAudioPlayer::~TAudioPlayer() {
    Close();
    gate_->owner = nullptr;
}

void TAudioPlayer::SetDispatcher(TDispatcher dispatcher) {
    std::lock_guard lk(lock_);
    dispatcher_ = std::move(dispatcher);
}

int TAudioPlayer::Volume() const {
    std::lock_guard lk(lock_);
    return volume_;
}

void TAudioPlayer::SetVolume(int volume) {
    std::lock_guard lk(lock_);
    volume_ = std::clamp(volume, 0, 255);
    if (stream_) stream_->SetVolume(volume_ / 255.0);
}

void TAudioPlayer::SetOpenTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard lk(lock_);
    openTimeout_ = timeout;
}

void TAudioPlayer::SetFirstBufferHook(std::function<void()> hook) {
    std::lock_guard lk(lock_);
    firstBufferHook_ = std::move(hook);
}

bool TAudioPlayer::Open(const std::string& name) {
    if (!ready_) return false;
    Close();
    std::string error;
    const std::optional<TAudioSource> source = ResolveAudioName(name, error);
    if (!source) {
        logging::Error("Audio open failed: " + name + ": " + error);
        return false;
    }

    TAudioStreamOptions options;
    uint64_t serial = 0;
    {
        std::lock_guard lk(lock_);
        serial = ++lastSerial_;
        options.volume = volume_ / 255.0;
        options.prerollTimeout = openTimeout_;
        options.onFirstBuffer = firstBufferHook_;
        // Runs on a GStreamer thread: hand the end over and let the
        // receiving thread decide whether it still matters.
        options.onEnded = [dispatcher = dispatcher_, gate = std::weak_ptr<TGate>(gate_), serial] {
            auto raise = [gate, serial] {
                const std::shared_ptr<TGate> g = gate.lock();
                if (!g || g->owner == nullptr || g->current != serial) return;
                if (g->owner->OnEndOfStream) g->owner->OnEndOfStream();
            };
            if (dispatcher) dispatcher(std::move(raise));
            else raise();
        };
    }

    // The wait for preroll happens without the lock, so that the main thread
    // can still ask for position and volume meanwhile.
    std::unique_ptr<TAudioStream> stream = TAudioStream::Open(*source, std::move(options), error);
    if (!stream) {
        logging::Error("Audio open failed: " + name + ": " + error);
        return false;
    }
    logging::NameValue("Audio decoder", stream->DecoderName());
    std::lock_guard lk(lock_);
    stream_ = std::move(stream);
    gate_->current = serial;
    return true;
}

void TAudioPlayer::Play() {
    std::lock_guard lk(lock_);
    if (stream_) stream_->Play();
}

void TAudioPlayer::Pause(bool pause) {
    std::lock_guard lk(lock_);
    if (!stream_) return;
    if (pause) stream_->Pause();
    else stream_->Play();
}

void TAudioPlayer::Stop() {
    std::lock_guard lk(lock_);
    if (stream_) stream_->Stop();
}

void TAudioPlayer::Close() {
    std::unique_ptr<TAudioStream> closing;
    {
        std::lock_guard lk(lock_);
        gate_->current = 0;
        closing = std::move(stream_);
    }
    // Torn down outside the lock: NULL waits for the streaming threads.
    closing.reset();
}

int64_t TAudioPlayer::Position() const {
    std::lock_guard lk(lock_);
    return stream_ ? stream_->PositionMs() : 0;
}

int64_t TAudioPlayer::Length() const {
    std::lock_guard lk(lock_);
    return stream_ ? stream_->LengthMs() : 0;
}

void TAudioPlayer::SetPosition(int64_t ms) {
    std::lock_guard lk(lock_);
    if (stream_) stream_->Seek(ms);
}

std::string TAudioPlayer::DecoderName() const {
    std::lock_guard lk(lock_);
    return stream_ ? stream_->DecoderName() : std::string();
}

void TAudioPlayer::SetVisScale(int scale) {
    if (scale >= 256 && scale <= 1024) visScale_ = scale;
}

bool TAudioPlayer::RunVisPlugin(const std::string& path, int module) {
    logging::Message("Visualisation plug-ins are not supported yet: " + path + " module " + std::to_string(module));
    return false;
}

void TAudioPlayer::QuitVisPlugin() {}

bool TAudioPlayer::WarmUp() {
    if (!InitGStreamer()) return false;
    // Creating an element loads its plug-in; these are what a local or HTTP
    // MP3 or WMA song needs besides the sink.
    for (const char* name : {"playbin", "uridecodebin", "decodebin", "typefind", "filesrc", "souphttpsrc", "queue2",
                             "id3demux", "mpegaudioparse", "mpg123audiodec", "asfdemux", "avdec_wmav2",
                             "audioconvert", "audioresample", "volume"}) {
        if (GstElement* element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
    // The sink loads its own back end (PulseAudio, ALSA) only when it starts.
    std::string error;
    TGstElementPtr sink = BuildAudioSink(error);
    TGstElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("warm-up"))));
    GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
    if (!sink || !source) {
        if (source) gst_object_unref(gst_object_ref_sink(source));
        return false;
    }
    g_object_set(source, "num-buffers", 1, nullptr);
    gst_bin_add_many(GST_BIN(pipeline.get()), source, GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
    bool ok = gst_element_link(source, sink.get());
    if (ok && gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        TGstBusPtr bus(gst_element_get_bus(pipeline.get()));
        TGstMessagePtr done(gst_bus_timed_pop_filtered(
            bus.get(), 2 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ok = done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS;
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}
