// The fault routes other suites lean on: each must really misbehave the way
// the README promises, or those suites test nothing.
#include "tests/demo/demo_support.h"

#include <gtest/gtest.h>

#include <cctype>

using namespace demo_test;

namespace {

// One demo server is shared by every test in the suite. It is started on port 0 so the binary
// picks a free port, and stopped after the last test. Derived suites inherit the same static
// server_ and start and stop it in turn.
class DemoSiteFaults : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(server_.start({"--port", "0"})); }
    static void TearDownTestSuite() { server_.stop(); }
    static DemoServer server_;
};
DemoServer DemoSiteFaults::server_;

// One fault page: the status it must answer, how many entries scrapeList finds in its body, and
// whether that body is empty.
struct PageFault {
    std::string path;
    long status;
    size_t entries;  // songs the patterns find in the body
    bool emptyBody;
};

// Makes gtest print a case as its path only.
void PrintTo(const PageFault& c, std::ostream* os)
{
    *os << c.path;
}

// Uses the inherited SetUpTestSuite, so the parameterized cases talk to the static server_ of
// DemoSiteFaults.
class DemoSitePageFaults : public DemoSiteFaults, public testing::WithParamInterface<PageFault> {};

}  // namespace

TEST_P(DemoSitePageFaults, AnswersAsDocumented)
{
    const PageFault& c = GetParam();
    const HttpResult r = httpGet(server_.url(c.path));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.empty(), c.emptyBody);
    // The 404 and 503 pages still carry five entries. /fault/noentries has a body but no entries,
    // while /fault/empty has no body at all.
    EXPECT_EQ(scrapeList(r.body, server_.address()).size(), c.entries);
}

