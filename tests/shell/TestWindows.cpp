// The main window with its song list and catalog windows, in-process under
// the offscreen platform, against the demo site (a child process on
// 127.0.0.1) and real GStreamer with a fake sink that keeps real time.
// Every test starts from fresh windows and the first song of the first list
// playing, as a user sees it one second after start. The skins are not
// beside this executable, so the windows draw plain unless a test loads
// the default skins itself.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "shell/FormPanel.h"
#include "shell/LarkspurGlobal.h"
#include "shell/MainCatalogWnd.h"
#include "shell/PlayInfo.h"
#include "tests/shell/ShellTestEnvironment.h"
#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/VisPanel.h"
#include "tests/common/SanitizedBuild.h"
#include "tests/common/TestSupport.h"
#include "tests/demo/demo_support.h"
#include "shell/fLarkspurMain.h"
#include "platform/rtl/QtText.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinData.h"
#include "platform/skin/SkinForm.h"
#include "platform/skin/SkinTheme.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Converts a UTF-8 literal to the ANSI text the windows and the module hold, so expected texts can
// be written readably and compared byte for byte with what the code returns.
std::string Gbk(const char* utf8)
{
    return QStringToAnsi(QString::fromUtf8(utf8));
}

// Runs the event loop until cond holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s)
{
    // The deadline is measured on the steady clock, so a change of wall time cannot cut a wait
    // short or stretch it.
    const auto end = Clock::now() + deadline;
    while (!cond()) {
        if (Clock::now() > end)
            return false;
        // WaitForMoreEvents blocks until something arrives; the 10 ms timer makes sure an event
        // comes, so processEvents returns and cond and the deadline are checked at least that
        // often even when the application is idle.
        QTimer tick;
        tick.start(10);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
    }
    return true;
}

void PumpFor(std::chrono::milliseconds time)
{
    // A condition that never holds turns PumpUntil into a plain wait that keeps the event loop
    // running for the whole time.
    PumpUntil([] { return false; }, time);
}

class WindowsEnvironment : public TShellTestEnvironment {
public:
    // The sink variable is set before the base environment's setup runs, so whatever that setup
    // starts already sees it.
    void SetUp() override
    {
        // Real time, so that songs last as long as they do for a listener.
        ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
        TShellTestEnvironment::SetUp();
    }

protected:
    void BeforeApplication() override
    {
        // Written before the application starts, so the settings it reads at start point
        // [MusicSite] Root at the demo site; the stream truncates any settings file left by an
        // earlier run.
        std::ofstream(UserDataPath() + SettingsFileName()) << "[MusicSite]\nRoot=" << site.address() << "\n";
    }
};

// Set once by the static registration at the bottom; tests reach the demo site's address and URLs
// through it.
WindowsEnvironment* env = nullptr;

TMdrPlayCore* Core()
{
    // Shortcut to the playback core of the global module; valid only while dmTune exists, that is,
    // between a fixture's SetUp and TearDown.
    return dmTune->PlayCore();
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating the main window is what brings up the catalog window, the song list window and
        // the module, reached afterwards through the globals fmVidedOzuro, fmMainCatalog and
        // dmTune.
        main_ = TForm::Create<TfmLarkspur>(nullptr);
        main_->show();
        // Waits for both a current index of 0 and a position above 0, so every test begins with
        // audio actually running rather than merely requested.
        ASSERT_TRUE(PumpUntil([] { return fmVidedOzuro->CurrentIndex() == 0 && Core()->GetPosition() > 0; }))
            << "the first song of the first list plays by itself";
        songs = fmVidedOzuro;
        tree = songs->treeSongs;
    }
    void TearDown() override
    {
        // The three windows are deleted one by one; the test then requires that this leaves the
        // global module pointer null, so no module survives into the next test.
        delete main_;
        delete fmVidedOzuro;
        delete fmMainCatalog;
        EXPECT_EQ(dmTune, nullptr);
    }

    // Catalogs are counted from 0 in the order of the active site.
    TTuneCatalogAttrib* Catalog(int i) { return dmTune->ActiveSite()->Catalog(i); }
    // Makes a song list current and waits for its first page.
    void Select(TTuneCatalogAttrib* catalog, TTuneSongListAttrib* list)
    {
        // Selecting only asks for the page; rows arrive asynchronously, so the wait below is for
        // at least one root node. The ASSERT inside this void helper only ends the helper, which
        // is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        songs->SelectSongList(catalog, list);
        ASSERT_TRUE(PumpUntil([&] { return tree->RootNodeCount() > 0; })) << list->Url;
    }
    // Rows are initialised when the view first draws them.
    PVirtualNode Row(int row)
    {
        // Grabbing paints the tree off screen, which initialises the visible nodes; without it
        // NodeAt could return a node whose Initialized flag is still false.
        tree->grab();
        PVirtualNode node = tree->NodeAt(nullptr, row);
        EXPECT_TRUE(node && node->Initialized);
        return node;
    }
    bool Bold(int row)
    {
        // CellStyle fills font and colour by reference for column 1; only the weight of the font
        // is of interest here.
        QFont font;
        QColor color;
        tree->CellStyle(Row(row), 1, font, color);
        return font.bold();
    }
    int Image(int row, int column)
    {
        // Starts at -2 so that an image index the handler leaves untouched can be told apart from
        // the -1 it sets for "no image".
        int index = -2;
        const TImageList* images = nullptr;
        bool ghosted = false;
        // Calls the tree's image handler directly, with the tree as sender, the normal image kind
        // and the row's node, and reads back only the index.
        tree->OnGetImageIndexEx(tree, Row(row), ikNormal, column, ghosted, index, images);
        return index;
    }
    // Stops the song and shows the demo site's list of play faults.
    void SelectFaultList()
    {
        // Stopping first keeps the song from the start of the test from advancing on its own while
        // the fault list is loaded.
        songs->btnStopSong->click();
        faults_.Title = "faults";
        // faults_ is a member, not a local, because the module keeps a pointer to the active song
        // list after this helper returns.
        faults_.Url = env->site.url("/fault/list");
        ASSERT_NO_FATAL_FAILURE(Select(dmTune->ActiveCatalog(), &faults_));
    }
    // Waits one guard interval plus 50 ms margin, so the next command is not refused for following
    // the last one too closely.
    void WaitOutCommandGuard() { PumpFor(std::chrono::milliseconds(TCommandGuard::IntervalMs + 50)); }

    TfmLarkspur* main_ = nullptr;
    TTuneSongListAttrib faults_;  // outlives the windows that point to it
    TfmVidedOzuro* songs = nullptr;
    TVirtualStringTree* tree = nullptr;
};

