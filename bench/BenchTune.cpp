// The tune engine: scraping a 100-entry list page through TdmTune's scraper
// as a ratio to bare PCRE2 JIT matching of the same pattern (same run, same
// page); and the time from PlaySong to the first audio buffer at the sink,
// the play page fetched from the demo site on loopback, against a bare
// playbin's later play of the same stream.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "tests/VidedOzuro/TuneDemoSite.h"
#include "bench/FirstBuffer.h"
#include "bench/ListPage.h"
#include "VidedOzuro/uTune.h"
#include "platform/audio/AudioPlayer.h"
#include "playcore/MdrBassPlayKernel.h"
#include "platform/rtl/CodePage.h"

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Bare JIT: every match, the four groups copied out, nothing else.
void BM_BarePcre2Jit(benchmark::State& state)
{
    const std::string pattern = kTuneMslPattern;
    int err;
    PCRE2_SIZE off;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL, &err, &off, nullptr);
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    const std::string& page = MslListPage();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
    for (auto _ : state) {
        int found = 0;
        size_t start = 0;
        while (pcre2_jit_match(code, subject, page.size(), start, 0, data, nullptr) > 0) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
            for (int g = 1; g <= 4; ++g) {
                std::string text(page.data() + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
                benchmark::DoNotOptimize(text);
            }
            start = ov[1];
            ++found;
        }
        if (found != 100)
            state.SkipWithError("bare scan found the wrong number of entries");
    }
    pcre2_match_data_free(data);
    pcre2_code_free(code);
}

// The engine's scraper: songs made with their addresses, events raised.
void BM_TdmTuneScrape(benchmark::State& state)
{
    tune_site::EnsureApplication();
    TdmTune dm;
    int ok = 0;
    dm.TuneObj()->OnSongsGetOk = [&](TObject*) { ++ok; };
    const std::string& page = MslListPage();
    for (auto _ : state) {
        dm.ScrapeSongPage(page);
        if (dm.SongCount() != 100)
            state.SkipWithError("the scraper found the wrong number of songs");
    }
    benchmark::DoNotOptimize(ok);
}

// PlaySong to the first buffer at the sink (the play page fetch, the
// resolution, the play thread's open and the pipeline's preroll), against a
// bare playbin's later play of the same stream, in turns; medians in ms.
std::pair<double, double> SongChange(int runs)
{
    using namespace first_buffer;
    tune_site::TDemoSite site;
    if (!site.Start())
        return {-1, -1};
    const TWait pump = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return tune_site::PumpUntil(done, limit);
    };
    TdmTune dm;
    TMdrPlayCore* core = dm.PlayCore();
    core->CreatePlayer();  // the program does this at start
    core->BassKernel()->Player().SetFirstBufferHook(&Mark);
    TTuneSongItem item;
    auto ours = [&] {
        item = TTuneSongItem();
        item.SongUrl = site.Url("/song/1024/");
        Reset();
        const Clock::time_point start = Clock::now();
        dm.PlaySong(&item);
        const double ms = WaitMs(pump, start);
        dm.StopSong();
        return ms;
    };
    const std::string stream = site.Url("/media/1024.mp3");
    auto bare = [&] { return BarePlaybin(stream, pump); };
    ours();  // first plays in the process load the plug-ins: not the figure
    bare();
    return AlternatingMedians(runs, ours, bare);
}

BENCHMARK(BM_BarePcre2Jit);
BENCHMARK(BM_TdmTuneScrape);

// Keeps each benchmark's median CPU and real time per iteration.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred && (r.aggregate_name == "median" || r.aggregate_name.empty())) {
                Cpu[r.run_name.function_name] = r.GetAdjustedCPUTime();
                Real[r.run_name.function_name] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Cpu, Real;
};

}  // namespace

// Lines "RESULT name ours anchor unit" are read by bench/run.sh. The
// scraper's figure is CPU time: it is one thread, and on a shared virtual
// machine its real time mostly measures the neighbours.
int main(int argc, char** argv)
{
    ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 0);
    ::setenv("SONAVI_BIN_DIR", SONAVI_BENCH_BIN_DIR, 0);
    int songChangeRuns = 21;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--song-change-runs=", 19) == 0)
            songChangeRuns = std::atoi(argv[i] + 19);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.Cpu.find("BM_BarePcre2Jit");
    const auto tune = reporter.Cpu.find("BM_TdmTuneScrape");
    if (bare != reporter.Cpu.end() && tune != reporter.Cpu.end() && bare->second > 0) {
        std::printf("TdmTune scraper / bare PCRE2 JIT on a 100-entry page (CPU): %.2f\n", tune->second / bare->second);
        std::printf("RESULT scrape %.2f %.2f us\n", tune->second / 1000, bare->second / 1000);
    }
    if (songChangeRuns > 0) {
        tune_site::EnsureApplication();
        const auto [ours, anchor] = SongChange(songChangeRuns);
        std::printf("PlaySong to first buffer, median of %d: %.2f ms; bare playbin later play %.2f ms\n",
                    songChangeRuns, ours, anchor);
        std::printf("RESULT song_change %.2f %.2f ms\n", ours, anchor);
    }
    benchmark::Shutdown();
    return 0;
}
