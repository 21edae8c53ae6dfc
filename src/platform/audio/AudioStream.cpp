#include "audio/AudioStream.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "audio/SinkBuilder.h"
#include "log/Log.h"
#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

namespace {

// playbin's flags (GstPlayFlags): audio only, so that cover art never builds
// a video branch, and volume in our own linear element.
constexpr guint kPlayFlagAudio = 1u << 1;
constexpr guint kPlayFlagSoftVolume = 1u << 4;

// decodebin's GstAutoplugSelectResult; the enum is not in an installed header.
constexpr int kAutoplugTry = 0;
constexpr int kAutoplugSkip = 2;

bool HasScheme(std::string_view name) {
    const size_t colon = name.find("://");
    if (colon == std::string_view::npos || colon == 0) return false;
    for (char c : name.substr(0, colon))
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
    return true;
}

std::string LowerExtension(std::string_view path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    return LowerCase(path.substr(dot));
}

bool IsAudioDecoder(GstElementFactory* factory) {
    const char* klass = gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS);
    return klass != nullptr && std::strstr(klass, "Decoder") != nullptr && std::strstr(klass, "Audio") != nullptr;
}

std::string MessageText(GstMessage* message) {
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    TGErrorPtr error(rawError);
    TGTextPtr debug(rawDebug);
    TGTextPtr element(gst_object_get_path_string(GST_MESSAGE_SRC(message)));
    std::string text = error ? error->message : "unknown error";
    if (element) text += std::string(" [") + element.get() + "]";
    if (debug) text += std::string(" (") + debug.get() + ")";
    return text;
}

bool IsSourceElement(GstObject* object) {
    return GST_IS_URI_HANDLER(object) && gst_uri_handler_get_uri_type(GST_URI_HANDLER(object)) == GST_URI_SRC;
}

}  // namespace

