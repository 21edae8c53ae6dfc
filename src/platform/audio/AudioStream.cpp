#include "platform/audio/AudioStream.h"

#include <algorithm>
#include <filesystem>
#include <cctype>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "platform/audio/HttpFeed.h"
#include "platform/audio/SinkBuilder.h"
#include "platform/vis/SampleTap.h"
#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

// playbin's flags (GstPlayFlags): audio only, so that cover art never builds
// a video branch, and volume in our own linear element.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// decodebin's GstAutoplugSelectResult; the enum is not in an installed header.
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugSkip = 2;

bool HasScheme(std::string_view name)
{
    const size_t colon = name.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (char c : name.substr(0, colon))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'))
            return false;
    return true;
}

std::string LowerExtension(std::string_view path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return {};
    return LowerCase(path.substr(dot));
}

bool IsAudioDecoder(GstElementFactory* factory)
{
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && std::strstr(klass, "Decoder") != nullptr && std::strstr(klass, "Audio") != nullptr;
}

bool FactoryIs(GstElement* element, const char* name)
{
    GstElementFactory* factory = element ? gst_element_get_factory(element) : nullptr;
    return factory != nullptr && std::strcmp(GST_OBJECT_NAME(factory), name) == 0;
}

// What autoaudiosink chose behind the probed pad. With no sound server and
// no sound card it chooses a fakesink: the song "plays" and nothing is heard,
// so the user is told why.
void LogAutomaticOutput(GstPad* sinkPad)
{
    const TGstElementPtr owner(gst_pad_get_parent_element(sinkPad));
    if (!FactoryIs(owner.get(), "autoaudiosink") || !GST_IS_GHOST_PAD(sinkPad))
        return;
    const TGstPadPtr target(gst_ghost_pad_get_target(GST_GHOST_PAD(sinkPad)));
    const TGstElementPtr chosen(target ? gst_pad_get_parent_element(target.get()) : nullptr);
    if (!chosen || !gst_element_get_factory(chosen.get()))
        return;
    if (FactoryIs(chosen.get(), "fakesink"))
        logging::Error("No sound output: no sound server (PulseAudio, PipeWire) or sound card answered, so the song "
                       "plays silently; check the sound settings, or name an output in SONAVI_AUDIO_SINK");
    else
        logging::Message(std::string("Audio output: ") + GST_OBJECT_NAME(gst_element_get_factory(chosen.get())));
}

std::string MessageText(GstMessage* message)
{
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    TGErrorPtr error(rawError);
    TGTextPtr debug(rawDebug);
    TGTextPtr element(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
    std::string text = error ? error->message : "unknown error";
    if (element)
        text += std::string(" [") + element.get() + "]";
    if (debug)
        text += std::string(" (") + debug.get() + ")";
    return text;
}

}  // namespace

std::optional<TAudioSource> ResolveAudioName(const std::string& name, std::string& error)
{
    TAudioSource source;
    if (HasScheme(name)) {
        std::string_view path(name);
        path = path.substr(0, path.find_first_of("?#"));
        const std::string scheme = LowerCase(name.substr(0, name.find("://")));
        source.uri = name;
        source.scheme = scheme;
        source.network = true;
        source.http = scheme == "http" || scheme == "https";
        const std::string ext = LowerExtension(path.substr(name.find("://") + 3));
        source.wmaOnly = ext == ".wma" || ext == ".asf";
        return source;
    }
    const std::string path = AnsiToOsPath(name);
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "no such file";
        return std::nullopt;
    }
    // GLib's, not GStreamer's: this runs on the caller's thread, which may
    // come before GStreamer is initialised on the worker.
    std::error_code absoluteError;
    const std::string absolute = std::filesystem::absolute(path, absoluteError).string();
    GError* rawError = nullptr;
    TGTextPtr uri(g_filename_to_uri(absolute.c_str(), nullptr, &rawError));
    TGErrorPtr uriError(rawError);
    if (!uri) {
        error = uriError ? uriError->message : "not a file name";
        return std::nullopt;
    }
    source.uri = uri.get();
    const std::string ext = LowerExtension(path);
    source.wmaOnly = ext == ".wma" || ext == ".asf";
    return source;
}

