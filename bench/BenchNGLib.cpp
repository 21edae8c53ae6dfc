// Engine library: post-and-process throughput of a basic object's message
// queue (against a std::deque of messages as the baseline, same run), with
// the allocations counted in the steady state; and the regularity of a
// 10 ms TNGTimer's ticks (against a bare thread sleeping to the same
// absolute deadlines), delivered through a Qt event loop and through a
// MsgWaitForEvent loop, as the main thread would see them.
#include "nglib/NGBasic.h"
#include "nglib/NGTimer.h"
#include "platform/vcl/MMTimer.h"
#include "platform/vcl/MessageWindow.h"
#include "platform/vcl/SyncObjs.h"

#include <benchmark/benchmark.h>

#include "bench/RatioReporter.h"

#include <QCoreApplication>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

// --- allocation counting: every malloc, calloc and realloc of the process
// goes through here (glibc's own entry points do the work).
extern "C" void* __libc_malloc(size_t);
// Each replacement below counts one allocation, then hands the real work to glibc's own entry
// point, so memory behaves as it would without the count.
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
// Relaxed increments are enough because only the running total is ever read, never used to order
// other memory. Allocations from any thread are counted, so a difference taken around a loop also
// includes whatever other threads allocate meanwhile.
std::atomic<uint64_t> gAllocations{0};
}

// Replaces malloc for the whole process. This includes the default operator new, which in
// libstdc++ allocates through malloc, so container growth is counted too. free is not wrapped, so
// the figures count acquisitions only.
extern "C" void* malloc(size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

extern "C" void* calloc(size_t n, size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

// Each realloc counts as one allocation, whether it grows, shrinks, or acts as malloc when p is
// null.
extern "C" void* realloc(void* p, size_t n)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

namespace {

constexpr int kBatch = 64;     // messages posted before each ProcessMessages
constexpr int kDataBytes = 8;  // payload of each message
// Length of each tick-regularity run: at 10 ms per tick this records about 300 intervals.
constexpr double kTimerSeconds = 3.0;

// Folds every message's payload and id into Sum, so the processing work has an observable result.
// HandleMessage copies sizeof(uint64_t) bytes, so each message must carry at least 8 bytes of
// data, as kDataBytes posts.
class TCounter : public TNGBasicObject {
public:
    uint64_t Sum = 0;
    void HandleMessage(uint32_t, const TNGMsgHeader& msg) override
    {
        uint64_t v;
        std::memcpy(&v, NGMsgData(msg), sizeof v);
        // The id is added through uint32_t. For example, payload 2 with id 101 adds 103 to Sum.
        Sum += v + static_cast<uint32_t>(msg.MsgId);
    }
};

void BM_PostAndProcess_NGBasicObject(benchmark::State& state)
{
    TCounter object;
    uint64_t payload = 1;
    // Warm-up: the buffer reaches its working size once.
    for (int i = 0; i < kBatch; ++i)
        object.PostMsg(101, kDataBytes, &payload);
    object.ProcessMessages(0);
    // Counting starts after the warm-up batch, so allocs_per_msg reflects the steady state. For
    // example, 0 allocations over 1000 iterations gives 0 / 64000 = 0.
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ++payload;
            object.PostMsg(101, kDataBytes, &payload);
        }
        object.ProcessMessages(0);
    }
    const uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(object.Sum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * kBatch);
    // The queue's capacity after the last drain, reported next to allocs_per_msg, shows how large
    // the reused buffer grew.
    state.counters["buffer_bytes"] = object.MsgQueue().Capacity();
}

// Baseline: the obvious queue of messages with their data in a vector.
void BM_PostAndProcess_StdDeque(benchmark::State& state)
{
    // Each message owns a vector, so every push allocates at least once for its 8 data bytes, on
    // top of any deque blocks.
    struct TMsg {
        int32_t Id;
        std::vector<uint8_t> Data;
    };
    std::deque<TMsg> queue;
    uint64_t payload = 1, sum = 0;
    // There is no warm-up on this side, so the deque's first block allocations fall inside the
    // counted range. Over many iterations they weigh little.
    const uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            ++payload;
            const auto* p = reinterpret_cast<const uint8_t*>(&payload);
            queue.push_back(TMsg{101, std::vector<uint8_t>(p, p + kDataBytes)});
        }
        while (!queue.empty()) {
            uint64_t v;
            std::memcpy(&v, queue.front().Data.data(), sizeof v);
            sum += v + static_cast<uint32_t>(queue.front().Id);
            queue.pop_front();
        }
    }
    const uint64_t allocations = gAllocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * kBatch);
}

