/*
 * Streams one http(s) address into a playbin's appsrc with libcurl, on a thread of its own. Attach
 * configures the appsrc, connects its need-data and seek-data signals and starts Run, which waits
 * for the first of those signals and then runs one Transfer per request. curl's header and write
 * callbacks fill the feed's state and push bytes into the appsrc, pausing in WaitForRoom while its
 * queue is full. The state is shared under lock_ with changed_ as its wake-up; pushLock_ keeps a
 * push apart from a seek. Each Transfer outcome decides whether Run resumes, ends the stream or
 * posts an error; destruction cancels and joins first.
 */
#include "platform/audio/HttpFeed.h"

#include <curl/curl.h>
#include <gst/app/gstappsrc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/log/Log.h"

namespace {

// Enough to ride out a hiccup, small enough that nothing grows with the song.
constexpr guint64 kQueueBytes = 256 * 1024;
// How long a running transfer may go without data before it logs a stall; the notice is logged
// once per quiet spell and re-armed by each pushed buffer.
constexpr auto kStallNotice = std::chrono::seconds(5);

// Clamps negatives to 0 and does not wrap the minutes: 75300 ms gives s = 75 and "01:15", and
// 3725000 ms gives "62:05".
std::string MinSec(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    const int64_t s = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return text;
}

// One easy handle inside the feed's multi handle, removed and freed on every path.
class TTransfer {
public:
    // curl_easy_init may return null; Add then fails and the destructor skips both the removal and
    // the cleanup.
    TTransfer(CURLM* multi) : multi_(multi), easy_(curl_easy_init()) {}
    TTransfer(const TTransfer&) = delete;
    TTransfer& operator=(const TTransfer&) = delete;
    ~TTransfer()
    {
        if (added_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_)
            curl_easy_cleanup(easy_);
    }
    CURL* get() const { return easy_; }
    // added_ remembers a successful add, so the destructor takes the handle out of the multi
    // handle before freeing it.
    bool Add() { return added_ = easy_ && curl_multi_add_handle(multi_, easy_) == CURLM_OK; }

private:
    CURLM* multi_;
    CURL* easy_;
    bool added_ = false;
};

}  // namespace

THttpFeed::THttpFeed(std::string url, GstElement* pipeline)
    : url_(std::move(url)), pipeline_(pipeline), multi_(curl_multi_init())
{
}

// Cancel wakes the thread out of its condition waits and out of curl_multi_poll, so Join can
// return before the multi handle is freed.
THttpFeed::~THttpFeed()
{
    Cancel();
    Join();
    if (multi_)
        curl_multi_cleanup(multi_);
}

void THttpFeed::Attach(GstElement* appsrc)
{
    // The feed holds its own reference, so the appsrc stays valid for every push its thread makes.
    appsrc_.reset(GST_ELEMENT(gst_object_ref(appsrc)));
    // The seekable stream type makes the appsrc ask for byte offsets through seek-data. max-bytes
    // caps its queue at kQueueBytes, and min-percent 50 asks for need-data again once the queue
    // drains to half.
    g_object_set(appsrc, "stream-type", GST_APP_STREAM_TYPE_SEEKABLE, "format", GST_FORMAT_BYTES, "max-bytes",
                 kQueueBytes, "min-percent", 50, nullptr);
    needData_ =
        TSignalConnection(appsrc, g_signal_connect(appsrc, "need-data", G_CALLBACK(&THttpFeed::OnNeedData), this));
    seekData_ =
        TSignalConnection(appsrc, g_signal_connect(appsrc, "seek-data", G_CALLBACK(&THttpFeed::OnSeekData), this));
    // Without a multi handle no thread starts and the stream fails to open; Join then finds
    // nothing to join.
    if (multi_)
        thread_ = std::thread(&THttpFeed::Run, this);
    else
        PostError("the HTTP client could not start");
}

// Only a flag is set under lock_, which is never held across a GStreamer call, so this cannot wait
// on the streaming threads.
void THttpFeed::Cancel()
{
    {
        std::lock_guard lk(lock_);
        cancelled_ = true;
    }
    changed_.notify_all();
    if (multi_)
        curl_multi_wakeup(multi_);
}

void THttpFeed::Join()
{
    if (thread_.joinable())
        thread_.join();
    // The handlers point at this feed, so they are cut off only after the thread is gone and
    // before the feed goes.
    needData_.Disconnect();
    seekData_.Disconnect();
}