// What the GStreamer threads record, and the one place reports leave from.
struct TAudioStream::TShared {
    bool wmaOnly = false;
    std::string uri;
    GstElement* pipeline = nullptr;  // for the feed's length query and message sources
    std::function<void(TAudioReport, const std::string&)> onReport;
    std::function<void()> onFirstBuffer;
    std::chrono::steady_clock::time_point startedAt = std::chrono::steady_clock::now();
    std::atomic<bool> sawBuffer{false};
    std::atomic<bool> failed{false};  // an error after the song started: the position stays
    // Asked for position and length instead of the pipeline when it is the
    // only sink: it answers the same, without the walk down four nested bins
    // that made the queries most of a progress tick's cost.
    std::atomic<GstElement*> positionSink{nullptr};  // owned

    ~TShared()
    {
        if (GstElement* sink = positionSink.exchange(nullptr))
            gst_object_unref(sink);
    }

    // Never held across a GStreamer call.
    std::mutex lock;
    bool cancelled = false;
    bool openReported = false;
    bool endReported = false;
    std::string decoder;
    std::vector<TSignalConnection> connections;  // made on streaming threads
    std::shared_ptr<THttpFeed> feed;

    std::shared_ptr<THttpFeed> Feed()
    {
        std::lock_guard lk(lock);
        return feed;
    }
    // For the bus handler, which may run on the feed's own thread: a copy
    // taken there could become the last one, and the feed's destructor
    // joins that very thread.
    template <class F>
    auto WithFeed(F f)
    {
        std::lock_guard lk(lock);
        return f(feed.get());
    }

    // Keeps the order the player promises: one open outcome first, then at
    // most one end per play-through; nothing once cancelled.
    void Report(TAudioReport kind, std::string reason, bool resumed = false)
    {
        std::lock_guard lk(lock);
        if (cancelled)
            return;
        switch (kind) {
        case TAudioReport::Opened:
            if (openReported)
                return;
            openReported = true;
            break;
        case TAudioReport::OpenFailed:
            if (openReported && endReported)
                return;
            if (openReported)
                kind = TAudioReport::Failed;
            openReported = endReported = true;
            break;
        case TAudioReport::Completed:
        case TAudioReport::Failed:
            if (endReported)
                return;
            if (!openReported) {
                kind = TAudioReport::OpenFailed;
                if (reason.empty())
                    reason = "the stream holds no audio";
            }
            openReported = endReported = true;
            break;
        }
        switch (kind) {
        case TAudioReport::Opened:
            break;
        case TAudioReport::OpenFailed:
            logging::Message("Song could not start: " + reason + ": " + uri);
            break;
        case TAudioReport::Completed:
            logging::Message(std::string("Song ended: complete") + (resumed ? ", cut and resumed once" : ""));
            break;
        case TAudioReport::Failed:
            logging::Message("Song ended: failed, " + reason);
            break;
        }
        if (onReport)
            onReport(kind, reason);
    }
};

