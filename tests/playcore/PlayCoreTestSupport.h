// Helpers for the play core's tests and benchmark: the demo site in a child
// process, a clip rendered by GStreamer and an event pump for the main thread.
#pragma once

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "tests/common/TestSupport.h"

namespace playcore_test {

using namespace std::chrono_literals;

using test_support::DeadAddress;
using test_support::DemoSite;
using test_support::EnsureApplication;
using test_support::PumpUntil;
using test_support::TempDir;

// The main loop's longest pause, seen by a timer (10 ms unless told). Time
// the thread spent ready but waiting for a CPU is taken out, and a plain
// thread that only sleeps measures how long the machine itself stalled
// meanwhile (the suite's machine is small, shared and virtual: a stall
// there is no fault of the loop). What counts is whether the loop blocks.
class GapWatch {
public:
    using Clock = std::chrono::steady_clock;

    explicit GapWatch(std::chrono::milliseconds interval = std::chrono::milliseconds(10))
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        last_ = Clock::now();
        lastQueued_ = QueuedNs();
        timer_.start(static_cast<int>(interval.count()));
        sleeper_ = std::thread([this] {
            while (!stop_) {
                const auto before = Clock::now();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const auto over = Clock::now() - before - std::chrono::milliseconds(5);
                int64_t worst = stall_.load();
                const int64_t overMs = std::chrono::duration_cast<std::chrono::milliseconds>(over).count();
                while (overMs > worst && !stall_.compare_exchange_weak(worst, overMs)) {
                }
            }
        });
    }
    ~GapWatch()
    {
        stop_ = true;
        sleeper_.join();
    }
    GapWatch(const GapWatch&) = delete;
    GapWatch& operator=(const GapWatch&) = delete;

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
    // The longest the sleeping thread overslept: the machine's own stall.
    std::chrono::milliseconds MachineStall() const { return std::chrono::milliseconds(stall_.load()); }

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
        const auto now = Clock::now();
        const int64_t queued = QueuedNs();
        worst_ = std::max(worst_, (now - last_) - std::chrono::nanoseconds(queued - lastQueued_));
        worstWall_ = std::max(worstWall_, now - last_);
        last_ = now;
        lastQueued_ = queued;
    }

    QTimer timer_;
    Clock::time_point last_;
    int64_t lastQueued_ = 0;
    Clock::duration worst_{};
    Clock::duration worstWall_{};
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> stall_{0};
    std::thread sleeper_;
};

// A tone rendered to a file: encoder is a gst-launch fragment such as
// "lamemp3enc ! xingmux".
bool MakeTone(const std::string& path, const std::string& encoder, double seconds);

}  // namespace playcore_test