// --- tick regularity ---------------------------------------------------------

struct TIntervals {
    // Milliseconds between consecutive ticks, one entry per tick after the reference point.
    std::vector<double> Ms;

    void Report(benchmark::State& state) const
    {
        if (Ms.empty()) {
            state.SkipWithError("no ticks");
            return;
        }
        // best starts at 1e9 ms, so the first real interval replaces it.
        double sum = 0, worst = 0, best = 1e9, sq = 0;
        for (double v : Ms) {
            sum += v;
            worst = std::max(worst, v);
            best = std::min(best, v);
        }
        const double mean = sum / static_cast<double>(Ms.size());
        for (double v : Ms)
            sq += (v - mean) * (v - mean);
        std::vector<double> sorted = Ms;
        std::sort(sorted.begin(), sorted.end());
        state.counters["ticks"] = static_cast<double>(Ms.size());
        state.counters["mean_ms"] = mean;
        state.counters["worst_ms"] = worst;
        state.counters["best_ms"] = best;
        // Population standard deviation: the sum of squared deviations is divided by n, not n−1.
        state.counters["stddev_ms"] = std::sqrt(sq / static_cast<double>(Ms.size()));
        // The index is floor(0.99 × (n−1)). With 300 intervals that is floor(296.01) = 296, the
        // 297th smallest.
        state.counters["p99_ms"] = sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
    }
};