std::optional<TAudioSource> ResolveAudioName(const std::string& name, std::string& error) {
    TAudioSource source;
    if (HasScheme(name)) {
        std::string_view path(name);
        path = path.substr(0, path.find_first_of("?#"));
        const std::string scheme = LowerCase(name.substr(0, name.find("://")));
        if (!gst_uri_protocol_is_supported(GST_URI_SRC, scheme.c_str())) {
            error = "no source element for \"" + scheme + "\" addresses";
            return std::nullopt;
        }
        source.uri = name;
        source.network = true;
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
    GError* rawError = nullptr;
    TGTextPtr uri(gst_filename_to_uri(path.c_str(), &rawError));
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

// What the GStreamer threads record for the thread that opens and for the player.
struct TAudioStream::TShared {
    bool network = false;
    bool wmaOnly = false;
    std::string uri;
    GstElement* pipeline = nullptr;  // compared with message sources only, never used
    std::function<void()> onEnded;
    std::function<void()> onFirstBuffer;

    std::mutex lock;
    std::condition_variable changed;
    bool prerolled = false;
    bool fatal = false;            // an error before preroll: the stream cannot be played
    std::string firstError;
    std::string decoder;
    std::vector<TSignalConnection> connections;  // made on streaming threads

    std::atomic<bool> failed{false};  // an error during playback
    std::atomic<bool> ended{false};
    std::atomic<bool> sawBuffer{false};

    // After a network source has given up, the audio that arrived plays
    // out. The end normally follows as EOS at the sink; when the cut comes
    // before the sink has started, playbin sometimes never sends it, so a
    // watch ends the song once playback has caught up with the last audio.
    std::atomic<int64_t> lastBufferEndNs{-1};
    std::atomic<int64_t> lastBufferAtMs{0};
    std::atomic<bool> wantPlaying{false};  // Play() asked, no Pause/Stop since
    bool sourceEnded = false;  // under lock
    int64_t sourceEndedAtMs = 0;  // under lock
    bool stopWatch = false;    // under lock
    std::thread watch;
};

namespace {

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

TAudioStream::TAudioStream(const TAudioSource& source, TAudioStreamOptions options)
    : source_(source), shared_(std::make_shared<TShared>()), prerollTimeout_(options.prerollTimeout) {
    shared_->network = source.network;
    shared_->wmaOnly = source.wmaOnly;
    shared_->uri = source.uri;
    shared_->onEnded = std::move(options.onEnded);
    shared_->onFirstBuffer = std::move(options.onFirstBuffer);
    if (GstElement* playbin = gst_element_factory_make("playbin", nullptr))
        pipeline_.reset(GST_ELEMENT(gst_object_ref_sink(playbin)));
    if (pipeline_) g_object_set(pipeline_.get(), "volume", options.volume, nullptr);
}

std::unique_ptr<TAudioStream> TAudioStream::Open(const TAudioSource& source, TAudioStreamOptions options,
                                                 std::string& error) {
    std::unique_ptr<TAudioStream> stream(new TAudioStream(source, std::move(options)));
    if (!stream->Start(error)) return nullptr;
    return stream;
}

bool TAudioStream::Start(std::string& error) {
    if (!pipeline_) {
        error = "playbin is not installed";
        return false;
    }
    TGstElementPtr sink = BuildAudioSink(error);
    if (!sink) return false;
    shared_->pipeline = pipeline_.get();
    g_object_set(pipeline_.get(), "uri", source_.uri.c_str(), "audio-sink", sink.get(), "flags",
                 kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
    elementSetup_ = TSignalConnection(
        pipeline_.get(), g_signal_connect(pipeline_.get(), "element-setup", G_CALLBACK(&TAudioStream::OnElementSetup),
                                          shared_.get()));
    bus_ = TBusWatcher(pipeline_.get(), [shared = shared_](GstMessage* m) { OnBusMessage(*shared, m); });
    // Audio at the sink is what "prerolled" means here, and EOS at the sink
    // is the end. The pipeline's own async-done and EOS are not enough: when
    // the source fails (a connection cut short) before the sink has
    // prerolled, the bin aborts its state change and posts neither, although
    // the audio that arrived still goes on to the sink.
    probedPad_.reset(gst_element_get_static_pad(sink.get(), "sink"));
    if (probedPad_)
        probeId_ = gst_pad_add_probe(probedPad_.get(),
                                     static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                                  GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                                     &TAudioStream::OnSinkData,
                                     shared_.get(), nullptr);

    const GstStateChangeReturn change = gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    std::unique_lock lk(shared_->lock);
    if (change == GST_STATE_CHANGE_NO_PREROLL) shared_->prerolled = true;
    if (change == GST_STATE_CHANGE_FAILURE) shared_->fatal = true;
    // A connection that ended before any audio reached the sink will not
    // bring more: give up two seconds later instead of at the time-out.
    const auto deadline = std::chrono::steady_clock::now() + prerollTimeout_;
    bool cutBeforeAudio = false;
    bool settled = false;
    for (;;) {
        cutBeforeAudio = !shared_->prerolled && shared_->sourceEnded && SteadyMs() - shared_->sourceEndedAtMs > 2000;
        if (shared_->prerolled || shared_->fatal || cutBeforeAudio) {
            settled = !cutBeforeAudio;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        shared_->changed.wait_for(lk, std::chrono::milliseconds(250));
    }
    if (cutBeforeAudio) {
        error = "the connection ended before any audio" +
                (shared_->firstError.empty() ? std::string() : ": " + shared_->firstError);
        return false;
    }
    if (settled && shared_->prerolled && !shared_->fatal) return true;
    if (!settled)
        error = "no audio within " + std::to_string(prerollTimeout_.count()) + " ms" +
                (shared_->firstError.empty() ? "" : ": " + shared_->firstError);
    else
        error = shared_->firstError.empty() ? "the stream could not be started" : shared_->firstError;
    return false;
}

TAudioStream::~TAudioStream() {
    {
        std::lock_guard lk(shared_->lock);
        shared_->stopWatch = true;
        shared_->changed.notify_all();
    }
    if (shared_->watch.joinable()) shared_->watch.join();
    // NULL joins every streaming thread, so no handler below runs any more.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    if (probedPad_ && probeId_ != 0) gst_pad_remove_probe(probedPad_.get(), probeId_);
    probedPad_.reset();
    {
        std::lock_guard lk(shared_->lock);
        shared_->connections.clear();
    }
    elementSetup_.Disconnect();
    bus_ = TBusWatcher();
    pipeline_.reset();
}

// Runs on whichever thread posted: only records, notifies and calls onEnded.
void TAudioStream::OnBusMessage(TShared& shared, GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ASYNC_DONE:
            if (GST_MESSAGE_SRC(message) == GST_OBJECT(shared.pipeline)) {
                std::lock_guard lk(shared.lock);
                shared.prerolled = true;
                shared.changed.notify_all();
            }
            break;
        case GST_MESSAGE_EOS:
            ReachedEnd(shared);
            break;
        case GST_MESSAGE_ERROR: {
            const std::string text = MessageText(message);
            std::lock_guard lk(shared.lock);
            if (shared.firstError.empty()) shared.firstError = text;
            if (shared.network && IsSourceElement(GST_MESSAGE_SRC(message))) {
                // The connection ended. The source sends EOS after its error,
                // so what has arrived plays out and the EOS ends the song; a
                // stream that gave nothing fails further down (no data to type).
                if (shared.prerolled) logging::Message("Audio stream ended early: " + text + " " + shared.uri);
                if (!shared.sourceEnded && !shared.stopWatch) {
                    shared.sourceEnded = true;
                    shared.sourceEndedAtMs = SteadyMs();
                    shared.watch = std::thread(&TAudioStream::WatchCutStream, std::ref(shared));
                }
                break;
            }
            if (!shared.prerolled) {
                shared.fatal = true;
                shared.changed.notify_all();
            } else if (!shared.failed.exchange(true)) {
                logging::Error("Audio playback failed: " + text + " " + shared.uri);
            }
            break;
        }
        default:
            break;
    }
}

// Runs on the thread that adds the element (a streaming thread for decodebin's children).
void TAudioStream::OnElementSetup(GstElement*, GstElement* element, gpointer data) {
    auto& shared = *static_cast<TShared*>(data);
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == nullptr) return;
    std::lock_guard lk(shared.lock);
    if (IsAudioDecoder(factory)) shared.decoder = GST_OBJECT_NAME(factory);
    if (shared.wmaOnly && std::strcmp(GST_OBJECT_NAME(factory), "uridecodebin") == 0) {
        const gulong id =
            g_signal_connect(element, "autoplug-select", G_CALLBACK(&TAudioStream::OnAutoplugSelect), data);
        shared.connections.emplace_back(element, id);
    }
}

// Runs on a streaming thread. A .wma/.asf name must be decoded by a WMA
// decoder: any other audio decoder is skipped, so that such a name holding
// another format fails to open instead of playing through a different codec.
int TAudioStream::OnAutoplugSelect(GstElement*, GstPad*, GstCaps*, GstElementFactory* factory, gpointer) {
    if (!IsAudioDecoder(factory)) return kAutoplugTry;
    GstCaps* wma = gst_caps_new_empty_simple("audio/x-wma");
    const bool canWma = gst_element_factory_can_sink_any_caps(factory, wma);
    gst_caps_unref(wma);
    return canWma ? kAutoplugTry : kAutoplugSkip;
}

// Runs on the streaming thread that feeds the sink.
GstPadProbeReturn TAudioStream::OnSinkData(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& shared = *static_cast<TShared*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS) ReachedEnd(shared);
        return GST_PAD_PROBE_OK;
    }
    if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info)) {
        if (GST_BUFFER_PTS_IS_VALID(buffer)) {
            const int64_t end = static_cast<int64_t>(GST_BUFFER_PTS(buffer)) +
                                (GST_BUFFER_DURATION_IS_VALID(buffer) ? static_cast<int64_t>(GST_BUFFER_DURATION(buffer)) : 0);
            if (end > shared.lastBufferEndNs) shared.lastBufferEndNs = end;
        }
        shared.lastBufferAtMs = SteadyMs();
    }
    if (shared.sawBuffer.exchange(true)) return GST_PAD_PROBE_OK;
    if (shared.onFirstBuffer) shared.onFirstBuffer();
    std::lock_guard lk(shared.lock);
    shared.prerolled = true;
    shared.changed.notify_all();
    return GST_PAD_PROBE_OK;
}

