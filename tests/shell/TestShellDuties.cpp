// The main window's shell duties in-process, under the offscreen platform,
// against the demo site with its maker pages: placement, the once-a-day
// notice page with times given by the test, quitting, what a returning user
// gets back, and menu titles that open with the mouse (skinned and plain;
// ctest runs the menu tests again at QT_SCALE_FACTOR=2).
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QStandardPaths>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "EasySystem/UltraFormMagnet.h"
#include "EasySystem/UltraFormState.h"
#include "EasySystem/UltraRegIniFile.h"
#include "EasySystem/UltraTrayIcon.h"
#include "shell/GlobalResource.h"
#include "shell/LarkspurGlobal.h"
#include "shell/MainCatalogWnd.h"
#include "shell/MprisBinding.h"
#include "shell/NoticeView.h"
#include "shell/OnlineUpgradeCenterWnd.h"
#include "shell/PlayInfo.h"
#include "tests/shell/ShellTestEnvironment.h"
#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/TuneSiteModel.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "tests/common/PrivateSessionBus.h"
#include "tests/common/TestSupport.h"
#include "tests/demo/demo_support.h"
#include "shell/fLarkspurMain.h"
#include "playcore/MdrPlayCore.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/SysTime.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinData.h"
#include "platform/tray/FakeTrayShell.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds deadline = 10s)
{
    return test_support::PumpUntil(cond, deadline);
}

std::string Settings()
{
    return UserDataPath() + SettingsFileName();
}

