/*
 * Plays audio through GStreamer, with every state change carried out in order on one worker
 * thread. Public calls take lock_ to read or change the current stream, its serial and its
 * generation, then post jobs that the worker runs. Retired streams go to a second thread that
 * tears them down. Stream reports carry the serial and generation they belong to, and a stale
 * report is dropped before it reaches OnEvent, which runs through the optional dispatcher. The
 * constructor posts GStreamer start-up as the first job, and Open returns 0 until that job has set
 * ready_.
 */
#include "platform/audio/AudioPlayer.h"

#include <gst/gst.h>

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <optional>

#include "platform/audio/AudioStream.h"
#include "platform/audio/GstHandles.h"
#include "platform/audio/SinkBuilder.h"
#include "platform/log/Log.h"

namespace {

// Safe to call more than once: the warm-up calls it again after the start-up job. The GError is
// owned by TGErrorPtr, and its message is logged only on failure.
bool InitGStreamer()
{
    GError* rawError = nullptr;
    const bool ok = gst_init_check(nullptr, nullptr, &rawError);
    TGErrorPtr error(rawError);
    if (!ok)
        logging::Error(std::string("GStreamer cannot start: ") + (error ? error->message : "unknown error"));
    return ok;
}

// A Failed report, and any value not listed in the switch, maps to Failed.
TAudioPlayer::TEventKind KindOf(TAudioReport report)
{
    switch (report) {
    case TAudioReport::Opened:
        return TAudioPlayer::TEventKind::Opened;
    case TAudioReport::OpenFailed:
        return TAudioPlayer::TEventKind::OpenFailed;
    case TAudioReport::Completed:
        return TAudioPlayer::TEventKind::Completed;
    case TAudioReport::Failed:
        break;
    }
    return TAudioPlayer::TEventKind::Failed;
}

}  // namespace

// self_ holds this, so that a report handed to the dispatcher can test through a weak pointer
// whether the player still exists.
TAudioPlayer::TAudioPlayer(const std::string& workerName) : self_(std::make_shared<TAudioPlayer*>(this))
{
    worker_ = std::thread(&TAudioPlayer::RunWorker, this, workerName);
    teardown_ = std::thread(&TAudioPlayer::RunTeardown, this);
    // Loading GStreamer's registry and plug-ins takes a good part of a
    // second on a cold start: the worker does it before anything else.
    Post([this, sink = AudioSinkDescription()] {
        bool ok = InitGStreamer();
        if (ok) {
            GstElementFactory* playbin = gst_element_factory_find("playbin");
            ok = playbin != nullptr;
            if (playbin)
                gst_object_unref(playbin);
            else
                logging::Error("GStreamer has no playbin: install gstreamer1.0-plugins-base");
        }
        // Written by the worker and read by Open on the calling thread, so an Open made before
        // this job finishes returns 0.
        ready_ = ok;
        if (ok)
            WarmUpWith(sink);
    });
}

// Close posts the retire job first. The worker returns only once its queue is empty, so that job
// runs before the teardown thread is told to quit. The teardown thread also drains finishing_
// before it returns. self_ is reset last, so any raise still pending finds no player.
TAudioPlayer::~TAudioPlayer()
{
    Close();
    {
        std::lock_guard lk(jobLock_);
        quit_ = true;
    }
    jobPosted_.notify_all();
    worker_.join();
    {
        std::lock_guard lk(finishingLock_);
        finishingQuit_ = true;
    }
    finishingPosted_.notify_all();
    teardown_.join();
    self_.reset();
}

void TAudioPlayer::Post(TJob job)
{
    {
        std::lock_guard lk(jobLock_);
        jobs_.push_back(std::move(job));
    }
    jobPosted_.notify_one();
}

