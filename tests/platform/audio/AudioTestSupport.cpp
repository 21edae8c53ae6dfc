/*
 * Implements the audio test helpers. GStreamer pipelines run to their end render tones and decode
 * reference files, a small RIFF reader turns 16-bit PCM WAV into floats, and Goertzel power and
 * RMS measure what was played. DemoSongSeconds caches decoded lengths per file for the life of the
 * process. ScopedSink swaps an environment variable for one test, and MainQueue lets worker
 * threads post callbacks that the test thread runs under a deadline.
 */
#include "tests/platform/audio/AudioTestSupport.h"

#include <map>

#include <gst/gst.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace audio_test {

using Clock = std::chrono::steady_clock;

bool RunPipeline(const std::string& description, const std::function<void(GstElement*)>& beforePlay)
{
    // Called on every run, since GStreamer accepts repeated initialisation; the helpers then need
    // no separate setup.
    gst_init(nullptr, nullptr);
    GError* error = nullptr;
    // A parse error is discarded. Only a null pipeline counts as failure, so a description with a
    // recoverable error still runs.
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    if (error)
        g_error_free(error);
    if (!pipeline)
        return false;
    if (beforePlay)
        beforePlay(pipeline);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks for at most 30 s. A timeout gives no message and counts as failure, just like an
    // error.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ok;
}

bool MakeTone(const std::string& path, const std::string& encoder, double hz, double seconds, double amplitude)
{
    const int rate = 44100;
    const int perBuffer = 1024;
    // Rounded up so the tone is never shorter than asked. For example, 1 s is ceil(44100 / 1024) =
    // 44 buffers, or 45056 samples, about 1.02 s.
    const int buffers = static_cast<int>(std::ceil(seconds * rate / perBuffer));
    return RunPipeline("audiotestsrc wave=sine freq=" + std::to_string(hz) + " volume=" + std::to_string(amplitude) +
                       " samplesperbuffer=" + std::to_string(perBuffer) + " num-buffers=" + std::to_string(buffers) +
                       " ! audio/x-raw,rate=44100,channels=1 ! audioconvert ! " + encoder + " ! filesink location=\"" +
                       path + "\"");
}

std::optional<Wav> ReadWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    // Copies bytes in host order, which matches WAV's little-endian fields only on a little-endian
    // host.
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    auto u16 = [&](size_t at) {
        uint16_t v = 0;
        std::memcpy(&v, bytes.data() + at, 2);
        return v;
    };
    Wav wav;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::string id = bytes.substr(at, 4);
        const uint32_t size = u32(at + 4);
        // PCM format code 1 is at offset 8 and 16 bits per sample at offset 22; anything else is
        // refused.
        if (id == "fmt " && at + 24 <= bytes.size()) {
            if (u16(at + 8) != 1 || u16(at + 22) != 16)
                return std::nullopt;
            wav.channels = u16(at + 10);
            wav.rate = static_cast<int>(u32(at + 12));
        } else if (id == "data") {
            // A data chunk seen before any fmt chunk fails the read.
            if (wav.channels <= 0)
                return std::nullopt;
            const size_t frameBytes = 2u * static_cast<size_t>(wav.channels);
            // The chunk's size is ignored and samples run to the end of the file. Only the first
            // channel of each frame is kept, so stereo steps by 4 bytes.
            for (size_t p = at + 8; p + frameBytes <= bytes.size(); p += frameBytes)
                wav.mono.push_back(static_cast<int16_t>(u16(p)) / 32768.0f);
            return wav;
        }
        // Chunks are padded to an even length, so an odd size skips one extra byte.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

double PowerAt(const std::vector<float>& s, size_t from, size_t count, int rate, double hz)
{
    // Goertzel recurrence over the window, clipped at the end of the samples; the result is the
    // squared magnitude at hz.
    const double coeff = 2 * std::cos(2 * M_PI * hz / rate);
    double q1 = 0, q2 = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i) {
        const double q0 = coeff * q1 - q2 + s[i];
        q2 = q1;
        q1 = q0;
    }
    return q1 * q1 + q2 * q2 - coeff * q1 * q2;
}

double DominantHz(const Wav& wav, double lowHz, double highHz, double stepHz)
{
    // One second from the middle, away from encoder start-up and padding.
    const size_t count = std::min<size_t>(wav.mono.size(), static_cast<size_t>(wav.rate));
    // The window is centred. For a 3 s clip at 44100 Hz, count is 44100 and from is (132300 -
    // 44100) / 2 = 44100; a clip under a second uses every sample.
    return DominantHzAt(wav, (wav.mono.size() - count) / 2, count, lowHz, highHz, stepHz);
}

double DominantHzAt(const Wav& wav, size_t from, size_t count, double lowHz, double highHz, double stepHz)
{
    double best = 0, bestHz = 0;
    // A tie keeps the lower frequency, and silence returns 0 because no power exceeds the initial
    // 0.
    for (double hz = lowHz; hz <= highHz; hz += stepHz) {
        const double p = PowerAt(wav.mono, from, count, wav.rate, hz);
        if (p > best)
            best = p, bestHz = hz;
    }
    return bestHz;
}

double Rms(const std::vector<float>& s, size_t from, size_t count)
{
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < from + count && i < s.size(); ++i, ++n)
        sum += double(s[i]) * s[i];
    // n counts only samples inside the vector, so a window past the end gives 0, not a division by
    // zero.
    return n ? std::sqrt(sum / n) : 0;
}

double DemoSongSeconds(const std::string& file)
{
    // A failed decode is cached as -1 as well, so it is not retried.
    static std::map<std::string, double> known;
    if (!known.count(file)) {
        const std::string wav = TempDir() + "/ref-" + file + ".wav";
        const bool ok = RunPipeline("filesrc location=\"" + BinDir() + "/../share/sonavi-demo/" + file +
                                    "\" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE ! wavenc ! "
                                    "filesink location=\"" +
                                    wav + "\"");
        const std::optional<Wav> decoded = ok ? ReadWav(wav) : std::nullopt;
        known[file] = decoded ? decoded->Seconds() : -1;
    }
    return known[file];
}

ScopedSink::ScopedSink(const std::string& description, std::string restore) : restore_(std::move(restore))
{
    // Overwrites any existing value.
    setenv("SONAVI_AUDIO_SINK", description.c_str(), 1);
}

ScopedSink::~ScopedSink()
{
    // Sets restore_, not whatever value was in effect before the constructor.
    setenv("SONAVI_AUDIO_SINK", restore_.c_str(), 1);
}

std::string WavSink(const std::string& path, bool sync)
{
    return "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=\"" + path + "\"" +
           (sync ? " sync=true" : "");
}

void MainQueue::Post(std::function<void()> f)
{
    std::lock_guard lk(lock_);
    // Records the posting thread so tests can check that events were posted from another thread.
    posters.push_back(std::this_thread::get_id());
    queue_.push_back(std::move(f));
    posted_.notify_all();
}

bool MainQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    std::unique_lock lk(lock_);
    while (!done()) {
        // Waits only when the queue is empty. On timeout, done() decides the result one last time.
        if (queue_.empty() && !posted_.wait_until(lk, end, [this] { return !queue_.empty(); }))
            return done();
        auto f = std::move(queue_.front());
        queue_.pop_front();
        // The lock is released while f runs, so f can Post without deadlocking.
        lk.unlock();
        f();
        lk.lock();
    }
    return true;
}

size_t MainQueue::Pending()
{
    std::lock_guard lk(lock_);
    return queue_.size();
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    while (!condition()) {
        // The condition is polled every 10 ms, so it is noticed up to 10 ms late.
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace audio_test
