// The prompt, upgrade prompt and about windows, and the upgrade centre
// against the demo site's signed offers, in-process under the offscreen
// platform. The setup the site offers writes a marker file when it runs.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/AboutWnd.h"
#include "EasySystem/UltraCommandLine.h"
#include "shell/OnlineUpgradeCenterWnd.h"
#include "shell/PromptCountDownMsgWnd.h"
#include "shell/UltraGlobalRes.h"
#include "shell/UpgradePromptWnd.h"
#include "tests/common/FormsTestApp.h"
#include "tests/common/TestSupport.h"
#include "platform/rtl/QtText.h"
#include "platform/rtl/SysTime.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const char* const kSilent = "/VERYSILENT /SUPPRESSMSGBOXES /LOG /NOCANCEL /NORESTART /RESTARTEXITCODE=0";

// Converts a UTF-8 literal with QStringToAnsi, because the shell calls under test take their
// message text in that encoding and not as UTF-8.
std::string Gbk(const char* utf8)
{
    return QStringToAnsi(QString::fromUtf8(utf8));
}
// Builds the QString that widget text is compared against, since the literals in these tests are
// UTF-8.
QString U8(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// A missing or unreadable file gives an empty string, because the failed stream yields an empty
// iterator range; the polls below treat empty as "not written yet".
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs action on the event loop every 20 ms while it is installed, also
// inside modal loops.
class Watcher {
public:
    // A QTimer fires in whatever event loop is running, so the action also runs while a modal
    // window's loop blocks the test; destroying the Watcher destroys the timer and ends the
    // polling.
    explicit Watcher(std::function<void()> action)
    {
        QObject::connect(&timer_, &QTimer::timeout, std::move(action));
        timer_.start(20);
    }

private:
    QTimer timer_;
};

class UpgradeWindowsEnvironment : public ::testing::Environment {
public:
    // The application object is created before any widget; XDG_CONFIG_HOME is pointed into the
    // temporary root so settings the shell writes land there; the demo site is started with the
    // demo upgrade key so its offers are signed with it.
    void SetUp() override
    {
        FormsTestApplication("test_shell_upgrade");
        root = test_support::TempDir();
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        EnsureUltraGlobalRes();
        SetProgramTitle("Sonavi");
        ASSERT_TRUE(site.Start({"--maker", "--upgrade-key", SONAVI_UPGRADE_DEMO_KEY}));
    }
    void TearDown() override { site.Stop(); }

    fs::path root;
    test_support::DemoSite site;
};
// gtest owns the registered environment and runs its SetUp before the first test, so every test
// can reach root and site through this pointer.
UpgradeWindowsEnvironment* const env =
    static_cast<UpgradeWindowsEnvironment*>(::testing::AddGlobalTestEnvironment(new UpgradeWindowsEnvironment));

TEST(PromptMsg, CountsDownOnItsButtonAndClosesAfterTheTimeOut)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // elapsed is how many milliseconds ago the window claims to have been shown; caption is the
    // expected button text.
    struct Tick {
        uint32_t elapsed;
        const char* caption;  // none: the window closes
    } ticks[] = {{500, "确定 ( 在 14 秒之后关闭 )"},
                 {13999, "确定 ( 在 1 秒之后关闭 )"},
                 {14001, "确定 ( 在 0 秒之后关闭 )"},
                 {15000, "确定 ( 在 0 秒之后关闭 )"},
                 {15001, nullptr}};
    std::vector<std::string> failures;
    QPoint shownAt;
    // A zero-delay timer runs once ShowPromptMsg's modal loop is spinning, so the window exists;
    // moving PromptShownAt back lets each UpdateCountDown be checked without waiting. With the
    // 15000 ms time-out, 500 elapsed leaves 14500 and shows 14; 13999 leaves 1001 and shows 1;
    // 14001 leaves 999 and shows 0; 15000 still shows 0 and keeps the window; only 15001 closes
    // it, which ends the modal call.
    QTimer::singleShot(0, [&] {
        TfmPromptMsg& w = *fmPromptMsg;
        shownAt = w.pos();
        EXPECT_EQ(w.lbPrompt->text(), U8("第一行"));
        EXPECT_EQ(w.windowTitle(), "Sonavi");
        EXPECT_EQ(w.PromptTimeout, 15000);
        for (const Tick& t : ticks) {
            w.PromptShownAt = GetTickCount() - t.elapsed;
            const bool closed = w.UpdateCountDown();
            EXPECT_EQ(closed, t.caption == nullptr) << t.elapsed;
            if (t.caption) {
                EXPECT_EQ(w.btnOk->text(), U8(t.caption)) << t.elapsed;
            }
        }
    });
    // With false and 0 the window is centred and PromptTimeout is expected to be 15000.
    ShowPromptMsg(Gbk("第一行"), false, 0);
    ASSERT_NE(fmPromptMsg, nullptr);
    EXPECT_EQ(fmPromptMsg->ModalResult(), mrOk);
    EXPECT_FALSE(fmPromptMsg->isVisible());
    // The window is 327 by 124, centred within the primary screen's geometry, including its
    // offset.
    EXPECT_EQ(shownAt, QPoint(screen.x() + (screen.width() - 327) / 2, screen.y() + (screen.height() - 124) / 2));

    // For real: a short time-out closes it by itself, at the corner; the
    // button keeps the last count until the next run's first tick.
    QPoint cornerAt;
    // Read right after showing, before the 1200 ms time-out closes the window.
    QTimer::singleShot(0, [&] { cornerAt = fmPromptMsg->pos(); });
    const auto start = std::chrono::steady_clock::now();
    ShowPromptMsg(Gbk("第二次"), true, 1200);
    const auto took = std::chrono::steady_clock::now() - start;
    // The call blocks for the whole time-out; the upper bound only allows for slow event delivery.
    EXPECT_GE(took, 1200ms);
    EXPECT_LT(took, 3s);
    // The corner spot is 30 px from the right and 40 px from the bottom. It is computed from the
    // screen's width and height alone, with no offset.
    EXPECT_EQ(cornerAt, QPoint(screen.width() - 327 - 30, screen.height() - 124 - 40));
    EXPECT_EQ(fmPromptMsg->btnOk->text(), U8("确定 ( 在 0 秒之后关闭 )"));
}