TEST_F(Windows, StartShowsCatalogTreeSongListAndCountsPlayTime)
{
    TVirtualStringTree* catalogs = fmMainCatalog->treeVireo;
    // The demo site offers three root catalogs.
    ASSERT_EQ(catalogs->RootNodeCount(), 3u);
    std::string text;
    catalogs->OnGetText(catalogs, catalogs->NodeAt(nullptr, 0), 0, ttNormal, text);
    EXPECT_EQ(text, Gbk("热门推荐"));
    // Expansion of the first catalog happens on its own after start, so it is polled for rather
    // than checked at once.
    EXPECT_TRUE(PumpUntil([&] { return catalogs->Expanded(catalogs->NodeAt(nullptr, 0)); }));
    EXPECT_EQ(catalogs->ChildCount(catalogs->NodeAt(nullptr, 0)), 2u);
    // The catalog without song lists: no children and no text of its own.
    PVirtualNode empty = catalogs->NodeAt(nullptr, 2);
    EXPECT_EQ(catalogs->ChildCount(empty), 0u);
    text.clear();
    catalogs->OnGetText(catalogs, empty, 0, ttNormal, text);
    EXPECT_EQ(text, "");
    TVirtualStringTree* favorites = fmMainCatalog->treeMyFav;
    ASSERT_EQ(favorites->RootNodeCount(), 1u);
    EXPECT_EQ(favorites->ChildCount(favorites->NodeAt(nullptr, 0)), 0u);
    // The favourites tree exists with one empty root but stays hidden.
    EXPECT_TRUE(favorites->isHidden());

    // The first page of the first list holds 12 songs, and it is page 1 in the page box.
    EXPECT_EQ(tree->RootNodeCount(), 12u);
    EXPECT_EQ(songs->edPageIndex->Text(), "1");
    EXPECT_EQ(main_->fpCatalog->DockedForm(), fmMainCatalog);
    EXPECT_EQ(main_->fpModules->DockedForm(), fmVidedOzuro);
    // The time text holds a '|' only once both position and length are shown; before that it shows
    // the length alone.
    EXPECT_TRUE(PumpUntil([&] { return main_->TimeText().find('|') != std::string::npos; }))
        << "position and length once the song has played half a second";
    EXPECT_FALSE(main_->actPlayNow->isVisible());
    EXPECT_TRUE(main_->actPlayPause->isVisible());
    EXPECT_EQ(songs->PlayStatus(), "") << "the buffering notice goes once the stream runs";
}

TEST_F(Windows, DoubleClickPlaysTheRow)
{
    const QRect row = tree->visualRect(tree->IndexOf(tree->NodeAt(nullptr, 3), 1));
    ASSERT_FALSE(row.isEmpty());
    // A single click precedes the double click on the centre of row 3, column 1, as with a real
    // mouse; the double click makes row 3 current at once, before any event loop runs.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(songs->CurrentIndex(), 3);
    EXPECT_EQ(songs->CurrentSong().SongUrl, dmTune->GetSong(3)->SongUrl);
    // The play URL of the song is fetched before playback, so the edit box fills only after the
    // fetch; both are waited for.
    ASSERT_TRUE(PumpUntil([&] { return Core()->GetPosition() > 0 && !songs->edSongFileUrl->text().isEmpty(); }));
    EXPECT_EQ(QStringToAnsi(songs->edSongFileUrl->text()), songs->CurrentSong().SongFileUrl);
    EXPECT_TRUE(dmTune->IsPlayingSong(dmTune->GetSong(3)));
}

TEST_F(Windows, PlayInfoTimerRunsOnlyWhileASongPlays)
{
    ASSERT_TRUE(PumpUntil([] { return Core()->GetPosition() > 0; }));
    EXPECT_TRUE(songs->tmPlayInfo->isActive());
    // Pausing and resuming toggle the play-information timer synchronously; stopping through the
    // module does not, so only the stop is polled.
    songs->PausePlay();
    EXPECT_FALSE(songs->tmPlayInfo->isActive()) << "nothing moves while paused";
    songs->ResumePlay();
    EXPECT_TRUE(songs->tmPlayInfo->isActive());
    dmTune->StopSong();
    EXPECT_TRUE(PumpUntil([&] { return !songs->tmPlayInfo->isActive(); }));
}

TEST_F(Windows, NextAndPreviousWrapAtTheEnds)
{
    // From row 0 previous wraps to the last row, and next from the last row wraps back to 0.
    const int last = dmTune->SongCount() - 1;
    main_->actPlayPrev->trigger();
    EXPECT_EQ(songs->CurrentIndex(), last);
    EXPECT_EQ(songs->CurrentSong().SongUrl, dmTune->GetSong(last)->SongUrl);
    main_->actPlayNext->trigger();
    EXPECT_EQ(songs->CurrentIndex(), 0);
    EXPECT_EQ(songs->CurrentSong().SongUrl, dmTune->GetSong(0)->SongUrl);
    EXPECT_TRUE(PumpUntil([] { return Core()->GetPosition() > 0; }));
}

TEST_F(Windows, TwoNextsWithinASecondAdvanceOnce)
{
    // The start of the test may still lie inside the guard's interval after the automatic first
    // play.
    WaitOutCommandGuard();
    songs->actGotoNextSong->trigger();
    // The second trigger comes within the guard's interval of the first and is dropped, so the
    // index moves from 0 to 1 only.
    songs->actGotoNextSong->trigger();
    EXPECT_EQ(songs->CurrentIndex(), 1);
    WaitOutCommandGuard();
    songs->actGotoNextSong->trigger();
    EXPECT_EQ(songs->CurrentIndex(), 2);
}

