// The main window: creation, layout and docking, the start-up timer and the
// first load, closing. Actions and menus are in LarkspurMenus.cpp, the play
// controls and the song panel in LarkspurPlayControls.cpp.
#include "shell/fLarkspurMain.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QResizeEvent>

#include <algorithm>
#include <exception>

#include "shell/FormPanel.h"
#include "shell/GlobalResource.h"
#include "shell/LarkspurGlobal.h"
#include "shell/MainCatalogWnd.h"
#include "shell/NoticeView.h"
#include "EasySystem/UltraCommandLine.h"
#include "EasySystem/UltraRegIniFile.h"
#include "EasySystem/UltraTrayIcon.h"
#include "shell/ShellText.h"
#include "shell/UltraGlobalRes.h"
#include "shell/VidedOzuroWnd.h"
#include "platform/log/Log.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinData.h"
#include "platform/skin/SkinForm.h"
#include "platform/skin/SkinTheme.h"

// Claimed by the first TfmLarkspur constructed and cleared only by that instance's destructor.
// Callbacks such as the song list window's status handler test it for null before use.
TfmLarkspur* fmLarkspur = nullptr;

// The function-local static is built on the first call, and every call returns that same object.
const TClassInfo& TfmLarkspur::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmLarkspur>("TfmLarkspur");
    return info;
}

namespace {

// Both helpers give null until fmLarkspurGlobal exists, so controls built earlier receive a null
// skin.
TSkinData* MainSkin()
{
    return fmLarkspurGlobal ? fmLarkspurGlobal->sdMainSkin : nullptr;
}
TSkinData* FullSkin()
{
    return fmLarkspurGlobal ? fmLarkspurGlobal->sdFullSkin : nullptr;
}

}  // namespace

TfmLarkspur::TfmLarkspur(TComponent* owner) : TForm(owner)
{
    // Any later instance leaves the global pointing at the first one.
    if (!fmLarkspur)
        fmLarkspur = this;
    SetName("fmLarkspur");
    SetWindowClassName("TfmLarkspur");
    SetCaption("Sonavi");
    setFont(SkinQFont(Ansi("新宋体"), -12));
    // This is the same floor that FormCanResize applies.
    setMinimumSize(MinWidth, MinHeight);
    // Until the placement store restores the last one.
    SetBounds(50, 100, 900, 680);

    // Actions and menus must exist first, because BuildControls copies spSkinMainMenu1's top
    // actions and binds each play button to an act* action.
    BuildActionsAndMenus();
    BuildControls();

    // Both timers are single-shot. tmStartup is started at the end of StartupContinuation, and
    // tmFirstRun by tmStartupTimer.
    tmStartup = new QTimer(this);
    tmStartup->setInterval(1000);
    tmStartup->setSingleShot(true);
    connect(tmStartup, &QTimer::timeout, this, [this] { tmStartupTimer(); });
    tmFirstRun = new QTimer(this);
    tmFirstRun->setInterval(500);
    tmFirstRun->setSingleShot(true);
    connect(tmFirstRun, &QTimer::timeout, this, [this] { tmFirstRunTimer(); });

    // These handlers are assigned only after every control above is built, so FormCreate and the
    // others can use them.
    OnCreate = [this](TObject*) { FormCreate(); };
    OnDestroy = [this](TObject*) { FormDestroy(); };
    OnCloseQuery = [this](TObject*, bool& canClose) { FormCloseQuery(canClose); };
    OnShow = [this](TObject*) { FormShow(); };
    OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
}

TfmLarkspur::~TfmLarkspur()
{
    // The global is cleared only when it points at this instance, so a second window cannot null
    // the first one's entry.
    BeforeDestruction();
    if (fmLarkspur == this)
        fmLarkspur = nullptr;
}

QSize TfmLarkspur::FormCanResize(QSize wanted)
{
    // expandedTo takes the larger value per dimension, so a request of 500×900 ends at 700×900.
    return wanted.expandedTo(QSize(MinWidth, MinHeight));
}

