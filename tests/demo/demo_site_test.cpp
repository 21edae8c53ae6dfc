// The demo site as a new user meets it: start, engine file, list pages read
// with the player's patterns, play pages resolved to streams that decode fully.
#include "demo/demo_songs.h"
#include "tests/demo/demo_support.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

using namespace demo_test;
namespace fs = std::filesystem;

namespace {

// Collects direct children with the given name only, not deeper descendants. That lets nested
// TuneCatalog and TuneSongList levels be walked one at a time.
std::vector<xmlNode*> elements(xmlNode* parent, const char* name)
{
    std::vector<xmlNode*> out;
    for (xmlNode* n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0)
            out.push_back(n);
    return out;
}

// Counts every element child, whatever its name.
size_t elementCount(xmlNode* parent)
{
    size_t count = 0;
    for (xmlNode* n = parent->children; n; n = n->next)
        count += n->type == XML_ELEMENT_NODE;
    return count;
}

std::string attr(xmlNode* n, const char* name)
{
    // xmlGetProp returns an allocated copy or null. A missing attribute reads as "".
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = v ? reinterpret_cast<char*>(v) : "";
    xmlFree(v);
    return s;
}

fs::path tempPath(const std::string& name)
{
    // Adds the process id so concurrent runs use different files.
    return fs::temp_directory_path() / ("sonavi-demo-" + std::to_string(getpid()) + "-" + name);
}

}  // namespace

TEST(DemoSiteStart, StartsWithinASecondOnAFreeLoopbackPort)
{
    DemoServer server;
    const auto t0 = std::chrono::steady_clock::now();
    // start fails unless the address line arrives within one second.
    ASSERT_TRUE(server.start({"--port", "0"}, 1s)) << "no address line within a second";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_EQ(server.address().rfind("http://127.0.0.1:", 0), 0u) << server.address();
    EXPECT_GT(server.port(), 0);
    EXPECT_NE(server.port(), 8930);

    // Nothing listens on that port beyond the loopback address.
    char want[16];
    // The kernel tables write ports as four upper-case hex digits. For example, port 8930 becomes
    // ":22E2".
    std::snprintf(want, sizeof want, ":%04X", server.port());
    int loopback = 0, other = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // Skips the column header line.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            // Keeps only rows whose state is 0A and whose local field ends in this port.
            if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != want)
                continue;
            (local == std::string("0100007F") + want ? loopback : other)++;
        }
    }
    // Both tables are scanned, so this requires a single listener on the port across IPv4 and
    // IPv6.
    EXPECT_EQ(loopback, 1);
    EXPECT_EQ(other, 0);
}

// A test that stops its site right after starting it must not hang: the
// signal can come before the server has begun to listen. The delay makes
// that order certain.
TEST(DemoSiteStart, EndsOnSigtermSentBeforeTheServerListens)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0", "--listen-delay", "300"}));
    EXPECT_EQ(server.stop(), 0) << "did not end within 5 s";
}

TEST(DemoSiteStart, RejectsBadOptions)
{
    // The bad options are an out-of-range port, a page size of 0, an unknown option,
    // --write-engine-only given alone and a content directory that does not exist. Each must exit
    // nonzero with a message prefixed by the program name.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--port", "70000"},
                                                                                      {"--page-size", "0"},
                                                                                      {"--bogus"},
                                                                                      {"--write-engine-only"},
                                                                                      {"--content", "/nonexistent"}}) {
        std::string err;
        EXPECT_NE(DemoServer::run(args, &err), 0) << args[0];
        EXPECT_NE(err.find("sonavi-demo-site:"), std::string::npos) << args[0];
    }
}