TEST_F(Windows, PagingKeepsToItsLimitsAndTypedPagesAreUsedUnchanged)
{
    // The second list of the first catalog, which has three pages.
    TTuneSongListAttrib* all = Catalog(0)->SongList(1);  // three pages
    ASSERT_NO_FATAL_FAILURE(Select(Catalog(0), all));
    const std::string url = all->Url;
    struct Case {
        const char* name;
        int startPage;
        std::function<void(TfmVidedOzuro*)> command;
        int page;
        std::string pageUrl;
        bool songs;  // the page has entries
    };
    // Builds a command that types text into the page box and presses Return, as a user would.
    auto typed = [](const char* text) {
        return [text](TfmVidedOzuro* w) {
            w->edPageIndex->SetText(text);
            QTest::keyClick(w->edPageIndex, Qt::Key_Return);
        };
    };
    // Page 1 is fetched through the bare list URL, other pages through the URL with the number
    // appended. Next stops at 300, previous at 1, a typed number beyond 300 is taken as it is,
    // text that is no number gives page 1, and refresh always goes back to page 1.
    const Case cases[] = {
        {"previous on page 1 fetches page 1 again", 1, [](TfmVidedOzuro* w) { w->actGotoPrevPage->trigger(); }, 1, url,
         true},
        {"previous from 3", 3, [](TfmVidedOzuro* w) { w->actGotoPrevPage->trigger(); }, 2, url + "2", true},
        {"next from 299", 299, [](TfmVidedOzuro* w) { w->actGotoNextPage->trigger(); }, 300, url + "300", false},
        {"next on 300 stays", 300, [](TfmVidedOzuro* w) { w->actGotoNextPage->trigger(); }, 300, url + "300", false},
        {"typed 3", 1, typed("3"), 3, url + "3", true},
        {"typed beyond 300", 1, typed("350"), 350, url + "350", false},
        {"typed text", 2, typed("abc"), 1, url, true},
        {"refresh", 3, [](TfmVidedOzuro* w) { w->actRefreshSongs->trigger(); }, 1, url, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its start page directly and waits out the guard, so no case is refused
        // for following the one before.
        dmTune->SetCurrentPageIndex(c.startPage);
        WaitOutCommandGuard();
        c.command(songs);
        EXPECT_EQ(dmTune->CurrentPageIndex(), c.page);
        // The rows are cleared synchronously when a page command is accepted, before the request
        // for the new page goes out.
        EXPECT_EQ(tree->RootNodeCount(), 0u) << "the rows go before the page is asked for";
        // Pages without entries never get rows, so for them only the page URL is waited for.
        EXPECT_TRUE(PumpUntil([&] {
            return dmTune->PageUrl() == c.pageUrl && (!c.songs || tree->RootNodeCount() > 0);
        })) << dmTune->PageUrl();
    }
    // Within a second of the last command a page command does nothing.
    dmTune->SetCurrentPageIndex(2);
    // No guard wait precedes this trigger, and the last case's command was within the second, so
    // the page stays at 2.
    songs->actGotoNextPage->trigger();
    EXPECT_EQ(dmTune->CurrentPageIndex(), 2);
}

TEST_F(Windows, OnlyTheFirstPageStartsPlaying)
{
    songs->btnStopSong->click();
    EXPECT_FALSE(Core()->IsPlaying());
    // The first list of the second catalog; after a second and a half nothing has started, so
    // selecting a list does not start playback once the user has stopped.
    ASSERT_NO_FATAL_FAILURE(Select(Catalog(1), Catalog(1)->SongList(0)));
    PumpFor(1500ms);
    EXPECT_FALSE(Core()->IsPlaying());
    EXPECT_EQ(Core()->GetPosition(), 0);
}

TEST_F(Windows, CatalogClickOnSongListFetchesItsFirstPageAndOnCatalogChangesNothing)
{
    TVirtualStringTree* catalogs = fmMainCatalog->treeVireo;
    PVirtualNode hot = catalogs->NodeAt(nullptr, 0);
    ASSERT_TRUE(PumpUntil([&] { return catalogs->Expanded(hot); }));
    PVirtualNode all = catalogs->NodeAt(hot, 1);
    ASSERT_NE(all, nullptr);
    dmTune->SetCurrentPageIndex(2);
    // Clicking a song list node resets the page index from 2 to 1 before it fetches, so the first
    // page is loaded.
    QTest::mouseClick(catalogs->viewport(), Qt::LeftButton, {}, catalogs->visualRect(catalogs->IndexOf(all)).center());
    ASSERT_NE(dmTune->ActiveSongListItem(), nullptr);
    EXPECT_EQ(dmTune->ActiveSongListItem()->Title, Gbk("全部上传"));
    EXPECT_EQ(dmTune->CurrentPageIndex(), 1);
    // That page has 20 songs.
    ASSERT_TRUE(PumpUntil([&] { return tree->RootNodeCount() == 20; }));
    EXPECT_EQ(dmTune->PageUrl(), Catalog(0)->SongList(1)->Url);

    TTuneSongListAttrib* before = dmTune->ActiveSongListItem();
    PVirtualNode mood = catalogs->NodeAt(nullptr, 1);
    // The root node of the second catalog is a catalog, not a song list; 300 ms later the active
    // list, the rows and the page URL are unchanged.
    QTest::mouseClick(catalogs->viewport(), Qt::LeftButton, {}, catalogs->visualRect(catalogs->IndexOf(mood)).center());
    PumpFor(300ms);
    EXPECT_EQ(dmTune->ActiveSongListItem(), before);
    EXPECT_EQ(tree->RootNodeCount(), 20u);
    EXPECT_EQ(dmTune->PageUrl(), Catalog(0)->SongList(1)->Url);
}

TEST_F(Windows, BoldRowAndIconsFollowThePlayingSong)
{
    ASSERT_EQ(songs->CurrentIndex(), 0);
    // Only the playing song's row is bold and carries image 1 in column 0; other rows get image 0
    // and other columns no image.
    EXPECT_TRUE(Bold(0));
    EXPECT_FALSE(Bold(1));
    EXPECT_EQ(Image(0, 0), 1) << "the playing song";
    EXPECT_EQ(Image(1, 0), 0);
    EXPECT_EQ(Image(0, 1), -1) << "no icon outside column 0";

    // Another page: row 0 is still the current index but holds another song.
    ASSERT_NO_FATAL_FAILURE(Select(Catalog(0), Catalog(0)->SongList(1)));
    // On page 2 row 0 is still the current index but holds another song; the tests compare by song
    // URL, so that row is neither bold nor marked.
    dmTune->SetCurrentPageIndex(2);
    songs->FetchCurrentPage();
    ASSERT_TRUE(PumpUntil([&] { return tree->RootNodeCount() > 0; }));
    ASSERT_NE(dmTune->GetSong(0)->SongUrl, dmTune->PlayingSongItem()->SongUrl);
    EXPECT_EQ(songs->CurrentIndex(), 0);
    EXPECT_FALSE(Bold(0));
    EXPECT_EQ(Image(0, 0), 0);
}

TEST_F(Windows, SongPanelShowsDurationLineAndCentredSongLine)
{
    // Times are in milliseconds. A position under half a second shows only the length; a length
    // below 0 shows nothing. Example: 61000 of 3725000 gives "01:01|01:02:05", the length having
    // hours. 2500 of 3000 gives 2.5 s and 3 s, so the half rounds to even 2.
    struct {
        int64_t position, length;
        const char* text;
    } const times[] = {
        {0, 0, ""},
        {5000, -1, ""},
        {400, 185000, "03:05"},
        {61000, 3725000, "01:01|01:02:05"},
        {2500, 3000, "00:02|00:03"},  // halves to even
    };
    for (const auto& t : times) {
        main_->ShowPlayTime(t.position, t.length);
        EXPECT_EQ(main_->TimeText(), t.text) << t.position << "/" << t.length;
    }
    // A new time text is drawn, not the one laid out for the last.
    const QRect line0 = main_->SongInfoLineRect(0);
    main_->ShowPlayTime(61000, 3725000);
    const QImage before = main_->pnlSongInfo->grab(line0).toImage();
    main_->ShowPlayTime(62000, 3725000);
    EXPECT_NE(main_->pnlSongInfo->grab(line0).toImage(), before);

    // While buffering the status comes first; once the stream runs, the title.
    songs->PlaySongAt(1);
    // Grabbing paints the panel, which is where SongLine gets its current value; it is refreshed
    // before each check.
    main_->pnlSongInfo->grab();
    EXPECT_EQ(main_->SongLine(), songs->PlayStatus() + " - " + dmTune->GetSong(1)->SongTitle);
    ASSERT_TRUE(PumpUntil([&] { return songs->PlayStatus().empty(); }));
    main_->pnlSongInfo->grab();
    EXPECT_EQ(main_->SongLine(), dmTune->GetSong(1)->SongTitle);

    // The second line is centred; a line too wide starts at the left edge.
    tree->hide();  // keep the panel still while it is drawn
    for (const char* title : {"晨光", "一首名字很长很长很长很长很长很长很长很长很长很长很长很长很长很长的歌"}) {
        SCOPED_TRACE(title);
        // Writes straight into the current song, so the next grab draws the new title.
        songs->CurrentSong().SongTitle = Gbk(title);
        const QImage shot = main_->pnlSongInfo->grab().toImage();
        const QRect r = main_->pnlSongInfo->contentsRect();
        // The bottom-right pixel inside the contents is taken as the background colour.
        const QColor background = shot.pixelColor(r.right(), r.bottom());
        int left = shot.width(), right = -1;
        // Rows of the second line's glyphs only, below the first line's.
        const int baseline = r.top() + 12 + QFontMetrics(SkinQFont(Gbk("新宋体"), 12)).ascent();
        for (int y = baseline - 6; y <= baseline && y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (std::abs(shot.pixelColor(x, y).lightness() - background.lightness()) > 60) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(right, left) << "the second line is drawn";
        // If the ink ends more than 2 pixels before the right edge the line fit, so the margins on
        // both sides must be within 3 pixels of each other; otherwise it must start within 2
        // pixels of the left edge.
        if (right < r.right() - 2) {
            EXPECT_LE(std::abs((left - r.left()) - (r.right() - right)), 3) << left << ".." << right;
        } else {
            EXPECT_LE(left - r.left(), 2);
        }
    }
    // The first line: the duration label at the top left.
    const QImage shot = main_->pnlSongInfo->grab().toImage();
    const QRect r = main_->pnlSongInfo->contentsRect();
    bool ink = false;
    // Any dark pixel (lightness under 100) in the top-left 6 by 12 box counts as the label's first
    // glyph.
    for (int y = r.top(); y < r.top() + 12; ++y)
        for (int x = r.left(); x < r.left() + 6; ++x)
            ink |= shot.pixelColor(x, y).lightness() < 100;
    EXPECT_TRUE(ink) << "\"时长: \" starts at the left edge";
}

// The song panel and the position bar repaint only what changed: what is
// on screen after a seek and after a song change must be what a full
// repaint draws, to the pixel.
TEST_F(Windows, ScreenShowsTheTimeAndBarAfterSeekAndSongChange)
{
    tree->hide();  // keep the window still while it is compared
    // Compares each widget's area in the window as grabbed from the screen with a fresh full grab
    // of the same widget; both are converted to RGB32, since QImage equality also compares
    // formats.
    const auto expectOnScreen = [&](const char* when) {
        SCOPED_TRACE(when);
        songs->PausePlay();  // nothing moves while the two are taken
        PumpFor(200ms);
        const QImage screen = main_->screen()->grabWindow(main_->winId()).toImage();
        for (QWidget* w : std::initializer_list<QWidget*>{main_->pnlSongInfo, main_->tbSongPos}) {
            const QRect at(w->mapTo(main_, QPoint(0, 0)), w->size());
            const QImage shown = screen.copy(at).convertToFormat(QImage::Format_RGB32);
            const QImage fresh = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(shown == fresh) << w->objectName().toStdString() << " differs from a full repaint";
        }
        // Set by the last tick, up to half a second before the pause.
        EXPECT_NEAR(main_->tbSongPos->Value(), PositionPercent(Core()->GetPosition(), Core()->GetLength()), 1);
        songs->ResumePlay();
    };
    // Two time texts shown one after the other, each painted in its band.
    ASSERT_TRUE(PumpUntil([&] { return main_->TimeText().find('|') != std::string::npos; }));
    const std::string first = main_->TimeText();
    // Waits for the time text to change once, so the check runs after at least one partial
    // repaint.
    ASSERT_TRUE(PumpUntil([&] { return main_->TimeText() != first; }, 3s));
    expectOnScreen("playing");

    const int64_t length = Core()->GetLength();
    // Seeks to three quarters of the length; 500 ms of slack allows for where the stream can
    // resume, and the bar, in percent, must reach 70.
    Core()->Seek(length * 3 / 4);
    ASSERT_TRUE(PumpUntil([&] { return Core()->GetPosition() >= length * 3 / 4 - 500; }, 5s));
    ASSERT_TRUE(PumpUntil([&] { return main_->tbSongPos->Value() >= 70; }, 3s)) << "the bar follows the seek";
    expectOnScreen("after a seek");

    songs->PlaySongAt(1);
    // The time text is cleared at once on a song change.
    EXPECT_EQ(main_->TimeText(), "") << "no time of the song before";
    ASSERT_TRUE(
        PumpUntil([&] { return songs->PlayStatus().empty() && main_->TimeText().find('|') != std::string::npos; }));
    EXPECT_EQ(main_->SongLine(), dmTune->GetSong(1)->SongTitle);
    expectOnScreen("after a song change");
}

TEST_F(Windows, FormCanResizeClampsTo700x680)
{
    // Only the width is below the minimum here, so only it is raised to 700; the height of 900 is
    // kept.
    EXPECT_EQ(TfmLarkspur::FormCanResize({500, 900}), QSize(700, 900));
    main_->resize(500, 400);
    PumpFor(50ms);
    EXPECT_EQ(main_->size(), QSize(700, 680));
    main_->resize(1000, 760);
    PumpFor(50ms);
    EXPECT_EQ(main_->size(), QSize(1000, 760));
}

TEST_F(Windows, PositionBarSeeksOnRelease)
{
    ASSERT_TRUE(PumpUntil([] { return Core()->GetLength() > 0; }));
    const int64_t length = Core()->GetLength();
    TSkinTrackBar* bar = main_->tbSongPos;
    // Pressing at three quarters of the width moves the thumb there and enters seeking, but only
    // the release seeks.
    const QPoint at(bar->width() * 3 / 4, bar->height() / 2);
    QTest::mousePress(bar, Qt::LeftButton, {}, at);
    EXPECT_TRUE(main_->Seeking());
    const int chosen = bar->Value();
    EXPECT_GT(chosen, 60);
    // During the drag the play-information timer keeps ticking; the thumb must stay where the
    // mouse put it instead of following the position.
    PumpFor(1200ms);  // play-information ticks and paints meanwhile
    EXPECT_EQ(bar->Value(), chosen) << "the display leaves a dragged thumb alone";
    EXPECT_LT(Core()->GetPosition(), length / 2) << "nothing seeks before the release";
    QTest::mouseRelease(bar, Qt::LeftButton, {}, at);
    EXPECT_FALSE(main_->Seeking());
    // SeekTarget turns the bar's percent into a position in the song's length; 500 ms of slack
    // again.
    EXPECT_TRUE(PumpUntil([&] { return Core()->GetPosition() >= SeekTarget(length, chosen) - 500; }, 3s))
        << Core()->GetPosition() << " of " << length;
}

TEST_F(Windows, VolumeBarMapsOntoTheCoreRange)
{
    struct {
        // The bar runs from 0 to 100 and is mapped linearly onto the core's range. Halves round to
        // even: 50 of 0..255 is 127.5 and gives 128, 30 is 76.5 and gives 76; 50 of 10..20 gives
        // 15.
        int bar, min, max, volume;
    } const cases[] = {
        {0, 0, 255, 0}, {100, 0, 255, 255}, {50, 0, 255, 128}, {30, 0, 255, 76}, {50, 10, 20, 15}, {37, 0, 100, 37},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VolumeForBar(c.bar, c.min, c.max), c.volume) << c.bar << " in " << c.min << ".." << c.max;

    // At start the bar is full and the core at its maximum volume.
    EXPECT_EQ(main_->tbVolume->Value(), 100) << "set at start";
    EXPECT_EQ(Core()->Volume(), Core()->VolumeMax());
    main_->tbVolume->SetValue(37);
    EXPECT_EQ(Core()->Volume(), VolumeForBar(37, Core()->VolumeMin(), Core()->VolumeMax()));
}

TEST_F(Windows, StalledStreamIsSkipped)
{
    EXPECT_EQ(songs->StallWatch().IntervalMs, 15000u) << "the default watch";
    // Lowering the watch from 15 s to 3 s keeps the test short; the fault list's third song is the
    // one that stalls.
    songs->StallWatch().IntervalMs = 3000;
    ASSERT_NO_FATAL_FAILURE(SelectFaultList());
    ASSERT_NE(dmTune->GetSong(2)->SongUrl.find("f-stall-"), std::string::npos);

    WaitOutCommandGuard();
    const auto started = Clock::now();
    songs->PlaySongAt(2);
    // The stop for the stall drops the position to 0: only rises count.
    int64_t highest = 0;
    auto lastMove = Clock::now();
    ASSERT_TRUE(PumpUntil(
        [&] {
            // The wait ends as soon as the index leaves 2, whichever way it leaves.
            if (songs->CurrentIndex() != 2)
                return true;
            const int64_t p = Core()->GetPosition();
            if (p > highest) {
                highest = p;
                lastMove = Clock::now();
            }
            return false;
        },
        20s));
    EXPECT_EQ(songs->CurrentIndex(), 3);
    EXPECT_GT(highest, 0) << "the stream played a little before it stalled";
    // 2500 ms rather than 3000 allows for the gap between the last sample that saw a rise and the
    // moment the position actually stopped.
    EXPECT_GE(Clock::now() - lastMove, 2500ms) << "skipped only after the position stood still";
    EXPECT_GE(Clock::now() - started, 3000ms);
    songs->btnStopSong->click();
    // Clears the module's pointer to the fault list before the next test.
    dmTune->SetActiveSongListItem(nullptr);
}

TEST_F(Windows, SongFailingRightAfterAnAdvanceIsFollowedByTheNext)
{
    ASSERT_NO_FATAL_FAILURE(SelectFaultList());
    ASSERT_NE(dmTune->GetSong(0)->SongUrl.find("f-nocall-"), std::string::npos);
    // Plays the last song, so the next advance wraps to row 0, a song that fails at once.
    songs->PlaySongAt(dmTune->SongCount() - 1);
    WaitOutCommandGuard();

    // The advance onto a song without a play call: it fails at once, inside
    // the command guard's second.
    const auto advanced = Clock::now();
    songs->actGotoNextSong->trigger();
    ASSERT_EQ(songs->CurrentIndex(), 0);
    bool failed = false;
    ASSERT_TRUE(PumpUntil(
        [&] {
            failed = failed || songs->FailuresInRow() > 0;
            return songs->CurrentIndex() == 1;
        },
        3s))
        << "the advance refused by the guard is carried out when it ends";
    const auto took = Clock::now() - advanced;
    EXPECT_TRUE(failed);
    EXPECT_LE(took, 1500ms);
    // The failed song's own advance comes within the guard's interval of the user's; it is held
    // back and carried out when the interval ends, so it takes at least the interval less 50 ms
    // and at most 1500 ms.
    EXPECT_GE(took, std::chrono::milliseconds(TCommandGuard::IntervalMs - 50)) << "the guard still spaces advances";
    songs->btnStopSong->click();
    dmTune->SetActiveSongListItem(nullptr);
}

TEST_F(Windows, SiteThatIsDownShowsWhyAndStopsAfterThreeFailures)
{
    songs->btnStopSong->click();
    const std::string refused = Gbk("无法连接音乐站点 (连接被拒绝)");
    // The song list first: its failure is shown.
    TTuneSongListAttrib deadList;
    // An address where nothing answers, so the request for the list fails with the refused status.
    deadList.Url = test_support::DeadAddress("/list/hot");
    songs->SelectSongList(dmTune->ActiveCatalog(), &deadList);
    ASSERT_TRUE(PumpUntil([&] { return songs->PlayStatus() == refused; }, 5s)) << songs->PlayStatus();

    // Then the songs: their pages live where nothing answers.
    dmTune->SetMusicSiteRoot(test_support::DeadAddress(""));
    ASSERT_NO_FATAL_FAILURE(Select(Catalog(0), Catalog(0)->SongList(0)));
    WaitOutCommandGuard();
    songs->PlaySongAt(0);
    std::set<std::string> shown;
    ASSERT_TRUE(PumpUntil(
        [&] {
            // Every status seen along the way is collected, since each failure's text is shown
            // only until the next try.
            shown.insert(songs->PlayStatus());
            return songs->GaveUp();
        },
        6s));
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [&](const std::string& text) {
        // rfind with position 0 tests whether the status begins with the refused text.
        return text.rfind(refused, 0) == 0;
    })) << "why each song failed is in sight";
    // Three failures in a row are rows 0, 1 and 2; the final status points at the setting to
    // check.
    EXPECT_EQ(songs->CurrentIndex(), 2) << "three songs tried";
    EXPECT_NE(songs->PlayStatus().find("[MusicSite] Root"), std::string::npos) << songs->PlayStatus();
    const std::string gaveUp = songs->PlayStatus();
    PumpFor(2500ms);
    EXPECT_EQ(songs->CurrentIndex(), 2) << "no further advance until the user acts";
    EXPECT_EQ(songs->PlayStatus(), gaveUp);
    // After giving up no play page request is still running.
    EXPECT_FALSE(dmTune->hcSongPlayHtml->Busy());

    // The user acts: the count starts afresh.
    songs->PlaySongAt(5);
    EXPECT_FALSE(songs->GaveUp());
    EXPECT_EQ(songs->FailuresInRow(), 0);
    songs->btnStopSong->click();
}