void TfmLarkspur::BuildControls()
{
    // The first child, beneath every control that follows.
    wbNotice = new TNoticeView(this);
    wbNotice->setGeometry(88, 132, 41, 49);
    wbNotice->hide();

    sfMain = new TSkinForm(this, this);
    sfMain->SetName("sfMain");
    sfMain->Magnetic = true;
    sfMain->MagneticSize = 10;
    sfMain->Sizeable = true;
    sfMain->DraggAble = true;
    sfMain->BorderIcons = biSystemMenu | biMinimize | biMaximize | biRollUp;
    sfMain->PositionInMonitor = pmDesktopCenter;
    sfMain->OnChangeSkinData = [this](TObject*) { sfMainChangeSkinData(); };

    // The bar shows the same QAction objects as spSkinMainMenu1's top level, so enabling or
    // renaming one is seen in both.
    spSkinMainMenuBar1 = new TSkinMainMenuBar(this, MainSkin(), "mainmenubar");
    spSkinMainMenuBar1->SetName("spSkinMainMenuBar1");
    for (QAction* top : spSkinMainMenu1->actions())
        spSkinMainMenuBar1->addAction(top);
    sfMain->SetMainMenuBar(spSkinMainMenuBar1);

    // Each row names the member to fill, the skin element, the skin area and the action. The loop
    // builds the button and writes it back through the member pointer.
    struct {
        TSkinButton** button;
        const char* name;
        const char* element;
        const char* area;
        QAction* action;
    } const buttons[] = {
        {&btnPlayNow, "btnPlayNow", "playbutton", "playbuttonarea", actPlayNow},
        {&btnPlayPause, "btnPlayPause", "pausebutton", "pausebuttonarea", actPlayPause},
        {&btnPlayPrev, "btnPlayPrev", "priorbutton", "priorbuttonarea", actPlayPrev},
        {&btnPlayNext, "btnPlayNext", "nextbutton", "nextbuttonarea", actPlayNext},
    };
    for (const auto& b : buttons) {
        auto* button = new TSkinButton(this, MainSkin(), b.element);
        button->SetName(b.name);
        button->SetAction(b.action);
        button->setCursor(Qt::PointingHandCursor);
        sfMain->AddControlToArea(button, b.area);
        *b.button = button;
    }

    // The font and its line height are computed once here instead of on every paint of the song
    // panel.
    FSongInfoFont = SkinQFont(Ansi("新宋体"), 12);
    FSongInfoHeight = QFontMetrics(FSongInfoFont).height();
    pnlSongInfo = new TSkinPaintPanel(this, MainSkin(), "displaypanel");
    pnlSongInfo->SetName("pnlSongInfo");
    pnlSongInfo->OnPanelPaint = [this](TObject*, QPainter& canvas, const QRect& rect) {
        pnlSongInfoPanelPaint(canvas, rect);
    };
    sfMain->AddControlToArea(pnlSongInfo, "topclient");

    tbVolume = new TSkinTrackBar(this, MainSkin(), "volumebar");
    tbVolume->SetName("tbVolume");
    // The range 0..100 matches the clamp applied to the stored volume in StartupContinuation.
    tbVolume->SetMinValue(0);
    tbVolume->SetMaxValue(100);
    tbVolume->JumpWhenClick = false;
    tbVolume->OnChange = [this](TObject*) { tbVolumeChange(); };
    sfMain->AddControlToArea(tbVolume, "volumebararea");

    tbSongPos = new TSkinTrackBar(this, MainSkin(), "positionbar");
    tbSongPos->SetName("tbSongPos");
    tbSongPos->SetMinValue(0);
    tbSongPos->SetMaxValue(100);
    tbSongPos->JumpWhenClick = true;
    // A seek is reported in three steps: start of drag, mouse moves, and the last change.
    tbSongPos->OnStartDragButton = [this](TObject*) { tbSongPosStartDragButton(); };
    tbSongPos->OnMouseMove = [this](TObject*, Qt::KeyboardModifiers, int, int) { tbSongPosMouseMove(); };
    tbSongPos->OnLastChange = [this](TObject*) { tbSongPosLastChange(); };
    sfMain->AddControlToArea(tbSongPos, "positionbararea");

    edSearch = new TSkinEdit(this, MainSkin(), "searchedit");
    edSearch->SetName("edSearch");
    // The edit is not placed here. sfMainChangeSkinData adds it to "searcheditarea" on every skin
    // change.
    edSearch->setVisible(false);
    edSearch->OnEnter = [this](TObject*) { edSearchEnter(); };
    edSearch->OnExit = [this](TObject*) { edSearchExit(); };
    edSearch->OnChange = [this](TObject*) { edSearchChange(); };

    pnlDesktop = new TSkinPanel(this, MainSkin(), "panel");
    pnlDesktop->SetName("pnlDesktop");
    auto* desktopLayout = new QHBoxLayout(pnlDesktop);
    desktopLayout->setSpacing(0);
    spSkinSplitter2 = new TSkinSplitter(Qt::Horizontal, pnlDesktop, FullSkin(), "vsplitter");
    spSkinSplitter2->SetName("spSkinSplitter2");
    fpCatalog = new TFormPanel;
    fpCatalog->setObjectName("fpCatalog");
    fpModules = new TFormPanel;
    fpModules->setObjectName("fpModules");
    // This splitter and the form panels are created without a parent. addWidget reparents them
    // into the splitter tree under pnlDesktop.
    spSkinSplitter1 = new TSkinSplitter(Qt::Horizontal, nullptr, FullSkin(), "vsplitter");
    spSkinSplitter1->SetName("spSkinSplitter1");
    fpRightPanel = new TFormPanel;
    fpRightPanel->setObjectName("fpRightPanel");
    spSkinSplitter1->addWidget(fpRightPanel);
    spSkinSplitter2->addWidget(fpCatalog);
    spSkinSplitter2->addWidget(fpModules);
    spSkinSplitter2->addWidget(spSkinSplitter1);
    // The right-hand splitter stays hidden, so only the catalog and the song list window are
    // visible.
    spSkinSplitter1->hide();
    spSkinSplitter2->SetMinSize(120);
    spSkinSplitter2->SetAutoSnap(false);
    // When the window grows, the catalog at index 0 keeps its width and the song list at index 1
    // takes the extra space.
    spSkinSplitter2->setStretchFactor(0, 0);
    spSkinSplitter2->setStretchFactor(1, 1);
    spSkinSplitter2->setSizes({181, 700});
    desktopLayout->addWidget(spSkinSplitter2);
    sfMain->AddControlToArea(pnlDesktop, "mainclient");
}

