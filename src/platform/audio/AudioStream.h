#pragma once
// One opened song: a playbin for one name, from preroll to teardown. The
// player (AudioPlayer.h) keeps at most one; a new song gets a new pipeline,
// so nothing of the last song's state can leak into the next.
//
// Threads: Open blocks its caller (the play thread) until the pipeline has
// prerolled. The other calls may come from any one thread at a time (the
// player serialises them). The bus and signal handlers run on GStreamer's
// threads and only record state under the stream's lock or call onEnded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/BusWatcher.h"
#include "audio/GstHandles.h"

struct TAudioSource {
    std::string uri;
    bool network = false;  // http(s) or another URL scheme, as opposed to a local file
    bool wmaOnly = false;  // the name ends in .wma or .asf: only a WMA decoder may decode it
};

// A name as the play core hands it over (process code page): a local file
// or a stream address. Empty, with error set, when it is neither.
std::optional<TAudioSource> ResolveAudioName(const std::string& name, std::string& error);

struct TAudioStreamOptions {
    double volume = 1.0;  // linear, 0..1
    std::chrono::milliseconds prerollTimeout{15000};
    // Both run on a GStreamer thread.
    std::function<void()> onEnded;
    std::function<void()> onFirstBuffer;
};

class TAudioStream {
public:
    // Builds the pipeline and waits, up to the preroll time-out, for the
    // first audio to reach the (paused) sink. Null, with error set, when the
    // stream cannot be played.
    static std::unique_ptr<TAudioStream> Open(const TAudioSource& source, TAudioStreamOptions options,
                                              std::string& error);
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;
    ~TAudioStream();

    void Play();
    void Pause();
    // Paused at the start, so that Play begins the song again.
    void Stop();
    void SetVolume(double linear);
    // Milliseconds; 0 while unknown. After a playback failure the position
    // stays where it was last read.
    int64_t PositionMs();
    int64_t LengthMs() const;
    // False (nothing done) beyond the length or while the length is unknown.
    bool Seek(int64_t ms);

    // Factory name of the audio decoder the pipeline chose, e.g. "avdec_wmav2".
    std::string DecoderName() const;
    bool Failed() const;
    bool Ended() const;

private:
    bool PrerollAborted();
    struct TShared;
    explicit TAudioStream(const TAudioSource& source, TAudioStreamOptions options);
    bool Start(std::string& error);
    static void OnBusMessage(TShared& shared, GstMessage* message);

    static void OnElementSetup(GstElement* playbin, GstElement* element, gpointer shared);
    static int OnAutoplugSelect(GstElement* bin, GstPad* pad, GstCaps* caps, GstElementFactory* factory,
                                gpointer shared);
    static GstPadProbeReturn OnSinkData(GstPad* pad, GstPadProbeInfo* info, gpointer shared);
    static void ReachedEnd(TShared& shared);
    static void WatchCutStream(TShared& shared);

    TAudioSource source_;
    std::shared_ptr<TShared> shared_;
    std::chrono::milliseconds prerollTimeout_;
    TGstElementPtr pipeline_;
    TSignalConnection elementSetup_;
    TBusWatcher bus_;
    TGstPadPtr probedPad_;
    gulong probeId_ = 0;
    int64_t lastPositionMs_ = 0;
    bool aborted_ = false;  // see PrerollAborted()
};
