/*
 * Tests the command-line parser. ParseArguments turns arguments into parameters, and each
 * parameter collects the values that follow it. FindParam and IndexOf look parameters up by name.
 * Shape renders the parsed parameters as text for direct comparison. The last test starts the test
 * binary again with real arguments and a marker variable in its environment. In that child, the
 * child test reads the process's own arguments through UltraCommandLine() and checks them.
 */
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "EasySystem/UltraCommandLine.h"
#include "platform/rtl/CodePage.h"

extern char** environ;

namespace {

// "name:v1,v2 name2:" for every parameter in order.
std::string Shape(const TUltraCommandLine& c)
{
    std::string s;
    for (int i = 0; i < c.Params().Count(); ++i) {
        const TUltraCmdLineParam* p = c.Params().Params(i);
        if (!s.empty())
            s += " ";
        // Parameters are separated by spaces, and each name is followed by ":" and its
        // comma-separated values, so "-x 1 2" renders as "x:1,2".
        s += p->Name() + ":";
        for (int v = 0; v < p->Values().Count(); ++v)
            s += (v ? "," : "") + p->Values()[v];
    }
    return s;
}

TEST(CommandLine, ParsesSwitchesAndTheirValues)
{
    struct Case {
        std::vector<std::string> args;
        const char* shape;
    };
    // From these cases: a leading plain argument becomes a parameter named by itself, and later
    // plain arguments are its values. A repeated switch gives separate parameters. A bare "-" has
    // an empty name. Only one hyphen is removed, so "--d" is named "-d".
    const Case cases[] = {
        {{"-s"}, "s:"},
        {{"file.mp3", "-x", "1", "2", "-y"}, "file.mp3: x:1,2 y:"},
        {{"-a", "-a", "5"}, "a: a:5"},
        {{"-"}, ":"},
        {{}, ""},
        {{"/s", "v"}, "/s:v"},  // only the hyphen marks a switch
        {{"a", "b", "-c", "--d"}, "a:b c: -d:"},
    };
    for (const Case& c : cases) {
        TUltraCommandLine cl;
        cl.ParseArguments(c.args);
        EXPECT_EQ(Shape(cl), c.shape) << c.shape;
    }
}

TEST(CommandLine, FindParamIgnoresLetterCaseAndTakesTheFirst)
{
    TUltraCommandLine cl;
    EXPECT_EQ(cl.FindParam("s"), nullptr);

    // Both "-a" and "-A" are present, so lookups must return the first one in argument order. That
    // is why FindParam("a") has no values and IndexOf("A") is 2.
    cl.ParseArguments({"-s", "-DEBUG", "-a", "-A", "5"});
    ASSERT_NE(cl.FindParam("S"), nullptr);
    EXPECT_EQ(cl.FindParam("S")->Name(), "s");
    EXPECT_EQ(cl.FindParam("debug"), cl.Params().Params(1));
    EXPECT_EQ(cl.FindParam("a")->Values().Count(), 0);
    EXPECT_EQ(cl.Params().IndexOf("A"), 2);
    EXPECT_EQ(cl.Params().IndexOf("x"), -1);
    // An index past the end gives nullptr rather than failing.
    EXPECT_EQ(cl.Params().Params(5), nullptr);
    EXPECT_EQ(cl.FindParam(""), nullptr);

    // Parameters are numbered in argument order and copy with their values.
    EXPECT_EQ(cl.Params().Params(3)->LinkId(), 4);
    TUltraCmdLineParam copy;
    copy.Assign(*cl.Params().Params(3));
    EXPECT_EQ(copy.Name(), "A");
    ASSERT_EQ(copy.Values().Count(), 1);
    EXPECT_EQ(copy.Values()[0], "5");
    EXPECT_EQ(copy.LinkId(), 4);

    cl.Clear();
    EXPECT_EQ(cl.Params().Count(), 0);
    EXPECT_EQ(cl.FindParam("s"), nullptr);
}

// Run by the test below in a child process started with real arguments.
TEST(CommandLine, ChildReadsItsOwnArguments)
{
    // In a normal run this test only reports as skipped. It does its work only when started by the
    // parent test below.
    if (!std::getenv("SONAVI_CMDLINE_CHILD"))
        GTEST_SKIP() << "runs only as the child of ReadsTheProcessArguments";
    const TUltraCommandLine& cl = UltraCommandLine();
    const TUltraCmdLineParam* song = cl.FindParam("song");
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->Values().Count(), 2);  // the empty argument is left out
    // The non-ASCII argument arrives converted to the ANSI code page.
    EXPECT_EQ(song->Values()[0], Utf8ToAnsi("中文歌.mp3"));
    EXPECT_EQ(song->Values()[1], "x");
    EXPECT_NE(cl.FindParam("S"), nullptr);
    // The first argument is gtest's filter, itself a switch.
    EXPECT_EQ(cl.Params().Params(0)->Name().rfind("-gtest_filter=", 0), 0u);
}

TEST(CommandLine, ReadsTheProcessArguments)
{
    // The child skips the parent test so it cannot start children of its own.
    if (std::getenv("SONAVI_CMDLINE_CHILD"))
        GTEST_SKIP();
    std::vector<std::string> args = {
        "/proc/self/exe", "--gtest_filter=CommandLine.ChildReadsItsOwnArguments", "-SONG", "中文歌.mp3", "", "x", "-s"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The marker goes in front of a copy of the parent's environment, so the child sees everything
    // the parent saw plus the marker.
    std::vector<std::string> envText = {"SONAVI_CMDLINE_CHILD=1"};
    for (char** e = environ; *e; ++e)
        envText.emplace_back(*e);
    std::vector<char*> env;
    for (auto& e : envText)
        env.push_back(e.data());
    env.push_back(nullptr);

    pid_t pid = 0;
    // On Linux, /proc/self/exe starts the same test binary again.
    ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), env.data()), 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t done = 0;
    // Polls every 10 ms without blocking, for at most 30 s, so a child that hangs fails the test
    // instead of stalling the run.
    while ((done = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        ::usleep(10000);
    // The child is killed and then reaped, so no zombie process is left behind.
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the child did not end in time";
    }
    ASSERT_TRUE(WIFEXITED(status));
    // The child's exit status carries its result, and gtest exits with 0 only when the child test
    // passed.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
