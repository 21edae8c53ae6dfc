#pragma once
// TfmLarkspur: the main window. A borderless window drawn by the skin form
// with the main skin set: play, pause, previous and next, volume, the
// position bar, the two-line song panel and the menu bar; the catalog
// window and the song list window are docked into its desktop panel.
//
// It holds no play logic: every play command goes to the song list window,
// which calls back RepaintSongInfo, ShowPlayTime and ShowPlayState.
// Main thread only.

#include <QAction>
#include <QFont>
#include <QMenu>
#include <QTextLayout>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>

#include "shell/MakerSites.h"
#include "platform/rtl/SysTime.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"

class QPainter;
class TfmOnlineUpgradeCenter;
class TNoticeView;
class TUltraFormState;
class TUltraRegIniFile;
class TFormPanel;
class TSkinButton;
class TSkinEdit;
class TSkinForm;
class TSkinMainMenuBar;
class TSkinPaintPanel;
class TSkinPanel;
class TSkinSplitter;
class TSkinTrackBar;
class TUltraFormMagnet;
class TUltraTrayIcon;

class TfmLarkspur : public TForm {
    SONAVI_CLASS(TfmLarkspur, TForm)

public:
    explicit TfmLarkspur(TComponent* owner);
    ~TfmLarkspur() override;

    // The smallest size the window may take.
    static constexpr int MinWidth = 700;
    static constexpr int MinHeight = 680;
    // The size a resize to (width, height) ends at.
    static QSize FormCanResize(QSize wanted);

    // --- components -----------------------------------------------------------
    TSkinForm* sfMain;
    TSkinMainMenuBar* spSkinMainMenuBar1;
    QMenu* spSkinMainMenu1;  // the menu the bar shows (its top items)
    TSkinButton* btnPlayNow;
    TSkinButton* btnPlayPause;
    TSkinButton* btnPlayPrev;
    TSkinButton* btnPlayNext;
    TSkinPaintPanel* pnlSongInfo;
    TSkinTrackBar* tbVolume;
    TSkinTrackBar* tbSongPos;
    TSkinEdit* edSearch;
    TSkinPanel* pnlDesktop;
    TSkinSplitter* spSkinSplitter2;
    TFormPanel* fpCatalog;
    TFormPanel* fpModules;
    TSkinSplitter* spSkinSplitter1;
    TFormPanel* fpRightPanel;
    QTimer* tmStartup;
    QTimer* tmFirstRun;
    TNoticeView* wbNotice;
    QMenu* pmTrayIcon;
    TImageList ilTray;  // tray pictures; index 0 is shown

    QAction* actPlayNow;
    QAction* actPlayPause;
    QAction* actPlayPrev;
    QAction* actPlayNext;
    // The shell's actions (the about window follows with the about window).
    QAction* actShowMainWindow;
    QAction* actQuit;
    QAction* actAbout;
    QAction* actVisitHomepage;
    QAction* actVisitOnlineHelp;
    QAction* actVisitSupport;
    QAction* actAskSupport;
    QAction* actShowOptions;
    // Keyboard and desktop volume steps (LarkspurKeyboard.cpp).
    QAction* actVolumeUp = nullptr;
    QAction* actVolumeDown = nullptr;
    static constexpr int VolumeKeyStep = 5;

    // --- offered to the song list window ------------------------------------
    void RepaintSongInfo();
    void ShowPlayTime(int64_t position, int64_t length);
    void ShowPlayState(bool playing);
    bool Seeking() const { return FSeeking; }
    // After the window showed a change of play state, song information or
    // volume: lets the desktop's media controls follow without polling.
    std::function<void()> OnPlayInfoShown;

    const std::string& SongLine() const { return FSongLine; }
    const std::string& TimeText() const { return FTimeText; }
    const std::string& SearchText() const { return FSearchText; }

    // --- handlers -----------------------------------------------------------------
    void tmStartupTimer();
    void InitialLoad();
    void actPlayNowExecute();
    void actPlayPauseExecute();
    void actPlayNextExecute();
    void actPlayPrevExecute();
    void actQuitExecute();
    void tbVolumeChange();
    void tbSongPosStartDragButton();
    void tbSongPosMouseMove();
    void tbSongPosLastChange();
    void pnlSongInfoPanelPaint(QPainter& canvas, const QRect& rect);
    void sfMainChangeSkinData();
    void SetSearchPlaceholder(bool show);
    // Moves the volume bar (and so the volume) by step, clamped.
    void ChangeVolumeBy(int step);

    // The song panel's rectangle for its line 0 (the time) or 1 (the song).
    QRect SongInfoLineRect(int line) const;