std::string THttpFeed::Lost() const
{
    std::lock_guard lk(lock_);
    return lost_;
}

std::string THttpFeed::OpenError() const
{
    std::lock_guard lk(lock_);
    return openError_;
}

// Streaming thread of the appsrc.
void THttpFeed::OnNeedData(GstElement*, guint, gpointer self)
{
    auto& feed = *static_cast<THttpFeed*>(self);
    {
        std::lock_guard lk(feed.lock_);
        // started_ releases Run's first wait, and room_ releases WaitForRoom.
        feed.started_ = true;
        feed.room_ = true;
    }
    feed.changed_.notify_all();
}

// The thread that seeks the pipeline. appsrc flushes its queue after this
// returns; pushLock_ makes sure no byte of the old offset is pushed later.
gboolean THttpFeed::OnSeekData(GstElement*, guint64 offset, gpointer self)
{
    auto& feed = *static_cast<THttpFeed*>(self);
    {
        // Taking pushLock_ first is the same order OnData uses, so the two cannot deadlock, and it
        // waits out any push already under way.
        std::lock_guard push(feed.pushLock_);
        std::lock_guard lk(feed.lock_);
        const auto at = static_cast<int64_t>(offset);
        // The seek to the start that comes with activation changes nothing.
        if (!(at == feed.requestFrom_ && feed.position_ == feed.requestFrom_)) {
            feed.restart_ = true;
            feed.restartAt_ = at;
        }
    }
    feed.changed_.notify_all();
    // The wakeup makes curl_multi_poll return at once instead of after its one-second limit.
    if (feed.multi_)
        curl_multi_wakeup(feed.multi_);
    return TRUE;
}

size_t THttpFeed::OnHeader(char* data, size_t size, size_t count, void* self)
{
    auto& feed = *static_cast<THttpFeed*>(self);
    std::lock_guard lk(feed.lock_);
    // With a Content-Range total, the song's size is known even for a ranged answer.
    feed.head_.Read(std::string_view(data, size * count));
    if (feed.head_.RangeTotal > 0)
        feed.total_ = feed.head_.RangeTotal;
    return size * count;
}

