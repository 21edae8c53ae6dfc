#pragma once
// Real processes of the program for tests: a sandboxed user (own HOME with
// Chinese in its path, own runtime folder) and a run whose stderr (the log,
// with SONAVI_LOG=stderr) is read with deadlines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace program_test {

namespace fs = std::filesystem;

// A user's home and runtime folder, removed afterwards.
class Sandbox {
public:
    Sandbox()
    {
        root_ = fs::temp_directory_path() / ("sonavi-用户-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(Home());
        fs::create_directories(Runtime());
        fs::create_directories(Shared());
        ::chmod(Runtime().c_str(), 0700);
    }
    ~Sandbox()
    {
        fs::remove_all(root_);
        fs::remove_all(runtime_);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    fs::path Home() const { return root_ / "家"; }
    // Short: a socket path must fit in 108 bytes.
    fs::path Runtime() const { return runtime_; }
    fs::path Shared() const { return root_ / "share"; }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
    fs::path runtime_ = [] {
        char tmpl[] = "/tmp/srt-XXXXXX";
        return fs::path(::mkdtemp(tmpl));
    }();
};

// Runs an executable in the sandbox with stderr (the log) captured.
class ProgramRun {
public:
    ProgramRun(const std::string& exe, const Sandbox& box, const std::vector<std::string>& args = {},
               const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // A test that dies or times out takes the program with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::dup2(fds[1], STDERR_FILENO);
            ::setenv("HOME", box.Home().c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::setenv("XDG_RUNTIME_DIR", box.Runtime().c_str(), 1);
            ::setenv("XDG_DATA_DIRS", box.Shared().c_str(), 1);
            ::setenv("SONAVI_LOG", "stderr", 1);
            ::unsetenv("XDG_DATA_HOME");
            for (const auto& [name, value] : env)
                ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(exe.c_str())};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(exe.c_str(), argv.data());
            _exit(127);
        }
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~ProgramRun()
    {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0)
            ::close(err_);
    }

    // Reads stderr until text appears, the stream ends or the deadline passes.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count())))
                return output_.find(text) != std::string::npos;
        }
        return true;
    }

    // Exit status once the process ends by itself, or -1 after the limit.
    int WaitExit(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                while (ReadSome(100)) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ReadSome(10);
        }
        return -1;
    }

    int EndWith(int sig, std::chrono::milliseconds limit)
    {
        ::kill(pid_, sig);
        return WaitExit(limit);
    }

    const std::string& Output() const { return output_; }

private:
    // False when the stream ended or nothing came within waitMs.
    bool ReadSome(int waitMs)
    {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0)
            return false;
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    std::string output_;
};

}  // namespace program_test
