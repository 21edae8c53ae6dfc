// sonavi-tool as a new user runs it against the demo site: documented
// output and exit codes.
#include "tests/VidedOzuro/TuneDemoSite.h"
#include "tests/common/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// exitCode stays -1 when popen fails or the tool dies from a signal; out holds everything read
// from the pipe.
struct TRun {
    int exitCode = -1;
    std::string out;
};

// stderr is dropped, or joins stdout.
TRun RunTool(const std::string& args, bool withStderr = false)
{
    // Without SONAVI_BIN_DIR the tool is looked up in a relative "bin" directory under the current
    // working directory.
    const char* bin = std::getenv("SONAVI_BIN_DIR");
    // args are pasted unquoted into a shell command, so they split on spaces; the redirection on
    // the end decides whether stderr is discarded or merged into out.
    const std::string cmd =
        std::string(bin ? bin : "bin") + "/sonavi-tool " + args + (withStderr ? " 2>&1" : " 2>/dev/null");
    TRun r;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        // Reads until EOF before pclose, so the whole output is kept and the child has finished
        // writing before it is reaped.
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            r.out.append(buf, n);
        const int status = pclose(p);
        r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return r;
}

// Splits on newlines; a trailing newline adds no empty last element.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class SonaviToolTest : public ::testing::Test {
protected:
    // A single demo site and engine file serve the whole suite; up_ ends false if the site fails
    // to start or the engine cannot be written, and the && skips the write after a failed start.
    static void SetUpTestSuite()
    {
        site_ = new tune_site::TDemoSite;
        up_ = site_->Start();
        engine_ = tune_site::TempDir() + "/tool-engine.xml";
        up_ = up_ && site_->WriteEngine(engine_);
    }
    static void TearDownTestSuite()
    {
        delete site_;
        site_ = nullptr;
    }
    // Each test then fails at once instead of running against a site that is not up.
    void SetUp() override { ASSERT_TRUE(up_); }
    static std::string Url(const std::string& path) { return site_->Url(path); }

    static inline tune_site::TDemoSite* site_ = nullptr;
    static inline bool up_ = false;
    static inline std::string engine_;
};

// Expects exactly eight lines, with each level of nesting two spaces deeper than its parent: site,
// catalog, songlist; a missing engine file exits with 1.
TEST_F(SonaviToolTest, EngineListsRecordsIndented)
{
    const TRun e = RunTool("engine " + engine_);
    ASSERT_EQ(e.exitCode, 0);
    const auto lines = Lines(e.out);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "site\tSonavi 示例音乐站\t" + Url("/"));
    EXPECT_EQ(lines[1], "  catalog\t热门推荐\t" + Url("/catalog/hot/"));
    EXPECT_EQ(lines[2], "    songlist\t本周热门\t" + Url("/list/hot"));
    EXPECT_EQ(lines[7], "  catalog\t原创专区\t" + Url("/catalog/original/"));
    EXPECT_EQ(RunTool("engine " + tune_site::TempDir() + "/none.xml").exitCode, 1);
}

TEST_F(SonaviToolTest, ScrapePrintsSongsOrFails)
{
    TRun r = RunTool("scrape " + Url("/list/hot"));
    ASSERT_EQ(r.exitCode, 0);
    auto lines = Lines(r.out);
    // The hot list yields twelve songs, each line holding name, singer, song page and user page,
    // separated by tabs.
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "晨光\t清风\t" + Url("/song/1024/") + "\t" + Url("/user/77/"));

    // --root replaces the site root in printed links, so song addresses start with the given root
    // instead of the demo site's.
    r = RunTool("scrape " + Url("/list/all/") + " --page 3 --root http://example.org");
    ASSERT_EQ(r.exitCode, 0);
    lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find("\thttp://example.org/song/"), std::string::npos);

    EXPECT_EQ(RunTool("scrape " + Url("/fault/status/404")).exitCode, 1);
    EXPECT_EQ(RunTool("scrape " + Url("/fault/noentries")).exitCode, 1);
    // A non-numeric page is a usage error and exits with 64, unlike a fetch or parse failure,
    // which exits with 1.
    EXPECT_EQ(RunTool("scrape " + Url("/list/hot") + " --page x").exitCode, 64);
}

TEST_F(SonaviToolTest, ResolvePrintsStreamAddress)
{
    TRun r = RunTool("resolve " + Url("/song/f-emptyfirst-1024/"));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Url("/media/1024.mp3") + "\n");
    EXPECT_EQ(RunTool("resolve " + Url("/song/f-nocall-1024/")).exitCode, 1);
    EXPECT_EQ(RunTool("resolve " + Url("/song/99999/")).exitCode, 1);
}

TEST_F(SonaviToolTest, PlayReportsEventsAndExitCodes)
{
    // Song 1028, a 10 s WMA stream: ends at its end or after one second,
    // whichever comes first (the fake sink does not wait for the clock). A
    // sanitizer build may take longer than that to fetch the page and open.
    TRun r = RunTool("play " + Url("/song/1028/") + " --seconds " + std::to_string(test_support::kSlowdown));
    EXPECT_EQ(r.exitCode, 0);
    auto lines = Lines(r.out);
    // stopped only counts an OnPlayStopped line seen after an OnAfterSongPlay line, so it also
    // checks their order.
    bool stream = false, after = false, stopped = false;
    for (const auto& line : lines) {
        stream = stream || line == "stream\t" + Url("/media/1028.Wma");
        after = after || line.find("\tOnAfterSongPlay\tposition=") != std::string::npos;
        stopped = stopped || (after && line.find("\tOnPlayStopped\t") != std::string::npos);
    }
    EXPECT_TRUE(stream) << r.out;
    EXPECT_TRUE(after) << r.out;
    EXPECT_TRUE(stopped) << r.out;
    EXPECT_NE(r.out.find("length=10"), std::string::npos) << r.out;

    r = RunTool("play " + Url("/song/f-nocall-1024/"));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.out.find("\tOnPlayFailed\t"), std::string::npos) << r.out;
}