TEST(UpgradePrompt, AnswersWhetherTheDownloadButtonWasChosen)
{
    // The form is created only on the first run; the test relies on creation filling
    // fmUpgradePrompt, which the next line dereferences.
    if (!fmUpgradePrompt)
        TForm::Create<TfmUpgradePrompt>(Application);
    TfmUpgradePrompt& w = *fmUpgradePrompt;
    struct Case {
        const char* name;
        std::function<void()> act;
        bool answer;
    } cases[] = {
        {"download button", [&] { w.btnDownload->click(); }, true},
        {"caption close button", [&] { w.close(); }, false},
        {"asked again while on screen",
         [&] {
             // A second AskDownload while the window is already up answers false at once; the
             // first call still gets the answer from the button click that follows.
             EXPECT_FALSE(w.AskDownload(Gbk("又一次")));
             w.btnDownload->click();
         },
         true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    for (Case& c : cases) {
        QPoint at;
        QTimer::singleShot(0, [&] {
            at = w.pos();
            EXPECT_EQ(w.mmUpgradeMsg->toPlainText(), U8("新版本\n第二行")) << c.name;
            c.act();
        });
        // The "\r\n" in the message shows in the memo as a plain "\n"; a download click answers
        // true, a close answers false.
        EXPECT_EQ(w.AskDownload(Gbk("新版本\r\n第二行")), c.answer) << c.name;
        // The prompt sits 20 px from the right and 40 px from the bottom, using its own size.
        EXPECT_EQ(at, QPoint(screen.width() - w.width() - 20, screen.height() - w.height() - 40)) << c.name;
    }
    EXPECT_EQ(w.windowTitle(), U8("Sonavi 新版本 升级提示"));
}

TEST(About, ShowsTheProgramItsVersionAndTheHomePage)
{
    auto* about = TForm::Create<TfmAbout>(nullptr);
    about->HomePage = "http://www.sonavi.example/";
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(about->lbProgramName->text(), "Sonavi");
        EXPECT_EQ(about->lbVersion->text(), SONAVI_VERSION_TITLE);
        // The trailing slash of HomePage is not shown in the label.
        EXPECT_EQ(about->lbUrl->text(), "http://www.sonavi.example");
        EXPECT_EQ(about->windowTitle(), U8("关于"));
        about->btnOk->click();
    });
    about->ShowAbout();
    EXPECT_EQ(about->ModalResult(), mrOk);

    // A click on the address hands it to the desktop (xdg-open), no shell.
    const fs::path bin = env->root / "about-bin";
    const fs::path opened = env->root / "about-opened";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // If PATH is unset, a default is used so the fake can still be prepended and PATH restored
    // afterwards.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
    about->lbUrlClick();
    // The opener runs as a separate process, so the test pumps events until the file appears.
    EXPECT_TRUE(PumpUntil([&] { return !ReadAll(opened).empty(); }, 5s));
    EXPECT_EQ(ReadAll(opened), "http://www.sonavi.example\n");
    ::setenv("PATH", path.c_str(), 1);
    delete about;
}

