// HTTP behaviour of the demo site: byte ranges on streams and the request log.
#include "tests/demo/demo_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

using namespace demo_test;
namespace fs = std::filesystem;

namespace {

// One Range request case. Expected bounds below zero are resolved against the stream size in the
// test body.
struct RangeCase {
    std::string header;  // Range value; "{size}" is replaced by the stream size
    long status;
    long first, last;  // expected bytes [first, last]; negative counts from the end
    const char* name;
};

void PrintTo(const RangeCase& c, std::ostream* os)
{
    *os << "bytes=" << c.header;
}

class DemoSiteRanges : public testing::TestWithParam<RangeCase> {
protected:
    // Fetches the whole stream once, so each case can compare its body with a slice of it. The
    // size check keeps the fixed offsets (100–4195, 5000-) inside the file.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(server_.start({"--port", "0"}));
        whole_ = httpGet(server_.url("/media/1024.mp3")).body;
        ASSERT_GT(whole_.size(), 10000u);
    }
    static void TearDownTestSuite() { server_.stop(); }
    static DemoServer server_;
    static std::string whole_;
};
DemoServer DemoSiteRanges::server_;
std::string DemoSiteRanges::whole_;

}  // namespace

TEST_P(DemoSiteRanges, ReturnsTheRequestedBytes)
{
    const RangeCase& c = GetParam();
    const long size = static_cast<long>(whole_.size());
    std::string header = c.header;
    // "{size}" becomes the stream length. For a 12000-byte file, "12000-" starts one past the last
    // byte, so the server answers 416.
    if (const size_t at = header.find("{size}"); at != std::string::npos)
        header.replace(at, 6, std::to_string(size));
    const HttpResult r = httpGet(server_.url("/media/1024.mp3"), {"Range: bytes=" + header});
    ASSERT_EQ(r.status, c.status) << header;
    if (c.status == 416) {
        EXPECT_EQ(r.headers.at("content-range"), "bytes */" + std::to_string(size));
        return;
    }
    // Negative bounds count from the end. For a 12000-byte file, Suffix (-333, -1) gives first
    // 11667 and last 11999, which is 333 bytes. ClippedAtEnd expects last = size-1 even though
    // 99999999 was asked for.
    const long first = c.first < 0 ? size + c.first : c.first;
    const long last = c.last < 0 ? size + c.last : c.last;
    EXPECT_EQ(r.body, whole_.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1)));
    EXPECT_EQ(r.headers.at("content-range"),
              "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(last - first + 1));
}

INSTANTIATE_TEST_SUITE_P(
    Media, DemoSiteRanges,
    testing::Values(RangeCase{"0-0", 206, 0, 0, "FirstByte"}, RangeCase{"100-4195", 206, 100, 4195, "Middle"},
                    RangeCase{"5000-", 206, 5000, -1, "OpenEnded"}, RangeCase{"-333", 206, -333, -1, "Suffix"},
                    RangeCase{"0-99999999", 206, 0, -1, "ClippedAtEnd"}, RangeCase{"{size}-", 416, 0, 0, "PastTheEnd"}),
    [](const testing::TestParamInfo<RangeCase>& info) { return info.param.name; });

