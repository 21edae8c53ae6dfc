// The play core: time from Play to the first buffer at the sink for a
// loopback HTTP MP3 (the demo site), against a bare playbin's later play of
// the same address, alternating in one run; the longest main-loop gap
// during a song change away from a normal, a stalled and a cut stream; then
// CPU time per second of playback for both. The core's figures include its
// worker, its hidden window and the 100 ms progress ticks on the main loop.
// Prints medians and ratios: the machine is noisy, absolute figures are not.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "bench/FirstBuffer.h"
#include "platform/audio/AudioPlayer.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayCore.h"
#include "tests/playcore/PlayCoreTestSupport.h"  // tests/playcore

using namespace std::chrono_literals;
using namespace playcore_test;
using namespace first_buffer;

namespace {

constexpr int kRuns = 21;

// The main loop keeps running while we wait, as it does in the program.
const TWait kPump = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return PumpUntil(done, limit);
};

double Core(TMdrPlayCore& core, const std::string& url, double playSeconds = 0)
{
    Reset();
    core.SetFileName(url);
    core.Open();
    const auto start = Clock::now();
    core.Play();
    const double ms = WaitMs(kPump, start);
    PlayFor(kPump, playSeconds);
    core.Stop();
    core.Close();
    return ms;
}

// Plays from for a moment (long enough to stall or be cut), then changes
// to the next song as the song list window does, watching the main loop
// with a 5 ms timer until the next song's first buffer.
std::pair<double, double> LongestGapDuringChange(TMdrPlayCore& core, const std::string& from, const std::string& to,
                                                 double& stall)
{
    core.SetFileName(from);
    core.Open();
    core.Play();
    PumpUntil([] { return false; }, 800ms);
    Reset();
    GapWatch gaps(5ms);
    core.Stop();
    core.Close();
    core.SetFileName(to);
    core.Open();
    core.Play();
    WaitMs(kPump, Clock::now());
    PumpUntil([] { return false; }, 100ms);
    const double own = static_cast<double>(gaps.Worst().count());
    const double wall = static_cast<double>(gaps.WorstWall().count());
    stall = std::max(stall, static_cast<double>(gaps.MachineStall().count()));
    core.Stop();
    core.Close();
    return {own, wall};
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
    core.CreatePlayer();  // as the song list window does when it is made
    core.BassKernel()->Player().SetFirstBufferHook(&Mark);
    int seekTicks = 0;
    core.OnSongSeekChange = [&](TObject*, WPARAM) { ++seekTicks; };

    const auto [ourMs, bareMs] = AlternatingMedians(
        kRuns, [&] { return Core(core, url); }, [&] { return BarePlaybin(url, kPump); });
    std::printf(
        "Play to first buffer, median of %d: play core %.2f ms, bare playbin %.2f ms, ratio %.3f (goal <= 1.5)\n",
        kRuns, ourMs, bareMs, ourMs / bareMs);

    const std::string next = site.Url("/media/1025.MP3");
    for (const auto& [kind, path] : {std::pair<const char*, const char*>{"normal", "/media/1024.mp3"},
                                     {"stalled", "/fault/stream/stall/8192/1024.mp3"},
                                     {"cut", "/fault/stream/short/40000/1024.mp3"}}) {
        double own = 0, wall = 0, stall = 0;
        for (int i = 0; i < 5; ++i) {
            const auto [o, w] = LongestGapDuringChange(core, site.Url(path), next, stall);
            own = std::max(own, o);
            wall = std::max(wall, w);
        }
        std::printf("Longest main-loop gap changing from a %s stream, worst of 5: %.0f ms of its own (%.0f ms on the "
                    "wall clock, waits for a CPU included; the machine itself stalled up to %.0f ms) (goal <= 20 ms)\n",
                    kind, own, wall, stall);
    }

    const double seconds = 5;
    double cpu0 = CpuSeconds();
    seekTicks = 0;
    Core(core, url, seconds);
    const double ourCpu = (CpuSeconds() - cpu0) / seconds;
    const int ticks = seekTicks;
    cpu0 = CpuSeconds();
    BarePlaybin(url, kPump, seconds);
    const double bareCpu = (CpuSeconds() - cpu0) / seconds;
    std::printf("CPU per second of playback: play core %.2f ms (%d progress ticks), bare playbin %.2f ms, ratio %.2f\n",
                ourCpu * 1000, ticks, bareCpu * 1000, ourCpu / bareCpu);
    return 0;
}