// A fresh centre pointed at one of the demo site's offers.
class UpgradeCenter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An earlier upgrade test leaves the program marked as quitting, which would change how a
        // fresh centre behaves.
        fmUltraGlobalRes->SetQuitting(false);
        dir_ = env->root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        // Each test gets its own directory named after the test; the demo setup writes to the path
        // given in SONAVI_SETUP_MARKER when it runs.
        marker_ = dir_ / "setup-ran.log";
        ::setenv("SONAVI_SETUP_MARKER", marker_.c_str(), 1);
        centre_ = TForm::Create<TfmOnlineUpgradeCenter>(nullptr);
        // A fixed restart command makes the "restart:" line in the marker predictable.
        centre_->updMain->RestartCommand = "/usr/bin/sonavi-restarted";
        // These hooks only count calls, so nothing really quits; readyWhileQuitting_ records
        // whether quitting was already set when the ready hook fired.
        centre_->QuitApplication = [this] { ++quits_; };
        centre_->OnUpgradeReady = [this](TfmOnlineUpgradeCenter*) {
            ++ready_;
            readyWhileQuitting_ = fmUltraGlobalRes->Quitting();
        };
        centre_->OnUpgradeRestarted = [this](TfmOnlineUpgradeCenter*) { ++restarted_; };
    }
    void TearDown() override
    {
        // BROWSER is set by only one test, but unsetting it here keeps it from leaking into the
        // others.
        delete centre_;
        ::unsetenv("BROWSER");
    }

    // Makes the timer's next tick start a check of the offer under prefix.
    void CheckNow(const std::string& server)
    {
        centre_->UpgradeServer = server;
        centre_->CheckInterval = 1000;
        // With a 1000 ms interval and the last check 5000 ms ago, the check is overdue, so this
        // CheckTick starts it at once.
        centre_->LastCheck = GetTickCount() - 5000;
        centre_->CheckTick();
    }
    bool ReArmed() const
    {
        // After a finished check the centre is back at stage 1, waits 7200000 ms (two hours) and
        // has its timer running.
        return centre_->CheckStage == 1 && centre_->CheckInterval == 7200000 && centre_->tmUpgradeCheck->isActive();
    }

    fs::path dir_, marker_;
    TfmOnlineUpgradeCenter* centre_ = nullptr;
    int quits_ = 0, ready_ = 0, restarted_ = 0;
    bool readyWhileQuitting_ = false;
};