// The engine file leads to every list; each list page gives songs by the
// player's patterns, with GBK titles and the site's addresses.
TEST(DemoSiteBrowse, EngineFileLeadsToListsThePatternsRead)
{
    const fs::path engine = tempPath("engine.xml");
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0", "--write-engine", engine.string()}));

    const std::string raw = readFile(engine.string());
    // rfind with position 0 is a prefix test: the file must open with this GB2312 declaration.
    EXPECT_EQ(raw.rfind("<?xml version=\"1.0\" encoding=\"GB2312\"?>\n", 0), 0u);
    // XML_PARSE_NONET stops libxml2 from fetching anything over the network while parsing.
    xmlDoc* doc = xmlReadMemory(raw.data(), static_cast<int>(raw.size()), "engine.xml", nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr);
    xmlNode* root = xmlDocGetRootElement(doc);
    const auto sites = elements(root, "TuneSite");
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(attr(sites[0], "SiteName"), "sonavi-demo");
    EXPECT_EQ(attr(sites[0], "Title"), "Sonavi 示例音乐站");
    EXPECT_EQ(attr(sites[0], "Url"), server.address() + "/");
    // Catalogs only count inside the container element.
    ASSERT_EQ(elementCount(sites[0]), 1u);
    const auto container = elements(sites[0], "TuneCatalog");
    ASSERT_EQ(container.size(), 1u);
    // The three real catalogs sit inside the single container TuneCatalog.
    const auto catalogs = elements(container[0], "TuneCatalog");
    ASSERT_EQ(catalogs.size(), 3u);

    const std::vector<std::string> wantCatalogs{"热门推荐", "心情电台", "原创专区"};
    // The third catalog is expected to have no lists.
    const std::vector<std::vector<std::string>> wantLists{{"本周热门", "全部上传"}, {"安静时光", "欢快节奏"}, {}};
    std::set<std::string> seenSongUrls;
    for (size_t i = 0; i < catalogs.size(); ++i) {
        EXPECT_EQ(attr(catalogs[i], "Title"), wantCatalogs[i]);
        // Lists are nested the same way: a TuneSongList container whose TuneSongList children are
        // the lists.
        const auto listContainer = elements(catalogs[i], "TuneSongList");
        std::vector<std::string> titles;
        for (xmlNode* c : listContainer) {
            for (xmlNode* list : elements(c, "TuneSongList")) {
                titles.push_back(attr(list, "Title"));
                const std::string url = attr(list, "Url");
                EXPECT_EQ(url.rfind(server.address() + "/list/", 0), 0u) << url;
                const HttpResult page = httpGet(url);
                ASSERT_EQ(page.status, 200) << url;
                EXPECT_EQ(page.headers.at("content-type"), "text/html; charset=gb2312");
                const auto songs = scrapeList(page.body, server.address());
                EXPECT_FALSE(songs.empty()) << url;
                for (const auto& s : songs) {
                    EXPECT_EQ(s.songUrl.rfind(server.address() + "/song/", 0), 0u);
                    EXPECT_EQ(s.artistUrl.rfind(server.address() + "/user/", 0), 0u);
                    seenSongUrls.insert(s.songUrl);
                }
            }
        }
        EXPECT_EQ(titles, wantLists[i]) << wantCatalogs[i];
    }
    // The song URLs seen across all lists must cover at least as many songs as there are demo
    // tracks.
    EXPECT_GE(seenSongUrls.size(), sonavi::demo::kDemoTracks.size());
    xmlFreeDoc(doc);
    fs::remove(engine);
}

TEST(DemoSiteBrowse, WriteEngineOnlyWritesAndExits)
{
    const fs::path engine = tempPath("only/engine.xml");
    // The port is only written into the Url, since the program exits after writing the file. The
    // "only/" subfolder has to be created by the program.
    EXPECT_EQ(DemoServer::run({"--write-engine", engine.string(), "--write-engine-only", "--port", "8931"}), 0);
    const std::string raw = readFile(engine.string());
    // The file is GBK, so the expected text is converted before searching.
    EXPECT_NE(raw.find(utf8ToGbk("Url=\"http://127.0.0.1:8931/list/all/\"")), std::string::npos) << raw;
    fs::remove_all(engine.parent_path());
}

struct PageCase {
    std::string list;  // the list's Url path
    int page;
    size_t songs;
    std::string firstTitle;  // UTF-8, as the player composes it
};

void PrintTo(const PageCase& c, std::ostream* os)
{
    *os << c.list << " page " << c.page;
}

class DemoSiteListPages : public testing::TestWithParam<PageCase> {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(server_.start({"--port", "0"})); }
    static void TearDownTestSuite() { server_.stop(); }
    static DemoServer server_;
};
DemoServer DemoSiteListPages::server_;

// Page n > 1 lives at Url + "/" + n, with no doubled slash for Urls ending in
// "/"; a page past the last has no entries.
TEST_P(DemoSiteListPages, PageGivesItsSongs)
{
    const PageCase& c = GetParam();
    // pageAddress adds "/n" only for pages after the first.
    const HttpResult r = httpGet(pageAddress(server_.url(c.list), c.page));
    ASSERT_EQ(r.status, 200);
    const auto songs = scrapeList(r.body, server_.address());
    ASSERT_EQ(songs.size(), c.songs);
    if (!songs.empty()) {
        EXPECT_EQ(gbkToUtf8(songs[0].songTitle), c.firstTitle);
    }
}

// The default pages split /list/all/ into 20, 20 and 5 songs, and page 4 is empty.
INSTANTIATE_TEST_SUITE_P(Lists, DemoSiteListPages,
                         testing::Values(PageCase{"/list/hot", 1, 12, "晨光"},  // MSL: no singer in the title
                                         PageCase{"/list/hot", 2, 0, ""},
                                         PageCase{"/list/all/", 1, 20, "晨光 - 林小雨"},  // WL: title - singer
                                         PageCase{"/list/all/", 2, 20, "星星点灯（现场版） - 赵天"},
                                         PageCase{"/list/all/", 3, 5, "雨后（伴奏版） - 张晴"},
                                         PageCase{"/list/all/", 4, 0, ""},
                                         PageCase{"/list/quiet", 1, 5, "海边的风 - 王一"},
                                         PageCase{"/list/happy", 1, 4, "晨光"}),
                         [](const testing::TestParamInfo<PageCase>& info) {
                             std::string name;
                             // substr(6) drops "/list/". For example, "/list/all/" on page 2 gives
                             // "all_page2".
                             for (char c : info.param.list.substr(6))
                                 name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name + "page" + std::to_string(info.param.page);
                         });

