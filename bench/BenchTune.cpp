// The tune engine: scraping a 100-entry list page through TdmTune's scraper
// as a ratio to bare PCRE2 JIT matching of the same pattern (same run, same
// page); and the time from PlaySong to the first audio buffer at the sink,
// the play page fetched from the demo site on loopback.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "../tests/VidedOzuro/TuneDemoSite.h"
#include "ListPage.h"
#include "VidedOzuro/uTune.h"
#include "audio/AudioPlayer.h"
#include "playcore/MdrBassPlayKernel.h"
#include "rtl/CodePage.h"

#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL, &err,
                                     &off, nullptr);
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

// PlaySong to the first buffer at the sink: the play page fetch, the
// resolution, the play thread's open and the pipeline's preroll.
void BM_PlaySongToFirstBuffer(benchmark::State& state)
{
    tune_site::EnsureApplication();
    tune_site::TDemoSite site;
    if (!site.Start()) {
        state.SkipWithError("the demo site did not start");
        return;
    }
    TdmTune dm;
    TMdrPlayCore* core = dm.PlayCore();
    core->CreatePlayer(); // the program does this at start
    std::atomic<bool> first{false};
    Clock::time_point firstAt;
    core->BassKernel()->Player().SetFirstBufferHook([&] {
        if (!first.exchange(true))
            firstAt = Clock::now();
    });
    TTuneSongItem item;
    for (auto _ : state) {
        item = TTuneSongItem();
        item.SongUrl = site.Url("/song/1024/");
        first = false;
        const Clock::time_point start = Clock::now();
        dm.PlaySong(&item);
        if (!tune_site::PumpUntil([&] { return first.load(); }, std::chrono::seconds(10))) {
            state.SkipWithError("no first buffer within 10 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(firstAt - start).count());
        dm.StopSong();
    }
}

BENCHMARK(BM_BarePcre2Jit);
BENCHMARK(BM_TdmTuneScrape);
BENCHMARK(BM_PlaySongToFirstBuffer)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (!r.error_occurred)
                Times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv)
{
    ::setenv("SONAVI_AUDIO_SINK", "fakesink", 0);
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bare = reporter.Times.find("BM_BarePcre2Jit");
    const auto tune = reporter.Times.find("BM_TdmTuneScrape");
    if (bare != reporter.Times.end() && tune != reporter.Times.end() && bare->second > 0)
        std::printf("TdmTune scraper / bare PCRE2 JIT on a 100-entry page: %.2f\n", tune->second / bare->second);
    benchmark::Shutdown();
    return 0;
}