// The feed's thread. Hands the bytes to the appsrc, waiting while its queue is full.
size_t THttpFeed::OnData(char* data, size_t size, size_t count, void* self)
{
    auto& feed = *static_cast<THttpFeed*>(self);
    const size_t bytes = size * count;
    {
        std::unique_lock lk(feed.lock_);
        if (feed.cancelled_ || feed.restart_)
            return 0;
        // The status is checked once per request, at its first body bytes. Returning 0 makes curl
        // abort the transfer, and Transfer then judges it by the status. A request from byte 5000
        // answered with 200 is cut this way, since the body would begin at byte 0.
        if (!feed.statusChecked_) {
            feed.statusChecked_ = true;
            curl_easy_getinfo(feed.currentEasy_, CURLINFO_RESPONSE_CODE, &feed.status_);
            const bool ranged = feed.requestFrom_ > 0;
            if (feed.status_ >= 300 || (ranged && feed.status_ != 206))
                return 0;
            if (!ranged && feed.status_ == 200) {
                curl_off_t length = -1;
                curl_easy_getinfo(feed.currentEasy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
                // Content-Length gives the size only for a full 200 answer; a ranged answer relies
                // on Content-Range.
                feed.total_ = length > 0 ? length : -1;
            }
            if (const int64_t total = feed.total_; total > 0) {
                // lock_ is released before gst_app_src_set_size, because it is never held across a
                // GStreamer call.
                lk.unlock();
                gst_app_src_set_size(GST_APP_SRC(feed.appsrc_.get()), total);
            }
        }
    }
    if (!feed.WaitForRoom())
        return 0;

    std::lock_guard push(feed.pushLock_);
    {
        std::lock_guard lk(feed.lock_);
        // The check is repeated under pushLock_. A seek that arrived while this thread waited for
        // room has set restart_ by now, so no byte from the old offset follows its seek-data.
        if (feed.cancelled_ || feed.restart_)
            return 0;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(data, bytes);
    int64_t at = 0;
    {
        std::lock_guard lk(feed.lock_);
        at = feed.position_;
        // Each buffer carries its byte offset, so the first push after a restart at 40000 is
        // stamped 40000.
        feed.position_ += static_cast<int64_t>(bytes);
        feed.lastDataAt_ = std::chrono::steady_clock::now();
        feed.stallLogged_ = false;
    }
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(at);
    // anyByte_ is set before the push, even one the appsrc refuses; from then on Run never posts
    // an open error.
    feed.anyByte_ = true;
    if (gst_app_src_push_buffer(GST_APP_SRC(feed.appsrc_.get()), buffer) != GST_FLOW_OK) {
        // Flushing: a seek is under way (its seek-data follows) or the
        // pipeline is going down. Not a fault of the connection.
        std::lock_guard lk(feed.lock_);
        // A refused push makes Transfer return Refused, and Run then waits for the seek's
        // seek-data.
        feed.refused_ = true;
        return 0;
    }
    return bytes;
}

// Waits while the appsrc holds a full queue; false when the transfer is to stop.
// No time-out: the flag is cleared before the level is read, so a need-data
// that comes between the two is not lost, and a paused song costs no wake-ups.
bool THttpFeed::WaitForRoom()
{
    for (;;) {
        {
            std::lock_guard lk(lock_);
            if (cancelled_ || restart_)
                return false;
            room_ = false;
        }
        if (gst_app_src_get_current_level_bytes(GST_APP_SRC(appsrc_.get())) < kQueueBytes)
            return true;
        std::unique_lock lk(lock_);
        changed_.wait(lk, [this] { return cancelled_ || restart_ || room_; });
        // The stream is paused or playing slower than it arrives: not a stall.
        lastDataAt_ = std::chrono::steady_clock::now();
    }
}

// The feed's thread. On loopback a cut stream has often arrived whole before
// the pipeline knows the song's length: give it a moment to find out.
std::string THttpFeed::TimeAt(int64_t byte)
{
    gint64 duration = -1;
    // Up to 20 tries, 50 ms apart (about one second), stopping early once the duration is known or
    // the feed is cancelled.
    for (int tries = 0; tries < 20 && pipeline_; ++tries) {
        if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0)
            break;
        std::unique_lock lk(lock_);
        if (changed_.wait_for(lk, std::chrono::milliseconds(50), [this] { return cancelled_; }))
            break;
    }
    int64_t total = -1;
    {
        std::lock_guard lk(lock_);
        total = total_;
    }
    const int64_t lengthMs = duration > 0 ? duration / GST_MSECOND : 0;
    // With a length of 200000 ms and 4000000 bytes, byte 1000000 gives 50000 ms, so the text reads
    // "00:50 of 03:20"; an unknown size reads "00:00".
    const int64_t atMs = total > 0 ? static_cast<int64_t>(static_cast<double>(lengthMs) * byte / total) : 0;
    return MinSec(atMs) + " of " + MinSec(lengthMs);
}

void THttpFeed::PostError(const std::string& text)
{
    GError* error = g_error_new_literal(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_READ, text.c_str());
    // The error comes from the appsrc, and the end of stream after it stops the appsrc waiting for
    // bytes that will not come.
    gst_element_post_message(appsrc_.get(), gst_message_new_error(GST_OBJECT(appsrc_.get()), error, nullptr));
    g_error_free(error);
    gst_app_src_end_of_stream(GST_APP_SRC(appsrc_.get()));
}

THttpFeed::TOutcome THttpFeed::Transfer(int64_t from, std::string& error)
{
    TTransfer transfer(multi_);
    CURL* easy = transfer.get();
    if (!easy) {
        error = "the HTTP client could not start";
        return TOutcome::Failed;
    }
    curl_easy_setopt(easy, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &THttpFeed::OnData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &THttpFeed::OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    // The open-ended range "N-" is sent only when resuming or seeking; the first request is a
    // plain GET.
    const std::string range = std::to_string(from) + "-";
    if (from > 0)
        curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
    {
        // The per-request state is reset before the handle joins, so the callbacks of this request
        // never see the last one's status or position.
        std::lock_guard lk(lock_);
        requestFrom_ = from;
        position_ = from;
        refused_ = false;
        status_ = 0;
        statusChecked_ = false;
        lastDataAt_ = std::chrono::steady_clock::now();
        stallLogged_ = false;
    }
    if (!transfer.Add()) {
        error = "the HTTP client could not start";
        return TOutcome::Failed;
    }
    currentEasy_ = easy;
    int running = 1;
    // Each pass drives curl, checks cancel, restart and stall under lock_, then sleeps in
    // curl_multi_poll for at most one second or until a wakeup.
    while (running > 0) {
        curl_multi_perform(multi_, &running);
        {
            std::lock_guard lk(lock_);
            if (cancelled_)
                return TOutcome::Cancelled;
            if (restart_)
                return TOutcome::Restart;
            if (!stallLogged_ && std::chrono::steady_clock::now() - lastDataAt_ > kStallNotice && running > 0) {
                stallLogged_ = true;
                logging::Message("Stream stalled: no data for 5 s at byte " + std::to_string(position_) + " of " +
                                 url_);
            }
        }
        if (running > 0)
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    CURLcode result = CURLE_OK;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            result = message->data.result;

    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    std::lock_guard lk(lock_);
    if (cancelled_)
        return TOutcome::Cancelled;
    if (restart_)
        return TOutcome::Restart;
    if (refused_)
        return TOutcome::Refused;
    status_ = status;
    // A status of 0 means no response at all; that case is judged by curl's result below.
    if (status_ != 0 && (status_ >= 300 || (from > 0 && status_ != 206))) {
        error = "HTTP " + std::to_string(status_);
        return TOutcome::Failed;
    }
    // Only a first request that failed before its first byte is Failed; a ranged request that
    // breaks falls through to Lost.
    if (result != CURLE_OK && position_ == from && from == 0) {
        error = curl_easy_strerror(result);
        return TOutcome::Failed;
    }
    if (total_ < 0)
        return TOutcome::Complete;  // unknown length: a close is the end
    if (position_ >= total_)
        return TOutcome::Complete;
    error = result != CURLE_OK ? curl_easy_strerror(result) : "the server closed the connection";
    return TOutcome::Lost;
}

void THttpFeed::Run()
{
    int64_t from = 0;
    {
        std::unique_lock lk(lock_);
        // The first request waits for need-data or seek-data, so it starts at the offset the
        // pipeline wants.
        changed_.wait(lk, [this] { return cancelled_ || started_ || restart_; });
        if (cancelled_)
            return;
        if (restart_)
            from = restartAt_;
    }
    for (;;) {
        {
            std::lock_guard lk(lock_);
            if (cancelled_)
                return;
            restart_ = false;
        }
        std::string error;
        const TOutcome outcome = Transfer(from, error);
        if (outcome == TOutcome::Cancelled)
            return;
        if (outcome == TOutcome::Refused) {
            // The seek's seek-data says where to go on; without one, go on
            // from where the transfer stopped.
            std::unique_lock lk(lock_);
            // If no seek-data comes within two seconds, the transfer goes on from position_, the
            // byte it had reached.
            if (!changed_.wait_for(lk, std::chrono::seconds(2), [this] { return cancelled_ || restart_; }))
                restartAt_ = position_;
            if (cancelled_)
                return;
        }
        if (outcome == TOutcome::Restart || outcome == TOutcome::Refused) {
            std::lock_guard lk(lock_);
            from = restartAt_;
            continue;
        }
        int64_t reached = 0;
        bool canResume = false;
        {
            std::lock_guard lk(lock_);
            reached = position_;
            // Resuming needs accepted ranges, a known size and at least one byte already reached.
            canResume = head_.RangesAccepted && total_ > 0 && reached > 0;
        }
        // A Failed outcome after bytes have come is treated as a lost connection, so what arrived
        // still plays.
        if (outcome == TOutcome::Failed && !anyByte_) {
            {
                std::lock_guard lk(lock_);
                openError_ = error;
            }
            PostError(error);
        } else if (outcome != TOutcome::Complete) {
            const std::string at = TimeAt(reached);
            // resumed_ is never cleared, so a feed resumes at most once, seeks included.
            if (!resumed_ && canResume) {
                resumed_ = true;
                logging::Message("Connection lost at " + at + " (" + error + "); resuming from byte " +
                                 std::to_string(reached));
                from = reached;
                continue;
            }
            {
                std::lock_guard lk(lock_);
                lost_ = "connection lost at " + at;
            }
            logging::Message("Connection lost at " + at + " (" + error + ")" +
                             (resumed_ ? ", after one resume" : ", the server takes no ranges"));
            gst_app_src_end_of_stream(GST_APP_SRC(appsrc_.get()));
        } else {
            gst_app_src_end_of_stream(GST_APP_SRC(appsrc_.get()));
        }
        // Ended one way or another; only a seek brings this stream back.
        std::unique_lock lk(lock_);
        // After the end, the thread idles until a seek or Cancel; a seek clears lost_ and starts a
        // new request.
        changed_.wait(lk, [this] { return cancelled_ || restart_; });
        if (cancelled_)
            return;
        from = restartAt_;
        lost_.clear();
    }
}