namespace {

std::string ShortErrorText(GstMessage* message)
{
    GError* rawError = nullptr;
    gst_message_parse_error(message, &rawError, nullptr);
    TGErrorPtr error(rawError);
    return error ? error->message : "unknown error";
}

std::string MinSec(int64_t ms)
{
    const int64_t s = std::max<int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

}  // namespace

TAudioStream::TAudioStream(const TAudioSource& source, TAudioStreamOptions options)
    : source_(source), shared_(std::make_shared<TShared>())
{
    shared_->wmaOnly = source.wmaOnly;
    shared_->uri = source.uri;
    shared_->onReport = std::move(options.onReport);
    shared_->onFirstBuffer = std::move(options.onFirstBuffer);
    volume_ = options.volume;
    tap_ = std::move(options.tap);
    sink_ = std::move(options.sink);
}

void TAudioStream::Start()
{
    {
        // Replaced before its turn came (songs skipped in a row): nothing to build.
        std::lock_guard lk(shared_->lock);
        if (shared_->cancelled)
            return;
    }
    shared_->startedAt = std::chrono::steady_clock::now();
    if (source_.network && !source_.http && !gst_uri_protocol_is_supported(GST_URI_SRC, source_.scheme.c_str())) {
        shared_->Report(TAudioReport::OpenFailed, "no source element for \"" + source_.scheme + "\" addresses");
        return;
    }
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    if (!playbin) {
        shared_->Report(TAudioReport::OpenFailed, "playbin is not installed");
        return;
    }
    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(playbin));
    pipeline_ = pipeline;
    shared_->pipeline = pipeline;
    std::string error;
    TGstElementPtr sink = BuildAudioSink(sink_, error);
    if (!sink) {
        shared_->Report(TAudioReport::OpenFailed, error);
        return;
    }
    // An http(s) song comes through the feed; playbin asks for it with the
    // appsrc:// address and hands over the appsrc in source-setup.
    const std::string uri = source_.http ? std::string("appsrc://") : source_.uri;
    g_object_set(pipeline, "uri", uri.c_str(), "audio-sink", sink.get(), "volume", volume_, "flags",
                 kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    elementSetup_ =
        TSignalConnection(pipeline, g_signal_connect(pipeline, "element-setup",
                                                     G_CALLBACK(&TAudioStream::OnElementSetup), shared_.get()));
    if (source_.http)
        sourceSetup_ =
            TSignalConnection(pipeline, g_signal_connect(pipeline, "source-setup",
                                                         G_CALLBACK(&TAudioStream::OnSourceSetup), shared_.get()));
    bus_ = TBusWatcher(pipeline, [shared = shared_](GstMessage* m) { OnBusMessage(*shared, m); });
    // The first audio at the sink is what "opened" means: the song can be heard.
    probedPad_.reset(gst_element_get_static_pad(sink.get(), "sink"));
    if (probedPad_)
        probeId_ = gst_pad_add_probe(probedPad_.get(), GST_PAD_PROBE_TYPE_BUFFER, &TAudioStream::OnSinkData,
                                     shared_.get(), nullptr);
    if (probedPad_ && tap_) {
        tap_->Reset();
        tapProbeId_ = TSampleTap::AttachTo(probedPad_.get(), tap_.get());
    }
    if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        shared_->Report(TAudioReport::OpenFailed, "the stream could not be started");
}

void TAudioStream::Cancel()
{
    std::shared_ptr<THttpFeed> feed;
    bool playing = false;
    {
        std::lock_guard lk(shared_->lock);
        if (shared_->cancelled)
            return;
        shared_->cancelled = true;
        feed = shared_->feed;
        playing = shared_->openReported && !shared_->endReported;
    }
    if (feed)
        feed->Cancel();
    if (playing)
        logging::Message("Song ended: stopped at " + MinSec(lastPositionMs_));
}

void TAudioStream::Teardown()
{
    Cancel();
    if (tornDown_.exchange(true))
        return;
    GstElement* pipeline = pipeline_.load();
    // NULL joins every streaming thread, so no handler below runs any more.
    if (pipeline)
        gst_element_set_state(pipeline, GST_STATE_NULL);
    if (std::shared_ptr<THttpFeed> feed = shared_->Feed())
        feed->Join();
    if (probedPad_ && probeId_ != 0)
        gst_pad_remove_probe(probedPad_.get(), probeId_);
    if (probedPad_ && tapProbeId_ != 0)
        gst_pad_remove_probe(probedPad_.get(), tapProbeId_);
    probeId_ = 0;
    probedPad_.reset();
    {
        std::lock_guard lk(shared_->lock);
        shared_->connections.clear();
        shared_->feed.reset();
    }
    elementSetup_.Disconnect();
    sourceSetup_.Disconnect();
    bus_ = TBusWatcher();
}

TAudioStream::~TAudioStream()
{
    Teardown();
    if (GstElement* pipeline = pipeline_.exchange(nullptr))
        gst_object_unref(pipeline);
}

// Runs on whichever thread posted: only records and reports.
void TAudioStream::OnBusMessage(TShared& shared, GstMessage* message)
{
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_EOS: {
        // The pipeline's own EOS comes once every sink has rendered its
        // last sample; an EOS entering a sink is not yet the end.
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(shared.pipeline))
            break;
        const std::string lost = shared.WithFeed([](THttpFeed* f) { return f ? f->Lost() : std::string(); });
        const bool resumed = shared.WithFeed([](THttpFeed* f) { return f && f->Resumed(); });
        if (!lost.empty())
            shared.Report(TAudioReport::Failed, lost);
        else
            shared.Report(TAudioReport::Completed, {}, resumed);
        break;
    }
    case GST_MESSAGE_ERROR: {
        logging::Error("Audio playback error: " + MessageText(message) + " " + shared.uri);
        std::string reason = shared.WithFeed([](THttpFeed* f) { return f ? f->OpenError() : std::string(); });
        if (reason.empty())
            reason = ShortErrorText(message);
        if (shared.sawBuffer) {
            shared.failed = true;
            shared.Report(TAudioReport::Failed, reason);
        } else {
            shared.Report(TAudioReport::OpenFailed, reason);
        }
        break;
    }
    default:
        break;
    }
}

