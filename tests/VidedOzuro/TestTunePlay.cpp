// The play path: type codes, play pages on the demo site, and the play
// controls over the play core (fake sink).
#include "tests/VidedOzuro/TuneTestSupport.h"

using namespace tune_test;

namespace {

// Type codes are matched without regard to letter case. The extension returned keeps the case its
// table entry gives, and an empty code, an unknown code or one a digit short gives .mp3.
TEST(TuneSongTypeExt, CodesIgnoreCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"7d99bb4c7bd4602c342e2bb826ee8777", ".wma"}, {"25E4F07F5123910814D9B8F3958385BA", ".Wma"},
        {"51bbd020689D1CE1C845A484995C0CCE", ".WMA"}, {"b3a7a4e64bcd8aabe4cabe0e55b57af5", ".mp3"},
        {"D82029F73BCAF052BE8930F6F4247184", ".MP3"}, {"5fd91d90d9618feca4740ac1f2e7948f", ".Mp3"},
        {"0f1e2d3c4b5a69788796a5b4c3d2e1f0", ".mp3"}, {"", ".mp3"},
        {"7d99bb4c7bd4602c342e2bb826ee877", ".mp3"},  // one digit short
    };
    for (const auto& [code, ext] : cases)
        EXPECT_EQ(SongTypeExt(code), ext) << code;
}

class TunePlayTest : public ::testing::Test {
protected:
    // Each test needs the site up and gets a fresh module whose play-core events are recorded in
    // log_.
    void SetUp() override
    {
        ASSERT_TRUE(DemoSite::Get().Up);
        dm_ = MakeModule(log_);
        RecordPlayCore(*dm_, log_);
    }
    void TearDown() override
    {
        // Stops any playback before the module is destroyed.
        if (dm_)
            dm_->StopSong();
    }
    TEventLog log_;
    std::unique_ptr<TdmTune> dm_;
};

struct TResolveCase {
    const char* name;
    const char* songPath;
    const char* streamPath;  // "" when the page gives no address
};

// Each case pairs a play page on the site with the stream address it should resolve to. The
// extension's case shows what the page's type code mapped to.
const TResolveCase kResolveCases[] = {
    {"CapitalCode", "/song/1025/", "/media/1025.MP3"},
    {"CapitalWmaCode", "/song/1028/", "/media/1028.Wma"},
    {"CodeOutsideTable", "/song/1029/", "/media/1029.mp3"},
    {"UnknownTypeRoute", "/song/f-unknowntype-1024/", "/media/1024.mp3"},
    {"FirstCallWithoutSongUrl", "/song/f-emptyfirst-1024/", "/media/1024.mp3"},
    {"NoPlayCall", "/song/f-nocall-1024/", ""},
};

class ResolveTest : public TunePlayTest, public ::testing::WithParamInterface<TResolveCase> {};

TEST_P(ResolveTest, PlaysTheAddressOfThePage)
{
    const TResolveCase& c = GetParam();
    TTuneSongItem item;
    item.SongUrl = DemoSite::Get().Url(c.songPath);
    ASSERT_TRUE(dm_->PlaySong(&item));
    EXPECT_EQ(dm_->PlayingSongItem(), &item);
    // OnAfterPlay comes even when no address is found; the short pump after it lets a following
    // OnPlayFailed arrive.
    ASSERT_TRUE(PumpUntil([&] { return log_.Has("OnAfterPlay"); }, 20s));
    PumpUntil([] { return false; }, 100ms);
    const bool resolves = *c.streamPath != 0;
    EXPECT_EQ(item.SongFileUrl, resolves ? DemoSite::Get().Url(c.streamPath) : "");
    // OnAfterPlay is the first event whether or not the address resolved.
    EXPECT_EQ(log_.Events.front(), "OnAfterPlay");
    EXPECT_EQ(log_.Has("OnPlayFailed"), !resolves);
    if (resolves) {
        EXPECT_TRUE(dm_->IsSongPlaying());
    }
}