TEST_F(UpgradeCenter, BetweenChecksTheTimerSleepsUntilTheNextIsDue)
{
    centre_->UpgradeServer = env->site.Url("/nothing/");
    // The interval is 600000 and 200000 ms have passed, so 400000 remain; the bounds allow for the
    // milliseconds that pass between these lines.
    centre_->CheckInterval = 600000;
    centre_->LastCheck = GetTickCount() - 200000;
    centre_->CheckTick();
    EXPECT_FALSE(centre_->updMain->Busy()) << "not due: no check";
    ASSERT_TRUE(centre_->tmUpgradeCheck->isActive());
    EXPECT_GE(centre_->tmUpgradeCheck->interval(), 399000) << "no waking every second to look at the clock";
    EXPECT_LE(centre_->tmUpgradeCheck->interval(), 400001) << "awake when the check is due";
}

TEST_F(UpgradeCenter, WithDebugTheFirstCheckStartsWithinTwoSeconds)
{
    // CheckInterval is read from the command line when the centre is built, so the fixture's
    // centre is replaced after -DEBUG is parsed; clearing it afterwards keeps later centres from
    // seeing it.
    delete centre_;
    UltraCommandLine().Clear();
    UltraCommandLine().ParseArguments({"-DEBUG"});
    centre_ = TForm::Create<TfmOnlineUpgradeCenter>(nullptr);
    UltraCommandLine().Clear();
    EXPECT_EQ(centre_->CheckInterval, 1000);
    centre_->UpgradeServer = env->site.Url("/nothing/");
    const auto start = std::chrono::steady_clock::now();
    centre_->StartChecking();
    ASSERT_TRUE(PumpUntil([&] { return ReArmed(); }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

    // Without the switch: one to four minutes.
    TfmOnlineUpgradeCenter* plain = TForm::Create<TfmOnlineUpgradeCenter>(nullptr);
    EXPECT_GE(plain->CheckInterval, 60000);
    EXPECT_LT(plain->CheckInterval, 240000);
    delete plain;
}

TEST_F(UpgradeCenter, EveryOutcomeWithoutAnUpgradeWaitsTwoHoursSilently)
{
    struct Case {
        std::string server;
        const char* name;
    } cases[] = {
        {env->site.Url("/nothing"), "no information file"},
        {test_support::DeadAddress(""), "host unreachable"},
        {env->site.Url("/current"), "no newer version"},
        {env->site.Url("/tampered-info"), "information file changed after signing"},
        {env->site.Url("/tampered-setup"), "setup changed on the server"},
    };
    // Any prompt is dismissed so that one shown by mistake cannot block the loop; the counters
    // below then show whether anything went further.
    Watcher noPrompt([] {
        if (fmPromptMsg && fmPromptMsg->isVisible())
            fmPromptMsg->btnOk->click();
        if (fmUpgradePrompt && fmUpgradePrompt->isVisible())
            fmUpgradePrompt->close();
    });
    for (const Case& c : cases) {
        CheckNow(c.server);
        // Right after the tick a check is running: stage 0 and the timer stopped.
        EXPECT_EQ(centre_->CheckStage, 0) << c.name;
        EXPECT_FALSE(centre_->tmUpgradeCheck->isActive()) << c.name;
        ASSERT_TRUE(PumpUntil([&] { return ReArmed(); }, 10s)) << c.name;
        // The information file is always looked up at this fixed path under the server, including
        // for the unreachable address.
        EXPECT_EQ(centre_->updMain->InfoFileURL, c.server + "/upgrade/zelk/zelk_upgrade.inf");
        EXPECT_FALSE(fmUltraGlobalRes->Quitting()) << c.name;
        EXPECT_EQ(ready_, 0) << c.name;
    }
    // A setup that was wrongly started would have written its marker by now.
    PumpUntil([] { return false; }, 1s);
    EXPECT_EQ(quits_, 0);
    EXPECT_FALSE(fs::exists(marker_)) << ReadAll(marker_);
    EXPECT_FALSE(fmPromptMsg && fmPromptMsg->ModalResult() != mrNone && fmPromptMsg->isVisible());
}

TEST_F(UpgradeCenter, ANewerVersionWithASetupIsVerifiedRunAndTheProgramRestarts)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QPoint promptAt;
    QString promptText;
    bool readyBeforePromptClosed = false;
    Watcher pressOk([&] {
        // Only the first prompt is recorded; whether ready had fired by then shows the order of
        // events.
        if (fmPromptMsg && fmPromptMsg->isVisible() && promptAt.isNull()) {
            promptAt = fmPromptMsg->pos();
            promptText = fmPromptMsg->lbPrompt->text();
            readyBeforePromptClosed = ready_ > 0;
            fmPromptMsg->btnOk->click();
        }
    });
    CheckNow(env->site.Url(""));
    ASSERT_TRUE(PumpUntil([&] { return quits_ > 0; }, 15s));
    EXPECT_EQ(promptText, U8("升级下载完成，点击<确定>按钮重新启动以使用新版本程序。"));
    EXPECT_EQ(promptAt, QPoint(screen.width() - 327 - 30, screen.height() - 124 - 40));
    // OnUpgradeReady fires only after the prompt's OK, and quitting is already set when it fires.
    EXPECT_FALSE(readyBeforePromptClosed);
    EXPECT_EQ(ready_, 1);
    EXPECT_TRUE(readyWhileQuitting_);
    EXPECT_TRUE(centre_->CanCloseNow);
    EXPECT_EQ(centre_->pbDownProgress->value(), 100);
    EXPECT_EQ(centre_->updMain->RestartParams, kSilent);
    EXPECT_EQ(centre_->CheckStage, 1);
    // Once the program is quitting, no next check is scheduled.
    EXPECT_FALSE(centre_->tmUpgradeCheck->isActive());  // quitting: no next check
    EXPECT_FALSE(centre_->isVisible());
    // The setup and the restart run after the quit, outside the test's control, so the marker is
    // polled for them.
    ASSERT_TRUE(PumpUntil([&] { return ReadAll(marker_).find("restart:") != std::string::npos; }, 10s));
    const std::string ran = ReadAll(marker_);
    EXPECT_NE(ran.find(std::string("setup 2.1.0.38 ran: ") + kSilent), std::string::npos) << ran;
    EXPECT_NE(ran.find("restart: /usr/bin/sonavi-restarted /afterupgrade"), std::string::npos) << ran;
}

TEST_F(UpgradeCenter, AnOfferWithoutASetupAsksAndOpensTheDownloadPage)
{
    const fs::path browser = dir_ / "browser";
    const fs::path opened = dir_ / "opened";
    // A fake browser named in BROWSER records the URL it is given.
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string() << "'\n";
    fs::permissions(browser, fs::perms::owner_all);
    ::setenv("BROWSER", browser.c_str(), 1);
    struct Case {
        bool download;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        fs::remove(opened);
        QString shown;
        Watcher answer([&] {
            if (fmUpgradePrompt && fmUpgradePrompt->isVisible()) {
                shown = fmUpgradePrompt->mmUpgradeMsg->toPlainText();
                if (c.download) {
                    fmUpgradePrompt->btnDownload->click();
                } else {
                    fmUpgradePrompt->close();
                }
            }
        });
        CheckNow(env->site.Url("/nosetup"));
        ASSERT_TRUE(PumpUntil([&] { return ReArmed(); }, 10s));
        // The offer text from the site is shown in the prompt, and no restart is planned for an
        // offer without a setup.
        EXPECT_EQ(shown, U8("Sonavi 2.1.0.38 已经发布。\n新版本改进了播放的稳定性。"));
        EXPECT_FALSE(centre_->RestartAfterUpgrade);
        if (c.download) {
            ASSERT_TRUE(PumpUntil([&] { return !ReadAll(opened).empty(); }, 5s));
            EXPECT_EQ(ReadAll(opened), env->site.Url("/upgrade/files/sonavi-2.1.0.38.zip") + "\n");
        } else {
            // Waits long enough for a wrongly launched browser to have written its file.
            PumpUntil([] { return false; }, 300ms);
            EXPECT_FALSE(fs::exists(opened));
        }
    }
    EXPECT_EQ(quits_, 0);
    EXPECT_EQ(ready_, 0);
    EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(UpgradeCenter, ARestartFoundBeforeAnyoneListensIsToldOnceAtStartChecking)
{
    delete centre_;
    // The replacement centre has no OnUpgradeRestarted hook yet, so the restart detected next has
    // nobody to tell.
    centre_ = TForm::Create<TfmOnlineUpgradeCenter>(nullptr);
    centre_->updMain->DetectRestart({"/afterupgrade"});
    EXPECT_EQ(restarted_, 0);
    centre_->OnUpgradeRestarted = [this](TfmOnlineUpgradeCenter*) { ++restarted_; };
    centre_->UpgradeServer = env->site.Url("/nothing");
    // The pending restart is reported at the first StartChecking only; the second call adds
    // nothing.
    centre_->StartChecking();
    centre_->StartChecking();
    EXPECT_EQ(restarted_, 1);
    // Once someone listens, it is told at once.
    centre_->updMain->DetectRestart({"/AFTERUPGRADE"});
    EXPECT_EQ(restarted_, 2);
}

TEST_F(UpgradeCenter, OnlyAFirstStageOfferWithASetupIsApprovedWithoutAsking)
{
    struct Case {
        uint8_t stage;
        std::vector<std::string> files;
        bool approved, asked;
    } cases[] = {
        {0, {"http://h/u/sonavi-setup.run", "http://h/u/readme.txt"}, true, false},
        {0, {"http://h/u/SONAVI-SETUP.RUN"}, true, false},
        {0, {"http://h/u/sonavi.zip"}, false, true},
        {0, {"http://h/u/setup.exe"}, false, true},  // a Windows setup: nothing to run here
        {1, {"http://h/u/sonavi-setup.run"}, false, false},
    };
    int asked = 0;
    Watcher decline([&] {
        if (fmUpgradePrompt && fmUpgradePrompt->isVisible()) {
            ++asked;
            fmUpgradePrompt->close();
        }
    });
    for (const Case& c : cases) {
        asked = 0;
        // RestartParams is cleared for each case, so kSilent can only come from that case's
        // approval.
        centre_->updMain->RestartParams.clear();
        centre_->CheckStage = c.stage;
        EXPECT_EQ(centre_->ApproveUpgrade(Gbk("新版本"), c.files), c.approved) << c.files[0];
        EXPECT_EQ(asked, c.asked ? 1 : 0) << c.files[0];
        EXPECT_EQ(centre_->updMain->RestartParams, c.approved ? kSilent : "") << c.files[0];
        // The restart flags are checked only for stage 0 cases.
        if (c.stage == 0) {
            EXPECT_EQ(centre_->RestartAfterUpgrade, c.approved) << c.files[0];
            EXPECT_EQ(centre_->updMain->RestartNeeded, c.approved) << c.files[0];
        }
    }
}

TEST_F(UpgradeCenter, ClosesOnlyOnceAnUpgradeIsDownloaded)
{
    centre_->show();
    // While no upgrade is downloaded, a close request leaves the window on screen; setting
    // CanCloseNow lets the next close through.
    centre_->close();
    EXPECT_TRUE(centre_->isVisible());
    centre_->CanCloseNow = true;
    centre_->close();
    EXPECT_FALSE(centre_->isVisible());
    EXPECT_EQ(centre_->windowTitle(), "Sonavi");
    EXPECT_EQ(centre_->size(), QSize(200, 160));
}

}  // namespace