// The thread of the state change that makes the source (the worker).
void TAudioStream::OnSourceSetup(GstElement*, GstElement* source, gpointer data)
{
    auto& shared = *static_cast<TShared*>(data);
    GstElementFactory* factory = gst_element_get_factory(source);
    if (factory == nullptr || std::strcmp(GST_OBJECT_NAME(factory), "appsrc") != 0)
        return;
    auto feed = std::make_shared<THttpFeed>(shared.uri, shared.pipeline);
    feed->Attach(source);
    bool cancelled = false;
    std::shared_ptr<THttpFeed> previous;  // released below, outside the lock: its destructor joins its thread
    {
        std::lock_guard lk(shared.lock);
        previous = std::exchange(shared.feed, feed);
        cancelled = shared.cancelled;
    }
    if (cancelled)
        feed->Cancel();
}

// Runs on the thread that adds the element (a streaming thread for decodebin's children).
void TAudioStream::OnElementSetup(GstElement*, GstElement* element, gpointer data)
{
    auto& shared = *static_cast<TShared*>(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr)
        return;
    const bool decoder = IsAudioDecoder(factory);
    if (decoder)
        logging::Message(std::string("Audio decoder: ") + GST_OBJECT_NAME(factory));
    if (shared.wmaOnly && std::strcmp(GST_OBJECT_NAME(factory), "uridecodebin") == 0) {
        const gulong id =
            g_signal_connect(element, "autoplug-select", G_CALLBACK(&TAudioStream::OnAutoplugSelect), data);
        std::lock_guard lk(shared.lock);
        shared.connections.emplace_back(element, id);
    }
    if (decoder) {
        std::lock_guard lk(shared.lock);
        shared.decoder = GST_OBJECT_NAME(factory);
    }
}

// Runs on a streaming thread. A .wma/.asf name must be decoded by a WMA
// decoder: any other audio decoder is skipped, so that such a name holding
// another format fails to open instead of playing through a different codec.
int TAudioStream::OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer)
{
    if (!IsAudioDecoder(factory))
        return kAutoplugTry;
    GstCaps* wma = gst_caps_new_empty_simple("audio/x-wma");
    const bool canWma = gst_element_factory_can_sink_any_caps(factory, wma);
    gst_caps_unref(wma);
    return canWma ? kAutoplugTry : kAutoplugSkip;
}

namespace {
// The element under the sink that renders, when there is exactly one (the
// automatic output has chosen its device by the first buffer); else empty,
// and the pipeline is asked instead.
TGstElementPtr SoleRenderingSink(GstElement* top)
{
    TGstElementPtr element(GST_ELEMENT(gst_object_ref(top)));
    while (GST_IS_BIN(element.get())) {
        const TGstIteratorPtr it(gst_bin_iterate_sinks(GST_BIN(element.get())));
        GValue item = G_VALUE_INIT;
        TGstElementPtr only;
        int count = 0;
        GstIteratorResult result;
        while ((result = gst_iterator_next(it.get(), &item)) == GST_ITERATOR_OK) {
            if (++count == 1)
                only.reset(GST_ELEMENT(g_value_dup_object(&item)));
            g_value_reset(&item);
        }
        g_value_unset(&item);
        // Several sinks, none, or a bin that changed during the walk.
        if (count != 1 || result != GST_ITERATOR_DONE)
            return {};
        element = std::move(only);
    }
    return element;
}
}  // namespace