    // --- shell duties (LarkspurShell.cpp) --------------------------------------
    void RestorePlacement();
    void SavePlacement();
    // The version is read from the program file once, not per tray hint.
    std::string BuildWindowTitle() const;
    void RefreshTitle();
    // Saves the placement and ends the process with exit code 0; runs once.
    void ExitNow();
    // Quitting from outside (13028, the session's end, SIGTERM, SIGHUP):
    // pause, save, exit.
    void ShutdownSteps();
    // Loads the notice page when it was last loaded a day or more before now
    // (or never); true when it started loading.
    bool ShowNoticeIfDue(TDateTime now);
    bool ShowNoticeIfDue() { return ShowNoticeIfDue(Now()); }
    void tmFirstRunTimer();
    void OpenWebPage(const std::string& url);

    // --- about and upgrades (LarkspurUpgrade.cpp) ------------------------------
    void actAboutExecute();
    // Makes the upgrade centre once, installs its notifications and starts
    // its checks against the [Maker] upgrade server.
    void StartUpgradeCenter();
    void UpgradeRestarted(TfmOnlineUpgradeCenter* sender);
    void UpgradeReady(TfmOnlineUpgradeCenter* sender);
    TfmOnlineUpgradeCenter* UpgradeCenter() const { return FUpgradeCenter; }
    // The last notice shown in a balloon (title, text), for the log and tests.
    const std::string& LastNoticeText() const { return FLastNoticeText; }
    // --- tray duties (LarkspurTray.cpp) ------------------------------------------
    // The window's tray icon, made on first use.
    TUltraTrayIcon* TrayIcon();
    TUltraFormMagnet* FormMagnet() const { return FFormMagnet; }
    void actShowMainWindowExecute();
    // The tray icon's tip: the window title, then the song playing.
    std::string TrayHint() const;
    void UpdateTrayHint();
    // Section and key of our own: a desktop notice on every new song.
    static constexpr const char* kTraySection = "TrayIcon";
    static constexpr const char* kSongNoticeKey = "NotifySongChange";

    TUltraRegIniFile* SettingsStore() const { return FSettings; }
    TUltraFormState* FormState() const { return FFormState; }
    const TMakerSites& MakerSites() const { return FMakerSites; }
    bool StartHidden() const { return FStartHidden; }
    bool PlacementRestored() const { return FPlacementRestored; }
    bool ExitDone() const { return FExitDone; }
    // How the process ends after ExitNow saved everything; tests replace it.
    std::function<void(int exitCode)> OnEndProcess;

    // Keys of our own, beside the placement: the volume and the last song list.
    static constexpr const char* kSessionSection = "LastSession";

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormDestroy();
    void BuildControls();
    void BuildActionsAndMenus();
    void DockCatalogWindow();
    void DockSongListWindow();
    void BindKeyboard();
    void StartupContinuation();
    void PlainLayout();
    // The song line from the song list window; true when it changed.
    bool RefreshSongLine();
    // Repaints the panel's lines whose text differs from the one last shown.
    void ScheduleSongInfoLines();
    void edSearchEnter();
    void edSearchExit();
    void edSearchChange();
    void CreateShellStores();
    void UpdateWebActions();
    void SaveSession();
    bool RestoreSession();
    void UpdateShowMainWindowCaption();
    void FormCloseQuery(bool& canClose);
    void FormShow();
    void SetUpTray();
    void CreateFormMagnet();
    void TrayMinimizeApp();
    void TrayRestoreApp();
    void FormClose(TCloseAction& action);

    std::string FSongLine;
    std::string FTimeText;
    std::string FSearchText;
    bool FSeeking = false;
    QWidget* FDockedModule = nullptr;

    TUltraRegIniFile* FSettings = nullptr;
    TUltraFormState* FFormState = nullptr;
    TMakerSites FMakerSites;
    bool FStartHidden = false;
    bool FPlacementRestored = false;
    bool FExitDone = false;
    TfmOnlineUpgradeCenter* FUpgradeCenter = nullptr;
    std::string FLastNoticeText;
    TUltraTrayIcon* FTrayIcon = nullptr;
    TUltraFormMagnet* FFormMagnet = nullptr;
    std::string FNoticedSong;
    QFont FSongInfoFont;                                // the song panel's, made once
    int FSongInfoHeight = 0;                            // its line height
    // A line of the song panel laid out once per text (shaping is the costly
    // part of painting it), and its advance for centring.
    struct TSongInfoLine {
        std::string For;
        int Dpi = 0;
        QTextLayout Layout;
        int Width = 0;
    };
    TSongInfoLine FTimeLine, FSongLineLayout;
    const TSongInfoLine& LaidOut(TSongInfoLine& line, const std::string& text, const QString& shown,
                                 const QPaintDevice* device);
    std::string FShownTimeText, FShownSongLine;         // as last scheduled for painting
    mutable std::string FWindowTitle, FWindowTitleFor;  // BuildWindowTitle's, and the program title it is for
};

// The main window, from its creation until it goes.
extern TfmLarkspur* fmLarkspur;
