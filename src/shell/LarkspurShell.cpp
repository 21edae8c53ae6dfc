// The main window's shell duties: the settings store and the placement, the
// window title, closing and quitting, the once-a-day notice page, the
// first-run clean-up, the web pages, and what we keep of the last session.
#include <unistd.h>

#include <QApplication>
#include <QSessionManager>

#include <cmath>
#include <cstdlib>

#include "EasySystem/UltraCommandLine.h"
#include "EasySystem/UltraFormState.h"
#include "EasySystem/UltraOsSystem.h"
#include "EasySystem/UltraRegIniFile.h"
#include "EasySystem/UltraShell.h"
#include "EasySystem/UltraTrayIcon.h"
#include "shell/FormPanel.h"
#include "shell/MainCatalogWnd.h"
#include "shell/NoticeView.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/TuneSiteModel.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinForm.h"

namespace {

const char* const kShowNoticeSection = "ShowNotice";
const char* const kLastShowDay = "LastShowDay";

std::string SettingsFilePath()
{
    return UserDataPath() + SettingsFileName();
}

void SetQuitting()
{
    if (fmUltraGlobalRes)
        fmUltraGlobalRes->SetQuitting(true);
}

bool Quitting()
{
    return fmUltraGlobalRes && fmUltraGlobalRes->Quitting();
}

}  // namespace

void TfmLarkspur::CreateShellStores()
{
    FSettings = new TUltraRegIniFile(this);
    FSettings->SetName("rifSettings");
    FSettings->SetPath(SettingsFilePath());
    FMakerSites = ReadMakerSites(*FSettings);
    UpdateWebActions();
    // The desktop session's end: the session may end; we save and go.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { ShutdownSteps(); });
    FStartHidden = false;
    FPlacementRestored = false;
    FExitDone = false;
}

// --- placement ---------------------------------------------------------------

void TfmLarkspur::RestorePlacement()
{
    if (FPlacementRestored)
        return;
    FPlacementRestored = true;
    if (!FFormState) {
        FFormState = new TUltraFormState(this);
        FFormState->SetName("fsMain");
        FFormState->SetSection("MainFormState");
        FFormState->SetRegIniFile(FSettings);
    }
    // The bounds set here are the window's own; the skin form must not centre
    // it over them when it first shows.
    sfMain->PositionInMonitor = pmDefault;
    try {
        if (FFormState->IsSaved()) {
            FFormState->Left = Left();
            FFormState->Top = Top();
            FFormState->Width = Width();
            FFormState->Height = Height();
            FFormState->RestoreState();
            SetBounds(FFormState->Left, FFormState->Top, FFormState->Width, FFormState->Height);
            const int state = FFormState->WindowState;
            SetWindowState(state == wsMaximized ? wsMaximized : state == wsMinimized ? wsMinimized : wsNormal);
            return;
        }
    } catch (const std::exception& e) {
        logging::Error(std::string("Window placement not restored: ") + e.what());
    }
    SetWindowState(wsNormal);
    SetBounds(50, 100, 900, 680);
}

void TfmLarkspur::SavePlacement()
{
    if (!FFormState)
        return;
    const TWindowState state = WindowState();
    if (state != wsMinimized)
        FFormState->WindowState = static_cast<uint8_t>(state);
    QRect bounds;
    if (state == wsNormal)
        bounds = geometry();
    // A maximised or minimised window keeps its last normal bounds; Qt knows
    // them even when the store has older ones.
    else if (normalGeometry().isValid())
        bounds = normalGeometry();
    else if (FFormState->Width <= 0 || FFormState->Height <= 0)
        bounds = geometry();
    if (bounds.isValid()) {
        FFormState->Left = bounds.x();
        FFormState->Top = bounds.y();
        FFormState->Width = bounds.width();
        FFormState->Height = bounds.height();
    }
    try {
        FFormState->SaveState();
        SaveSession();
    } catch (const std::exception& e) {
        // Quitting goes on: the user sees the old placement next time.
        logging::Error(std::string("Window placement not saved: ") + e.what());
    }
}

// --- what we keep of the last session ----------------------------------------

void TfmLarkspur::SaveSession()
{
    FSettings->WriteInteger(kSessionSection, "Volume", tbVolume->Value());
    if (!dmTune || !dmTune->ActiveCatalog() || !dmTune->ActiveSongListItem())
        return;
    FSettings->WriteString(kSessionSection, "Catalog", dmTune->ActiveCatalog()->Title);
    FSettings->WriteString(kSessionSection, "SongList", dmTune->ActiveSongListItem()->Title);
}

