#pragma once
// Reads one http(s) song into a playbin's appsrc, on a thread of its own.
//
// Why not GStreamer's own HTTP source: a connection that breaks while the
// pipeline is still getting ready makes that source post an error, which
// aborts playbin's state change and leaves what arrived unplayable; its
// session threads also outlive the pipeline. Here the feed alone decides
// what a cut means, and it never posts an error once audio has come:
// - a connection lost with bytes still to come is resumed once, by a ranged
//   request from the byte reached, when the server takes ranges;
// - when that is not possible or fails too, the feed ends the stream (what
//   arrived plays out) and Lost() says "connection lost at mm:ss of mm:ss";
// - a stream of unknown length that closes has simply ended;
// - a request that fails before any byte (refused, HTTP error) posts an
//   error on the appsrc, so the stream fails to open with that reason.
// A seek of the pipeline reaches the feed as a byte offset (appsrc's
// seek-data) and restarts the request there.
//
// Threads: Attach runs where playbin sets up its source (a state change on
// the player's worker). The transfer runs on the feed's own thread. Cancel
// may come from any thread and never blocks; Join waits for the thread
// (only ever on the player's teardown thread, after the pipeline is NULL).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/audio/GstHandles.h"
#include "platform/http/HttpHead.h"

typedef void CURLM;

class THttpFeed {
public:
    // pipeline: asked for the song's length when a cut is logged (not owned).
    THttpFeed(std::string url, GstElement* pipeline);
    THttpFeed(const THttpFeed&) = delete;
    THttpFeed& operator=(const THttpFeed&) = delete;
    ~THttpFeed();  // cancels and joins

    // Configures the appsrc and starts the thread; the first request goes
    // out when the pipeline first asks for data.
    void Attach(GstElement* appsrc);
    void Cancel();
    void Join();

    // Set once the connection was lost for good: "connection lost at 00:05
    // of 00:12". Empty otherwise.
    std::string Lost() const;
    // The reason a request failed before any byte ("HTTP 404", "Couldn't
    // connect to server"), empty otherwise.
    std::string OpenError() const;
    bool Resumed() const { return resumed_; }

private:
    enum class TOutcome { Complete, Lost, Failed, Restart, Refused, Cancelled };

    void Run();
    TOutcome Transfer(int64_t from, std::string& error);
    bool WaitForRoom();
    std::string TimeAt(int64_t byte);
    void PostError(const std::string& text);

    static size_t OnData(char* data, size_t size, size_t count, void* self);
    static size_t OnHeader(char* data, size_t size, size_t count, void* self);
    static void OnNeedData(GstElement* appsrc, guint length, gpointer self);
    static gboolean OnSeekData(GstElement* appsrc, guint64 offset, gpointer self);

    const std::string url_;
    GstElement* const pipeline_;
    TGstElementPtr appsrc_;
    CURLM* multi_ = nullptr;
    void* currentEasy_ = nullptr;  // the running transfer's handle (feed thread only)
    std::thread thread_;

    TSignalConnection needData_;
    TSignalConnection seekData_;

    std::mutex pushLock_;      // a push and a seek's restart exclude each other
    mutable std::mutex lock_;  // never held across a GStreamer call
    std::condition_variable changed_;
    bool cancelled_ = false;
    bool started_ = false;  // the pipeline asked for data
    bool restart_ = false;  // a seek asked for another offset
    int64_t restartAt_ = 0;
    int64_t requestFrom_ = 0;  // first byte of the running request
    int64_t position_ = 0;     // next byte to push
    int64_t total_ = -1;       // the song's size, -1 while unknown
    THttpHead head_;           // of the latest response
    long status_ = 0;
    bool statusChecked_ = false;
    bool room_ = true;
    bool refused_ = false;  // the appsrc took no more (flushing for a seek, or going down)
    std::chrono::steady_clock::time_point lastDataAt_;
    bool stallLogged_ = false;
    std::string lost_;
    std::string openError_;
    std::atomic<bool> resumed_{false};
    std::atomic<bool> anyByte_{false};
};