TEST(DemoSiteHttp, WholeStreamDeclaresItsLengthAndAcceptsRanges)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    const HttpResult r = httpGet(server.url("/media/1026.wma"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
    EXPECT_EQ(r.headers.at("accept-ranges"), "bytes");
    EXPECT_EQ(r.headers.at("content-type"), "audio/x-ms-wma");
    EXPECT_EQ(r.body.substr(0, 4), std::string("\x30\x26\xB2\x75", 4));  // ASF header object
}

namespace {

struct LogLine {
    long long ms = 0;
    std::string method, target;
    long status = 0;
    size_t bytes = 0;
};

// Accepts only lines of exactly five whitespace-separated fields: ms, method, target, status,
// bytes. For example, "123 GET /x 200 12" parses. A missing or mistyped field, or a sixth token,
// gives nullopt.
std::optional<LogLine> parse(const std::string& line)
{
    std::istringstream in(line);
    LogLine l;
    std::string extra;
    if (!(in >> l.ms >> l.method >> l.target >> l.status >> l.bytes) || (in >> extra))
        return std::nullopt;
    return l;
}

long long nowMs()
{
    // Wall-clock milliseconds since the epoch, compared with each log line's timestamp within a 60
    // s window.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Each request, redirect hops included, gives exactly one line with the bytes
// really sent. Requests on separate connections may log in either order.
TEST(DemoSiteHttp, LogsOneLinePerRequest)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    struct Want {
        std::string target;
        long status;
        size_t bytes;
    };
    // Expected log lines in request order. Only the matching below ignores that order.
    std::vector<Want> want;

    HttpResult r = httpGet(server.url("/list/hot?from=test"));
    want.push_back({"/list/hot?from=test", 200, r.body.size()});
    r = httpGet(server.url("/no/such/page"));
    want.push_back({"/no/such/page", 404, r.body.size()});
    r = httpGet(server.url("/media/1024.mp3"), {"Range: bytes=10-19"});
    // The byte count is the body bytes sent, so the Range 10-19 logs 10.
    want.push_back({"/media/1024.mp3", 206, 10});
    r = httpGet(server.url("/fault/redirect/2?to=/list/quiet"), {}, 10s, true);
    // One followed request logs three lines. Each 302 hop logs 0 bytes, and the second hop carries
    // the target percent-encoded. The final list logs its body size.
    want.push_back({"/fault/redirect/2?to=/list/quiet", 302, 0});
    want.push_back({"/fault/redirect/1?to=%2Flist%2Fquiet", 302, 0});
    want.push_back({"/list/quiet", 200, r.body.size()});
    r = httpGet(server.url("/fault/stream/short/3000/1024.mp3"));
    // The short stream logs only the 3000 bytes it actually sent.
    want.push_back({"/fault/stream/short/3000/1024.mp3", 200, 3000});
    r = httpGet(server.url("/marker"));
    want.push_back({"/marker", 404, r.body.size()});

    const long long now = nowMs();
    std::vector<LogLine> got;
    // Reads exactly one line per expected request. A missing line fails here, before any matching
    // is done.
    for (size_t i = 0; i < want.size(); ++i) {
        const auto line = server.readLine();
        ASSERT_TRUE(line.has_value()) << "only " << i << " lines";
        const auto l = parse(*line);
        ASSERT_TRUE(l.has_value()) << *line;
        EXPECT_EQ(l->method, "GET");
        EXPECT_LT(std::llabs(l->ms - now), 60'000) << *line;
        got.push_back(*l);
    }
    for (const Want& w : want) {
        // Matches by target, not position. Erasing the match means two requests with the same
        // target each need their own line.
        auto it = std::find_if(got.begin(), got.end(), [&](const LogLine& l) { return l.target == w.target; });
        ASSERT_NE(it, got.end()) << "no line for " << w.target;
        EXPECT_EQ(it->status, w.status) << w.target;
        EXPECT_EQ(it->bytes, w.bytes) << w.target;
        got.erase(it);
    }
}

TEST(DemoSiteHttp, LogOptionWritesToAFile)
{
    // The process id in the name keeps concurrent runs apart. The file is removed first so an old
    // file cannot add lines.
    const fs::path log = fs::temp_directory_path() / ("sonavi-demo-log-" + std::to_string(getpid()));
    fs::remove(log);
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0", "--log", log.string()}));
    httpGet(server.url("/"));
    httpGet(server.url("/list/happy"));
    // The file is read only after the server has exited with status 0, so every line it writes is
    // already there.
    ASSERT_EQ(server.stop(), 0);
    std::istringstream lines(readFile(log.string()));
    std::vector<std::string> targets;
    for (std::string line; std::getline(lines, line);)
        targets.push_back(parse(line).value_or(LogLine{}).target);
    // A line is written once its response has gone out, so the server may
    // log the second request before it finishes logging the first.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/", "/list/happy"}));
    fs::remove(log);
}