void TfmLarkspur::FormCreate()
{
    SetProgramTitle(Caption());
    // The stores are created before placement is restored and before StartupContinuation reads
    // FSettings.
    CreateShellStores();
    FSongLine.clear();
    FTimeText.clear();
    FSearchText.clear();
    FSeeking = false;
    FDockedModule = nullptr;

    // The docked windows are owned by the application when one exists, otherwise by this window.
    // Each is created only if its global is still null.
    TComponent* windowsOwner = Application ? static_cast<TComponent*>(Application) : this;
    if (!fmVidedOzuro)
        TForm::Create<TfmVidedOzuro>(windowsOwner);
    // A new status shows at once, not at the next play-information tick.
    fmVidedOzuro->OnPlayStatusChange = [](TObject*) {
        if (fmLarkspur)
            fmLarkspur->RepaintSongInfo();
    };
    if (!fmMainCatalog)
        TForm::Create<TfmMainCatalog>(windowsOwner);
    DockCatalogWindow();
    CreateFormMagnet();
    SetUpTray();
    RefreshTitle();
    RestorePlacement();
    SetCaption(BuildWindowTitle());

    SetSearchPlaceholder(true);
    DockSongListWindow();
    // This must be set before StartupContinuation, which decides visibility from it.
    FStartHidden = UltraCommandLine().FindParam("s") != nullptr;
    RefreshTitle();
    // The call ends by starting tmStartup, so the heavy loading runs about a second later, from
    // the event loop.
    StartupContinuation();
    DockSongListWindow();
    BindKeyboard();

    // The skin is applied last. If the form ends up unskinned, PlainLayout places the controls by
    // hand.
    sfMain->SetSkinData(MainSkin());
    if (!sfMain->Skinned())
        PlainLayout();
}

void TfmLarkspur::FormDestroy()
{
    // The balloon icon is detached only if the tray icon was ever created.
    if (fmGlobalResource && FTrayIcon)
        fmGlobalResource->SetBalloonIcon(nullptr);
    fpModules->UndockForm();
    fpCatalog->UndockForm();
}

void TfmLarkspur::DockCatalogWindow()
{
    fpCatalog->DockForm(fmMainCatalog);
    fmMainCatalog->show();
}

// The window can be docked again several times: twice in FormCreate and once in tmStartupTimer.
// Each time it re-shows the panel and records what sits in fpModules.
void TfmLarkspur::DockSongListWindow()
{
    fpModules->show();
    fpModules->DockForm(fmVidedOzuro);
    FDockedModule = fmVidedOzuro;
    fmVidedOzuro->show();
}

