#pragma once
// The audio kit's player: one stream at a time over GStreamer's playbin.
//
// States, in plain words: closed (nothing open; position and length 0) ->
// opening (Open: the pipeline is being built and filled) -> opened (the
// first audio reached the sink: OnEvent Opened) -> playing (Play) <->
// paused (Pause(true)/Pause(false)) -> ended (OnEvent Completed or Failed;
// idle, position at the end) -> stopped (Stop: paused, position 0; the next
// Play begins again) -> closed (Close, or the next Open).
//
// Threads. No call blocks: every state change runs on the player's worker
// thread, in the order of the calls; the main thread only records what was
// asked (so Position reads 0 right after Stop). A stream that is closed or
// replaced is retired: it is cancelled at once (no report of it gets out any
// more) and torn down on the teardown thread, which releases its threads,
// connection and memory. Position, Length and DecoderName may be asked from
// any thread; no lock they take is ever held across a GStreamer call.
//
// Events. Every report of a stream carries its serial and the play-through
// it belongs to; the dispatcher hands it to the caller's thread, where it is
// raised through OnEvent only if that stream is still the open one and no
// Stop came since. Without a dispatcher the event runs on GStreamer's thread
// (tools). Set the dispatcher and OnEvent before the first Open. The order
// per stream: Opened or OpenFailed, then at most one of Completed and Failed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/vis/SampleTap.h"

class TAudioStream;

class TAudioPlayer {
public:
    using TDispatcher = std::function<void(std::function<void()>)>;

    enum class TEventKind {
        Opened,      // the first audio reached the sink
        OpenFailed,  // no audio could be had; reason says why
        Completed,   // the sink has played the last sample
        Failed,      // ended by a fault after it started ("connection lost at 00:05 of 00:12")
    };
    struct TEvent {
        TEventKind kind;
        std::string reason;  // empty for Opened and Completed
        uint64_t serial;     // the stream's, as Open returned it
    };

    // Initialises GStreamer once per process (gst_init_check) and starts the
    // worker, named workerName, which first loads the plug-ins a song needs
    // (WarmUp) off the caller's thread. The sink (SONAVI_AUDIO_SINK) is read
    // here for the warm-up and in each Open for its song, on the caller's
    // thread.
    explicit TAudioPlayer(const std::string& workerName = "AudioPlayer");
    TAudioPlayer(const TAudioPlayer&) = delete;
    TAudioPlayer& operator=(const TAudioPlayer&) = delete;
    // Retires the open stream and waits for the worker and the teardown
    // thread to finish (a bounded wait: every retired stream is cancelled).
    ~TAudioPlayer();

    // False once the worker found that GStreamer cannot start or has no
    // playbin; every call below then does nothing and answers 0 or false.
    // True before that: what is asked meanwhile waits on the worker.
    bool Ready() const { return ready_; }
    // The kit's own visualisation drawer: none; plug-ins are run by the
    // tune engine's host (vis/VisPlugin.h), fed from Tap().
    bool VisDrawerAvailable() const { return false; }
    // What every stream plays passes through here (vis/SampleTap.h).
    const std::shared_ptr<TSampleTap>& Tap() const { return tap_; }

    void SetDispatcher(TDispatcher dispatcher);
    std::function<void(const TEvent&)> OnEvent;

    // 0..255, linear in amplitude (128 is half of 255); above 255 counts as
    // 255, below 0 as 0. Kept across songs.
    int Volume() const;
    void SetVolume(int volume);

    // name: a local file in the process code page, or an http://, https://
    // (or any scheme GStreamer has a source for) address. A name ending in
    // .wma or .asf, in any case, is decoded only by a WMA decoder. Retires
    // what was open and starts opening; answers the new stream's serial, or
    // 0 (with a log line) when the name cannot be played at all: no such
    // file, no source for the scheme. Everything else that goes wrong comes
    // as OpenFailed: refused or failed connection, not audio, no audio
    // within the open time-out.
    uint64_t Open(const std::string& name);
    // Starts (or, after Stop, restarts from the beginning) the open stream.
    void Play();
    // true pauses, false goes on.
    void Pause(bool pause);
    void Stop();
    void Close();
    // The open stream's serial, 0 when closed.
    uint64_t Serial() const;

    // Milliseconds; 0 while nothing is open or the value is unknown. After a
    // playback error (logged) the position stays still.
    int64_t Position() const;
    int64_t Length() const;
    // Ignored beyond Length (and while Length is 0).
    void SetPosition(int64_t ms);
    // Retired streams not yet torn down (tests and benchmarks wait for 0).
    size_t Finishing() const { return finishingCount_.load(); }
    // The worker's OS thread id.
    uint32_t WorkerThreadId() const { return workerTid_.load(); }

    // Factory name of the audio decoder of the open stream ("" when closed),
    // for the log and tests.
    std::string DecoderName() const;
    // How long a stream may take to bring its first audio (15 s).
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
    // Plug-ins are run by the tune engine's host (VidedOzuro/uTuneVis.h) from
    // Tap(); these kit calls only log and answer false.
    bool RunVisPlugin(const std::string& path, int module);
    void QuitVisPlugin();

    // Loads the plug-ins a song needs, type finding included, and runs a
    // tiny pipeline through the sink (the first playbin of a process is ~10x
    // slower to its first buffer otherwise). Loads no TLS store: only an
    // https song does. Every player runs it on its worker when it starts,
    // with the sink read in its constructor; safe from any thread other than
    // the main one, any number of times.
    static bool WarmUp();

private:
    static bool WarmUpWith(const std::string& sinkDescription);
    using TJob = std::function<void()>;
    void Post(TJob job);
    void RunWorker(std::string name);
    void RunTeardown();
    void Retire(std::shared_ptr<TAudioStream> stream);
    std::shared_ptr<TAudioStream> Current() const;
    void Dispatch(uint64_t serial, uint64_t generation, TEventKind kind, const std::string& reason);

    std::atomic<bool> ready_{true};
    uintptr_t visWindow_ = 0;
    int visScale_ = 256;

    // Held only for bookkeeping, never across a GStreamer call.
    mutable std::mutex lock_;
    std::shared_ptr<TAudioStream> stream_;
    uint64_t serial_ = 0;  // of stream_
    uint64_t lastSerial_ = 0;
    uint64_t generation_ = 0;  // of stream_'s play-through: Stop begins a new one
    int volume_ = 255;
    TDispatcher dispatcher_;
    std::function<void()> firstBufferHook_;
    std::shared_ptr<TSampleTap> tap_ = std::make_shared<TSampleTap>();
    std::chrono::milliseconds openTimeout_{15000};
    // Lets a dispatched event find its player, or find it gone.
    std::shared_ptr<TAudioPlayer*> self_;

    std::mutex jobLock_;
    std::condition_variable jobPosted_;
    std::deque<TJob> jobs_;
    bool quit_ = false;
    std::thread worker_;
    std::atomic<uint32_t> workerTid_{0};
    // Worker only: the stream started last, until its first audio or its time-out.
    std::shared_ptr<TAudioStream> watching_;
    std::chrono::steady_clock::time_point watchDeadline_;
    std::chrono::milliseconds watchTimeout_{0};

    std::mutex finishingLock_;
    std::condition_variable finishingPosted_;
    std::deque<std::shared_ptr<TAudioStream>> finishing_;
    bool finishingQuit_ = false;
    std::atomic<size_t> finishingCount_{0};
    std::thread teardown_;
};
