/*
 * Runs the periodic upgrade check around the auto-upgrader: the timer calls CheckTick, which waits
 * until more than CheckInterval has passed since LastCheck, then SetStage(0) and RunCheck start a
 * check. The upgrader's outcome events (no update, no info file, unreachable host, refused offer,
 * finished download) all lead to CheckFinished, which moves the stage on and, on reaching stage 1,
 * re-arms the timer for two hours. CheckStage, CheckInterval, LastCheck and CanCloseNow are shared
 * by these steps, and nothing checks until StartChecking arms the timer.
 */
#include "shell/OnlineUpgradeCenterWnd.h"

#include <QCoreApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "EasySystem/UltraCommandLine.h"
#include "EasySystem/UltraOsSystem.h"
#include "EasySystem/UltraShell.h"
#include "shell/PromptCountDownMsgWnd.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "shell/UpgradePromptWnd.h"
#include "platform/log/Log.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinTheme.h"

namespace {

constexpr int kTwoHoursMs = 7200000;
// The first look at the clock after checking starts or a check ends.
constexpr int kTickMs = 1000;
// Given to the setup as its command line, only for an approved offer that uses an external setup.
const char* const kSilentSetupParams = "/VERYSILENT /SUPPRESSMSGBOXES /LOG /NOCANCEL /NORESTART /RESTARTEXITCODE=0";

bool Quitting()
{
    return fmUltraGlobalRes && fmUltraGlobalRes->Quitting();
}

}  // namespace

const TClassInfo& TfmOnlineUpgradeCenter::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmOnlineUpgradeCenter>("TfmOnlineUpgradeCenter");
    return info;
}

TfmOnlineUpgradeCenter::TfmOnlineUpgradeCenter(TComponent* owner) : TForm(owner)
{
    SetName("fmOnlineUpgradeCenter");
    setWindowFlags(Qt::Dialog);
    setFont(SkinQFont(Ansi("新宋体"), -13));
    pnlInfo = new QFrame(this);
    pnlInfo->setObjectName("pnlInfo");
    pnlInfo->setFrameShape(QFrame::Box);
    pnlInfo->setLineWidth(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pnlInfo);
    auto* inner = new QVBoxLayout(pnlInfo);
    inner->addStretch(1);
    pbDownProgress = new QProgressBar(pnlInfo);
    pbDownProgress->setObjectName("pbDownProgress");
    pbDownProgress->setRange(0, 100);
    inner->addWidget(pbDownProgress);
    tmUpgradeCheck = new QTimer(this);
    tmUpgradeCheck->setInterval(kTickMs);
    connect(tmUpgradeCheck, &QTimer::timeout, this, [this] { CheckTick(); });
    updMain = new TauAutoUpgrader(this);
    updMain->SetName("updMain");

    // 1. The first check one to four minutes after StartChecking, or at once
    // with -DEBUG.
    CheckInterval = UltraCommandLine().FindParam("DEBUG") ? 1000 : 60000 + std::rand() % 180000;
    RestartAfterUpgrade = true;
    ShowDuringUpgrade = false;
    // 2.
    SetCaption(ProgramTitle());
    resize(200, 160);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Parks the 200x160 window 20 px from the right and 40 from the bottom of the primary screen;
    // on 1920x1080 that is (1700, 880).
    move(screen.width() - 200 - 20, screen.height() - 160 - 40);
    CanCloseNow = false;
    pbDownProgress->setValue(0);
    // 3.
    updMain->ShowMessages.clear();
    updMain->Wizard.Language = wlChineseSimplified;
    updMain->Wizard.StayOnTop = false;
    updMain->WizardWndVisibled = false;
    updMain->WizardAutoClickUsed = true;
    updMain->WizardAutoClickTickCount = 0;
    updMain->VersionControl = byNumber;
    updMain->OnBeginUpgrade = [this](TObject*, const std::string& message, const std::vector<std::string>& files,
                                     TUpgradeMethod, bool& upgrade) { updMainBeginUpgrade(message, files, upgrade); };
    updMain->OnProgress = [this](TObject*, const std::string&, int64_t read, int64_t size) {
        updMainProgress(read, size);
    };
    updMain->OnFileDone = nullptr;
    updMain->OnEndUpgrade = [this](TObject*) { updMainEndUpgrade(); };
    updMain->OnAfterRestart = [this](TObject*) { updMainAfterRestart(); };
    updMain->OnNoUpdateAvailable = [this](TObject*) { CheckFinished(); };
    updMain->OnNoInfoFile = [this](TObject*) { CheckFinished(); };
    updMain->OnHostUnreachable = [this](TObject*) { CheckFinished(); };
    updMain->OnQuitApplication = [this](TObject*) {
        if (QuitApplication)
            QuitApplication();
    };
    QuitApplication = [] {
        if (Application && Application->MainForm()) {
            Application->MainForm()->Close();
        } else {
            QCoreApplication::exit(0);
        }
    };
    // The timer stays stopped here; StartChecking arms it.
    SetRestartNeeded(true);
    tmUpgradeCheck->stop();

    OnCloseQuery = [this](TObject*, bool& canClose) { FormCloseQuery(canClose); };
    OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };

    // The upgrader notices a restart as the centre is made, before anyone
    // listens; StartChecking passes it on.
    updMain->DetectRestart(TUltraCommandLine::ProcessArguments());
}