std::string SettingsText()
{
    std::ifstream in(Settings());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ShellEnvironment : public TShellTestEnvironment {
public:
    ShellEnvironment() : TShellTestEnvironment({"--maker"}) {}
    // The settings file as a first start finds it: the site and the maker's
    // pages on the demo site, and whatever the test adds.
    void WriteSettings(const std::string& more = "")
    {
        std::ofstream(Settings()) << "[MusicSite]\nRoot=" << site.address() << "\n[Maker]\nHomePage=" << site.address()
                                  << "/\n"
                                  << more;
    }
};

ShellEnvironment* env = nullptr;

class Shell : public ::testing::Test {
protected:
    void SetUp() override { env->WriteSettings(); }
    void TearDown() override { CloseWindows(); }

    // A start of the program's windows, as the entry makes them.
    void Start()
    {
        main_ = TForm::Create<TfmLarkspur>(nullptr);
        main_->OnEndProcess = [this](int code) { exitCode_ = code; };
        main_->wbNotice->OnLoaded = [this](const std::string&, bool ok) { notices_ += ok ? 1 : 100; };
    }
    void StartAndPlay()
    {
        Start();
        main_->show();
        ASSERT_TRUE(PumpUntil([] { return dmTune && dmTune->PlayCore()->GetPosition() > 0; }))
            << "the first song plays";
    }
    void CloseWindows()
    {
        delete main_.data();
        delete fmVidedOzuro;
        delete fmMainCatalog;
        main_ = nullptr;
        fmUltraGlobalRes->SetQuitting(false);
    }

    QPointer<TfmLarkspur> main_;
    int exitCode_ = -1;
    int notices_ = 0;
};

TEST_F(Shell, FirstStartSitsAtTheDefaultPlaceAndLoadsTheNoticeOnce)
{
    Start();
    EXPECT_EQ(main_->geometry(), QRect(50, 100, 900, 680));
    EXPECT_EQ(main_->WindowState(), wsNormal);
    // The test program carries no version block; the program's own title is
    // checked by the program tests.
    const std::string slogan = " " + QStringToAnsi(QString::fromUtf8("听从未听过的歌"));
    EXPECT_EQ(main_->Caption().rfind("Sonavi v", 0), 0u) << main_->Caption();
    EXPECT_EQ(main_->Caption().substr(main_->Caption().size() - slogan.size()), slogan);
    EXPECT_EQ(main_->actVisitHomepage->text(), QString::fromUtf8("访问 Sonavi ") +
                                                   QString::fromStdString(HostOf(env->site.address())) +
                                                   QString::fromUtf8(" 网站(&V)"));
    main_->show();
    ASSERT_TRUE(PumpUntil([this] { return notices_ > 0; })) << "the notice page loads a second after start";
    EXPECT_EQ(notices_, 1);
    EXPECT_EQ(main_->wbNotice->LocationURL(), env->site.address() + "/notice.htm");
    EXPECT_TRUE(main_->wbNotice->text().contains(QString::fromUtf8("听从未听过的歌")));
    TUltraRegIniFile store;
    store.SetPath(Settings());
    const TDateTime shown = store.ReadDateTime("ShowNotice", "LastShowDay", 0);
    EXPECT_LT(std::fabs(shown - Now()), 1.0 / 24) << "written with the time of the load";

    // Times given by the test: within a day nothing, a day later (either way)
    // again, and then the new time is the one kept.
    const TDateTime first = EncodeDate(2026, 3, 1) + EncodeTime(9, 0, 0, 0);
    struct Case {
        double after;
        bool loads;
    } const cases[] = {{0, false},  {0.5, false}, {0.9999, false}, {-0.9999, false},
                       {1.0, true}, {-1.0, true}, {30, true}};
    int loads = notices_;
    for (const Case& c : cases) {
        store.WriteDateTime("ShowNotice", "LastShowDay", first);
        EXPECT_EQ(main_->ShowNoticeIfDue(first + c.after), c.loads) << c.after;
        EXPECT_DOUBLE_EQ(store.ReadDateTime("ShowNotice", "LastShowDay", 0), c.loads ? first + c.after : first)
            << c.after;
        if (c.loads) {
            EXPECT_TRUE(PumpUntil([&] { return notices_ == loads + 1; })) << c.after;
        }
        loads = notices_;
    }
    EXPECT_EQ(notices_, 4);
}

TEST_F(Shell, SecondStartWithinADayLoadsNoNotice)
{
    TUltraRegIniFile store;
    store.SetPath(Settings());
    store.WriteDateTime("ShowNotice", "LastShowDay", Now() - 0.9);
    StartAndPlay();
    QTest::qWait(300);
    EXPECT_EQ(notices_, 0);
}

TEST_F(Shell, SavedPlacementComesBackWithItsState)
{
    env->WriteSettings("[MainFormState]\nWindowState=2\nLeft=60\nTop=70\nWidth=1000\nHeight=720\nSaved=1\n");
    Start();
    EXPECT_EQ(main_->geometry(), QRect(60, 70, 1000, 720)) << "the normal bounds, before it shows maximised";
    EXPECT_EQ(main_->WindowState(), wsMaximized);
    EXPECT_TRUE(main_->PlacementRestored());
}

TEST_F(Shell, MaximisedWindowThatQuitsKeepsItsNormalBounds)
{
    Start();
    main_->show();
    main_->SetBounds(120, 130, 800, 700);
    main_->SetWindowState(wsMaximized);
    ASSERT_TRUE(PumpUntil([this] { return main_->isMaximized(); }));
    main_->actQuit->trigger();
    EXPECT_EQ(exitCode_, 0);
    EXPECT_TRUE(main_.isNull() || main_->ExitDone());
    const std::string text = SettingsText();
    EXPECT_NE(text.find("[MainFormState]\nWindowState=2\nLeft=120\nTop=130\nWidth=800\nHeight=700\nSaved=1\n"),
              std::string::npos)
        << text;
}

TEST_F(Shell, CloseWithoutQuittingOnlyMinimises)
{
    Start();
    main_->show();
    EXPECT_FALSE(main_->Close());
    EXPECT_TRUE(PumpUntil([this] { return main_->WindowState() == wsMinimized; }));
    EXPECT_EQ(exitCode_, -1);
    EXPECT_FALSE(main_->ExitDone());
}

// The quit message, the session's end and the end signals all come here.
TEST_F(Shell, ShutdownPausesSavesAndEndsWithZero)
{
    StartAndPlay();
    main_->ShutdownSteps();
    EXPECT_TRUE(dmTune->PlayPaused());
    EXPECT_TRUE(main_->actPlayNow->isVisible());
    EXPECT_EQ(exitCode_, 0);
    EXPECT_TRUE(fmUltraGlobalRes->Quitting());
    EXPECT_NE(SettingsText().find("Saved=1"), std::string::npos);
    // It runs once.
    exitCode_ = -1;
    main_->ExitNow();
    EXPECT_EQ(exitCode_, -1);
}

TEST_F(Shell, AReturningUserGetsTheVolumeAndTheSongListBack)
{
    StartAndPlay();
    EXPECT_EQ(main_->tbVolume->Value(), 100) << "nothing saved: as a first start";
    TTuneCatalogAttrib* first = dmTune->ActiveSite()->Catalog(0);
    EXPECT_EQ(dmTune->ActiveSongListItem(), first->SongList(0));
    TTuneCatalogAttrib* catalog = dmTune->ActiveSite()->Catalog(1);
    ASSERT_NE(catalog, nullptr);
    ASSERT_GT(catalog->SongListCount(), 0);
    const std::string catalogTitle = catalog->Title;
    const std::string listTitle = catalog->SongList(catalog->SongListCount() - 1)->Title;
    fmVidedOzuro->SelectSongList(catalog, catalog->SongList(catalog->SongListCount() - 1));
    main_->tbVolume->SetValue(40);
    main_->ShutdownSteps();
    ASSERT_EQ(exitCode_, 0);
    CloseWindows();

    StartAndPlay();
    EXPECT_EQ(main_->tbVolume->Value(), 40);
    ASSERT_NE(dmTune->ActiveSongListItem(), nullptr);
    EXPECT_EQ(dmTune->ActiveCatalog()->Title, catalogTitle);
    EXPECT_EQ(dmTune->ActiveSongListItem()->Title, listTitle);
    EXPECT_EQ(dmTune->CurrentPageIndex(), 1);
}

TEST_F(Shell, WebActionsOpenTheMakersPagesInTheBrowser)
{
    const fs::path dir = fs::path(UserDataPath()) / "browser";
    fs::create_directories(dir);
    const fs::path script = dir / "record";
    const fs::path out = dir / "opened.txt";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << out.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("BROWSER", script.c_str(), 1);
    env->WriteSettings("SupportForum=https://forum.example/t?a=1&b=2\n");
    Start();
    main_->actVisitHomepage->trigger();
    main_->actVisitSupport->trigger();
    ::unsetenv("BROWSER");
    std::string text;
    ASSERT_TRUE(PumpUntil([&] {
        std::ifstream in(out);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        return std::count(text.begin(), text.end(), '\n') == 2;
    }));
    // The browser runs detached, so the two may arrive in either order.
    EXPECT_NE(text.find(env->site.address() + "/\n"), std::string::npos) << text;
    EXPECT_NE(text.find("https://forum.example/t?a=1&b=2\n"), std::string::npos) << text;
}

// The tray duties against a scripted tray.
class Tray : public Shell {
protected:
    void SetUp() override
    {
        Shell::SetUp();
        auto fake = std::make_unique<TFakeTrayShell>();
        tray_ = fake.get();
        SetTrayShell(std::move(fake));
    }
    void TearDown() override
    {
        Shell::TearDown();
        SetTrayShell(nullptr);
    }
    const TNotifyIconData* Icon() const { return tray_->Icons.empty() ? nullptr : &tray_->Icons.back(); }
    // What the host does when the user picks the first item of the tray menu.
    void ChooseShowItem() { main_->pmTrayIcon->actions().at(0)->trigger(); }

    TFakeTrayShell* tray_ = nullptr;
};

TEST_F(Tray, TheIconCarriesTheTitleAndTheTrayMenu)
{
    Start();
    ASSERT_EQ(tray_->Icons.size(), 1u) << "the window's icon is in the tray; the balloon icon is not";
    EXPECT_EQ(Icon()->Tip, main_->BuildWindowTitle());
    EXPECT_EQ(Icon()->Menu, main_->pmTrayIcon);
    EXPECT_FALSE(Icon()->Icon.isNull());
    QStringList items;
    for (QAction* a : main_->pmTrayIcon->actions())
        if (!a->isSeparator() && a->isVisible())
            items << a->text();
    EXPECT_TRUE(items.contains(QString::fromUtf8("退出(&Q)"))) << items.join("|").toStdString();
    EXPECT_TRUE(items.contains(main_->actAbout->text()));
    EXPECT_FALSE(main_->TrayIcon()->HideOnMinimize);
    ASSERT_NE(main_->FormMagnet(), nullptr);
    EXPECT_TRUE(main_->FormMagnet()->Active && main_->FormMagnet()->MainFormMagnet && main_->FormMagnet()->FormGlue);
    EXPECT_EQ(main_->FormMagnet()->Area, 15u);
}

TEST_F(Tray, CloseGoesToTheTrayAndTheTrayMenuBringsTheWindowBack)
{
    Start();
    main_->show();
    EXPECT_TRUE(main_->actShowMainWindow->isChecked());
    EXPECT_EQ(main_->actShowMainWindow->text(), QString::fromUtf8("显示 / 隐藏程序主窗口"));
    EXPECT_FALSE(main_->Close());
    EXPECT_TRUE(PumpUntil([this] { return main_->WindowState() == wsMinimized; }));
    EXPECT_NE(Icon(), nullptr) << "the icon stays";
    EXPECT_FALSE(main_->actShowMainWindow->isChecked());
    EXPECT_EQ(main_->FormState()->WindowState, wsNormal) << "a later start must not come back minimised";
    ChooseShowItem();
    EXPECT_TRUE(main_->isVisible());
    EXPECT_NE(main_->WindowState(), wsMinimized);
    EXPECT_TRUE(main_->actShowMainWindow->isChecked());
    // Chosen again, it hides the window to the tray.
    ChooseShowItem();
    EXPECT_TRUE(PumpUntil([this] { return main_->WindowState() == wsMinimized; }));
    EXPECT_FALSE(main_->actShowMainWindow->isChecked());
    EXPECT_EQ(exitCode_, -1);
}

TEST_F(Tray, QuittingTakesTheIconDown)
{
    Start();
    main_->show();
    ASSERT_NE(Icon(), nullptr);
    main_->actQuit->trigger();
    EXPECT_EQ(exitCode_, 0);
    EXPECT_EQ(Icon(), nullptr);
    EXPECT_EQ(main_->TrayIcon()->IconIndex(), -1);
    EXPECT_FALSE(main_->TrayIcon()->Enabled());
}

TEST_F(Tray, WithoutATrayHostClosingLeavesANormalMinimisedWindow)
{
    tray_->HostRunning = false;
    Start();
    main_->show();
    EXPECT_FALSE(main_->TrayIcon()->Enabled());
    EXPECT_FALSE(main_->Close());
    EXPECT_TRUE(PumpUntil([this] { return main_->WindowState() == wsMinimized; }));
    EXPECT_TRUE(main_->isVisible()) << "the task bar button stays";
    EXPECT_EQ(exitCode_, -1);
}

TEST_F(Tray, BalloonNoticesShowOnTheMainIconAndTheTrayHostComingBackBringsOnlyIt)
{
    std::unique_ptr<TfmGlobalResource> global(fmGlobalResource ? nullptr : TForm::Create<TfmGlobalResource>(nullptr));
    Start();
    ASSERT_EQ(tray_->Icons.size(), 1u);
    const uintptr_t mainIcon = Icon()->ID;
    fmGlobalResource->ShowBalloon("Sonavi", "restarted", 10, bitInfo);
    ASSERT_EQ(tray_->Calls.back().Data.Flags, NIF_INFO);
    EXPECT_EQ(tray_->Calls.back().Data.ID, mainIcon);
    EXPECT_EQ(tray_->Calls.back().Data.Timeout, 10000u);
    fmGlobalResource->BalloonVisible = false;
    const size_t calls = tray_->Calls.size();
    fmGlobalResource->ShowBalloon("Sonavi", "hidden", 10, bitInfo);
    EXPECT_EQ(tray_->Calls.size(), calls);
    tray_->RestartHost();
    ASSERT_TRUE(PumpUntil([this] { return !tray_->Icons.empty(); }));
    PumpUntil([] { return !HasPendingMessages(); }, 1s);
    ASSERT_EQ(tray_->Icons.size(), 1u) << "the balloon icon stays out of the tray";
    EXPECT_EQ(Icon()->ID, mainIcon);
    CloseWindows();
}

TEST_F(Tray, TheRestartAfterAnUpgradeIsToldInABalloonOnTheMainIcon)
{
    std::unique_ptr<TfmGlobalResource> global(fmGlobalResource ? nullptr : TForm::Create<TfmGlobalResource>(nullptr));
    Start();
    ASSERT_EQ(tray_->Icons.size(), 1u);
    main_->UpgradeRestarted(nullptr);
    ASSERT_FALSE(tray_->Calls.empty());
    const auto& balloon = tray_->Calls.back().Data;
    EXPECT_EQ(balloon.Flags, NIF_INFO);
    EXPECT_EQ(balloon.ID, Icon()->ID);
    EXPECT_EQ(balloon.Timeout, 10000u);
    EXPECT_NE(balloon.Info.find(QStringToAnsi(QString::fromUtf8("刚刚重新启动最新更新的版本"))), std::string::npos);
    CloseWindows();
}

TEST_F(Tray, TheTipShowsTheSongPlayingAndANoticeOnlyWhenAskedFor)
{
    for (const bool noticeOn : {false, true}) {
        SCOPED_TRACE(noticeOn ? "notices on" : "notices off");
        env->WriteSettings(noticeOn ? "[TrayIcon]\nNotifySongChange=1\n" : "");
        tray_->Calls.clear();
        StartAndPlay();
        const TTuneSongItem& song = fmVidedOzuro->CurrentSong();
        const std::string line = song.SongTitle + " - " + song.ArtistTitle;
        ASSERT_TRUE(PumpUntil([&] { return Icon() && Icon()->Tip == main_->BuildWindowTitle() + "\n" + line; }))
            << (Icon() ? Icon()->Tip : std::string());
        int balloons = 0;
        for (const auto& call : tray_->Calls)
            if (call.Data.Flags == NIF_INFO) {
                ++balloons;
                EXPECT_EQ(call.Data.Info, line);
            }
        EXPECT_EQ(balloons, noticeOn ? 1 : 0);
        CloseWindows();
    }
}

// Every menu title opens its menu with a mouse click, skinned and plain, and
// nothing is folded into an overflow marker.

// The desktop's side, as a panel widget or media key daemon does it: the
// Debian playerctl on a private session bus.
class Mpris : public Shell {
protected:
    void SetUp() override
    {
        if (!test_support::PrivateSessionBus::Available() || QStandardPaths::findExecutable("playerctl").isEmpty())
            GTEST_SKIP() << "dbus-daemon or playerctl missing (scripts/deps.sh installs them)";
        Shell::SetUp();
        ASSERT_TRUE(bus_.Start());
        // Songs in real time, so that positions mean seconds.
        sink_ = std::getenv("SONAVI_AUDIO_SINK") ? std::getenv("SONAVI_AUDIO_SINK") : "";
        ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    }
    void TearDown() override
    {
        ::setenv("SONAVI_AUDIO_SINK", sink_.c_str(), 1);
        Shell::TearDown();
    }
    // A command whose effect is done: playerctl may end before its call is
    // served, but the bus hands calls over in order, so one answered call
    // after it means it ran.
    void Command(const QStringList& args)
    {
        Ctl(args);
        Ctl({"status"});
    }
    // playerctl's output, the main thread serving the bus meanwhile.
    QString Ctl(const QStringList& args)
    {
        test_support::ChildProcess ctl;
        std::string output;
        EXPECT_TRUE(ctl.Launch(Playerctl(args))) << args.join(' ').toStdString();
        EXPECT_TRUE(PumpUntil(
            [&] {
                output += ctl.TakeOutput();
                return ctl.Ended();
            },
            10s))
            << args.join(' ').toStdString();
        output += ctl.TakeOutput();
        return QString::fromStdString(output).trimmed();
    }
    // playerctl on the test's bus (started like the bus itself, not through
    // QProcess: see PrivateSessionBus).
    std::vector<std::string> Playerctl(const QStringList& args) const
    {
        std::vector<std::string> argv{"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_.Address().toStdString(), "playerctl",
                                      "--player=sonavi"};
        for (const QString& a : args)
            argv.push_back(a.toStdString());
        return argv;
    }
    QString Utf8Title() const { return AnsiToQString(fmVidedOzuro->CurrentSong().SongTitle); }

    test_support::PrivateSessionBus bus_;
    std::string sink_;
};

TEST_F(Mpris, PlayerctlDrivesThePlayerAndSeesItsState)
{
    StartAndPlay();
    auto* binding = new TMprisBinding(main_.data());
    ASSERT_TRUE(binding->Register(bus_.Connection()));
    TfmVidedOzuro* songs = fmVidedOzuro;

    EXPECT_EQ(Ctl({"status"}), "Playing");
    // Paused, nothing moves on by itself while the desktop looks.
    Command({"play-pause"});
    EXPECT_TRUE(dmTune->PlayPaused()) << "play-pause pauses";
    EXPECT_TRUE(main_->actPlayNow->isVisible()) << "the window shows the play button";
    EXPECT_EQ(Ctl({"status"}), "Paused");

    const QString title = Utf8Title();
    EXPECT_TRUE(std::any_of(title.begin(), title.end(), [](QChar c) { return c.unicode() >= 0x4E00; }))
        << "a Chinese title";
    EXPECT_EQ(Ctl({"metadata", "title"}), title);
    EXPECT_EQ(Ctl({"metadata", "artist"}), AnsiToQString(songs->CurrentSong().ArtistTitle));
    EXPECT_EQ(Ctl({"metadata", "xesam:url"}), AnsiToQString(songs->CurrentSong().SongUrl));
    EXPECT_NEAR(Ctl({"metadata", "mpris:length"}).toLongLong() / 1000, dmTune->PlayCore()->GetLength(), 1);
    EXPECT_GT(dmTune->PlayCore()->GetLength(), 10000);

    // Metadata changes reach a follower through PropertiesChanged.
    test_support::ChildProcess follow;
    ASSERT_TRUE(follow.Launch(Playerctl({"--follow", "metadata", "title"})));
    std::string followed;
    // The next line the follower printed, waiting for it until the deadline.
    auto nextLine = [&](std::chrono::milliseconds deadline) {
        PumpUntil(
            [&] {
                followed += follow.TakeOutput();
                return followed.find('\n') != std::string::npos;
            },
            deadline);
        const size_t end = followed.find('\n');
        const std::string line = followed.substr(0, end);
        followed.erase(0, end == std::string::npos ? end : end + 1);
        return QString::fromStdString(line).trimmed();
    };
    EXPECT_EQ(nextLine(10s), title);

    Command({"volume", "0.4"});
    EXPECT_EQ(main_->tbVolume->Value(), 40) << "the volume bar moved";
    EXPECT_EQ(dmTune->PlayCore()->Volume(),
              VolumeForBar(40, dmTune->PlayCore()->VolumeMin(), dmTune->PlayCore()->VolumeMax()));
    EXPECT_DOUBLE_EQ(Ctl({"volume"}).toDouble(), 0.4);
    main_->actVolumeUp->trigger();
    EXPECT_DOUBLE_EQ(Ctl({"volume"}).toDouble(), 0.45) << "the window's change is seen";

    Command({"play-pause"});
    EXPECT_FALSE(dmTune->PlayPaused()) << "play-pause plays on";
    EXPECT_TRUE(PumpUntil([] { return dmTune->IsSongPlaying(); }, 5s));
    // A target far from where the song is, so that only the seek gets there.
    const int target = dmTune->PlayCore()->GetPosition() > 6000 ? 2 : 8;
    Command({"position", QString::number(target)});
    EXPECT_GE(dmTune->PlayCore()->GetPosition(), target * 1000);
    EXPECT_LT(dmTune->PlayCore()->GetPosition(), target * 1000 + 3000);
    const double reported = Ctl({"position"}).toDouble();
    EXPECT_NEAR(reported * 1000, dmTune->PlayCore()->GetPosition(), 1500);
    EXPECT_GE(reported, target);

    // Next and previous are the window's buttons: what they did is read as
    // they ran (a song that ends or fails later moves on by itself).
    int indexAfter = -1;
    QString titleAfter;
    auto record = [&] {
        indexAfter = songs->CurrentIndex();
        titleAfter = Utf8Title();
    };
    QObject::connect(main_->actPlayNext, &QAction::triggered, record);
    QObject::connect(main_->actPlayPrev, &QAction::triggered, record);
    const int first = songs->CurrentIndex();
    Command({"next"});
    EXPECT_EQ(indexAfter, first + 1) << "next";
    EXPECT_NE(titleAfter, title);
    EXPECT_EQ(nextLine(5s), titleAfter) << "the follower heard the change";
    const int second = indexAfter;
    Command({"previous"});
    EXPECT_EQ(indexAfter, second - 1) << "previous";
    EXPECT_EQ(nextLine(5s), titleAfter);

    // A song the window changes by itself (its own button here, after the
    // command guard's second) is told without the desktop asking.
    PumpUntil([] { return false; }, 1100ms);
    main_->actPlayNext->trigger();
    EXPECT_EQ(indexAfter, second) << "the window's next";
    EXPECT_EQ(nextLine(5s), titleAfter) << "the follower heard the window's own change";
}

// Raise and Quit as a panel widget calls them, from a connection of its own:
// Raise brings back a window closed to the tray, Quit ends as the menu's
// 退出 does (the volume and the placement saved, exit code 0).
TEST_F(Mpris, RaiseShowsTheWindowAndQuitEndsLikeTheMenu)
{
    StartAndPlay();
    auto* binding = new TMprisBinding(main_.data());
    ASSERT_TRUE(binding->Register(bus_.Connection()));
    QDBusConnection desktop = QDBusConnection::connectToBus(bus_.Address(), "desktop-side");
    ASSERT_TRUE(desktop.isConnected());
    struct Disconnect {
        ~Disconnect() { QDBusConnection::disconnectFromBus("desktop-side"); }
    } disconnect;
    // The error of the call, empty when it was answered.
    auto call = [&](const char* method) {
        const QDBusPendingCall pending = desktop.asyncCall(QDBusMessage::createMethodCall(
            "org.mpris.MediaPlayer2.sonavi", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", method));
        EXPECT_TRUE(PumpUntil([&] { return pending.isFinished(); }, 5s)) << method;
        return pending.isError() ? pending.error().message().toStdString() : std::string();
    };

    EXPECT_FALSE(main_->Close());
    ASSERT_TRUE(PumpUntil([this] { return main_->WindowState() == wsMinimized; }));
    EXPECT_EQ(call("Raise"), "");
    EXPECT_TRUE(main_->isVisible());
    EXPECT_NE(main_->WindowState(), wsMinimized);
    EXPECT_EQ(exitCode_, -1);

    main_->tbVolume->SetValue(35);
    EXPECT_EQ(call("Quit"), "");
    EXPECT_TRUE(PumpUntil([this] { return exitCode_ == 0; }, 5s)) << "the program ended";
    const std::string text = SettingsText();
    EXPECT_NE(text.find("[LastSession]\nVolume=35\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Saved=1"), std::string::npos) << text;
}

// Each key as a user presses it in the active main window, waiting out the
// command guard between commands so that every one counts.
TEST_F(Shell, EveryKeyRunsItsActionAndShowsInTheMenus)
{
    // Songs in real time, so that none ends by itself between a key and its check.
    const std::string sink = std::getenv("SONAVI_AUDIO_SINK") ? std::getenv("SONAVI_AUDIO_SINK") : "";
    ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    struct RestoreSink {
        std::string value;
        ~RestoreSink() { ::setenv("SONAVI_AUDIO_SINK", value.c_str(), 1); }
    } restoreSink{sink};
    StartAndPlay();
    main_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main_.data()));
    TfmVidedOzuro* songs = fmVidedOzuro;
    auto waitOutGuard = [] {
        PumpUntil([] { return false; }, std::chrono::milliseconds(TCommandGuard::IntervalMs + 50));
    };
    auto press = [&](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : main_.data(), Qt::Key(key), mods);
    };

    press(Qt::Key_Space);
    EXPECT_TRUE(PumpUntil([] { return dmTune->PlayPaused(); }, 3s)) << "Space pauses";
    press(Qt::Key_Space);
    EXPECT_TRUE(PumpUntil([] { return !dmTune->PlayPaused() && dmTune->IsSongPlaying(); }, 5s)) << "Space plays on";

    // The song changes at once; what follows (a song that fails moves on) is
    // the player's business.
    waitOutGuard();
    const int first = songs->CurrentIndex();
    press(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(songs->CurrentIndex(), first + 1) << "Ctrl+Right: next song";
    waitOutGuard();
    const int second = songs->CurrentIndex();
    press(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(songs->CurrentIndex(), second - 1) << "Ctrl+Left: previous song";

    const int volume = main_->tbVolume->Value();
    press(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(main_->tbVolume->Value(), volume - TfmLarkspur::VolumeKeyStep) << "Ctrl+Down";
    press(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(main_->tbVolume->Value(), volume) << "Ctrl+Up";
    const QPointF over = QRectF(main_->tbVolume->rect()).center();
    QWheelEvent down(over, main_->tbVolume->mapToGlobal(over), {}, {0, -240}, Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(main_->tbVolume, &down);
    EXPECT_EQ(main_->tbVolume->Value(), volume - 2 * TfmLarkspur::VolumeKeyStep) << "two wheel notches down";
    EXPECT_EQ(dmTune->PlayCore()->Volume(),
              VolumeForBar(main_->tbVolume->Value(), dmTune->PlayCore()->VolumeMin(), dmTune->PlayCore()->VolumeMax()));

    // Paging while paused: no song ending by itself takes the command guard
    // between a key and its check. A page past the list's end fails; either
    // outcome ends a fetch.
    press(Qt::Key_Space);
    ASSERT_TRUE(dmTune->PlayPaused());
    int pageKeys = 0;
    for (QAction* paging : {songs->actGotoNextPage, songs->actGotoPrevPage, songs->actRefreshSongs})
        QObject::connect(paging, &QAction::triggered, [&] { ++pageKeys; });
    int pagesArrived = 0;
    auto savedOk = dmTune->TuneObj()->OnSongsGetOk;
    auto savedFailed = dmTune->TuneObj()->OnSongsGetFailed;
    dmTune->TuneObj()->OnSongsGetOk = [&](TObject* sender) {
        ++pagesArrived;
        savedOk(sender);
    };
    dmTune->TuneObj()->OnSongsGetFailed = [&](TObject* sender) {
        ++pagesArrived;
        savedFailed(sender);
    };
    waitOutGuard();
    press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(pageKeys, 1);
    EXPECT_TRUE(PumpUntil([&] { return pagesArrived == 1; }, 5s));
    EXPECT_EQ(dmTune->CurrentPageIndex(), 2) << "Ctrl+PageDown: next page";
    waitOutGuard();
    press(Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(pageKeys, 2);
    EXPECT_TRUE(PumpUntil([&] { return pagesArrived == 2; }, 5s));
    EXPECT_EQ(dmTune->CurrentPageIndex(), 1) << "Ctrl+PageUp: previous page";
    waitOutGuard();
    press(Qt::Key_F5);
    EXPECT_EQ(pageKeys, 3);
    EXPECT_TRUE(PumpUntil([&] { return pagesArrived == 3; }, 5s)) << "F5 fetches the page again";
    dmTune->TuneObj()->OnSongsGetOk = savedOk;
    dmTune->TuneObj()->OnSongsGetFailed = savedFailed;

    // Enter on the row with the focus plays that row.
    ASSERT_TRUE(PumpUntil([&] { return songs->treeSongs->RootNodeCount() > 3; }, 5s));
    waitOutGuard();
    songs->treeSongs->setFocus();
    songs->treeSongs->SetFocusedNode(songs->treeSongs->NodeAt(nullptr, 3));
    QTest::keyClick(songs->treeSongs, Qt::Key_Return);
    EXPECT_EQ(songs->CurrentIndex(), 3) << "Enter plays the row";

    // Every key shows in a menu's shortcut column.
    QList<QAction*> inMenus;
    for (QAction* title : main_->spSkinMainMenu1->actions())
        if (title->menu())
            inMenus += title->menu()->actions();
    for (QAction* keyed :
         {main_->actPlayNow, main_->actPlayPause, main_->actPlayPrev, main_->actPlayNext, main_->actVolumeUp,
          main_->actVolumeDown, songs->actRefreshSongs, songs->actGotoPrevPage, songs->actGotoNextPage}) {
        EXPECT_TRUE(inMenus.contains(keyed)) << keyed->objectName().toStdString();
        EXPECT_FALSE(keyed->shortcut().isEmpty()) << keyed->objectName().toStdString();
    }
}

class Menus : public Shell, public ::testing::WithParamInterface<bool> {};

TEST_P(Menus, EveryTitleOpensWithAClick)
{
    const bool skinned = GetParam();
    if (skinned) {
        const std::string skin = std::string(std::getenv("SONAVI_BIN_DIR")) + "/Skins/Main/Skin.ini";
        ASSERT_TRUE(fmLarkspurGlobal->sdMainSkin->LoadFromFile(skin)) << fmLarkspurGlobal->sdMainSkin->LastError();
    }
    Start();
    main_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main_.data()));
    TSkinMainMenuBar* bar = main_->spSkinMainMenuBar1;
    EXPECT_GE(bar->height(), bar->sizeHint().height());
    auto* overflow = bar->findChild<QToolButton*>();
    EXPECT_TRUE(!overflow || !overflow->isVisible()) << "the overflow marker shows";
    const QList<QAction*> titles = bar->actions();
    ASSERT_EQ(titles.size(), 3);
    for (QAction* title : titles) {
        SCOPED_TRACE(title->text().toStdString());
        const QRect r = bar->actionGeometry(title);
        ASSERT_FALSE(r.isEmpty());
        EXPECT_TRUE(bar->rect().contains(r));
        QTest::mouseClick(bar, Qt::LeftButton, {}, r.center());
        EXPECT_TRUE(PumpUntil([&] { return QApplication::activePopupWidget() == title->menu(); }, 3s));
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        PumpUntil([] { return !QApplication::activePopupWidget(); }, 1s);
    }
    if (skinned)
        fmLarkspurGlobal->sdMainSkin->Clear();
}

// The upgrade centre is made at start-up against the [Maker] upgrade server;
// before the restart the window pauses and saves its placement, and after it
// the window says that it was just restarted.
TEST_F(Shell, AnUpgradePausesAndSavesAndTheRestartIsAnnounced)
{
    env->WriteSettings("UpgradeServer=" + env->site.address() + "/nothing/\n");
    StartAndPlay();
    TfmOnlineUpgradeCenter* centre = main_->UpgradeCenter();
    ASSERT_NE(centre, nullptr);
    EXPECT_EQ(centre->UpgradeServer, env->site.address() + "/nothing/");
    EXPECT_TRUE(centre->tmUpgradeCheck->isActive());
    ASSERT_TRUE(centre->OnUpgradeReady && centre->OnUpgradeRestarted);

    main_->SetBounds(120, 130, 800, 700);
    centre->OnUpgradeReady(centre);
    EXPECT_TRUE(dmTune->PlayPaused());
    EXPECT_NE(SettingsText().find("Left=120\nTop=130\nWidth=800\nHeight=700\nSaved=1\n"), std::string::npos)
        << SettingsText();
    EXPECT_EQ(exitCode_, -1);

    centre->OnUpgradeRestarted(centre);
    EXPECT_EQ(main_->LastNoticeText(),
              ProgramTitle() + QStringToAnsi(QString::fromUtf8(
                                   " 刚刚重新启动最新更新的版本，请继续使用，给您带来的不便尽请原谅，谢谢！")));
}

INSTANTIATE_TEST_SUITE_P(Skins, Menus, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Skinned" : "Plain"; });

}  // namespace

int shell_env_registration = [] {
    env = static_cast<ShellEnvironment*>(::testing::AddGlobalTestEnvironment(new ShellEnvironment));
    return 0;
}();
