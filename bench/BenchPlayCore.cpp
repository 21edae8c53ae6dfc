// The play core: time from Play to the first buffer at the sink for a
// loopback HTTP MP3 (the demo site), against a bare playbin on the same
// address, alternating in one run; then CPU time per second of playback for
// both. The core's figures include its play thread, its hidden window and
// the 100 ms progress ticks on the main loop. Prints medians and ratios:
// the machine is noisy, absolute figures are not.
#include <gst/gst.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/AudioPlayer.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayCore.h"
#include "playcore/PlayCoreTestSupport.h" // tests/playcore

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace playcore_test;

namespace {

double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

std::atomic<int64_t> g_firstBufferNs{0};

void MarkFirstBuffer()
{
    int64_t expected = 0;
    g_firstBufferNs.compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo*, gpointer)
{
    MarkFirstBuffer();
    return GST_PAD_PROBE_OK;
}

double MsSince(Clock::time_point start)
{
    return (g_firstBufferNs.load() - start.time_since_epoch().count()) / 1e6;
}

// The main loop keeps running while we wait, as it does in the program.
bool WaitFirstBuffer()
{
    return PumpUntil([] { return g_firstBufferNs.load() != 0; }, 10s);
}

double BarePlaybin(const std::string& url, double playSeconds = 0)
{
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &OnBuffer, nullptr, nullptr);
    g_object_set(playbin, "uri", url.c_str(), "audio-sink", sink, nullptr);
    g_firstBufferNs = 0;
    const auto start = Clock::now();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    const double ms = WaitFirstBuffer() ? MsSince(start) : -1;
    if (playSeconds > 0)
        PumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(playSeconds * 1000)));
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return ms;
}

double Core(TMdrPlayCore& core, const std::string& url, double playSeconds = 0)
{
    g_firstBufferNs = 0;
    core.SetFileName(url);
    core.Open();
    const auto start = Clock::now();
    core.Play();
    const double ms = WaitFirstBuffer() ? MsSince(start) : -1;
    if (playSeconds > 0)
        PumpUntil([] { return false; }, std::chrono::milliseconds(static_cast<int>(playSeconds * 1000)));
    core.Stop();
    core.Close();
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main()
{
    setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    if (!std::getenv("SONAVI_BIN_DIR"))
        setenv("SONAVI_BIN_DIR", SONAVI_BENCH_BIN_DIR, 1);
    EnsureApplication();
    DemoSite site;
    if (!site.Start()) {
        std::fprintf(stderr, "demo site did not start\n");
        return 1;
    }
    const std::string url = site.Url("/media/1024.mp3");
    TMdrPlayCore core;
    core.CreatePlayer(); // as the song list window does when it is made
    core.BassKernel()->Player().SetFirstBufferHook(&MarkFirstBuffer);
    int seekTicks = 0;
    core.OnSongSeekChange = [&](TObject*, WPARAM) { ++seekTicks; };

    std::vector<double> ours, bare;
    for (int i = 0; i < 21; ++i) {
        if (i % 2 == 0) {
            ours.push_back(Core(core, url));
            bare.push_back(BarePlaybin(url));
        } else {
            bare.push_back(BarePlaybin(url));
            ours.push_back(Core(core, url));
        }
    }
    const double ourMs = Median(ours), bareMs = Median(bare);
    std::printf("Play to first buffer, median of %zu: play core %.2f ms, bare playbin %.2f ms, ratio %.3f (goal <= 1.10)\n",
                ours.size(), ourMs, bareMs, ourMs / bareMs);

    const double seconds = 5;
    double cpu0 = CpuSeconds();
    seekTicks = 0;
    Core(core, url, seconds);
    const double ourCpu = (CpuSeconds() - cpu0) / seconds;
    const int ticks = seekTicks;
    cpu0 = CpuSeconds();
    BarePlaybin(url, seconds);
    const double bareCpu = (CpuSeconds() - cpu0) / seconds;
    std::printf("CPU per second of playback: play core %.2f ms (%d progress ticks), bare playbin %.2f ms, ratio %.2f\n",
                ourCpu * 1000, ticks, bareCpu * 1000, ourCpu / bareCpu);
    return 0;
}