TEST_F(Windows, EmptyPageNeverRepeatsASong)
{
    // The page typed is past the last: 200 without entries.
    WaitOutCommandGuard();
    // Page 99 lies past the last; the site answers it with an empty page.
    songs->edPageIndex->SetText("99");
    QTest::keyClick(songs->edPageIndex, Qt::Key_Return);
    // An empty page leaves no current row, index -1, and an empty-page status.
    ASSERT_TRUE(PumpUntil([&] { return songs->CurrentIndex() == -1; }, 5s));
    EXPECT_EQ(dmTune->SongCount(), 0);
    EXPECT_EQ(songs->PlayStatus(), Gbk("此页没有歌曲"));
    const std::string played = songs->CurrentSong().SongUrl;

    // The song that played ends (as its completion posts), and again.
    for (int i = 0; i < 3; ++i) {
        // Posts the message a song's completion posts, as if the song that was playing had ended;
        // three times over.
        PostMessage(songs->Handle(), songs->GotoNextSongMsg());
        PumpFor(1200ms);
        EXPECT_FALSE(dmTune->hcSongPlayHtml->Busy());
        EXPECT_FALSE(dmTune->IsSongPlaying()) << "nothing plays on an empty page";
        EXPECT_EQ(Core()->GetPosition(), 0);
        EXPECT_EQ(songs->CurrentIndex(), -1);
    }
    EXPECT_EQ(songs->PlayStatus(), Gbk("此页没有歌曲"));
    EXPECT_EQ(songs->CurrentSong().SongUrl, played);
}

