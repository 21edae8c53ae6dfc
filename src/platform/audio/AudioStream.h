#pragma once
// One song: a playbin for one name, from start to teardown. A new song gets
// a new pipeline, so nothing of the last song's state can leak into the next.
//
// Threads: the player's worker makes every state change (Start, Play, Pause,
// Stop, Seek); its teardown thread calls Teardown; the queries may come from
// any thread. Bus and signal handlers run on GStreamer's threads and only
// record state and report. The end is the pipeline's own EOS, which comes
// once every sink has rendered its last sample.

#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/BusWatcher.h"
#include "platform/audio/GstHandles.h"

struct TAudioSource {
    std::string uri;
    std::string scheme;    // lower case; empty for a local file
    bool network = false;  // http(s) or another URL scheme, as opposed to a local file
    bool http = false;     // http or https: read by the feed (HttpFeed.h)
    bool wmaOnly = false;  // the name ends in .wma or .asf: only a WMA decoder may decode it
};

// A name as the play core hands it over (process code page): a local file
// or a stream address. Empty, with error set, when it is neither.
std::optional<TAudioSource> ResolveAudioName(const std::string& name, std::string& error);

// What a stream reports, in this order: Opened or OpenFailed once; after
// Opened, at most one of Completed and Failed per play-through (a Play after
// Stop begins a new one).
enum class TAudioReport { Opened, OpenFailed, Completed, Failed };

class TSampleTap;

struct TAudioStreamOptions {
    double volume = 1.0;  // linear, 0..1
    // Called on GStreamer's or the feed's threads, never under a lock the
    // caller's threads take; reason is empty for Opened and Completed.
    std::function<void(TAudioReport, const std::string& reason)> onReport;
    std::function<void()> onFirstBuffer;
    // Fed from the sink's pad for visualisation; may be null.
    std::shared_ptr<TSampleTap> tap;
    // The sink's gst-launch description, "" for the sound card (SinkBuilder.h).
    std::string sink;
};

class TAudioStream {
public:
    // Makes no GStreamer object yet: any thread.
    TAudioStream(const TAudioSource& source, TAudioStreamOptions options);
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;
    // Only frees what Teardown left (tearing down first if nobody did).
    ~TAudioStream();

    // The player's worker thread. Start builds the pipeline and asks for
    // PAUSED without waiting; the outcome comes as a report. Play after
    // Stop begins the song again.
    void Start();
    // fromStart: the stream was stopped; seek to its start first (the only
    // time a network stream is asked for its beginning again).
    void Play(bool fromStart);
    void Pause();
    void SetVolume(double linear);
    void Seek(int64_t ms);
    // Reports OpenFailed with reason, without starting.
    void Fail(const std::string& reason);
    // Reports OpenFailed when no audio has come by now.
    void OpenTimedOut(std::chrono::milliseconds after);
    // The first audio reached the sink.
    bool HasOpened() const;

    // Any thread: Stop's bookkeeping. The position reads 0 from now on, and
    // the next Play (TakeRewound) begins again.
    void Rewind();
    bool TakeRewound();

    // Any thread, never blocks: drops every later report and wakes the feed.
    void Cancel();
    // The player's teardown thread: NULL, then the feed's thread joined.
    void Teardown();

    // Any thread: cached or asked of the pipeline, never under a lock the
    // worker holds across a state change. Milliseconds, 0 while unknown;
    // after a failure the position stays where it was.
    int64_t PositionMs();
    int64_t LengthMs();
    // Only asks for a seek within the known length; false otherwise.
    bool AcceptSeek(int64_t ms);
    // Factory name of the audio decoder the pipeline chose, e.g. "avdec_wmav2".
    std::string DecoderName() const;
    const TAudioSource& Source() const { return source_; }

private:
    struct TShared;
    static void OnBusMessage(TShared& shared, GstMessage* message);
    static void OnElementSetup(GstElement* playbin, GstElement* element, gpointer shared);
    static void OnSourceSetup(GstElement* playbin, GstElement* source, gpointer shared);
    static int OnAutoplugSelect(GstElement* bin, GstPad* pad, GstCaps* caps, GstElementFactory* factory,
                                gpointer shared);
    static GstPadProbeReturn OnSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer shared);

    TAudioSource source_;
    std::shared_ptr<TShared> shared_;
    std::atomic<GstElement*> pipeline_{nullptr};  // owned; set by Start, freed by the destructor
    TSignalConnection elementSetup_;
    TSignalConnection sourceSetup_;
    TBusWatcher bus_;
    TGstPadPtr probedPad_;
    gulong probeId_ = 0;
    std::shared_ptr<TSampleTap> tap_;
    std::string sink_;
    gulong tapProbeId_ = 0;
    std::atomic<bool> tornDown_{false};
    std::atomic<bool> rewound_{false};        // stopped: reads 0, the next Play seeks to the start
    std::atomic<int64_t> pendingSeekMs_{-1};  // asked, not yet done by the worker
    std::atomic<int64_t> lastPositionMs_{0};
    std::atomic<int64_t> lengthMs_{0};
    double volume_ = 1.0;  // worker
};
