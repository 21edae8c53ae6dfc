// Song list pages: address composition, fetching from the demo site, its
// fault routes, and saved pages through the scraper.
#include "tests/VidedOzuro/TuneTestSupport.h"

using namespace tune_test;

namespace {

TEST(TunePageAddress, Composition)
{
    struct {
        const char* url;
        int page;
        const char* expected;
    } cases[] = {
        {"http://h/list/hot", 1, "http://h/list/hot"},     {"http://h/list/hot", 0, "http://h/list/hot"},
        {"http://h/list/hot", 2, "http://h/list/hot/2"},   {"http://h/list/all/", 2, "http://h/list/all/2"},
        {"http://h/list/hot", 12, "http://h/list/hot/12"}, {"http://h/list/all/", 1, "http://h/list/all/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TunePageAddress(c.url, c.page), c.expected) << c.url << " page " << c.page;
}

// One demo-site request and its outcome. path is appended to the demo site's address, and an empty
// pageUrlSuffix or firstTitle skips that check.
struct TFetchCase {
    const char* name;
    const char* path;
    int page;
    bool ok;
    int songs;
    const char* pageUrlSuffix;
    const char* firstTitle;  // UTF-8; "" to skip
    const char* firstSongPath;
};

// Past the last page, and for HTTP 404 or 500, the request fails with no songs even though a body
// comes back, yet PastLastPage still records the page address it asked for. Five redirects are
// followed and give the 12 songs of the hot list; six fail.
const TFetchCase kFetchCases[] = {
    {"MslPage", "/list/hot", 1, true, 12, "/list/hot", "晨光", "/song/1024/"},
    {"PageTwoWithSlash", "/list/all/", 2, true, 20, "/list/all/2", "", ""},
    {"PageThreeWithoutSlash", "/list/all", 3, true, 5, "/list/all/3", "", ""},
    {"PastLastPage", "/list/hot", 12, false, 0, "/list/hot/12", "", ""},
    {"WlWithSinger", "/list/quiet", 1, true, 5, "/list/quiet", "海边的风 - 王一", "/song/1026/"},
    {"Status404WithBody", "/fault/status/404", 1, false, 0, "", "", ""},
    {"Status500WithBody", "/fault/status/500", 1, false, 0, "", "", ""},
    {"EmptyBody", "/fault/empty", 1, false, 0, "", "", ""},
    {"NoEntries", "/fault/noentries", 1, false, 0, "", "", ""},
    {"ZeroByteCutsChunk", "/fault/zero", 1, true, 3, "", "", ""},
    {"FiveRedirects", "/fault/redirect/5", 1, true, 12, "", "", ""},
    {"SixRedirects", "/fault/redirect/6", 1, false, 0, "", "", ""},
};

class FetchTest : public ::testing::TestWithParam<TFetchCase> {};

TEST_P(FetchTest, OneOutcomePerRequest)
{
    const TFetchCase& c = GetParam();
    ASSERT_TRUE(DemoSite::Get().Up);
    TEventLog log;
    auto dm = MakeModule(log);
    TTuneSongListAttrib list;
    list.Url = DemoSite::Get().Url(c.path);
    dm->SetActiveSongListItem(&list);
    // The page is set before RequestSongs, so the recorded address is composed from list and page:
    // /list/hot with page 12 gives /list/hot/12.
    dm->SetCurrentPageIndex(c.page);
    dm->TuneObj()->RequestSongs();
    // The first wait ends on any event. The 50 ms pump after it, whose predicate is always false,
    // only gives a duplicate report time to arrive.
    ASSERT_TRUE(PumpUntil([&] { return !log.Events.empty(); }, 20s));
    PumpUntil([] { return false; }, 50ms);  // a second outcome would show here
    ASSERT_EQ(log.Events.size(), 1u);
    EXPECT_EQ(log.Events[0], c.ok ? "OnSongsGetOk" : "OnSongsGetFailed");
    // A failed request leaves no songs behind.
    EXPECT_EQ(dm->SongCount(), c.songs);
    if (*c.pageUrlSuffix) {
        EXPECT_EQ(dm->PageUrl(), DemoSite::Get().Url(c.pageUrlSuffix));
    }
    if (*c.firstTitle) {
        ASSERT_GT(dm->SongCount(), 0);
        EXPECT_EQ(dm->GetSong(0)->SongTitle, Gbk(c.firstTitle));
        EXPECT_EQ(dm->GetSong(0)->SongUrl, DemoSite::Get().Url(c.firstSongPath));
        // Listing a page leaves SongFileUrl empty.
        EXPECT_TRUE(dm->GetSong(0)->SongFileUrl.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(DemoSite, FetchTest, ::testing::ValuesIn(kFetchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TuneSongs, MslEntryFields)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    TEventLog log;
    auto dm = MakeModule(log);
    TTuneSongListAttrib list;
    list.Url = DemoSite::Get().Url("/list/hot");
    dm->SetActiveSongListItem(&list);
    // FetchSongPage fetches the given page directly, without RequestSongs.
    dm->FetchSongPage(1);
    ASSERT_TRUE(PumpUntil([&] { return !log.Events.empty(); }, 20s));
    ASSERT_EQ(dm->SongCount(), 12);
    const TTuneSongItem* s = dm->GetSong(1);
    EXPECT_EQ(s->SongTitle, Gbk("夜空中的灯"));
    EXPECT_EQ(s->ArtistTitle, Gbk("月下"));
    EXPECT_EQ(s->SongUrl, DemoSite::Get().Url("/song/1025/"));
    EXPECT_EQ(s->ArtistUrl, DemoSite::Get().Url("/user/78/"));
    // GetSong gives null for an index equal to the count, 12, and for -1.
    EXPECT_EQ(dm->GetSong(12), nullptr);
    EXPECT_EQ(dm->GetSong(-1), nullptr);
}

// Saved pages through the scraper: a new case is a data file and a row.
struct TPageCase {
    const char* file;
    std::vector<std::vector<std::string>> songs;  // title, artist, song url, artist url (UTF-8; root "R")
};

// ScrapeSongPage works on a page already in memory, so its event is logged without pumping the
// event loop.
TEST(TuneSongs, SavedPages)
{
    const TPageCase cases[] = {
        // MSL and WL entries on one page: only MSL counts.
        {"msl_and_wl.html",
         {{"First", "up1", "R/song/11/", "R/user/1/"}, {"Second", "up2", "R/song/12/", "R/user/2/"}}},
        // WL: an empty singer adds no " - ".
        {"wl_singers.html",
         {{"晨光 - 林小雨", "清风", "R/song/1024/", "R/user/77/"}, {"山间小路", "旅人", "R/song/1027/", "R/user/79/"}}},
        // An empty song id: no song address, still listed; empty user id too.
        {"empty_ids.html", {{"NoId", "up", "", "R/user/5/"}, {"NoUser", "", "R/song/7/", ""}}},
    };
    for (const TPageCase& c : cases) {
        SCOPED_TRACE(c.file);
        TEventLog log;
        auto dm = MakeModule(log);
        // With the root set to "R", every expected address starts with R, as in "R/song/11/".
        dm->SetMusicSiteRoot("R");
        const std::string page = ReadData(c.file);
        // Stops the row at once when the data file reads empty.
        ASSERT_FALSE(page.empty());
        dm->ScrapeSongPage(page);
        // Each scrape logs exactly one success.
        ASSERT_EQ(log.Events, std::vector<std::string>{"OnSongsGetOk"});
        ASSERT_EQ(dm->SongCount(), static_cast<int>(c.songs.size()));
        for (size_t i = 0; i < c.songs.size(); ++i) {
            const TTuneSongItem* s = dm->GetSong(static_cast<int>(i));
            EXPECT_EQ(s->SongTitle, Gbk(c.songs[i][0]));
            EXPECT_EQ(s->ArtistTitle, Gbk(c.songs[i][1]));
            EXPECT_EQ(s->SongUrl, c.songs[i][2]);
            EXPECT_EQ(s->ArtistUrl, c.songs[i][3]);
        }
    }
}

// The next page reuses the items of the last one: nothing of the last
// page's songs may show through.
TEST(TuneSongs, ANewPageKeepsNothingOfTheLast)
{
    TEventLog log;
    auto dm = MakeModule(log);
    dm->SetMusicSiteRoot("R");
    dm->ScrapeSongPage(ReadData("wl_singers.html"));
    ASSERT_EQ(dm->SongCount(), 2);
    TTuneSongItem* first = dm->GetSong(0);
    first->SongFileUrl = "http://stream/resolved.mp3";  // as the play path fills it
    // The second page also has two songs, so both items are reused. Every field must be rewritten
    // or cleared, including the SongFileUrl set above.
    dm->ScrapeSongPage(ReadData("empty_ids.html"));
    ASSERT_EQ(dm->SongCount(), 2);
    const TTuneSongItem* s0 = dm->GetSong(0);
    const TTuneSongItem* s1 = dm->GetSong(1);
    EXPECT_EQ(s0->SongTitle, "NoId");
    EXPECT_EQ(s0->SongUrl, "");  // was R/song/1024/
    EXPECT_EQ(s0->SongFileUrl, "");
    EXPECT_EQ(s1->ArtistTitle, "");
    EXPECT_EQ(s1->ArtistUrl, "");  // was R/user/79/
    // A third page puts addresses back into the fields the second page cleared.
    dm->ScrapeSongPage(ReadData("msl_and_wl.html"));
    EXPECT_EQ(dm->GetSong(0)->SongTitle, "First");
    EXPECT_EQ(dm->GetSong(0)->SongUrl, "R/song/11/");
}

TEST(TuneSongs, ZeroByteLosesRestOfChunkOnly)
{
    std::string buffer;
    // The literal holds a zero byte at index 2, and length 5 passes "ab", the zero and "cd".
    const char chunk1[] = "ab\0cd";
    // Only "ab" is kept, because the zero ends this chunk.
    AppendTuneChunk(buffer, chunk1, 5);
    // The next chunk is appended whole, giving "abef".
    AppendTuneChunk(buffer, "ef", 2);
    // A null pointer adds nothing despite length 3. On the next line, length 0 adds nothing
    // although data is given.
    AppendTuneChunk(buffer, nullptr, 3);
    AppendTuneChunk(buffer, "gh", 0);
    EXPECT_EQ(buffer, "abef");
}

TEST(TuneSongs, NoActiveSongListFailsAtOnceAndClearsSongs)
{
    TEventLog log;
    auto dm = MakeModule(log);
    dm->SetMusicSiteRoot("R");
    dm->ScrapeSongPage(ReadData("msl_and_wl.html"));
    ASSERT_EQ(dm->SongCount(), 2);
    // The earlier scrape logged a success; clearing it leaves only the fetch's outcome to compare.
    log.Events.clear();
    // With no song list selected, the fetch fails before returning, clears the two songs and never
    // starts a request.
    dm->FetchSongPage(1);
    EXPECT_EQ(log.Events, std::vector<std::string>{"OnSongsGetFailed"});
    EXPECT_EQ(dm->SongCount(), 0);
    EXPECT_FALSE(dm->hcSongItemsHtml->Busy());
}

TEST(TuneSongs, RequestWaitsForTheTimerTick)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    TEventLog log;
    auto dm = MakeModule(log);
    ASSERT_TRUE(dm->LoadEngineFile());
    ASSERT_TRUE(dm->SelectFirstSongList());
    // RequestSongs only schedules the fetch. Right after it nothing is busy and no page address is
    // set; the fetch starts while the event loop is pumped.
    dm->TuneObj()->RequestSongs();
    EXPECT_FALSE(dm->hcSongItemsHtml->Busy());
    EXPECT_TRUE(dm->PageUrl().empty());
    ASSERT_TRUE(PumpUntil([&] { return log.Has("OnSongsGetOk"); }, 20s));
    EXPECT_EQ(dm->SongCount(), 12);
}

// A dead server reports a socket error and a failed request; the window
// must hear of the failure once.
TEST(TuneSongs, DeadServerFailsOnce)
{
    TEventLog log;
    auto dm = MakeModule(log);
    TTuneSongListAttrib list;
    list.Url = tune_site::DeadAddress("/list/hot");
    dm->SetActiveSongListItem(&list);
    dm->FetchSongPage(1);
    // The wait is on the request finishing rather than on an event, and then 50 ms more are
    // pumped. This lets both the socket error and the failed request report before the single
    // event is checked.
    ASSERT_TRUE(PumpUntil([&] { return !dm->hcSongItemsHtml->Busy(); }, 20s));
    PumpUntil([] { return false; }, 50ms);
    EXPECT_EQ(log.Events, std::vector<std::string>{"OnSongsGetFailed"});
}

// A new request while a page is still coming: the old one ends failed, the
// new one delivers.
TEST(TuneSongs, NewRequestSupersedesRunningOne)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    TEventLog log;
    auto dm = MakeModule(log);
    TTuneSongListAttrib slow, hot;
    // The slow list answers late, so it is still running when the hot list is requested 50 ms
    // later.
    slow.Url = DemoSite::Get().Url("/fault/slow/3000");
    hot.Url = DemoSite::Get().Url("/list/hot");
    dm->SetActiveSongListItem(&slow);
    dm->FetchSongPage(1);
    PumpUntil([] { return false; }, 50ms);
    dm->SetActiveSongListItem(&hot);
    dm->FetchSongPage(1);
    ASSERT_TRUE(PumpUntil([&] { return log.Has("OnSongsGetOk"); }, 20s));
    // The 100 ms pump gives a late report from the first request time to show.
    PumpUntil([] { return false; }, 100ms);
    // The superseded request reports its failure before the new success, and the songs are those
    // of the hot list.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"OnSongsGetFailed", "OnSongsGetOk"}));
    EXPECT_EQ(dm->SongCount(), 12);
}

}  // namespace