// The worker: every state change, in the order asked. Between jobs it
// watches the stream it started last for its open time-out.
void TAudioPlayer::RunWorker(std::string name)
{
    // Thread names hold at most 15 characters plus the terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    workerTid_ = static_cast<uint32_t>(gettid());
    for (;;) {
        TJob job;
        {
            std::unique_lock lk(jobLock_);
            const auto ready = [this] { return quit_ || !jobs_.empty(); };
            // While a started stream has not opened, the wait ends at its deadline. If no job
            // arrived by then, the stream gets OpenTimedOut and is no longer watched.
            if (watching_) {
                if (!jobPosted_.wait_until(lk, watchDeadline_, ready)) {
                    lk.unlock();
                    watching_->OpenTimedOut(watchTimeout_);
                    watching_.reset();
                    continue;
                }
            } else {
                jobPosted_.wait(lk, ready);
            }
            // quit_ alone does not stop the loop: queued jobs still run until the queue is empty.
            if (jobs_.empty())
                return;  // quit, with nothing left to do
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
        // Once a stream has opened, its time-out no longer applies.
        if (watching_ && watching_->HasOpened())
            watching_.reset();
    }
}

void TAudioPlayer::RunTeardown()
{
    for (;;) {
        std::shared_ptr<TAudioStream> stream;
        {
            std::unique_lock lk(finishingLock_);
            finishingPosted_.wait(lk, [this] { return finishingQuit_ || !finishing_.empty(); });
            if (finishing_.empty())
                return;
            stream = std::move(finishing_.front());
            finishing_.pop_front();
        }
        // Teardown runs on this thread rather than the worker, so later jobs do not wait for it.
        // finishingCount_ drops only after the last reference here is released.
        stream->Teardown();
        stream.reset();
        --finishingCount_;
    }
}

// Main thread: the stream says nothing more from now on; the worker hands
// it to the teardown thread once the job it may be running is done.
void TAudioPlayer::Retire(std::shared_ptr<TAudioStream> stream)
{
    stream->Cancel();
    // Counts streams from retirement until their teardown is done.
    ++finishingCount_;
    Post([this, stream = std::move(stream)]() mutable {
        // A stream retired before it opened reports no open time-out.
        if (watching_ == stream)
            watching_.reset();
        {
            std::lock_guard lk(finishingLock_);
            finishing_.push_back(std::move(stream));
        }
        finishingPosted_.notify_one();
    });
}

std::shared_ptr<TAudioStream> TAudioPlayer::Current() const
{
    std::lock_guard lk(lock_);
    return stream_;
}

void TAudioPlayer::SetDispatcher(TDispatcher dispatcher)
{
    std::lock_guard lk(lock_);
    dispatcher_ = std::move(dispatcher);
}

int TAudioPlayer::Volume() const
{
    std::lock_guard lk(lock_);
    return volume_;
}

void TAudioPlayer::SetVolume(int volume)
{
    std::shared_ptr<TAudioStream> stream;
    double linear = 0;
    {
        std::lock_guard lk(lock_);
        // Volume stays within 0..255 and is passed to the stream as a fraction; for example, 128
        // gives about 0.502. Streams opened later take volume_ in Open.
        volume_ = std::clamp(volume, 0, 255);
        linear = volume_ / 255.0;
        stream = stream_;
    }
    if (stream)
        Post([stream, linear] { stream->SetVolume(linear); });
}

void TAudioPlayer::SetOpenTimeout(std::chrono::milliseconds timeout)
{
    std::lock_guard lk(lock_);
    openTimeout_ = timeout;
}

void TAudioPlayer::SetFirstBufferHook(std::function<void()> hook)
{
    std::lock_guard lk(lock_);
    firstBufferHook_ = std::move(hook);
}

// Any thread the stream reports on: stamps the report with the play-through
// it belongs to and hands it over.
void TAudioPlayer::Dispatch(uint64_t serial, uint64_t generation, TEventKind kind, const std::string& reason)
{
    TDispatcher dispatcher;
    {
        std::lock_guard lk(lock_);
        dispatcher = dispatcher_;
    }
    // A report is dropped when the player is gone or when its serial or generation no longer
    // matches. For example, a report stamped with generation 0 is dropped after a Stop has raised
    // generation_ to 1. OnEvent is called outside lock_.
    auto raise = [self = std::weak_ptr<TAudioPlayer*>(self_), serial, generation, kind, reason] {
        const std::shared_ptr<TAudioPlayer*> alive = self.lock();
        if (!alive || *alive == nullptr)
            return;
        TAudioPlayer& player = **alive;
        {
            std::lock_guard lk(player.lock_);
            if (player.serial_ != serial || player.generation_ != generation)
                return;
        }
        if (player.OnEvent)
            player.OnEvent(TEvent{kind, reason, serial});
    };
    // With no dispatcher, OnEvent runs on the reporting thread.
    if (dispatcher)
        dispatcher(std::move(raise));
    else
        raise();
}

uint64_t TAudioPlayer::Open(const std::string& name)
{
    // 0 means failure, since serials start at 1 (++lastSerial_).
    if (!ready_)
        return 0;
    // Retires any previous stream and clears serial_ before the new one is made.
    Close();
    std::string error;
    const std::optional<TAudioSource> source = ResolveAudioName(name, error);
    if (!source) {
        logging::Error("Audio open failed: " + name + ": " + error);
        return 0;
    }
    TAudioStreamOptions options;
    uint64_t serial = 0;
    std::chrono::milliseconds timeout{};
    {
        std::lock_guard lk(lock_);
        serial = ++lastSerial_;
        options.volume = volume_ / 255.0;
        options.onFirstBuffer = firstBufferHook_;
        options.tap = tap_;
        timeout = openTimeout_;
    }
    options.sink = AudioSinkDescription();
    // Reports come on GStreamer's threads; the generation is read there,
    // so a report made after a Stop belongs to the next play-through.
    options.onReport = [this, serial](TAudioReport report, const std::string& reason) {
        uint64_t generation = 0;
        {
            std::lock_guard lk(lock_);
            if (serial_ != serial)
                return;
            generation = generation_;
        }
        Dispatch(serial, generation, KindOf(report), reason);
    };
    auto stream = std::make_shared<TAudioStream>(*source, std::move(options));
    {
        // Until serial_ is stored here it is 0 (set by Close), so any report arriving earlier
        // fails the serial test.
        std::lock_guard lk(lock_);
        stream_ = stream;
        serial_ = serial;
        generation_ = 0;
    }
    // The worker checks ready_ again, starts the stream and arms its watch. For example, with a
    // 5000 ms time-out the deadline is 5000 ms after Start.
    Post([this, stream, timeout] {
        if (!ready_) {
            stream->Fail("GStreamer is not available");
            return;
        }
        stream->Start();
        watching_ = stream;
        watchTimeout_ = timeout;
        watchDeadline_ = std::chrono::steady_clock::now() + timeout;
    });
    return serial;
}

void TAudioPlayer::Play()
{
    const std::shared_ptr<TAudioStream> stream = Current();
    if (!stream)
        return;
    // The rewound flag set by Stop's Rewind is taken here, on the calling thread, so the Play job
    // knows whether to begin from the start.
    const bool fromStart = stream->TakeRewound();
    Post([stream, fromStart] { stream->Play(fromStart); });
}

void TAudioPlayer::Pause(bool pause)
{
    const std::shared_ptr<TAudioStream> stream = Current();
    if (!stream)
        return;
    if (pause) {
        Post([stream] { stream->Pause(); });
    } else {
        const bool fromStart = stream->TakeRewound();
        Post([stream, fromStart] { stream->Play(fromStart); });
    }
}

void TAudioPlayer::Stop()
{
    std::shared_ptr<TAudioStream> stream;
    {
        std::lock_guard lk(lock_);
        stream = stream_;
        // Stop keeps the stream and its serial but starts a new generation, so reports from the
        // stopped play-through are dropped. The stream is rewound and paused, not closed.
        ++generation_;
    }
    if (!stream)
        return;
    stream->Rewind();
    Post([stream] { stream->Pause(); });
}

void TAudioPlayer::Close()
{
    std::shared_ptr<TAudioStream> closing;
    {
        std::lock_guard lk(lock_);
        closing = std::move(stream_);
        // With serial_ at 0, every report of the old stream fails the serial test, and Serial
        // returns 0.
        serial_ = 0;
        ++generation_;
    }
    if (closing)
        Retire(std::move(closing));
}

uint64_t TAudioPlayer::Serial() const
{
    std::lock_guard lk(lock_);
    return serial_;
}

int64_t TAudioPlayer::Position() const
{
    const std::shared_ptr<TAudioStream> stream = Current();
    return stream ? stream->PositionMs() : 0;
}

int64_t TAudioPlayer::Length() const
{
    const std::shared_ptr<TAudioStream> stream = Current();
    return stream ? stream->LengthMs() : 0;
}

void TAudioPlayer::SetPosition(int64_t ms)
{
    const std::shared_ptr<TAudioStream> stream = Current();
    // A seek is posted only when the stream accepts the position.
    if (stream && stream->AcceptSeek(ms))
        Post([stream, ms] { stream->Seek(ms); });
}

std::string TAudioPlayer::DecoderName() const
{
    const std::shared_ptr<TAudioStream> stream = Current();
    return stream ? stream->DecoderName() : std::string();
}

void TAudioPlayer::SetVisScale(int scale)
{
    // Values outside 256..1024 are ignored, and the previous scale stays.
    if (scale >= 256 && scale <= 1024)
        visScale_ = scale;
}

bool TAudioPlayer::RunVisPlugin(const std::string& path, int module)
{
    logging::Message("Visualisation plug-ins are not supported yet: " + path + " module " + std::to_string(module));
    return false;
}

void TAudioPlayer::QuitVisPlugin() {}

bool TAudioPlayer::WarmUp()
{
    return WarmUpWith(AudioSinkDescription());
}

// Returns false when GStreamer does not start, the sink cannot be built, or audiotestsrc is
// missing. Otherwise it returns true only if the one test buffer reaches end-of-stream within two
// seconds.
bool TAudioPlayer::WarmUpWith(const std::string& sinkDescription)
{
    if (!InitGStreamer())
        return false;
    // Creating an element loads its plug-in; these are what a local or HTTP
    // MP3 or WMA song needs besides the sink. HTTP goes through appsrc and
    // our own client, so no TLS store is loaded here.
    for (const char* name :
         {"playbin", "uridecodebin", "decodebin", "typefind", "filesrc", "appsrc", "id3demux", "mpegaudioparse",
          "mpg123audiodec", "asfdemux", "avdec_wmav2", "audioconvert", "audioresample", "volume"}) {
        // Sinking the floating reference and dropping it frees the element; its plug-in stays
        // loaded.
        if (GstElement* element = gst_element_factory_make(name, nullptr))
            gst_object_unref(gst_object_ref_sink(element));
    }
    // Type finding runs every type finder until one answers: load them all.
    GList* finders = gst_type_find_factory_get_list();
    for (GList* item = finders; item != nullptr; item = item->next)
        if (GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(item->data)))
            gst_object_unref(loaded);
    gst_plugin_feature_list_free(finders);
    // The sink loads its own back end (PulseAudio, ALSA) only when it starts.
    std::string error;
    TGstElementPtr sink = BuildAudioSink(sinkDescription, error);
    // The pipeline's floating reference is sunk, so TGstElementPtr owns it.
    TGstElementPtr pipeline(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("warm-up"))));
    GstElement* source = gst_element_factory_make("audiotestsrc", nullptr);
    if (!sink || !source) {
        if (source)
            gst_object_unref(gst_object_ref_sink(source));
        return false;
    }
    g_object_set(source, "num-buffers", 1, nullptr);
    // The bin takes the source's floating reference and an extra reference to the sink, so the
    // sink pointer stays valid after the pipeline is freed.
    gst_bin_add_many(GST_BIN(pipeline.get()), source, GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
    bool ok = gst_element_link(source, sink.get());
    if (ok && gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
        TGstBusPtr bus(gst_element_get_bus(pipeline.get()));
        TGstMessagePtr done(gst_bus_timed_pop_filtered(
            bus.get(), 2 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        ok = done && GST_MESSAGE_TYPE(done.get()) == GST_MESSAGE_EOS;
    }
    // Runs on every path past the early return, so the pipeline and its elements are stopped
    // before the smart pointers free them.
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return ok;
}