// Selects the saved song list of the active site and fetches its page 1;
// false when nothing was saved or the list is no longer there.
bool TfmLarkspur::RestoreSession()
{
    const std::string catalogTitle = FSettings->ReadString(kSessionSection, "Catalog", "");
    const std::string listTitle = FSettings->ReadString(kSessionSection, "SongList", "");
    TTuneSiteAttrib* site = dmTune ? dmTune->ActiveSite() : nullptr;
    if (catalogTitle.empty() || listTitle.empty() || !site)
        return false;
    for (int c = 0; c < site->CatalogCount(); ++c) {
        TTuneCatalogAttrib* catalog = site->Catalog(c);
        if (!catalog || catalog->Title != catalogTitle)
            continue;
        for (int l = 0; l < catalog->SongListCount(); ++l) {
            TTuneSongListAttrib* list = catalog->SongList(l);
            if (!list || list->Title != listTitle)
                continue;
            logging::NameValue("Last song list", catalogTitle + " / " + listTitle);
            fmVidedOzuro->SelectSongList(catalog, list);
            return true;
        }
    }
    return false;
}

// --- title ---------------------------------------------------------------------

std::string TfmLarkspur::BuildWindowTitle() const
{
    if (FWindowTitle.empty() || FWindowTitleFor != ProgramTitle()) {
        TUltraVersion version;
        version.ProgramName = ProgramTitle();
        version.Options = {voBuildNumber};
        FWindowTitle = version.Title() + " " + Ansi("听从未听过的歌");
        FWindowTitleFor = ProgramTitle();
    }
    return FWindowTitle;
}

void TfmLarkspur::RefreshTitle()
{
    if (Quitting())
        return;
    if (Application)
        Application->SetTitle(BuildWindowTitle());
    if (FTrayIcon)
        FTrayIcon->SetHint(TrayHint());
}

void TfmLarkspur::UpdateShowMainWindowCaption()
{
    actShowMainWindow->setText(U8("显示 / 隐藏程序主窗口"));
}

// --- closing and quitting ------------------------------------------------------

void TfmLarkspur::FormCloseQuery(bool& canClose)
{
    canClose = Quitting();
    if (canClose)
        return;
    // Closing only minimises (to the tray when there is one); quitting is
    // the menu's or the system's. The task bar button stays either way.
    UpdateShowMainWindowCaption();
    SetWindowState(wsMinimized);
    TrayIcon()->MinimizeApp();
}

void TfmLarkspur::FormClose(TCloseAction& action)
{
    if (!Quitting()) {
        action = caHide;
        return;
    }
    action = caFree;
    ExitNow();
}

void TfmLarkspur::actQuitExecute()
{
    SetQuitting();
    Close();
}

void TfmLarkspur::ExitNow()
{
    if (FExitDone)
        return;
    FExitDone = true;
    if (Application)
        Application->SetTitle(Ansi("退出进行中。。。"));
    SetQuitting();
    if (FTrayIcon) {
        FTrayIcon->SetIconIndex(-1);
        FTrayIcon->SetEnabled(false);
    }
    fpModules->UndockForm();
    SavePlacement();
    logging::Message("Exiting");
    if (OnEndProcess) {
        OnEndProcess(0);
        return;
    }
    if (Application)
        Application->Terminate();
    logging::Flush();
    // At once: the windows, the play thread and the pipelines are left to
    // the system, as a quit must not wait on a stream.
    ::_exit(0);
}

void TfmLarkspur::ShutdownSteps()
{
    SetQuitting();
    actPlayPauseExecute();
    SavePlacement();
    ExitNow();
}

// --- notice page, first run, web pages -----------------------------------------

bool TfmLarkspur::ShowNoticeIfDue(TDateTime now)
{
    TUltraRegIniFile store;
    store.SetPath(SettingsFilePath());
    try {
        const TDateTime last = store.ReadDateTime(kShowNoticeSection, kLastShowDay, 0);
        const double days = std::trunc(std::fabs(now - last));
        if (days < 1)
            return false;
        wbNotice->Navigate(FMakerSites.NoticePage);
        store.WriteDateTime(kShowNoticeSection, kLastShowDay, now);
    } catch (const std::exception& e) {
        logging::Error(std::string("Notice page: ") + e.what());
    }
    return true;
}

void TfmLarkspur::tmFirstRunTimer()
{
    tmFirstRun->stop();
    const std::string marker = AnsiToOsPath(AppPath() + "FirstRun.txt");
    if (::access(marker.c_str(), F_OK) == 0 && ::unlink(marker.c_str()) != 0)
        logging::Error("Cannot delete " + AppPath() + "FirstRun.txt");
}

void TfmLarkspur::OpenWebPage(const std::string& url)
{
    logging::NameValue("Opening", url);
    OpenUrl(url, false, true);
}