// After a decoding failure the upstream elements still send EOS; that is
// not the song's end.
void TAudioStream::ReachedEnd(TShared& shared) {
    if (!shared.failed && !shared.ended.exchange(true) && shared.onEnded) shared.onEnded();
}

// Own thread, started once the network source has ended. Ends the song
// when no audio has come for a second and playback has reached the last
// audio that came (or has not moved for two seconds while playing).
void TAudioStream::WatchCutStream(TShared& shared) {
    int64_t lastPosition = -1;
    int64_t stillSince = SteadyMs();
    std::unique_lock lk(shared.lock);
    while (!shared.stopWatch && !shared.ended) {
        shared.changed.wait_for(lk, std::chrono::milliseconds(250));
        if (shared.stopWatch || shared.ended || shared.failed) return;
        lk.unlock();
        gint64 position = -1;
        const bool known = gst_element_query_position(shared.pipeline, GST_FORMAT_TIME, &position);
        const int64_t now = SteadyMs();
        bool done = false;
        // After the source has failed, playbin may not reach PLAYING at all;
        // what counts is whether playing was asked for.
        if (!shared.wantPlaying) {
            stillSince = now;  // paused by the user: not an end
        } else {
            if (!known) position = lastPosition;
            if (position != lastPosition) {
                lastPosition = position;
                stillSince = now;
            }
            const bool quiet = now - shared.lastBufferAtMs > 1000;
            const int64_t lastEnd = shared.lastBufferEndNs;
            const bool caughtUp = lastEnd >= 0 && position >= lastEnd - 200 * GST_MSECOND;
            done = quiet && (caughtUp || now - stillSince > 2000);
        }
        if (done) {
            ReachedEnd(shared);
            return;
        }
        lk.lock();
    }
}

