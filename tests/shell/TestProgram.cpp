#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Runs build/bin/<name> with HOME in a scratch folder whose path holds
// Chinese characters, and stderr captured.
class ProgramRun {
public:
  ProgramRun(const std::string& exe, const std::filesystem::path& home) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], STDERR_FILENO);
      ::close(fds[0]);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("XDG_CONFIG_HOME");
      ::setenv("SONAVI_LOG", "stderr", 1);
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(fds[1]);
    err_ = fds[0];
  }
  ~ProgramRun() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (err_ >= 0) ::close(err_);
  }

  // Reads stderr until `text` appears or the deadline passes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{err_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(err_, buf, sizeof buf);
      if (n <= 0) return output_.find(text) != std::string::npos;
      output_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  // Exit status after `sig`, or -1 when it does not end within the limit.
  int EndWith(int sig, std::chrono::milliseconds limit) {
    ::kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      ::usleep(10000);
    }
    return -1;
  }

  const std::string& Output() const { return output_; }

private:
  pid_t pid_ = -1;
  int err_ = -1;
  bool reaped_ = false;
  std::string output_;
};

TEST(Program, LogsItsVersionAndEndsCleanlyOnSigterm) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("sonavi-home-用户-" + std::to_string(::getpid()));
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  {
    ProgramRun run(std::string(std::getenv("SONAVI_BIN_DIR")) + "/sonavi", home);
    const std::string title = "Sonavi v" SONAVI_VERSION_MAJOR_MINOR " Build " SONAVI_VERSION_BUILD;
    ASSERT_TRUE(run.WaitFor(title, std::chrono::seconds(10))) << run.Output();
    ASSERT_TRUE(run.WaitFor("UserDataPath", std::chrono::seconds(5))) << run.Output();
    EXPECT_EQ(run.EndWith(SIGTERM, std::chrono::seconds(5)), 0);
  }
  // The user data folder and the log file inside it were created.
  const auto log = home / ".config" / "sonavi" / "Logs" / "sonavi.log";
  EXPECT_TRUE(std::filesystem::exists(log));
  std::filesystem::remove_all(home);
}

}  // namespace