// The name lambda drops the leading slash and replaces every character that is not alphanumeric
// with '_'. For example, "/fault/status/404" becomes "fault_status_404".
INSTANTIATE_TEST_SUITE_P(Pages, DemoSitePageFaults,
                         testing::Values(PageFault{"/fault/status/404", 404, 5, false},
                                         PageFault{"/fault/status/503", 503, 5, false},
                                         PageFault{"/fault/empty", 200, 0, true},
                                         PageFault{"/fault/noentries", 200, 0, false},
                                         PageFault{"/list/nosuchlist", 404, 0, false}),
                         [](const testing::TestParamInfo<PageFault>& info) {
                             std::string name;
                             for (char c : info.param.path.substr(1))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(DemoSiteFaults, RedirectChainHasTheAskedNumberOfHops)
{
    // With follow=true, httpGet lets curl take at most five redirects. Hop counts of 1 to 5
    // therefore reach the default target list, which holds 12 entries.
    for (long hops : {1L, 3L, 5L}) {
        const HttpResult r = httpGet(server_.url("/fault/redirect/" + std::to_string(hops)), {}, 10s, true);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.redirects, hops);
        EXPECT_EQ(scrapeList(r.body, server_.address()).size(), 12u);
    }
    // One hop more than a client following five changes of location allows.
    EXPECT_EQ(httpGet(server_.url("/fault/redirect/6"), {}, 10s, true).curlCode, 47 /* CURLE_TOO_MANY_REDIRECTS */);
    // A ?to= argument makes the chain end on the named list instead. /list/happy holds four
    // entries.
    const HttpResult to = httpGet(server_.url("/fault/redirect/2?to=/list/happy"), {}, 10s, true);
    EXPECT_EQ(scrapeList(to.body, server_.address()).size(), 4u);
}

TEST_F(DemoSiteFaults, SlowPageHoldsItsFirstByte)
{
    // The path asks for a 400 ms delay. firstByteSeconds is curl's start-transfer time, so it
    // cannot come in under 0.4.
    const HttpResult r = httpGet(server_.url("/fault/slow/400"));
    EXPECT_EQ(r.status, 200);
    EXPECT_GE(r.firstByteSeconds, 0.4);
    EXPECT_EQ(scrapeList(r.body, server_.address()).size(), 5u);
}

// A reader that stops at the zero byte sees three songs; the page holds six.
TEST_F(DemoSiteFaults, ZeroByteSplitsTheEntries)
{
    const HttpResult r = httpGet(server_.url("/fault/zero"));
    ASSERT_EQ(r.status, 200);
    // The std::string holds the NUL byte, so find('\0') locates it. The prefix up to that byte is
    // what a C-string reader would see.
    const size_t zero = r.body.find('\0');
    ASSERT_NE(zero, std::string::npos);
    EXPECT_EQ(scrapeList(r.body.substr(0, zero), server_.address()).size(), 3u);
    EXPECT_EQ(scrapeList(r.body, server_.address()).size(), 6u);
}

TEST_F(DemoSiteFaults, PlayPageVariants)
{
    // Two calls, the first without a song address: the second one counts.
    std::string page = httpGet(server_.url("/song/f-emptyfirst-1024/")).body;
    // playCalls returns both matches in page order. resolvePlay skips the first one because its
    // song URL is empty.
    ASSERT_EQ(playCalls(page).size(), 2u);
    EXPECT_EQ(playCalls(page)[0].songUrl, "");
    EXPECT_EQ(resolvePlay(page), server_.url("/media/1024.mp3"));

    page = httpGet(server_.url("/song/f-unknowntype-1029/")).body;
    ASSERT_EQ(playCalls(page).size(), 1u);
    EXPECT_EQ(extensionForType(playCalls(page)[0].songType), ".mp3");
    EXPECT_NE(playCalls(page)[0].songType, "");
    EXPECT_EQ(httpGet(*resolvePlay(page)).status, 200);

    page = httpGet(server_.url("/song/f-nocall-1024/")).body;
    EXPECT_FALSE(page.empty());
    EXPECT_TRUE(playCalls(page).empty());

    // The fault list offers these as ordinary entries.
    const auto songs = scrapeList(httpGet(server_.url("/fault/list")).body, server_.address());
    ASSERT_EQ(songs.size(), 6u);
    // The fault list's first entry is the play page with no play call.
    EXPECT_EQ(songs[0].songUrl, server_.url("/song/f-nocall-1024/"));
}

TEST_F(DemoSiteFaults, StalledStreamKeepsTheConnectionOpen)
{
    const auto stream = resolvePlay(httpGet(server_.url("/song/f-stall-5000-1030/")).body);
    ASSERT_TRUE(stream.has_value());
    // The server sends 5000 bytes and then sends nothing more, so curl gives up at the 1500 ms
    // limit. The body is exactly those 5000 bytes, and Content-Length declares more.
    const HttpResult r = httpGet(*stream, {}, 1500ms);
    EXPECT_EQ(r.curlCode, 28 /* CURLE_OPERATION_TIMEDOUT: still open, nothing more came */);
    EXPECT_EQ(r.body.size(), 5000u);
    EXPECT_GT(std::stoul(r.headers.at("content-length")), 5000u);
}

TEST_F(DemoSiteFaults, ShortStreamEndsEarly)
{
    const auto stream = resolvePlay(httpGet(server_.url("/song/f-short-20000-1032/")).body);
    ASSERT_TRUE(stream.has_value());
    // The server closes the connection after 20000 bytes of a longer declared length, so curl
    // reports a partial file.
    const HttpResult r = httpGet(*stream);
    EXPECT_EQ(r.curlCode, 18 /* CURLE_PARTIAL_FILE */);
    EXPECT_EQ(r.body.size(), 20000u);
    // A decoder gets only the start of the song.
    const Decoded d = decodeUri(*stream);
    EXPECT_LT(d.seconds, 4.0);
}

TEST_F(DemoSiteFaults, NotAudioStreamFailsToDecode)
{
    const auto stream = resolvePlay(httpGet(server_.url("/song/f-notaudio-1024/")).body);
    ASSERT_TRUE(stream.has_value());
    const HttpResult r = httpGet(*stream);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers.at("content-type"), "audio/mpeg");
    // The headers look like MP3, but the pipeline posts an error. No buffer reaches the sink, so
    // the length is 0.
    const Decoded d = decodeUri(*stream);
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.seconds, 0.0);
}
