// CPU time per second of playback of the demo song with the spectrum
// plug-in (vis_avs) drawing, against the same playback without it,
// alternating in one run. Prints medians and their ratio (goal <= 1.5).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/audio/AudioBench.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/vis/VisPlugin.h"

using namespace std::chrono_literals;
using namespace first_buffer;
using namespace audio_bench;

namespace {

constexpr int kRounds = 5;
constexpr double kSeconds = 3;

// CPU milliseconds per second of playback.
double Play(TAudioPlayer& player, const std::string& url, const std::string& plugin)
{
    Reset();
    const auto start = Clock::now();
    if (!player.Open(url))
        return -1;
    player.Play();
    WaitMs(kPoll, start);
    std::shared_ptr<TVisRun> run;
    if (!plugin.empty())
        run = TVisRun::Start(plugin, 0, player.Tap(), 320, 240, nullptr, nullptr);
    const double cpu0 = CpuSeconds();
    PlayFor(kPoll, kSeconds);
    const double cpu = (CpuSeconds() - cpu0) / kSeconds * 1000;
    if (run) {
        run->Quit();
        run->WaitFinished(5000);
    }
    player.Close();
    return cpu;
}

}  // namespace

int main()
{
    audio_test::DemoSite site;
    if (!StartDemoSite(site))
        return 1;
    const std::string url = site.Url("/media/1035.mp3");  // 40 s: never ends within a round
    const std::string plugin = std::string(SONAVI_BENCH_BIN_DIR) + "/Plugins/vis_avs.so";
    TAudioPlayer player;
    TAudioPlayer::WarmUp();
    std::vector<double> shown, hidden;
    for (int i = 0; i < kRounds; ++i) {
        hidden.push_back(Play(player, url, ""));
        shown.push_back(Play(player, url, plugin));
    }
    const double s = Median(shown), h = Median(hidden);
    std::printf("CPU per second of playback, median of %d: display shown %.2f ms, not shown %.2f ms, ratio %.2f "
                "(goal <= 1.5)\n",
                kRounds, s, h, s / h);
    return 0;
}
