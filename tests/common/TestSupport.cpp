/*
 * Starts helper programs as child processes tied to the test's life and reads their output through
 * a pipe. ChildProcess owns a pid and the read end of that pipe: Start or Launch fill them,
 * TakeOutput and Ended check without waiting, and Stop signals, reaps and closes. DemoSite runs
 * its program through ChildProcess, takes the first printed line as its address and reads its
 * request log. Folder helpers, a dead address and the Qt pump complete the file.
 */
#include "tests/common/TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

namespace test_support {

using Clock = std::chrono::steady_clock;

pid_t SpawnChild(std::vector<std::string> args, int stdoutFd, int stderrFd)
{
    // argv is built before fork, since the child may only make async-signal-safe calls and
    // allocation is not one.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // The parent gets the child's pid, or -1 if fork failed.
    if (pid != 0)
        return pid;
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the line above took effect.
    if (getppid() != parent)
        _exit(127);
    if (stdoutFd >= 0)
        dup2(stdoutFd, STDOUT_FILENO);
    if (stderrFd >= 0)
        dup2(stderrFd, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // Reached only when exec failed; the parent then sees exit status 127.
    _exit(127);
}

std::string BinDir()
{
    const char* dir = std::getenv("SONAVI_BIN_DIR");
    return dir ? dir : "bin";
}

std::string TempDir()
{
    static const std::string dir = [] {
        std::string pattern = "/tmp/sonavi-test-XXXXXX";
        return std::string(mkdtemp(pattern.data()) ? pattern : "/tmp");
    }();
    return dir;
}

bool ChildProcess::Launch(std::vector<std::string> args)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Only our end: the child's output stays an ordinary blocking pipe.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    pid_ = SpawnChild(std::move(args), fds[1]);
    // Closing the parent's copy of the write end lets reads see EOF once the child exits.
    close(fds[1]);
    out_ = fds[0];
    return pid_ > 0;
}

bool ChildProcess::Start(std::vector<std::string> args, std::chrono::milliseconds deadline)
{
    if (!Launch(std::move(args)))
        return false;
    const auto end = Clock::now() + deadline;
    std::string line;
    char c = 0;
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd p{out_, POLLIN, 0};
        // read runs only after poll reports the pipe ready; EOF gives 0, and a timeout or poll
        // error also ends the loop with false, with the child left for Stop.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || read(out_, &c, 1) != 1)
            return false;
        line += c;
    }
    line.pop_back();
    firstLine_ = line;
    return true;
}

std::string ChildProcess::TakeOutput()
{
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // Stops at EOF (0) or when the pipe is empty (-1 with EAGAIN from the nonblocking end).
    while (out_ >= 0 && (n = read(out_, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

bool ChildProcess::Ended()
{
    // WNOHANG reaps the child only if it has already exited; a process never started also counts
    // as ended.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_)
        pid_ = -1;
    return pid_ <= 0;
}

void ChildProcess::Stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (out_ >= 0)
        close(out_);
    out_ = -1;
}

bool DemoSite::Start(std::chrono::milliseconds deadline, const std::string& requestLog)
{
    return Start({}, deadline, requestLog);
}

bool DemoSite::Start(const std::vector<std::string>& options, std::chrono::milliseconds deadline,
                     const std::string& requestLog)
{
    requestLog_ = requestLog;
    std::vector<std::string> args{BinDir() + "/sonavi-demo-site", "--port", "0", "--log",
                                  requestLog.empty() ? "/dev/null" : requestLog};
    args.insert(args.end(), options.begin(), options.end());
    if (!child_.Start(std::move(args), deadline))
        return false;
    address_ = child_.FirstLine();
    return address_.rfind("http://", 0) == 0;
}

void DemoSite::Stop()
{
    child_.Stop();
}

std::vector<std::string> DemoSite::Requests(const std::string& pathPrefix) const
{
    std::vector<std::string> lines;
    std::ifstream log(requestLog_);
    // With pathPrefix "/media/1024.mp3" a line is kept when it contains " GET /media/1024.mp3",
    // which also matches longer paths that start the same way.
    const std::string needle = " GET " + pathPrefix;
    for (std::string line; std::getline(log, line);)
        if (line.find(needle) != std::string::npos)
            lines.push_back(line);
    return lines;
}

bool DemoSite::WriteEngine(const std::string& path) const
{
    const pid_t pid = SpawnChild(
        {BinDir() + "/sonavi-demo-site", "--public-url", address_, "--write-engine", path, "--write-engine-only"}, -1);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

void EnsureApplication()
{
    if (QCoreApplication::instance())
        return;
    // QCoreApplication keeps references to argc and argv, so they must outlive it.
    static int argc = 1;
    static char name[] = "sonavi-test";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives for the process, as in the program
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline)
{
    EnsureApplication();
    const auto end = Clock::now() + deadline;
    QTimer wake;  // bounds each wait for events, so the deadline is seen
    wake.start(10);
    while (!done()) {
        if (Clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace test_support
