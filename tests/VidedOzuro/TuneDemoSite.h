// The demo site in a child process, an event pump for the main thread and a
// temporary folder: shared by the tune engine's tests, sonavi-tool's tests
// and the tune benchmark.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace tune_site {

using namespace std::chrono_literals;

class TDemoSite {
public:
    TDemoSite() = default;
    TDemoSite(const TDemoSite&) = delete;
    TDemoSite& operator=(const TDemoSite&) = delete;
    ~TDemoSite() { Stop(); }
    // Starts bin/sonavi-demo-site --port 0 and reads its address line.
    bool Start(std::chrono::milliseconds deadline = 10s);
    // SIGTERM and wait.
    void Stop();
    std::string Url(const std::string& path) const { return address_ + path; }
    // Writes the engine file for this site's address.
    bool WriteEngine(const std::string& path) const;

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string address_;
};

// A QCoreApplication for the process, made on first use.
void EnsureApplication();
// Runs the main thread's event loop until done() or the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);
// An http address on 127.0.0.1 whose port nobody listens on.
std::string DeadAddress(const std::string& path);
std::string TempDir();
std::string BinDir();

}  // namespace tune_site