// Runs on the streaming thread that feeds the sink.
GstPadProbeReturn TAudioStream::OnSinkData(GstPad* pad, GstPadProbeInfo*, gpointer data)
{
    auto& shared = *static_cast<TShared*>(data);
    if (shared.sawBuffer.load())
        return GST_PAD_PROBE_OK;
    if (const TGstElementPtr sink{gst_pad_get_parent_element(pad)})
        if (GstElement* old = shared.positionSink.exchange(SoleRenderingSink(sink.get()).release()))
            gst_object_unref(old);
    if (shared.sawBuffer.exchange(true))
        return GST_PAD_PROBE_OK;
    if (shared.onFirstBuffer)
        shared.onFirstBuffer();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shared.startedAt)
            .count();
    logging::Message("First audio after " + std::to_string(ms) + " ms");
    LogAutomaticOutput(pad);
    shared.Report(TAudioReport::Opened, {});
    return GST_PAD_PROBE_OK;
}

bool TAudioStream::HasOpened() const
{
    return shared_->sawBuffer;
}

void TAudioStream::Fail(const std::string& reason)
{
    shared_->Report(TAudioReport::OpenFailed, reason);
}

void TAudioStream::OpenTimedOut(std::chrono::milliseconds after)
{
    if (shared_->sawBuffer)
        return;
    const std::shared_ptr<THttpFeed> feed = shared_->Feed();
    const std::string why = feed ? feed->OpenError() : std::string();
    shared_->Report(TAudioReport::OpenFailed,
                    "no audio within " + std::to_string(after.count()) + " ms" + (why.empty() ? "" : ": " + why));
}

void TAudioStream::Play(bool fromStart)
{
    GstElement* pipeline = pipeline_.load();
    if (!pipeline)
        return;
    if (fromStart) {
        {
            std::lock_guard lk(shared_->lock);
            if (!shared_->failed)
                shared_->endReported = false;
        }
        gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
        lastPositionMs_ = 0;
        int64_t asked = 0;
        pendingSeekMs_.compare_exchange_strong(asked, -1);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
}

void TAudioStream::Pause()
{
    if (GstElement* pipeline = pipeline_.load())
        gst_element_set_state(pipeline, GST_STATE_PAUSED);
}

bool TAudioStream::TakeRewound()
{
    if (!rewound_.exchange(false))
        return false;
    pendingSeekMs_ = 0;  // reads 0 until the seek is done
    return true;
}

void TAudioStream::Rewind()
{
    rewound_ = true;
    pendingSeekMs_ = -1;
}

void TAudioStream::SetVolume(double linear)
{
    volume_ = linear;
    if (GstElement* pipeline = pipeline_.load())
        g_object_set(pipeline, "volume", linear, nullptr);
}

bool TAudioStream::AcceptSeek(int64_t ms)
{
    const int64_t length = LengthMs();
    if (ms < 0 || length <= 0 || ms > length)
        return false;
    pendingSeekMs_ = ms;
    rewound_ = false;
    return true;
}

void TAudioStream::Seek(int64_t ms)
{
    GstElement* pipeline = pipeline_.load();
    if (!pipeline)
        return;
    {
        std::lock_guard lk(shared_->lock);
        if (!shared_->failed)
            shared_->endReported = false;
    }
    gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, ms * GST_MSECOND);
    lastPositionMs_ = ms;
    int64_t asked = ms;
    pendingSeekMs_.compare_exchange_strong(asked, -1);
}

int64_t TAudioStream::PositionMs()
{
    GstElement* pipeline = pipeline_.load();
    if (!pipeline || !shared_->sawBuffer || rewound_)
        return 0;
    if (const int64_t pending = pendingSeekMs_; pending >= 0)
        return pending;
    if (shared_->failed)
        return lastPositionMs_;
    gint64 ns = 0;
    GstElement* sink = shared_->positionSink.load();
    if (gst_element_query_position(sink ? sink : pipeline, GST_FORMAT_TIME, &ns) && ns >= 0)
        lastPositionMs_ = ns / GST_MSECOND;
    return lastPositionMs_;
}

int64_t TAudioStream::LengthMs()
{
    GstElement* pipeline = pipeline_.load();
    if (!pipeline || !shared_->sawBuffer)
        return 0;
    gint64 ns = 0;
    GstElement* sink = shared_->positionSink.load();
    if (gst_element_query_duration(sink ? sink : pipeline, GST_FORMAT_TIME, &ns) && ns > 0)
        lengthMs_ = ns / GST_MSECOND;
    return lengthMs_;
}

std::string TAudioStream::DecoderName() const
{
    std::lock_guard lk(shared_->lock);
    return shared_->decoder;
}