// steady_clock, so adjustments to the wall clock never distort the intervals.
double NowMs()
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Baseline: a bare thread sleeping to absolute 10 ms deadlines, no messages.
void BM_Tick10ms_BareAbsoluteSleep(benchmark::State& state)
{
    for (auto _ : state) {
        TIntervals r;
        timespec due;
        // Deadlines advance by exactly 10 ms from the start time, not from each wake. A late wake
        // therefore does not push later deadlines back.
        clock_gettime(CLOCK_MONOTONIC, &due);
        double last = NowMs();
        const double end = last + kTimerSeconds * 1000;
        for (;;) {
            due.tv_nsec += 10'000'000;
            // Carries nanoseconds into seconds. For example, 995,000,000 + 10,000,000 becomes
            // 5,000,000 ns and one more second.
            if (due.tv_nsec >= 1'000'000'000) {
                due.tv_nsec -= 1'000'000'000;
                ++due.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            const double now = NowMs();
            r.Ms.push_back(now - last);
            last = now;
            // The first tick at or past end is still recorded before the loop stops.
            if (now >= end)
                break;
        }
        r.Report(state);
    }
}

// An OnTimer handler that keeps the time between its calls.
std::function<void(TObject*)> RecordTicks(TIntervals& r)
{
    // last starts at -1, so the first call only sets the reference point. r is captured by
    // reference and must outlive every timer holding this handler; here each timer is declared
    // after its r and destroyed first.
    return [&r, last = -1.0](TObject*) mutable {
        const double now = NowMs();
        if (last >= 0)
            r.Ms.push_back(now - last);
        last = now;
    };
}

// TNGTimer at 10 ms, ticks served by a MsgWaitForEvent loop (as inside
// WaitForThread).
void BM_Tick10ms_NGTimerWaitLoop(benchmark::State& state)
{
    for (auto _ : state) {
        TIntervals r;
        TNGTimer timer;
        timer.OnTimer = RecordTicks(r);
        timer.SetEnabled(true);
        // The shown code never sets this event, so MsgWaitForEvent returns on a message or after
        // its 20 ms limit. The end time is therefore checked at least every 20 ms, and timer
        // messages are served as they come.
        TEvent never;
        const double end = NowMs() + kTimerSeconds * 1000;
        while (NowMs() < end)
            if (MsgWaitForEvent(never, 20, QS_ALLINPUT) == TMsgWaitResult::Message)
                ProcessPendingMessages();
        // Disabled before Report, so no further tick lands in r after the measured span.
        timer.SetEnabled(false);
        r.Report(state);
    }
}

// TNGTimer at 10 ms, ticks served by the Qt event loop (the program's main
// thread).
void BM_Tick10ms_NGTimerQtLoop(benchmark::State& state)
{
    // These are static because QCoreApplication needs argc and argv that outlive it, and one
    // application object serves every iteration. It is made once and never deleted.
    static int argc = 1;
    static char name[] = "bench_nglib";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    (void)app;
    for (auto _ : state) {
        TIntervals r;
        TNGTimer timer;
        timer.OnTimer = RecordTicks(r);
        QTimer stop;
        stop.setSingleShot(true);
        // The single-shot timer ends exec() after kTimerSeconds. Until then the Qt event loop
        // serves the TNGTimer's ticks.
        QObject::connect(&stop, &QTimer::timeout, [] { QCoreApplication::exit(0); });
        stop.start(static_cast<int>(kTimerSeconds * 1000));
        timer.SetEnabled(true);
        QCoreApplication::exec();
        timer.SetEnabled(false);
        r.Report(state);
    }
}

// Five repetitions per post-and-process benchmark, aggregates only. main reads their medians from
// the reporter.
BENCHMARK(BM_PostAndProcess_StdDeque)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PostAndProcess_NGBasicObject)->Repetitions(5)->ReportAggregatesOnly(true);
// One iteration each, since an iteration is a full 3 s run. Real time is used because the thread
// mostly sleeps or waits.
BENCHMARK(BM_Tick10ms_BareAbsoluteSleep)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick10ms_NGTimerWaitLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tick10ms_NGTimerQtLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Medians are ns per iteration, that is, per batch of 64 messages. kBatch / ns × 1e3 gives
    // millions of messages per second: 640 ns gives 100 M msg/s. A missing run reads as 0 through
    // operator[], and the check then skips the printout.
    const double base = reporter.Medians["BM_PostAndProcess_StdDeque"];
    const double ng = reporter.Medians["BM_PostAndProcess_NGBasicObject"];
    if (base > 0 && ng > 0) {
        std::printf("\nPost %d messages of %d bytes, then process them (median per batch):\n", kBatch, kDataBytes);
        std::printf("  std::deque baseline     %8.0f ns  %5.1f M msg/s  allocs/msg %.3f\n", base, kBatch / base * 1e3,
                    reporter.Counters["BM_PostAndProcess_StdDeque"]["allocs_per_msg"].value);
        std::printf("  TNGBasicObject          %8.0f ns  %5.1f M msg/s  allocs/msg %.3f  ratio to baseline %.2f\n", ng,
                    kBatch / ng * 1e3, reporter.Counters["BM_PostAndProcess_NGBasicObject"]["allocs_per_msg"].value,
                    ng / base);
    }
    const char* timers[] = {"BM_Tick10ms_BareAbsoluteSleep", "BM_Tick10ms_NGTimerWaitLoop",
                            "BM_Tick10ms_NGTimerQtLoop"};
    // Returns 0 when the run or the key is missing, without inserting into the map as operator[]
    // would.
    auto counter = [&](const char* name, const char* key) {
        auto run = reporter.Counters.find(name);
        if (run == reporter.Counters.end())
            return 0.0;
        auto c = run->second.find(key);
        return c == run->second.end() ? 0.0 : c->second.value;
    };
    // The bare thread's worst interval is the denominator for worst/bare. It is 0 when that run is
    // missing, and the ratio then prints as 0.
    const double bareWorst = counter(timers[0], "worst_ms");
    std::printf("\nIntervals between 10 ms ticks over %.0f s:\n", kTimerSeconds);
    for (const char* name : timers) {
        // Skips timer benchmarks that did not run, for example ones excluded by a filter.
        if (!reporter.Counters.count(name))
            continue;
        auto& c = reporter.Counters[name];
        std::printf("  %-32s ticks %4.0f  mean %6.3f ms  worst %6.3f ms  p99 %6.3f ms  sd %5.3f ms  worst/bare %.2f\n",
                    name, c["ticks"].value, c["mean_ms"].value, c["worst_ms"].value, c["p99_ms"].value,
                    c["stddev_ms"].value, bareWorst > 0 ? c["worst_ms"].value / bareWorst : 0.0);
    }
    benchmark::Shutdown();
    return 0;
}
