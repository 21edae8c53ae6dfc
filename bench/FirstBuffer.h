#pragma once
// Shared by the first-buffer benchmarks: a stamp set by the first buffer at
// a sink, a bare playbin on the same address as the baseline, alternating
// runs, medians, and the process's CPU time.
#include <gst/gst.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace first_buffer {

using Clock = std::chrono::steady_clock;
// Waits until done() or the time is up, keeping whatever loop the
// benchmark needs running; answers whether done() held.
using TWait = std::function<bool(const std::function<bool()>& done, std::chrono::milliseconds limit)>;

inline std::atomic<int64_t>& Stamp()
{
    static std::atomic<int64_t> stamp{0};
    return stamp;
}

inline void Reset()
{
    Stamp() = 0;
}

// Keeps the first buffer's time only; any thread.
inline void Mark()
{
    int64_t expected = 0;
    Stamp().compare_exchange_strong(expected, Clock::now().time_since_epoch().count());
}

inline GstPadProbeReturn OnBuffer(GstPad*, GstPadProbeInfo*, gpointer)
{
    Mark();
    return GST_PAD_PROBE_OK;
}

// Milliseconds from start to the first buffer, or -1 when none came.
inline double WaitMs(const TWait& wait, Clock::time_point start)
{
    if (!wait([] { return Stamp().load() != 0; }, std::chrono::seconds(10)))
        return -1;
    return (Stamp().load() - start.time_since_epoch().count()) / 1e6;
}

inline void PlayFor(const TWait& wait, double seconds)
{
    if (seconds > 0)
        wait([] { return false; }, std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
}

// A bare playbin into a synchronised fake sink; playSeconds > 0 keeps it
// playing that long.
inline double BarePlaybin(const std::string& url, const TWait& wait, double playSeconds = 0)
{
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", TRUE, nullptr);
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &OnBuffer, nullptr, nullptr);
    g_object_set(playbin, "uri", url.c_str(), "audio-sink", sink, nullptr);
    Reset();
    const auto start = Clock::now();
    gst_element_set_state(playbin, GST_STATE_PLAYING);
    const double ms = WaitMs(wait, start);
    PlayFor(wait, playSeconds);
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(playbin);
    return ms;
}

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Medians of ours and of the baseline, run in turns so that drift on a
// noisy machine hits both alike.
inline std::pair<double, double> AlternatingMedians(int runs, const std::function<double()>& ours,
                                                    const std::function<double()>& bare)
{
    std::vector<double> a, b;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            a.push_back(ours());
            b.push_back(bare());
        } else {
            b.push_back(bare());
            a.push_back(ours());
        }
    }
    return {Median(a), Median(b)};
}

inline double CpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

}  // namespace first_buffer