void TfmLarkspur::StartupContinuation()
{
    // A returning user gets the volume they left.
    tbVolume->SetValue(std::clamp(FSettings->ReadInteger(kSessionSection, "Volume", 100), 0, 100));
    if (FStartHidden) {
        // Asked to start in the background: the window stays hidden until the
        // tray or a second start asks for it.
        UpdateShowMainWindowCaption();
        logging::Message("Started hidden (-s)");
        if (Application)
            Application->ShowMainForm = false;
    }
    // Off and on again: this puts the icon into the tray.
    TrayIcon()->SetEnabled(false);
    TrayIcon()->SetEnabled(true);
    // The check runs after the off/on cycle, so it sees whether the tray really accepted the icon.
    if (FStartHidden && !TrayIcon()->Enabled()) {
        // Hidden with no icon to bring it back would leave the user nothing.
        logging::Message("No tray on this desktop: the window shows although started with -s");
        FStartHidden = false;
    }
    if (!FStartHidden) {
        if (Application)
            Application->ShowMainForm = true;
        // The restored state (maximised) stays; the window appears with the loop.
        if (WindowState() == wsMinimized)
            SetWindowState(wsNormal);
    }
    // This line is reached on every path, hidden or shown.
    tmStartup->start();
    StartUpgradeCenter();
}

void TfmLarkspur::tmStartupTimer()
{
    // tmStartup is single-shot, so this stop only guards against a restart.
    tmStartup->stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The wait cursor is popped on both the normal and the throwing path, so a failed dock does
    // not leave the cursor stuck.
    try {
        DockSongListWindow();
    } catch (...) {
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
    // tmFirstRun is started before InitialLoad, so its 500 ms countdown runs whatever the load
    // does.
    tmFirstRun->start();
    // Only std::exception is handled here. Anything else propagates out of the timer slot.
    try {
        InitialLoad();
    } catch (const std::exception& e) {
        // A broken engine file: the windows stay empty.
        if (Application)
            Application->HandleError(this, e);
        else
            logging::Error(e.what());
    }
    // This is reached even after a handled load failure.
    ShowNoticeIfDue();
}

void TfmLarkspur::InitialLoad()
{
    fmVidedOzuro->LoadSites();
    fmMainCatalog->RebuildTrees();
    fmVidedOzuro->btnGetSongListsClick();
    if (!RestoreSession())
        fmVidedOzuro->btnGetSongsClick();
}

void TfmLarkspur::sfMainChangeSkinData()
{
    // The edit is re-placed on every skin change, because the new skin defines where its area
    // lies.
    sfMain->AddControlToArea(edSearch, "searcheditarea");
    // A skin draws the play buttons' pictures; plain buttons need their text.
    const bool skinned = MainSkin() && !MainSkin()->Empty();
    for (TSkinButton* b : {btnPlayNow, btnPlayPause, btnPlayPrev, btnPlayNext})
        b->SetShowCaption(!skinned);
}

void TfmLarkspur::resizeEvent(QResizeEvent* event)
{
    TForm::resizeEvent(event);
    // A skinned form positions its own controls, so only the plain layout needs to follow the
    // size.
    if (!sfMain->Skinned())
        PlainLayout();
}

// Without a skin nothing places the controls: a plain arrangement of the
// same pieces, the desktop taking the rest.
void TfmLarkspur::PlainLayout()
{
    const int w = width();
    const int h = height();
    // The menu bar is at least 22 px high, even if its size hint is smaller.
    spSkinMainMenuBar1->setGeometry(0, 0, w, std::max(22, spSkinMainMenuBar1->sizeHint().height()));
    btnPlayPrev->setGeometry(8, 30, 56, 30);
    btnPlayNow->setGeometry(68, 30, 56, 30);
    // Pause gets exactly the same rectangle as Play Now.
    btnPlayPause->setGeometry(68, 30, 56, 30);
    btnPlayNext->setGeometry(128, 30, 56, 30);
    // The info column starts at x=192 and leaves 200 px for the right column, with a floor of 120.
    // At width 900 it is 508 px; at the 700 minimum it is 308 px.
    const int infoWidth = std::max(120, w - 192 - 200);
    pnlSongInfo->setGeometry(192, 26, infoWidth, 40);
    tbSongPos->setGeometry(192, 70, infoWidth, 16);
    edSearch->setGeometry(w - 190, 28, 180, 22);
    tbVolume->setGeometry(w - 190, 70, 180, 16);
    // The desktop fills everything below y=94. Its height is clamped at zero, so a very short
    // window cannot make it negative.
    pnlDesktop->setGeometry(0, 94, w, std::max(0, h - 94));
}