TfmOnlineUpgradeCenter::~TfmOnlineUpgradeCenter()
{
    BeforeDestruction();
}

std::string TfmOnlineUpgradeCenter::ServerAddress(const char* path) const
{
    std::string base = UpgradeServer;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + path;
}

std::string TfmOnlineUpgradeCenter::InfoFileAddress() const
{
    return ServerAddress("/upgrade/zelk/zelk_upgrade.inf");
}

std::string TfmOnlineUpgradeCenter::DownloadPageAddress() const
{
    return ServerAddress("/download.html");
}

void TfmOnlineUpgradeCenter::StartChecking()
{
    // LastCheck is back-dated by 0 to 119 seconds, bringing the first check that much earlier:
    // with a 60,000 ms interval and 30 s back-dating it comes about 30 s after start.
    LastCheck = GetTickCount() - static_cast<uint32_t>(std::rand() % 120) * 1000;
    tmUpgradeCheck->start(kTickMs);
    // A restart noticed in the constructor, before OnUpgradeRestarted was set, is delivered here
    // once.
    if (FRestartPending && OnUpgradeRestarted) {
        FRestartPending = false;
        OnUpgradeRestarted(this);
    }
}

void TfmOnlineUpgradeCenter::CheckTick()
{
    const int64_t elapsed = TickDiff(LastCheck, GetTickCount());
    if (elapsed <= CheckInterval) {
        // Asleep until the check is due, not awake every second to ask.
        tmUpgradeCheck->start(static_cast<int>(std::clamp<int64_t>(CheckInterval - elapsed + 1, 1, kTwoHoursMs)));
        return;
    }
    // The timer stays off while the check runs; only CheckFinished re-arms it.
    tmUpgradeCheck->stop();
    SetStage(0);
    RunCheck();
    LastCheck = GetTickCount();
}

void TfmOnlineUpgradeCenter::SetStage(uint8_t stage)
{
    CheckStage = stage;
    if (stage == 0) {
        updMain->InfoFileURL = InfoFileAddress();
        TUltraVersion version;
        version.ParseVersion(version.Reader().GetVersionKey(4));  // "FileVersion"
        updMain->VersionNumber = Format("%d.%d.%d.%d", version.MainVersion(), version.SubVersion(),
                                        version.SubVersionIndex(), version.BuildNumber());
    }
    updMain->VersionControl = byNumber;
}

void TfmOnlineUpgradeCenter::RunCheck()
{
    // A check already under way is not started again; its own events will finish it.
    if (updMain->Busy())
        return;
    updMain->CheckUpdate();
}

void TfmOnlineUpgradeCenter::CheckFinished()
{
    // Every outcome moves the stage on by one; from the first-stage check the stage becomes 1 and
    // the timer is re-armed, while any other resulting stage runs another check at once without
    // re-arming.
    SetStage(static_cast<uint8_t>(CheckStage + 1));
    if (CheckStage != 1) {
        RunCheck();
        return;
    }
    // While the program is quitting the timer stays off, so no further check starts.
    if (Quitting())
        return;
    CheckInterval = kTwoHoursMs;
    LastCheck = GetTickCount();
    tmUpgradeCheck->start(kTickMs);
}