TEST_F(Windows, AdvanceWhileAPageIsOnItsWayWaitsForIt)
{
    // The first song plays (row 0); the next page is slow to come.
    TTuneSongListAttrib slow;
    slow.Url = env->site.url("/fault/slow/1500");
    // The slow list replaces the current one; after 100 ms it has not arrived, so no songs are
    // known.
    songs->SelectSongList(dmTune->ActiveCatalog(), &slow);
    PumpFor(100ms);
    ASSERT_EQ(dmTune->SongCount(), 0);
    PostMessage(songs->Handle(), songs->GotoNextSongMsg());  // the song ends
    // The advance is held until the page arrives and then goes to row 1 of the new page, one past
    // the row that played.
    ASSERT_TRUE(PumpUntil([&] { return songs->CurrentIndex() == 1; }, 5s));
    EXPECT_EQ(songs->CurrentSong().SongUrl, dmTune->GetSong(1)->SongUrl) << "the next row of the new page";
    songs->btnStopSong->click();
    // slow is a local; the module's pointer to it is cleared before it goes out of scope.
    dmTune->SetActiveSongListItem(nullptr);
}

// Threads, descriptors and memory of the process, from /proc.
struct TProcessFigures {
    int Threads = 0;
    int Descriptors = 0;
    long RssKb = 0;