// The source failed while the pipeline was still getting ready (the whole
// of a short stream came and the connection closed before the sink had
// started): playbin aborted its change to PAUSED. Asking it for PAUSED or
// PLAYING again makes it re-activate its pads while the sink's thread
// holds one of their stream locks waiting to play, and the call never
// returns. Such a stream only ends.
bool TAudioStream::PrerollAborted() {
    if (aborted_) return true;
    if (!source_.network) return false;
    GstState current = GST_STATE_VOID_PENDING;
    aborted_ = gst_element_get_state(pipeline_.get(), &current, nullptr, 0) == GST_STATE_CHANGE_FAILURE &&
               current < GST_STATE_PAUSED;
    return aborted_;
}

void TAudioStream::Play() {
    shared_->wantPlaying = true;
    if (PrerollAborted()) {
        logging::Message("Audio stream ended before it could start: " + shared_->uri);
        ReachedEnd(*shared_);
        return;
    }
    gst_element_set_state(pipeline_.get(), GST_STATE_PLAYING);
}

void TAudioStream::Pause() {
    shared_->wantPlaying = false;
    if (PrerollAborted()) return;
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
}

void TAudioStream::Stop() {
    shared_->wantPlaying = false;
    if (PrerollAborted()) return;
    gst_element_set_state(pipeline_.get(), GST_STATE_PAUSED);
    shared_->ended = false;
    gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, 0);
    lastPositionMs_ = 0;
}

void TAudioStream::SetVolume(double linear) { g_object_set(pipeline_.get(), "volume", linear, nullptr); }

int64_t TAudioStream::PositionMs() {
    if (shared_->failed) return lastPositionMs_;
    gint64 ns = 0;
    if (gst_element_query_position(pipeline_.get(), GST_FORMAT_TIME, &ns) && ns >= 0) lastPositionMs_ = ns / GST_MSECOND;
    return lastPositionMs_;
}

int64_t TAudioStream::LengthMs() const {
    gint64 ns = 0;
    if (!gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &ns) || ns < 0) return 0;
    return ns / GST_MSECOND;
}

bool TAudioStream::Seek(int64_t ms) {
    if (PrerollAborted()) return false;
    const int64_t length = LengthMs();
    if (ms < 0 || length <= 0 || ms > length) return false;
    if (!gst_element_seek_simple(pipeline_.get(), GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, ms * GST_MSECOND))
        return false;
    shared_->ended = false;
    lastPositionMs_ = ms;
    return true;
}

std::string TAudioStream::DecoderName() const {
    std::lock_guard lk(shared_->lock);
    return shared_->decoder;
}

bool TAudioStream::Failed() const { return shared_->failed; }

bool TAudioStream::Ended() const { return shared_->ended; }