INSTANTIATE_TEST_SUITE_P(DemoSite, ResolveTest, ::testing::ValuesIn(kResolveCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A play page that cannot be had is a failed song, once, with its reason.
TEST_F(TunePlayTest, FailedPlayPageIsReportedOnceWithItsReason)
{
    // Each way a play page can fail has its own site text. The expected text passes through Gbk
    // before it is compared with the module's text.
    const std::pair<std::string, const char*> cases[] = {
        {DemoSite::Get().Url("/song/99999/"), "HTTP 404"},
        {tune_site::DeadAddress("/song/1024/"), "无法连接音乐站点 (连接被拒绝)"},
        {DemoSite::Get().Url("/fault/empty"), "音乐站点返回了空页面"},
        // A stream behind a page address ends at its header.
        {DemoSite::Get().Url("/fault/stream/stall/100000/1024.mp3"), "音乐站点返回的不是网页 (audio/mpeg)"},
    };
    for (const auto& [url, why] : cases) {
        log_.Events.clear();
        TTuneSongItem item;
        item.SongUrl = url;
        ASSERT_TRUE(dm_->PlaySong(&item));
        ASSERT_TRUE(PumpUntil([&] { return !log_.Events.empty(); }, 5s)) << url;
        // The extra pump is long enough for a duplicate event to show.
        PumpUntil([] { return false; }, 100ms);  // a second event would show here
        EXPECT_EQ(log_.Events, std::vector<std::string>{"OnSongPlayUrlGetFailed"}) << url;
        EXPECT_EQ(dm_->PlayFailure().Kind, TTuneFailureKind::Site) << url;
        EXPECT_EQ(dm_->PlayFailure().Text, Gbk(why)) << url;
        // The failed item stays the playing item and gets no stream address.
        EXPECT_EQ(dm_->PlayingSongItem(), &item);
        EXPECT_TRUE(item.SongFileUrl.empty());
    }
}

TEST_F(TunePlayTest, FileTheEngineCannotOpenIsAFailedSong)
{
    TTuneSongItem item;
    // The item gets a stream address pointing at a local HTML file, so OpenAndPlay hands it to the
    // engine without any page request.
    item.SongFileUrl = WriteTemp("not-audio.mp3", "<html>this is not audio</html>");
    ASSERT_TRUE(dm_->PlaySong(&item));
    dm_->OpenAndPlay();
    ASSERT_TRUE(PumpUntil([&] { return log_.Has("OnSongPlayUrlGetFailed") || log_.Has("OnPlayFailed"); }, 20s));
    PumpUntil([] { return false; }, 100ms);
    // Either failure event may come, but the song must never report completion.
    EXPECT_FALSE(log_.Has("OnSongPlayComplete"));
}

TEST_F(TunePlayTest, PlaySongWithoutAddressRequestsNothing)
{
    // A null item is refused. An item without a page address is accepted and becomes the playing
    // item, but no page request starts and no event follows.
    EXPECT_FALSE(dm_->PlaySong(nullptr));
    TTuneSongItem item;
    ASSERT_TRUE(dm_->PlaySong(&item));
    EXPECT_EQ(dm_->PlayingSongItem(), &item);
    EXPECT_FALSE(dm_->hcSongPlayHtml->Busy());
    PumpUntil([] { return false; }, 100ms);
    EXPECT_TRUE(log_.Events.empty());
}

TEST_F(TunePlayTest, IsPlayingSongByPageOrStream)
{
    // Addresses are compared without case. A row without a stream address matches by page, and an
    // item with a stream address matches by stream only, whatever its page says.
    TTuneSongItem playing;
    playing.SongFileUrl = "http://h/media/1.mp3";
    EXPECT_FALSE(dm_->IsPlayingSong(&playing));  // nothing playing yet
    ASSERT_TRUE(dm_->PlaySong(&playing));        // no page address: no request
    // Set after PlaySong, so the playing item has a page address without a page request having
    // started.
    playing.SongUrl = "http://h/song/1/";

    TTuneSongItem row;  // a list row: no stream address yet
    row.SongUrl = "HTTP://H/SONG/1/";
    EXPECT_TRUE(dm_->IsPlayingSong(&row));
    row.SongUrl = "http://h/song/2/";
    EXPECT_FALSE(dm_->IsPlayingSong(&row));

    TTuneMyFavoriteItemAttrib favorite;  // a stream address wins over the page
    favorite.SongUrl = "http://h/song/2/";
    favorite.SongFileUrl = "http://h/MEDIA/1.MP3";
    EXPECT_TRUE(dm_->IsPlayingSong(&favorite));
    favorite.SongUrl = "http://h/song/1/";
    favorite.SongFileUrl = "http://h/media/9.mp3";
    EXPECT_FALSE(dm_->IsPlayingSong(&favorite));
    EXPECT_FALSE(dm_->IsPlayingSong(static_cast<TTuneSongItem*>(nullptr)));
}

TEST_F(TunePlayTest, PauseResumeStopFlags)
{
    TTuneSongItem item;
    item.SongUrl = DemoSite::Get().Url("/song/1035/");
    ASSERT_TRUE(dm_->PlaySong(&item));
    ASSERT_TRUE(PumpUntil([&] { return log_.Has("OnAfterPlay"); }, 20s));
    EXPECT_TRUE(dm_->IsSongPlaying());
    // Pausing sets PlayPaused and clears IsSongPlaying; stopping from a pause clears both.
    dm_->PauseSong();
    EXPECT_TRUE(dm_->PlayPaused());
    EXPECT_FALSE(dm_->IsSongPlaying());
    dm_->ResumeSong();
    EXPECT_FALSE(dm_->PlayPaused());
    EXPECT_TRUE(dm_->IsSongPlaying());
    dm_->PauseSong();
    dm_->StopSong();
    EXPECT_FALSE(dm_->PlayPaused());
    EXPECT_FALSE(dm_->IsSongPlaying());
    EXPECT_EQ(dm_->PlayingSongItem(), nullptr);  // the core's OnPlayStopped
}

TEST_F(TunePlayTest, StopDuringPlayPageRequestPlaysNothing)
{
    TTuneSongItem item;
    item.SongUrl = DemoSite::Get().Url("/song/1024/");
    ASSERT_TRUE(dm_->PlaySong(&item));
    // The page request is still running right after PlaySong.
    ASSERT_TRUE(dm_->hcSongPlayHtml->Busy());
    // Stopping cancels that request, so no play event follows and the stream address stays empty.
    dm_->StopSong();
    EXPECT_FALSE(dm_->hcSongPlayHtml->Busy());
    PumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(log_.Events.empty());
    EXPECT_TRUE(item.SongFileUrl.empty());
}

}  // namespace
