#pragma once
// The audio kit's player: one stream at a time over GStreamer's playbin.
//
// States, in plain words: closed (nothing open; position and length 0) ->
// opened (Open has prerolled the stream; paused at its start) -> playing
// (Play) <-> paused (Pause(true)/Pause(false)) -> ended (the stream reached
// its end, OnEndOfStream has been raised; the player is idle, position at
// the end) -> stopped (Stop: paused at the start; Play begins again) ->
// closed (Close, or the next Open).
//
// Threads:
// - Open blocks until the stream has prerolled (at most OpenTimeout) and is
//   meant for the play thread only. Every other call may come from the
//   main thread or the play thread; they are serialised by the player, and
//   Position/Length never wait for an Open in progress.
// - GStreamer's threads never call out except through the dispatcher: the
//   end of a stream is handed to it, and the function it is given raises
//   OnEndOfStream. The play core binds the dispatcher to a post to its
//   message window, so the event arrives on the main thread. Without a
//   dispatcher the function runs at once on the GStreamer thread (tests,
//   tools). Set the dispatcher and OnEndOfStream before the first Open.
// - An end that arrives after its stream was closed or replaced is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TAudioStream;

class TAudioPlayer {
public:
    using TDispatcher = std::function<void(std::function<void()>)>;

    // Initialises GStreamer once per process (gst_init_check).
    TAudioPlayer();
    TAudioPlayer(const TAudioPlayer&) = delete;
    TAudioPlayer& operator=(const TAudioPlayer&) = delete;
    ~TAudioPlayer();

    // GStreamer is initialised and playbin is installed; without it every
    // call below does nothing and answers 0 or false.
    bool Ready() const { return ready_; }
    // The kit's own visualisation drawer. Hosting visualisation plug-ins is
    // not built yet, so there is none.
    bool VisDrawerAvailable() const { return false; }

    void SetDispatcher(TDispatcher dispatcher);
    // Raised once per end of the open stream, through the dispatcher. A
    // network stream whose connection closes early ends here too, after the
    // audio that arrived has played.
    std::function<void()> OnEndOfStream;

    // 0..255, linear in amplitude (128 is half of 255); above 255 counts as
    // 255, below 0 as 0. Kept across songs.
    int Volume() const;
    void SetVolume(int volume);

    // name: a local file in the process code page, or an http://, https://
    // (or any scheme GStreamer has a source for) address. A name ending in
    // .wma or .asf, in any case, is decoded only by a WMA decoder. Closes
    // what was open first. False, with a log line, when the stream cannot be
    // played: missing file, refused or failed connection, not audio, no
    // audio within OpenTimeout.
    bool Open(const std::string& name);
    void Play();
    // true pauses, false goes on.
    void Pause(bool pause);
    // Paused at the start of the stream.
    void Stop();
    void Close();

    // Milliseconds; 0 while nothing is open or the value is unknown. After a
    // playback error (logged) the position stays still.
    int64_t Position() const;
    int64_t Length() const;
    // Ignored beyond Length (and while Length is 0).
    void SetPosition(int64_t ms);

    // Factory name of the audio decoder of the open stream ("" when closed),
    // for the log and tests.
    std::string DecoderName() const;
    void SetOpenTimeout(std::chrono::milliseconds timeout);
    // Diagnostics (benchmarks): called on a GStreamer thread when the first
    // buffer of each opened stream reaches the sink. Set before Open.
    void SetFirstBufferHook(std::function<void()> hook);

    // Visualisation. A window is an opaque native id, 0 = none.
    void SetVisWindow(uintptr_t window) { visWindow_ = window; }
    uintptr_t VisWindow() const { return visWindow_; }
    // Accepted from 256 to 1024; other values leave the scale unchanged.
    void SetVisScale(int scale);
    int VisScale() const { return visScale_; }
    // Hosting plug-ins is a later step: logs and answers false.
    bool RunVisPlugin(const std::string& path, int module);
    void QuitVisPlugin();

    // Builds and runs a tiny pipeline once so that the plug-ins a song needs
    // are loaded (the first playbin of a process is ~10x slower to its first
    // buffer otherwise). Call while the main window comes up, off the main
    // thread if possible; safe to call from any thread, any number of times.
    static bool WarmUp();

private:
    struct TGate;

    bool ready_ = false;
    uintptr_t visWindow_ = 0;
    int visScale_ = 256;

    mutable std::mutex lock_;
    std::unique_ptr<TAudioStream> stream_;
    int volume_ = 255;
    TDispatcher dispatcher_;
    std::function<void()> firstBufferHook_;
    std::chrono::milliseconds openTimeout_{15000};
    uint64_t lastSerial_ = 0;
    std::shared_ptr<TGate> gate_;
};
