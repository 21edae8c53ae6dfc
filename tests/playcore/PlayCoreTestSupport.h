// Helpers for the play core's tests and benchmark: the demo site in a child
// process, a clip rendered by GStreamer and an event pump for the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace playcore_test {

using namespace std::chrono_literals;

class DemoSite {
public:
    DemoSite() = default;
    DemoSite(const DemoSite&) = delete;
    DemoSite& operator=(const DemoSite&) = delete;
    ~DemoSite() { Stop(); }
    // Starts bin/sonavi-demo-site --port 0 and reads its address line.
    bool Start(std::chrono::milliseconds deadline = 10s);
    void Stop();
    std::string Url(const std::string& path) const { return address_ + path; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
};

// A QCoreApplication for the process, made on first use.
void EnsureApplication();
// Runs the main thread's event loop until done() or the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

// A tone rendered to a file: encoder is a gst-launch fragment such as
// "lamemp3enc ! xingmux".
bool MakeTone(const std::string& path, const std::string& encoder, double seconds);

// An http address on 127.0.0.1 whose port nobody listens on.
std::string DeadAddress(const std::string& path);

std::string TempDir();

}  // namespace playcore_test