TEST(DemoSiteBrowse, WlEntryWithoutSingerHasPlainTitle)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    const auto songs = scrapeList(httpGet(server.url("/list/quiet")).body, server.address());
    ASSERT_EQ(songs.size(), 5u);
    EXPECT_EQ(gbkToUtf8(songs[1].songTitle), "山间小路");
    EXPECT_EQ(gbkToUtf8(songs[1].artistTitle), "旅人");
    // Song and user URLs are the site root plus the ids taken from the WL call.
    EXPECT_EQ(songs[1].songUrl, server.address() + "/song/1027/");
    EXPECT_EQ(songs[1].artistUrl, server.address() + "/user/79/");
}

TEST(DemoSiteBrowse, PageSizeOptionAndLongListSpanPagesWithoutRepeats)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0", "--page-size", "7"}));
    std::set<std::string> urls;
    size_t total = 0;
    for (int page = 1; page <= 8; ++page) {
        const auto songs = scrapeList(httpGet(pageAddress(server.url("/list/all/"), page)).body, server.address());
        // With 45 songs and 7 per page, pages 1–6 are full (42 songs), page 7 holds 3 and page 8
        // is empty.
        EXPECT_EQ(songs.size(), page <= 6 ? 7u : (page == 7 ? 3u : 0u)) << "page " << page;
        for (const auto& s : songs)
            urls.insert(s.songUrl);
        total += songs.size();
    }
    EXPECT_EQ(total, 45u);
    // As many distinct URLs as songs means no song shows up on two pages.
    EXPECT_EQ(urls.size(), 45u);
}

// Every song of the site: its play page resolves by the player's rule to a
// stream under the extension its type code implies, and the stream decodes to
// the song's full length.
TEST(DemoSitePlay, EverySongResolvesToAStreamOfItsFullLength)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    const auto songs = scrapeList(httpGet(server.url("/list/hot")).body, server.address());
    // The hot list gives every track in kDemoTracks order, so index i pairs each entry with its
    // track.
    ASSERT_EQ(songs.size(), sonavi::demo::kDemoTracks.size());
    for (size_t i = 0; i < songs.size(); ++i) {
        const auto& track = sonavi::demo::kDemoTracks[i];
        SCOPED_TRACE(std::to_string(track.id));
        const HttpResult page = httpGet(songs[i].songUrl);
        ASSERT_EQ(page.status, 200);
        const auto stream = resolvePlay(page.body);
        ASSERT_TRUE(stream.has_value());
        // The extension comes from the track's type code through the same table the play page's
        // call is resolved with.
        const std::string ext = extensionForType(std::string(track.typeCode));
        EXPECT_EQ(*stream, server.address() + "/media/" + std::to_string(track.id) + ext);

        const Decoded d = decodeUri(*stream);
        EXPECT_TRUE(d.ok) << d.error;
        // The decoded length must be within a quarter second of the track's listed length.
        EXPECT_NEAR(d.seconds, track.seconds, 0.25);
    }
}

TEST(DemoSitePlay, StreamUnderAnotherSpellingOfItsExtensionIsNotServed)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    EXPECT_EQ(httpGet(server.url("/media/1025.MP3")).status, 200);  // code d82029f7... in capitals
    // The same file under a different case of the extension answers 404. Id 9999 is no track.
    EXPECT_EQ(httpGet(server.url("/media/1025.mp3")).status, 404);
    EXPECT_EQ(httpGet(server.url("/media/1029.mp3")).status, 200);  // unknown code: .mp3
    EXPECT_EQ(httpGet(server.url("/media/9999.mp3")).status, 404);
}

TEST(DemoSiteBrowse, UserPageListsTheUploadsOfThatUser)
{
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0"}));
    const HttpResult r = httpGet(server.url("/user/80/"));
    ASSERT_EQ(r.status, 200);
    const auto songs = scrapeList(r.body, server.address());
    ASSERT_FALSE(songs.empty());
    for (const auto& s : songs)
        EXPECT_EQ(gbkToUtf8(s.artistTitle), "花开");
    // An unknown user still gets a 200 page, just with no entries.
    EXPECT_EQ(httpGet(server.url("/user/12345/")).status, 200);
    EXPECT_TRUE(scrapeList(httpGet(server.url("/user/12345/")).body, server.address()).empty());
}
