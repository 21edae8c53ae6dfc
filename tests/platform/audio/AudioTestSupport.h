// Helpers for the audio kit's tests and benchmark: the demo site in a child
// process, clips rendered by GStreamer, WAV reading and a tone detector, and
// a queue standing in for the main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/common/TestSupport.h"

typedef struct _GstElement GstElement;

namespace audio_test {

using namespace std::chrono_literals;

using test_support::BinDir;
using test_support::DeadAddress;
using test_support::DemoSite;
using test_support::TempDir;

// Runs a gst-launch description to its end (30 s at most); beforePlay sees
// the pipeline first (to find an element and probe its pads).
bool RunPipeline(const std::string& description, const std::function<void(GstElement*)>& beforePlay = {});
// Renders a sine tone with GStreamer: encoder is a gst-launch fragment such as
// "lamemp3enc ! xingmux" or "avenc_wmav2 ! avmux_asf".
bool MakeTone(const std::string& path, const std::string& encoder, double hz, double seconds, double amplitude);

struct Wav {
    int rate = 0;
    int channels = 0;
    std::vector<float> mono;  // first channel, -1..1
    double Seconds() const { return rate > 0 ? static_cast<double>(mono.size()) / rate : 0; }
};
// Reads a 16-bit PCM WAV; the data runs to the end of the file whatever the
// header says, so a header not yet finalised still reads.
std::optional<Wav> ReadWav(const std::string& path);
// A demo song (e.g. "1024.mp3") decoded straight from the site's content
// folder, in seconds: what a player must deliver in full, the encoder's
// padding included. -1 when it cannot be decoded.
double DemoSongSeconds(const std::string& file);
// Points SONAVI_AUDIO_SINK at a description for one test, then at restore.
// Set it before the stream is opened: the player reads it in Open.
class ScopedSink {
public:
    explicit ScopedSink(const std::string& description, std::string restore = "fakesink");
    ~ScopedSink();

private:
    std::string restore_;
};
// A sink description writing 16-bit WAV to path; sync makes it real-time.
std::string WavSink(const std::string& path, bool sync = false);
// Power at hz (Goertzel) and the strongest frequency on a grid.
double PowerAt(const std::vector<float>& s, size_t from, size_t count, int rate, double hz);
double DominantHz(const Wav& wav, double lowHz, double highHz, double stepHz);
double DominantHzAt(const Wav& wav, size_t from, size_t count, double lowHz, double highHz, double stepHz);
double Rms(const std::vector<float>& s, size_t from, size_t count);

// The test's stand-in for the main thread: others post, the test thread
// drains with a deadline.
class MainQueue {
public:
    void Post(std::function<void()> f);
    // Runs posted functions on the calling thread until done() or the deadline.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);
    size_t Pending();
    std::vector<std::thread::id> posters;

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> queue_;
};

// Waits for a condition that is not signalled (a playing position), checking
// it every 10 ms until the deadline.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

}  // namespace audio_test
