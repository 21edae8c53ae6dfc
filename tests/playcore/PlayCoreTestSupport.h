// Helpers for the play core's tests and benchmark: the demo site in a child
// process, a clip rendered by GStreamer and an event pump for the main thread.
#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "common/TestSupport.h"

namespace playcore_test {

using namespace std::chrono_literals;

using test_support::DeadAddress;
using test_support::DemoSite;
using test_support::EnsureApplication;
using test_support::PumpUntil;
using test_support::TempDir;

// The main loop's longest pause, seen by a timer (10 ms unless told). Time the thread
// spent ready but waiting for a CPU (other programs, the worker's warm-up)
// is not its own doing and is taken out: the machine running the suite is
// small and shared, and what is measured is whether the loop blocks.
class GapWatch {
public:
    explicit GapWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(10))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        last_ = std::chrono::steady_clock::now();
        lastQueued_ = QueuedNs();
        timer_.start(static_cast<int>(interval.count()));
    }
    // The longest gap without the time spent waiting for a CPU.
    std::chrono::milliseconds Worst()
    {
        Tick();
        return std::chrono::duration_cast<std::chrono::milliseconds>(worst_);
    }
    // The longest gap on the wall clock.
    std::chrono::milliseconds WorstWall()
    {
        Tick();
        return std::chrono::duration_cast<std::chrono::milliseconds>(worstWall_);
    }

private:
    // Nanoseconds this thread has spent on a run queue (schedstat's second field).
    static int64_t QueuedNs()
    {
        std::ifstream stat("/proc/thread-self/schedstat");
        int64_t running = 0, queued = 0;
        stat >> running >> queued;
        return queued;
    }
    void Tick()
    {
        const auto now = std::chrono::steady_clock::now();
        const int64_t queued = QueuedNs();
        worst_ = std::max(worst_, (now - last_) - std::chrono::nanoseconds(queued - lastQueued_));
        worstWall_ = std::max(worstWall_, now - last_);
        last_ = now;
        lastQueued_ = queued;
    }

    QTimer timer_;
    std::chrono::steady_clock::time_point last_;
    int64_t lastQueued_ = 0;
    std::chrono::steady_clock::duration worst_{};
    std::chrono::steady_clock::duration worstWall_{};
};

// A tone rendered to a file: encoder is a gst-launch fragment such as
// "lamemp3enc ! xingmux".
bool MakeTone(const std::string& path, const std::string& encoder, double seconds);

}  // namespace playcore_test