// Every way a play can fail ends with exit 2 and a line on stderr, soon.
TEST_F(SonaviToolTest, PlayFailuresExitWith2AndSayWhy)
{
    const std::string undecodable = tune_site::TempDir() + "/undecodable.mp3";
    std::ofstream(undecodable) << "<html>not audio at all</html>";
    // An empty Why matches any output, because find("") returns 0, so those cases only check the
    // exit code, the "sonavi-tool: " prefix and the time taken.
    const struct {
        std::string Args;
        const char* Why;  // UTF-8, part of the stderr line
    } cases[] = {
        {"play " + Url("/song/99999/"), "HTTP 404"},
        {"play " + tune_site::DeadAddress("/song/1024/"), "无法连接音乐站点 (连接被拒绝)"},
        {"play " + Url("/fault/empty"), "音乐站点返回了空页面"},
        {"play " + undecodable, ""},
        {"play " + Url("/song/f-nocall-1024/"), ""},
        // The page is slow and the stream never arrives in time: --seconds
        // counts from the request.
        {"play " + Url("/fault/slow/5000") + " --seconds 1", "nothing played within 1 s"},
    };
    for (const auto& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const TRun r = RunTool(c.Args, true);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.exitCode, 2) << c.Args << "\n" << r.out;
        EXPECT_NE(r.out.find("sonavi-tool: "), std::string::npos) << c.Args << "\n" << r.out;
        EXPECT_NE(r.out.find(c.Why), std::string::npos) << c.Args << "\n" << r.out;
        // Each failure must end within 20 seconds, so a hang shows up as a failure here instead of
        // stalling the suite.
        EXPECT_LT(took, std::chrono::seconds(20)) << c.Args;
    }
}

TEST_F(SonaviToolTest, SecondsCountFromThePlayRequest)
{
    // A stream that stalls after a little audio: the run ends on time.
    const auto start = std::chrono::steady_clock::now();
    const TRun r = RunTool("play " + Url("/song/f-stall-8192-1024/") + " --seconds 2");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.exitCode, 0) << r.out;
    // Expects the run to end between 1.9 and 4.5 seconds for the 2 s limit, so a stalled stream
    // neither ends it early nor keeps it going.
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_GE(took, std::chrono::milliseconds(1900));
}

TEST_F(SonaviToolTest, PlayToTheEnd)
{
    // A WAV file sink runs as fast as it can: the 10 s song ends at once.
    const std::string wav = tune_site::TempDir() + "/tool.wav";
    // popen's shell inherits this process's environment, so the variable reaches the tool; it is
    // reset to fakesink straight after, before any assertion, so later tests do not write WAV
    // files.
    setenv("SONAVI_AUDIO_SINK", ("audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=" + wav).c_str(),
           1);
    const TRun end = RunTool("play " + Url("/media/1028.Wma"));
    setenv("SONAVI_AUDIO_SINK", "fakesink", 1);
    EXPECT_EQ(end.exitCode, 0);
    EXPECT_NE(end.out.find("\tOnSongPlayComplete\t"), std::string::npos) << end.out;
}

TEST_F(SonaviToolTest, VersionAndUsage)
{
    const TRun v = RunTool("version");
    EXPECT_EQ(v.exitCode, 0);
    // rfind with position 0 matches only at the start, so this checks the output begins with
    // "sonavi-tool v".
    EXPECT_EQ(v.out.rfind("sonavi-tool v", 0), 0u) << v.out;
    // No command and an unknown command are both usage errors, exiting with 64.
    EXPECT_EQ(RunTool("").exitCode, 64);
    EXPECT_EQ(RunTool("frobnicate").exitCode, 64);
}

TEST_F(SonaviToolTest, LuaRunsTheCatalogScriptLikeTheEngineCommand)
{
    const char* src = std::getenv("SONAVI_SOURCE_DIR");
    ASSERT_NE(src, nullptr);
    const std::string script = std::string(src) + "/docs/scripts/catalogs.lua";
    const TRun lua = RunTool("lua " + script + " " + engine_);
    ASSERT_EQ(lua.exitCode, 0);
    const auto lines = Lines(lua.out);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "  catalog\t热门推荐\t" + Url("/catalog/hot/"));
    // The script's whole output must equal the engine command's output byte for byte, not just the
    // second line checked above.
    EXPECT_EQ(lua.out, RunTool("engine " + engine_).out);

    const std::string failing = tune_site::TempDir() + "/failing.lua";
    std::FILE* f = std::fopen(failing.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("WriteLog('before', arg[1])\nerror('stop here')\n", f);
    std::fclose(f);
    const TRun failed = RunTool("lua " + failing + " 参数");
    EXPECT_EQ(failed.exitCode, 1);
    // WriteLog put each argument on its own line, and nothing after error() ran; the script error
    // exits with 1.
    EXPECT_EQ(failed.out, "before\n参数\n");  // the error itself goes to stderr
    EXPECT_EQ(RunTool("lua " + tune_site::TempDir() + "/none.lua").exitCode, 1);
    // A missing script file exits with 1, but omitting the script argument entirely is a usage
    // error, 64.
    EXPECT_EQ(RunTool("lua").exitCode, 64);
}

}  // namespace
