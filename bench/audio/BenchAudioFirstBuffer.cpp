// Time from open+play to the first buffer at the sink for a loopback HTTP MP3
// (the demo site), for the audio kit's player and for a bare playbin on the
// same address, alternating in one run; then CPU time per second of playback.
// Prints medians and ratios: the machine is noisy, absolute figures are not.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bench/audio/AudioBench.h"
#include "platform/audio/AudioPlayer.h"

using namespace std::chrono_literals;
using namespace first_buffer;
using namespace audio_bench;

namespace {

constexpr int kRuns = 21;

double Player(TAudioPlayer& player, const std::string& url, double playSeconds = 0)
{
    Reset();
    const auto start = Clock::now();
    if (!player.Open(url))
        return -1;
    player.Play();
    const double ms = WaitMs(kPoll, start);
    PlayFor(kPoll, playSeconds);
    player.Close();
    return ms;
}

}  // namespace

int main()
{
    audio_test::DemoSite site;
    if (!StartDemoSite(site))
        return 1;
    const std::string url = site.Url("/media/1024.mp3");
    TAudioPlayer player;
    player.SetFirstBufferHook([] { OnBuffer(nullptr, nullptr, nullptr); });
    TAudioPlayer::WarmUp();

    const auto [ourMs, bareMs] = AlternatingMedians(
        kRuns, [&] { return Player(player, url); }, [&] { return BarePlaybin(url, kPoll); });
    std::printf("first buffer, median of %d: player %.2f ms, bare playbin %.2f ms, ratio %.3f (goal <= 1.10)\n", kRuns,
                ourMs, bareMs, ourMs / bareMs);

    const double seconds = 4;
    double cpu0 = CpuSeconds();
    Player(player, url, seconds);
    const double ourCpu = (CpuSeconds() - cpu0) / seconds;
    cpu0 = CpuSeconds();
    BarePlaybin(url, kPoll, seconds);
    const double bareCpu = (CpuSeconds() - cpu0) / seconds;
    std::printf("CPU per second of playback: player %.2f ms, bare playbin %.2f ms, ratio %.2f\n", ourCpu * 1000,
                bareCpu * 1000, ourCpu / bareCpu);
    return 0;
}