    static int Entries(const char* folder)
    {
        int n = 0;
        // An unreadable folder counts as 0 entries.
        if (DIR* d = ::opendir(folder)) {
            // Entries beginning with '.' are skipped, which leaves out "." and "..".
            while (dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    ++n;
            ::closedir(d);
        }
        return n;
    }
    static TProcessFigures Now()
    {
        TProcessFigures f;
        f.Threads = Entries("/proc/self/task");
        // Listing /proc/self/fd opens one descriptor of its own, which shows up in the count and
        // is subtracted.
        f.Descriptors = Entries("/proc/self/fd") - 1;  // the one reading it
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                f.RssKb = std::atol(line.c_str() + 6);
        return f;
    }
};

std::ostream& operator<<(std::ostream& os, const TProcessFigures& f)
{
    return os << f.Threads << " threads, " << f.Descriptors << " descriptors, " << f.RssKb << " kB resident";
}

// The auto-advance through the fault list, round and round: nothing grows
// per song. SONAVI_SOAK_SONGS sets the number of songs (20 here;
// scripts/soak.sh runs it for an hour), SONAVI_SOAK_SINK the sink (songs
// run as fast as they decode unless it keeps real time).
TEST_F(Windows, SoakAutoAdvancesWithoutGrowth)
{
    const char* count = std::getenv("SONAVI_SOAK_SONGS");
    // Only a count above 1 is taken; unset, 0, 1 or text gives 20.
    const int wanted = count && std::atoi(count) > 1 ? std::atoi(count) : 20;
    const char* sink = std::getenv("SONAVI_SOAK_SINK");
    ::setenv("SONAVI_AUDIO_SINK", sink && *sink ? sink : "fakesink sync=false", 1);
    songs->StallWatch().IntervalMs = 2000;
    ASSERT_NO_FATAL_FAILURE(SelectFaultList());
    WaitOutCommandGuard();
    songs->PlaySongAt(0);

    int started = 1;
    int last = songs->CurrentIndex();
    TProcessFigures base;
    const auto begun = Clock::now();
    const bool done = PumpUntil(
        [&] {
            // Giving up ends the wait early; it is reported after the figures are printed.
            if (songs->GaveUp())
                return true;
            if (songs->CurrentIndex() != last) {
                last = songs->CurrentIndex();
                // started counts the song playing at the start, so the second change of index is
                // the moment after the first song; the base figures are taken there.
                if (++started == 2)
                    base = TProcessFigures::Now();  // after the first song
            }
            return started > wanted;
        },
        std::chrono::seconds(60) * wanted);
    songs->btnStopSong->click();
    PumpFor(2s);  // retired streams finish going
    const TProcessFigures end = TProcessFigures::Now();
    // Elapsed time in hours; it is printed as minutes and scales the memory bound.
    const double hours = std::chrono::duration<double>(Clock::now() - begun).count() / 3600.0;
    std::cout << "soak: " << started - 1 << " songs in " << hours * 60 << " min; after the first song: " << base
              << "; at the end: " << end << "\n";
    ASSERT_TRUE(done) << "songs started: " << started;
    ASSERT_FALSE(songs->GaveUp()) << songs->PlayStatus();
    EXPECT_LE(end.Threads, base.Threads + 1);
    EXPECT_LE(end.Descriptors, base.Descriptors + 2);
    // Under 5 MB an hour when it ran that long; a short run gets the same 5 MB.
    // Under AddressSanitizer or ThreadSanitizer the resident size is mostly
    // the sanitizer's (freed blocks held in quarantine, shadow memory); there
    // LeakSanitizer answers for what the program keeps.
    if (!test_support::kSanitizedBuild) {
        // The bound is 5120 kB times the hours, with at least one hour: a 30-minute run may grow
        // 5120 kB, a two-hour run 10240 kB.
        EXPECT_LT(end.RssKb - base.RssKb, 5 * 1024 * std::max(1.0, hours));
    }
    ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    dmTune->SetActiveSongListItem(nullptr);
}

TEST_F(Windows, PlainWithoutSkinsAndPlacedByTheSkinWithThem)
{
    // Without skins every listed widget still lies within the main window.
    EXPECT_FALSE(main_->sfMain->Skinned());
    for (QWidget* w : std::initializer_list<QWidget*>{main_->pnlSongInfo, main_->tbSongPos, main_->tbVolume,
                                                      main_->pnlDesktop, main_->btnPlayPause})
        EXPECT_TRUE(main_->rect().contains(w->geometry())) << w->objectName().toStdString();

    const char* bin = std::getenv("SONAVI_BIN_DIR");
    // Loading the main skin applies it to the main window immediately.
    ASSERT_TRUE(fmLarkspurGlobal->sdMainSkin->LoadFromFile(std::string(bin) + "/Skins/Main/Skin.ini"))
        << fmLarkspurGlobal->sdMainSkin->LastError();
    EXPECT_TRUE(main_->sfMain->Skinned());
    const TSkinArea* area = fmLarkspurGlobal->sdMainSkin->Theme().Area("topclient");
    ASSERT_NE(area, nullptr);
    PumpFor(50ms);
    // Place scales the area's bounds from the skin's design size to the window's current size; the
    // song panel must sit exactly there.
    EXPECT_EQ(main_->pnlSongInfo->geometry(),
              area->Bounds.Place(fmLarkspurGlobal->sdMainSkin->Theme().DesignSize(), main_->size()));
    // Clearing the skin returns the window to the plain drawing.
    fmLarkspurGlobal->sdMainSkin->Clear();
    EXPECT_FALSE(main_->sfMain->Skinned());
}

// The spectrum command: offered only when vis_avs is found; switching it
// runs the plug-in into pnlVis and stops it again.
class VisWindows : public ::testing::Test {
protected:
    void Start(const std::vector<std::string>& plugins)
    {
        // Each test gets its own emptied plugin folder, named after the test.
        const fs::path folder =
            fs::path(UserDataPath()) / "TestPlugins" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const std::string& name : plugins)
            fs::copy_file(std::string(std::getenv("SONAVI_BIN_DIR")) + "/Plugins/vis_avs.so", folder / name);
        // The window takes the engine module it finds; this one looks in the test's folder.
        tune_ = new TdmTune(nullptr);
        tune_->SetEngineFileName(UserDataPath() + "Engines/songtaste.xml");
        tune_->SetSettingsFileName(UserDataPath() + SettingsFileName());
        tune_->Vis().SetPluginsFolder(folder.string() + "/");
        main_ = TForm::Create<TfmLarkspur>(nullptr);
        main_->show();
        songs = fmVidedOzuro;
    }
    void TearDown() override
    {
        // The windows are deleted before the module so that clearing its callbacks can be checked
        // while it still exists.
        delete main_;
        delete fmVidedOzuro;
        delete fmMainCatalog;
        // The module outlived the window that used it: nothing may lead back there.
        EXPECT_FALSE(tune_->OnAfterPlay);
        EXPECT_FALSE(tune_->TuneObj()->OnSongsGetOk);
        EXPECT_FALSE(tune_->TuneObj()->OnSongsGetFailed);
        EXPECT_FALSE(tune_->TuneObj()->OnSongPlayUrlGetFailed);
        EXPECT_FALSE(tune_->PlayCore()->OnSongPlayComplete);
        EXPECT_FALSE(tune_->PlayCore()->OnPlayFailed);
        // Deleting the module that was created here must leave the global pointer null.
        delete tune_;
        EXPECT_EQ(dmTune, nullptr);
    }
    TdmTune* tune_ = nullptr;
    TfmLarkspur* main_ = nullptr;
    TfmVidedOzuro* songs = nullptr;
};

