// The main window's about window and its part in upgrades: it makes the
// upgrade centre, pauses and saves before the restart, and tells the user
// when the program has just been restarted by an upgrade. Main thread only.
#include "shell/AboutWnd.h"
#include "shell/GlobalResource.h"
#include "shell/OnlineUpgradeCenterWnd.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "platform/rtl/SysUtils.h"

#include <memory>

void TfmLarkspur::actAboutExecute()
{
    // One per display, held here only: nothing else may free it while it is modal.
    const std::unique_ptr<TfmAbout> about(TForm::Create<TfmAbout>(nullptr));
    about->HomePage = FMakerSites.HomePage;
    about->ShowAbout();
}

void TfmLarkspur::StartUpgradeCenter()
{
    if (FUpgradeCenter)
        return;
    FUpgradeCenter = TForm::Create<TfmOnlineUpgradeCenter>(this);
    FUpgradeCenter->UpgradeServer = FMakerSites.UpgradeServer;
    FUpgradeCenter->OnUpgradeRestarted = [this](TfmOnlineUpgradeCenter* sender) { UpgradeRestarted(sender); };
    FUpgradeCenter->OnUpgradeReady = [this](TfmOnlineUpgradeCenter* sender) { UpgradeReady(sender); };
    FUpgradeCenter->StartChecking();
}

void TfmLarkspur::UpgradeRestarted(TfmOnlineUpgradeCenter*)
{
    FLastNoticeText = Format(Ansi("%s 刚刚重新启动最新更新的版本，请继续使用，给您带来的不便尽请原谅，谢谢！").c_str(),
                             ProgramTitle().c_str());
    logging::Message(FLastNoticeText);
    if (fmGlobalResource)
        fmGlobalResource->ShowBalloon(ProgramTitle(), FLastNoticeText, 10, bitInfo);
}

void TfmLarkspur::UpgradeReady(TfmOnlineUpgradeCenter*)
{
    actPlayPauseExecute();
    SavePlacement();
}
