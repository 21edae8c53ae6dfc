#pragma once
// What the suites share: the demo site in a child process, the build's
// folders, a scratch folder, and a main-thread event pump with a deadline.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

// A program in a child process that is ended with the test (also when the
// test process dies: the child gets SIGTERM then); its first line of
// standard output is read at the start. The program is looked up on PATH.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }
    // False when it did not start or print a line before the deadline.
    bool Start(std::vector<std::string> args, std::chrono::milliseconds deadline = 10s);
    // Starts it without waiting for output.
    bool Launch(std::vector<std::string> args);
    // What it has written to standard output since the last call; never waits.
    std::string TakeOutput();
    // True once it has ended by itself; never waits.
    bool Ended();
    // SIGTERM and wait.
    void Stop();
    const std::string& FirstLine() const { return firstLine_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string firstLine_;
};

// bin/sonavi-demo-site on a free port, ended with the test.
class DemoSite {
public:
    DemoSite() = default;
    DemoSite(const DemoSite&) = delete;
    DemoSite& operator=(const DemoSite&) = delete;
    ~DemoSite() { Stop(); }
    // Starts the site and reads the address it prints first. With a
    // requestLog path the site appends its request log there.
    bool Start(std::chrono::milliseconds deadline = 10s, const std::string& requestLog = "");
    // The same with further options (e.g. "--maker").
    bool Start(const std::vector<std::string>& options, std::chrono::milliseconds deadline = 10s,
               const std::string& requestLog = "");
    // SIGTERM and wait.
    void Stop();
    const std::string& Address() const { return address_; }
    std::string Url(const std::string& path) const { return address_ + path; }
    // Writes the engine file for this site's address.
    bool WriteEngine(const std::string& path) const;
    // Lines of the request log (Start with a requestLog) whose path starts
    // with pathPrefix, e.g. "/media/1024.mp3".
    std::vector<std::string> Requests(const std::string& pathPrefix) const;

private:
    ChildProcess child_;
    std::string address_;
    std::string requestLog_;
};

// fork and exec args (args[0] a path, or a name looked up on PATH), with
// stdout and stderr sent to the descriptors given (-1: inherited). The child gets SIGTERM when the test
// process dies, so a killed or timed-out test leaves no server behind.
pid_t SpawnChild(std::vector<std::string> args, int stdoutFd = -1, int stderrFd = -1);

std::string BinDir();
// One scratch folder per test process, made on first use.
std::string TempDir();
// An http address on 127.0.0.1 whose port nobody listens on.
std::string DeadAddress(const std::string& path);

// A QCoreApplication for the process, made on first use.
void EnsureApplication();
// Runs the main thread's event loop until done() or the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

}  // namespace test_support