void TfmOnlineUpgradeCenter::updMainBeginUpgrade(const std::string& message, const std::vector<std::string>& files,
                                                 bool& upgrade)
{
    upgrade = ApproveUpgrade(message, files);
    if (!upgrade)
        CheckFinished();
}

bool TfmOnlineUpgradeCenter::ApproveUpgrade(const std::string& message, const std::vector<std::string>& files)
{
    // Offers are taken only in the first-stage check; any other stage refuses them.
    if (CheckStage != 0)
        return false;
    std::string downloadPage = DownloadPageAddress();
    if (!files.empty()) {
        // A setup of this platform keeps the restart path; any other first file is taken as the
        // address for the user, and turning restart off sends the offer to the prompt below. With
        // no files the flag is left as it was.
        if (IsSetupOfThisPlatform(files.front())) {
            SetRestartNeeded(true);
        } else {
            SetRestartNeeded(false);
            downloadPage = files.front();
        }
    }
    CanCloseNow = false;
    if (RestartAfterUpgrade) {
        if (updMain->InfoFile.UpgradeMethod == umUseExternalSetup)
            updMain->RestartParams = kSilentSetupParams;
        // An approved offer shows this window only when ShowDuringUpgrade is set.
        setVisible(ShowDuringUpgrade);
        return true;
    }
    // An offer left to the user puts the next check two hours off; returning false makes
    // updMainBeginUpgrade call CheckFinished.
    CheckInterval = kTwoHoursMs;
    LastCheck = GetTickCount();
    // The prompt is made on first use with Application as its owner; the next line relies on
    // fmUpgradePrompt being set by then.
    if (!fmUpgradePrompt)
        TForm::Create<TfmUpgradePrompt>(Application);
    if (fmUpgradePrompt->AskDownload(message))
        OpenUrl(downloadPage, false, true);
    return false;
}

void TfmOnlineUpgradeCenter::SetRestartNeeded(bool value)
{
    RestartAfterUpgrade = value;
    updMain->RestartNeeded = value;
}

void TfmOnlineUpgradeCenter::updMainProgress(int64_t bytesRead, int64_t fileSize)
{
    if (CheckStage != 0)
        return;
    // The percentage of the file read: 512,000 of 2,048,000 bytes shows 25; a size of zero or less
    // shows 0.
    pbDownProgress->setValue(fileSize <= 0 ? 0
                                           : static_cast<int>(Round(static_cast<double>(bytesRead) / fileSize * 100)));
}

void TfmOnlineUpgradeCenter::updMainEndUpgrade()
{
    // Only a first-stage download counts as ready; CheckFinished then runs as it does for any
    // outcome.
    if (CheckStage == 0)
        UpgradeDownloaded();
    CheckFinished();
}

void TfmOnlineUpgradeCenter::UpgradeDownloaded()
{
    // Quitting is set first, so FormClose frees the window instead of hiding it, and the
    // CheckFinished that follows does not re-arm the timer.
    if (fmUltraGlobalRes)
        fmUltraGlobalRes->SetQuitting(true);
    CanCloseNow = true;
    updMain->RestartNeeded = true;
    ShowPromptMsg(Ansi("升级下载完成，点击<确定>按钮重新启动以使用新版本程序。"), true, 0);
    if (OnUpgradeReady)
        OnUpgradeReady(this);
}

void TfmOnlineUpgradeCenter::updMainAfterRestart()
{
    // With no listener yet, the restart is held until StartChecking.
    if (OnUpgradeRestarted) {
        OnUpgradeRestarted(this);
    } else {
        FRestartPending = true;
    }
}

void TfmOnlineUpgradeCenter::FormCloseQuery(bool& canClose)
{
    // Closing is refused until an upgrade download has finished; ApproveUpgrade resets the flag
    // for each approved offer.
    canClose = CanCloseNow;
}

void TfmOnlineUpgradeCenter::FormClose(TCloseAction& action)
{
    // A close normally only hides the window; it is freed only while the program quits.
    action = Quitting() ? caFree : caHide;
}
