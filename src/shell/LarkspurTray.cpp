// The main window's tray duties: its tray icon and menu, showing and hiding
// the window from the tray, the tip with the song playing, and the window
// magnet. Closing and quitting are in LarkspurShell.cpp.
#include <QApplication>
#include <QTimer>

#include "EasySystem/UltraFormMagnet.h"
#include "EasySystem/UltraFormState.h"
#include "EasySystem/UltraRegIniFile.h"
#include "EasySystem/UltraTrayIcon.h"
#include "shell/GlobalResource.h"
#include "shell/ShellImages.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/TuneSiteModel.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"

TUltraTrayIcon* TfmLarkspur::TrayIcon()
{
    if (!FTrayIcon) {
        FTrayIcon = new TUltraTrayIcon(this);
        FTrayIcon->SetName("tiMain");
    }
    return FTrayIcon;
}

void TfmLarkspur::CreateFormMagnet()
{
    FFormMagnet = new TUltraFormMagnet(this);
    FFormMagnet->SetName("fmMagnet");
    FFormMagnet->MainFormMagnet = true;
    FFormMagnet->FormGlue = true;
    FFormMagnet->Active = true;
}

void TfmLarkspur::SetUpTray()
{
    if (ilTray.Count() == 0)
        BuildTrayImages(ilTray);
    TUltraTrayIcon* icon = TrayIcon();
    icon->SetHint(ProgramTitle());
    icon->SetIcons(&ilTray);
    icon->SetIconIndex(0);
    icon->SetPopupMenu(pmTrayIcon);
    icon->OnMinimizeApp = [this](TObject*) { TrayMinimizeApp(); };
    icon->OnRestoreApp = [this](TObject*) { TrayRestoreApp(); };
    icon->HideOnMinimize = false;
    // The upgrade's restart notice shows on this icon, which is in the tray.
    if (fmGlobalResource)
        fmGlobalResource->SetBalloonIcon(icon);
}

void TfmLarkspur::FormShow()
{
    actShowMainWindow->setChecked(true);
    UpdateShowMainWindowCaption();
}

void TfmLarkspur::actShowMainWindowExecute()
{
    // The click has already flipped the check mark.
    const bool wasShown = !actShowMainWindow->isChecked();
    if (wasShown) {
        // As a posted minimise command: after the menu that asked has closed.
        QTimer::singleShot(0, this, [this] { SetWindowState(wsMinimized); });
        actShowMainWindow->setChecked(false);
    } else {
        TrayIcon()->RestoreApp();
        if (WindowState() == wsMinimized)
            SetWindowState(wsNormal);
        if (!isVisible())
            show();
        raise();
        activateWindow();
        actShowMainWindow->setChecked(true);
    }
    UpdateShowMainWindowCaption();
}

void TfmLarkspur::TrayMinimizeApp()
{
    if (FStartHidden)
        return;
    // The state the window comes back in: minimised to the tray is no state
    // to start in next time.
    if (FFormState)
        FFormState->WindowState = static_cast<uint8_t>(windowState() & Qt::WindowMaximized ? wsMaximized : wsNormal);
    actShowMainWindow->setChecked(false);
}

void TfmLarkspur::TrayRestoreApp()
{
    if (Application)
        Application->ShowMainForm = true;
    if (!isVisible())
        show();
    FStartHidden = false;
    actShowMainWindow->setChecked(true);
}

std::string TfmLarkspur::TrayHint() const
{
    std::string hint = BuildWindowTitle();
    if (fmVidedOzuro) {
        const TTuneSongItem& song = fmVidedOzuro->CurrentSong();
        if (!song.SongTitle.empty())
            hint += "\n" + (song.ArtistTitle.empty() ? song.SongTitle : song.SongTitle + " - " + song.ArtistTitle);
    }
    return hint;
}

void TfmLarkspur::UpdateTrayHint()
{
    if (!FTrayIcon || (fmUltraGlobalRes && fmUltraGlobalRes->Quitting()))
        return;
    const std::string hint = TrayHint();
    FTrayIcon->SetHint(hint);
    // A desktop notice per new song, when the settings file asks for it.
    const size_t lineEnd = hint.find('\n');
    const std::string song = lineEnd == std::string::npos ? std::string() : hint.substr(lineEnd + 1);
    if (song.empty() || song == FNoticedSong)
        return;
    FNoticedSong = song;
    if (FSettings && FSettings->ReadBool(kTraySection, kSongNoticeKey, false))
        FTrayIcon->ShowBalloonHint(ProgramTitle(), song, 5, bitInfo);
}
