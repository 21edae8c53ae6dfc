// `sonavi-tool pack` killed at random moments never leaves a torn package:
// the file is always the previous package or the new one, byte for byte.
// SONAVI_PACK_KILLS sets the number of kills (30 by default).
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Declared so that posix_spawn can hand the child the test's own environment, including any
// variables the harness set.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the file as raw bytes so it can be compared exactly; a file that cannot be opened yields
// an empty string rather than an error.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts the tool without waiting, so the caller can kill it mid-run; stdout goes to /dev/null
// while stderr is inherited, and -1 comes back if the spawn itself fails.
pid_t StartPack(const fs::path& out, const std::vector<std::string>& files)
{
    std::vector<std::string> args{test_support::BinDir() + "/sonavi-tool", "pack", out.string(), "KILLLOOP"};
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does no PATH search, so argv[0] must be the full path built from BinDir.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Retries waitpid on EINTR; returns the exit code, or the negated signal number, so a run killed
// by SIGKILL gives -9.
int Finish(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(PackKillLoop, AKilledPackLeavesTheOldPackageOrTheNewOneNeverAMix)
{
    const fs::path dir = fs::path(test_support::TempDir()) / "killloop";
    fs::create_directories(dir);
    // Two sets of files, big and varied enough that compressing them takes a
    // while, so most kills land while the package is being written.
    std::mt19937 random(20);
    // The two sets draw from 7 and 11 letters, so their packages differ; each set has four files
    // of 1 << 18 = 262144 bytes, and the fixed seed makes every run reproducible.
    std::vector<std::string> sets[2];
    for (int set = 0; set < 2; ++set)
        for (int i = 0; i < 4; ++i) {
            std::string bytes(1 << 18, '\0');
            for (char& c : bytes)
                c = static_cast<char>('a' + random() % (set == 0 ? 7 : 11));
            const fs::path file = dir / ("set" + std::to_string(set) + "-" + std::to_string(i) + ".txt");
            std::ofstream(file, std::ios::binary) << bytes;
            sets[set].push_back(file.string());
        }

    const fs::path out = dir / "out.npk";
    std::string whole[2];
    std::chrono::microseconds oneRun{0};
    // Set 1 is packed first and set 0 last, so the file ends up holding whole[0], which is what
    // current starts as; oneRun keeps the slower of the two timings.
    for (int set = 1; set >= 0; --set) {
        const auto start = Clock::now();
        ASSERT_EQ(Finish(StartPack(out, sets[set])), 0);
        oneRun = std::max(oneRun, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start));
        whole[set] = ReadAll(out);
        ASSERT_GT(whole[set].size(), 93u);
    }
    ASSERT_NE(whole[0], whole[1]);

    const char* env = std::getenv("SONAVI_PACK_KILLS");
    const int kills = env ? std::max(1, std::atoi(env)) : 30;
    // Delays run from zero to 1.2 times one full run, so with oneRun = 50000 us some kills land up
    // to 60000 us in, after the run may already have finished.
    std::uniform_int_distribution<long> when(0, oneRun.count() * 6 / 5);
    int unchanged = 0;
    std::string current = whole[0];
    for (int i = 0; i < kills; ++i) {
        // Kill 0 packs set 1 over the set 0 package, and the sets then alternate, so every
        // completed run would change the file.
        const int set = (i + 1) % 2;
        const pid_t pid = StartPack(out, sets[set]);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(when(random)));
        kill(pid, SIGKILL);
        // The exit status is ignored because the kill may arrive after the tool has already exited
        // on its own.
        Finish(pid);
        const std::string now = ReadAll(out);
        ASSERT_TRUE(now == whole[0] || now == whole[1])
            << "torn package after kill " << i << ": " << now.size() << " bytes";
        // The file is still what it was before this run, so the kill landed before the new package
        // replaced it.
        if (now == current)
            ++unchanged;
        current = now;
    }
    // A later complete run replaces whatever a killed one left.
    ASSERT_EQ(Finish(StartPack(out, sets[1])), 0);
    EXPECT_EQ(ReadAll(out), whole[1]);
    // Anything left beside the inputs and the package, such as a temporary file from a killed run,
    // fails the test.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() != ".txt" && e.path() != out)
            left.push_back(e.path().filename().string());
    // gtest streams the message only on failure, so front() is called only when left is non-empty.
    EXPECT_TRUE(left.empty()) << left.front();
    // These values go into the test report, alongside the line printed to stdout.
    RecordProperty("kills", kills);
    RecordProperty("killed_before_the_rename", unchanged);
    std::printf("%d kills, %d before the rename, one run %lld us\n", kills, unchanged,
                static_cast<long long>(oneRun.count()));
}

}  // namespace
