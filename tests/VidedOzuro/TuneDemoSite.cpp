/*
 * Runs the demo site program in a child process and reads the address it prints. A second run of
 * that program then writes an engine file for that address, and Stop signals and reaps the child
 * and closes the pipe. The file also gives the main thread a Qt event pump with a deadline, the
 * program and scratch folders, and an address nobody listens on.
 */
#include "TuneDemoSite.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace tune_site {

using Clock = std::chrono::steady_clock;

std::string BinDir()
{
    const char* dir = std::getenv("SONAVI_BIN_DIR");
    return dir ? dir : "bin";
}

std::string TempDir()
{
    static const std::string dir = [] {
        std::string pattern = "/tmp/sonavi-tune-XXXXXX";
        // mkdtemp replaces the Xs in place, so pattern then holds the folder it made; on failure
        // plain /tmp is used. The static makes this run once per process.
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return dir;
}

namespace {

pid_t Spawn(std::vector<std::string> args, int stdoutFd)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    pid_t pid = -1;
    // argv[0] must be a path, since posix_spawn does no PATH lookup; a failed spawn leaves pid at
    // -1.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

bool TDemoSite::Start(std::chrono::milliseconds deadline)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_ = Spawn({BinDir() + "/sonavi-demo-site", "--port", "0", "--log", "/dev/null"}, fds[1]);
    // The parent drops its write end so that a child that exits gives EOF, which ends the read
    // loop below.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0)
        return false;
    const auto end = Clock::now() + deadline;
    std::string line;
    char c = 0;
    // Reads one byte at a time, each poll bounded by what is left of the deadline; a timeout, poll
    // error or EOF returns false and leaves the child running for Stop.
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(out_, &c, 1) != 1)
            return false;
        line += c;
    }
    line.pop_back();
    address_ = line;
    return address_.rfind("http://", 0) == 0;
}

void TDemoSite::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
}

bool TDemoSite::WriteEngine(const std::string& path) const
{
    const pid_t pid = Spawn({BinDir() + "/sonavi-demo-site", "--public-url", address_, "--write-engine", path,
                             "--write-engine-only"},
                            -1);
    int status = 0;
    // Success needs the child to have exited normally with status 0; death by a signal or a
    // nonzero code counts as failure.
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "sonavi-tune-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv); // lives for the process, as in the program
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    EnsureApplication();
    const auto end = Clock::now() + deadline;
    QTimer wake; // bounds each wait, so the deadline is seen
    wake.start(10);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::string DeadAddress(const std::string& path)
{
    // A free port, bound and closed again: nobody listens there afterwards.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + path;
}

}  // namespace tune_site