TEST_F(VisWindows, WithoutThePluginTheCommandStaysHidden)
{
    Start({"vis_other.so"});
    // With only another plugin in the folder, the command is neither enabled nor shown, and the
    // menu's single entry is disabled.
    EXPECT_FALSE(songs->actShowVis->isEnabled());
    EXPECT_FALSE(songs->actShowVis->isVisible());
    ASSERT_EQ(songs->pmSwitchVis->actions().size(), 1);
    EXPECT_FALSE(songs->pmSwitchVis->actions()[0]->isEnabled());
}

TEST_F(VisWindows, SwitchingShowsThePluginsFramesAndHidesThem)
{
    Start({"vis_avs.so", "vis_other.so"});
    ASSERT_TRUE(songs->actShowVis->isEnabled());
    EXPECT_TRUE(songs->actShowVis->isVisible());
    ASSERT_EQ(songs->pmSwitchVis->actions().size(), 2);
    EXPECT_EQ(songs->pmSwitchVis->actions()[0]->text(), "vis_avs.so");
    // Each plugin found gets a menu entry; only vis_avs.so is enabled.
    EXPECT_FALSE(songs->pmSwitchVis->actions()[1]->isEnabled());
    ASSERT_TRUE(PumpUntil([] { return Core()->GetPosition() > 0; })) << "the first song plays";

    songs->actShowVis->trigger();
    EXPECT_TRUE(songs->VisShown());
    EXPECT_TRUE(songs->pnlVis->isVisible());
    EXPECT_TRUE(dmTune->VisAvsVisible());
    // The plugin draws into the window whose id the panel reports.
    EXPECT_EQ(dmTune->VisWndHandle(), songs->VisPanelId());
    EXPECT_TRUE(songs->pmSwitchVis->actions()[0]->isChecked());
    // Ten shown frames give the plugin time to draw before the image is checked.
    ASSERT_TRUE(PumpUntil([&] { return songs->VisView()->FramesShown() >= 10; }));
    // Something is drawn over the black: the oscilloscope line at least.
    const QImage image = songs->VisView()->Image();
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            lit += image.pixel(x, y) != qRgb(0, 0, 0);
    EXPECT_GT(lit, 300);
    EXPECT_TRUE(Core()->IsPlaying());

    songs->actShowVis->trigger();
    EXPECT_FALSE(songs->VisShown());
    EXPECT_FALSE(songs->pnlVis->isVisible());
    EXPECT_FALSE(dmTune->VisAvsVisible());
    // Hiding stops the plugin's run; it must finish within 5000 ms while the song keeps playing.
    EXPECT_TRUE(dmTune->Vis().Run()->WaitFinished(5000));
    EXPECT_TRUE(Core()->IsPlaying());
}

}  // namespace

int main_env_registration = [] {
    // Runs during static initialisation, before main; the test framework takes ownership of the
    // environment, and the cast recovers the derived type for env.
    env = static_cast<WindowsEnvironment*>(::testing::AddGlobalTestEnvironment(new WindowsEnvironment));
    return 0;
}();
