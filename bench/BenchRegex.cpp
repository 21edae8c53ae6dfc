// The song-list scan: bare PCRE2 JIT against TPerlRegEx on the same
// 100-entry page, printed as a ratio (same run, same page).
#define PCRE2_CODE_UNIT_WIDTH 8
#include "platform/regex/PerlRegEx.h"
#include "bench/ListPage.h"

#include "platform/rtl/CodePage.h"

#include <benchmark/benchmark.h>

#include "bench/RatioReporter.h"
#include <pcre2.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

const std::string kMslPattern =
    R"re(MSL\("(?P<SongTitle>.*?)".*?"(?P<SongId>.*?)".*?"(?P<ArtistTitle>.*?)".*?"(?P<ArtistId>.*?)")re";
const char* const kGroups[] = {"SongTitle", "SongId", "ArtistTitle", "ArtistId"};

struct TBare {
    pcre2_code* Code;
    pcre2_match_data* Data;
    TBare()
    {
        int err;
        PCRE2_SIZE off;
        Code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kMslPattern.data()), kMslPattern.size(), PCRE2_DOTALL, &err,
                             &off, nullptr);
        pcre2_jit_compile(Code, PCRE2_JIT_COMPLETE);
        Data = pcre2_match_data_create_from_pattern(Code, nullptr);
    }
    ~TBare()
    {
        pcre2_match_data_free(Data);
        pcre2_code_free(Code);
    }
};

// Bare JIT: every match, reading the four groups by name into strings as a
// scraper must. With limited set, under the same match limit the wrapper
// uses (the limit is counted at every step).
void BareScan(benchmark::State& state, bool limited)
{
    TBare bare;
    pcre2_match_context* context = nullptr;
    if (limited) {
        context = pcre2_match_context_create(nullptr);
        pcre2_set_match_limit(context, TPerlRegEx::DefaultMatchLimit);
    }
    const std::string& page = MslListPage();
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(page.data());
    int groups[4];
    for (int i = 0; i < 4; ++i)
        groups[i] = pcre2_substring_number_from_name(bare.Code, reinterpret_cast<PCRE2_SPTR>(kGroups[i]));
    for (auto _ : state) {
        int found = 0;
        size_t start = 0;
        while (pcre2_jit_match(bare.Code, subject, page.size(), start, 0, bare.Data, context) > 0) {
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(bare.Data);
            for (int g : groups) {
                std::string text(page, ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
                benchmark::DoNotOptimize(text);
            }
            start = ov[1];
            ++found;
        }
        if (found != 100)
            state.SkipWithError("wrong match count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
    pcre2_match_context_free(context);
}

void BM_BarePcre2Jit(benchmark::State& state)
{
    BareScan(state, false);
}

void BM_BarePcre2JitLimited(benchmark::State& state)
{
    BareScan(state, true);
}

// Every match of the page with its four groups copied out; the match count.
int ScanGroups(TPerlRegEx& re, const std::string& page)
{
    re.SetSubject(page);
    int found = 0;
    for (bool ok = re.Match(); ok; ok = re.MatchAgain()) {
        for (const char* g : kGroups) {
            std::string text = re.Groups(g);
            benchmark::DoNotOptimize(text);
        }
        ++found;
    }
    return found;
}

// The wrapper as the scraper uses it: a new object per page, the groups by name.
void BM_TPerlRegEx(benchmark::State& state)
{
    const std::string& page = MslListPage();
    for (auto _ : state) {
        TPerlRegEx re;
        re.SetRegEx(kMslPattern);
        re.SetOptions({preSingleLine});
        if (ScanGroups(re, page) != 100)
            state.SkipWithError("wrong match count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

// The same object kept across pages: compiled once, only the subject changes.
void BM_TPerlRegExReused(benchmark::State& state)
{
    const std::string& page = MslListPage();
    TPerlRegEx re;
    re.SetRegEx(kMslPattern);
    re.SetOptions({preSingleLine});
    for (auto _ : state) {
        if (ScanGroups(re, page) != 100)
            state.SkipWithError("wrong match count");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

BENCHMARK(BM_BarePcre2Jit)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BarePcre2JitLimited)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TPerlRegEx)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_TPerlRegExReused)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double base = reporter.Medians["BM_BarePcre2Jit"];
    std::printf("\nPage of %zu bytes, 100 entries. Median per page scan:\n", MslListPage().size());
    for (const auto& [name, t] : reporter.Medians)
        std::printf("  %-22s %10.1f us  ratio to bare JIT %.2f\n", name.c_str(), t / 1000.0, base > 0 ? t / base : 0.0);
    benchmark::Shutdown();
    return 0;
}
