/*
 * Keeps one tray icon in step with its notify record: setters change the record and send it to the
 * shell as a modify request, and enabling adds or deletes the icon. A hidden message window made
 * in the constructor receives the shell's callback message. Its mouse codes go through Clicked
 * into restore, the menu and the events; the window also gets session-end and taskbar-recreated
 * messages. The application's minimise and restore notifications go to the newest icon through a
 * file-level pointer, and flag guards stop those paths re-entering themselves. In design mode
 * there is no window, so UpdateIcon and DeleteIcon do nothing.
 */
#include "EasySystem/UltraTrayIcon.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>

#include "platform/log/Log.h"

namespace {

// The icon that receives the application's minimise and restore news.
TUltraTrayIcon* GApplicationHandler = nullptr;

// Sets the flag for the guard's lifetime and clears it on exit, also when an exception leaves the
// scope.
struct TFlagGuard {
    bool& flag;
    explicit TFlagGuard(bool& f) : flag(f) { flag = true; }
    ~TFlagGuard() { flag = false; }
};

}  // namespace

const TClassInfo& TUltraTrayIcon::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraTrayIcon>("TUltraTrayIcon");
    return info;
}

TUltraTrayIcon::TUltraTrayIcon(TComponent* owner) : TComponent(owner), FTimer(std::make_unique<QTimer>())
{
    FTimer->setInterval(1000);
    // Each tick advances the icon index while the timer runs; SetAnimate starts and stops it.
    QObject::connect(FTimer.get(), &QTimer::timeout, [this] { AnimateTick(); });
    FIcon = QApplication::windowIcon();
    // Registered before any host can come back.
    TaskbarCreatedMessage();
    // In design mode the component gets no window, so the record is never sent and UpdateIcon and
    // DeleteIcon return early.
    if (Designing())
        return;
    FWindow = std::make_unique<TMessageWindow>([this](TMessage& message) { TrayWndProc(message); });
    AddTaskbarListener(FWindow->Handle());
    // The record size tells the shell which layout is in use; NewShell later tests it to decide
    // whether balloons are available.
    FData.Size = TrayShell().MajorVersion() >= 5 ? NotifyIconDataSizeV5 : NotifyIconDataSizeV1;
    FData.Wnd = FWindow->Handle();
    // The object's address is the icon id, which differs for every live icon.
    FData.ID = reinterpret_cast<uintptr_t>(this);
    FData.Flags = NIF_MESSAGE | NIF_ICON;
    FData.CallbackMessage = CallbackMessage;
    FData.Icon = FIcon;
    InstallApplicationHandlers();
    UpdateIcon();
}

TUltraTrayIcon::~TUltraTrayIcon()
{
    // Only the icon currently registered clears the application's handlers, so freeing an older
    // icon leaves the newest one's handlers in place.
    if (GApplicationHandler == this) {
        GApplicationHandler = nullptr;
        if (Application)
            Application->OnMinimize = Application->OnRestore = nullptr;
    }
    // Both connections capture this, and the menu may outlive the icon.
    QObject::disconnect(FMenuShown);
    QObject::disconnect(FMenuHidden);
    if (!FWindow)
        return;
    DeleteIcon();
    RemoveTaskbarListener(FWindow->Handle());
}

void TUltraTrayIcon::InstallApplicationHandlers()
{
    if (!Application)
        return;
    // Replaces whatever was there: the newest icon wins, there is no chain.
    GApplicationHandler = this;
    // The guard flags stop re-entry when MinimizeApp or RestoreApp itself makes the application
    // raise the same notification.
    Application->OnMinimize = [this](TObject*) {
        if (!FMinimizing)
            MinimizeApp();
    };
    Application->OnRestore = [this](TObject*) {
        if (!FRestoring)
            RestoreApp();
    };
}

void TUltraTrayIcon::SetEnabled(bool value)
{
    // FForcing lets the taskbar-recreated path pass the same value again, so the icon is re-added
    // although FEnabled is already true.
    if (value == FEnabled && !FForcing)
        return;
    FEnabled = value;
    // While loading, only the value is stored; Loaded applies it.
    if (Designing() || ComponentState().Contains(csLoading))
        return;
    ApplyEnabled();
}

void TUltraTrayIcon::ApplyEnabled()
{
    if (FEnabled) {
        SyncMenu();
        // A refused add turns Enabled off, so the icon is not taken as present and a later
        // SetEnabled(true) tries again.
        if (!TrayShell().NotifyIcon(NIM_ADD, FData))
            FEnabled = false;
        // Enabling again also makes this icon the receiver of minimise and restore.
        InstallApplicationHandlers();
    } else {
        DeleteIcon();
    }
}

void TUltraTrayIcon::SetHint(const std::string& value)
{
    if (value == FHint)
        return;
    FHint = value;
    // The tip is cut to the limit of the record layout in use. An empty hint drops NIF_TIP, so the
    // shell gets no tip.
    FData.Tip = CutAnsi(value, TipLimit(FData.Size));
    if (value.empty())
        FData.Flags &= ~NIF_TIP;
    else
        FData.Flags |= NIF_TIP;
    UpdateIcon();
}

void TUltraTrayIcon::SetIconIndex(int32_t value)
{
    FIconIndex = value;
    // Without an image list only the index is stored; Loaded picks the picture once a list is set.
    if (FIcons)
        FIcon = FIcons->Icon(value);
    UpdateIcon();
}

bool TUltraTrayIcon::Animate() const
{
    return FTimer->isActive();
}

void TUltraTrayIcon::SetAnimate(bool value)
{
    if (value)
        FTimer->start();
    else
        FTimer->stop();
}

int32_t TUltraTrayIcon::Interval() const
{
    return FTimer->interval();
}

void TUltraTrayIcon::SetInterval(int32_t value)
{
    FTimer->setInterval(value);
}

void TUltraTrayIcon::SetPopupMenu(QMenu* menu)
{
    if (menu == FPopupMenu)
        return;
    QObject::disconnect(FMenuShown);
    QObject::disconnect(FMenuHidden);
    FPopupMenu = menu;
    FPopup = false;
    // The menu may be opened by the tray host itself: its showing and hiding
    // is what tells that it is open.
    if (menu) {
        FMenuShown = QObject::connect(menu, &QMenu::aboutToShow, [this] { FPopup = true; });
        FMenuHidden = QObject::connect(menu, &QMenu::aboutToHide, [this] { FPopup = false; });
    }
    UpdateIcon();
}

void TUltraTrayIcon::SetPopupMenuOn(TUltraTrayIconClicks value)
{
    FPopupMenuOn = value;
    UpdateIcon();
}

void TUltraTrayIcon::SyncMenu()
{
    // A host that opens menus itself does so on a right-button release.
    FData.Menu = FPopupMenuOn == ticRightClickUp ? FPopupMenu.data() : nullptr;
}

void TUltraTrayIcon::UpdateIcon()
{
    if (Designing() || !FWindow)
        return;
    FData.Icon = FIcon;
    SyncMenu();
    TrayShell().NotifyIcon(NIM_MODIFY, FData);
}

void TUltraTrayIcon::DeleteIcon()
{
    if (FWindow)
        TrayShell().NotifyIcon(NIM_DELETE, FData);
}

void TUltraTrayIcon::ShowBalloonHint(const std::string& title, const std::string& text, uint8_t seconds,
                                     TUltraBalloonIcon icon)
{
    if (!NewShell())
        return;
    // Any balloon still shown is cleared first.
    HideBalloonHint();
    // Only NIF_INFO is sent for this request, so the balloon goes out without the icon, tip and
    // menu fields.
    FData.Flags = NIF_INFO;
    FData.Info = CutAnsi(text, BalloonTextLimit);
    FData.InfoTitle = CutAnsi(title, BalloonTitleLimit);
    // Seconds become milliseconds: 10 gives 10000.
    FData.Timeout = static_cast<uint32_t>(seconds) * 1000;
    static constexpr uint32_t kinds[] = {NIIF_NONE, NIIF_INFO, NIIF_WARNING, NIIF_ERROR};
    // The table follows the order of TUltraBalloonIcon, so bitWarning picks NIIF_WARNING.
    FData.InfoFlags = kinds[icon];
    TrayShell().NotifyIcon(NIM_MODIFY, FData);
    // Later modify requests carry the message, icon and tip flags again.
    FData.Flags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
}

void TUltraTrayIcon::HideBalloonHint()
{
    if (!NewShell())
        return;
    // An empty info text with NIF_INFO set is the request that clears the balloon; it is sent
    // through UpdateIcon together with the current icon and menu.
    FData.Flags |= NIF_INFO;
    FData.Info.clear();
    UpdateIcon();
}

void TUltraTrayIcon::MinimizeApp()
{
    if (FMinimizing)
        return;
    TFlagGuard guard(FMinimizing);
    if (Application) {
        Application->Minimize();
        // The main form is hidden only while the icon is enabled and HideOnMinimize is set.
        if (FEnabled && HideOnMinimize && Application->MainForm())
            Application->MainForm()->hide();
    }
    DoMinimizeApp();
}

void TUltraTrayIcon::RestoreApp()
{
    // While the tray menu is open, a restore request is ignored.
    if (FPopup)
        return;
    TFlagGuard guard(FRestoring);
    if (Application) {
        Application->Restore();
        if (TForm* form = Application->MainForm(); form && FEnabled) {
            form->show();
            form->raise();
            form->activateWindow();
        }
    }
    DoRestoreApp();
}

void TUltraTrayIcon::PopupAtCursor()
{
    if (!FPopupMenu)
        return;
    if (auto* form = dynamic_cast<TForm*>(Owner()))
        form->activateWindow();
    FPopup = true;
    // Non-blocking: aboutToHide clears the flag when the menu closes.
    FPopupMenu->popup(QCursor::pos());
    // If popup did not show the menu, aboutToHide will never arrive, so the flag is cleared here.
    if (!FPopupMenu->isVisible())
        FPopup = false;
}

void TUltraTrayIcon::Clicked(TUltraTrayIconClicks kind, const TNotifyEvent& event)
{
    // Restore runs before the menu and the event. All three can fire for one click when RestoreOn
    // and PopupMenuOn name the same kind.
    if (RestoreOn == kind)
        RestoreApp();
    // A host that opened the menu itself must not see it opened twice.
    const bool hostOpensMenu = kind == ticRightClickUp && FData.Menu && TrayShell().ShowsMenus();
    if (PopupMenuOn() == kind && !hostOpensMenu)
        PopupAtCursor();
    if (event)
        event(this);
}

void TUltraTrayIcon::DoQueryEndSession(bool& allowSessionToEnd)
{
    if (OnQueryEndSession)
        OnQueryEndSession(this, allowSessionToEnd);
}
void TUltraTrayIcon::DoEndSession()
{
    if (OnEndSession)
        OnEndSession(this);
}
void TUltraTrayIcon::DoLButtonDown()
{
    Clicked(ticLeftClick, OnLButtonDown);
}
void TUltraTrayIcon::DoLButtonUp()
{
    Clicked(ticLeftClickUp, OnLButtonUp);
}
void TUltraTrayIcon::DoLButtonDblClick()
{
    Clicked(ticLeftDblClick, OnLButtonDblClick);
}
void TUltraTrayIcon::DoRButtonDown()
{
    Clicked(ticRightClick, OnRButtonDown);
}
void TUltraTrayIcon::DoRButtonUp()
{
    Clicked(ticRightClickUp, OnRButtonUp);
}
void TUltraTrayIcon::DoRButtonDblClick()
{
    Clicked(ticRightDblClick, OnRButtonDblClick);
}
void TUltraTrayIcon::DoMinimizeApp()
{
    if (OnMinimizeApp)
        OnMinimizeApp(this);
}
void TUltraTrayIcon::DoRestoreApp()
{
    if (OnRestoreApp)
        OnRestoreApp(this);
}

void TUltraTrayIcon::TrayWndProc(TMessage& message)
{
    switch (message.Msg) {
    case WM_QUERYENDSESSION: {
        // Ending the session is allowed unless the handler clears the flag; Result 1 allows it and
        // 0 refuses it.
        bool allow = true;
        DoQueryEndSession(allow);
        message.Result = allow ? 1 : 0;
        break;
    }
    case WM_ENDSESSION:
        DoEndSession();
        // WParam 1 means the session is really ending, so the icon is removed now.
        if (message.WParam == 1)
            DeleteIcon();
        break;
    case CallbackMessage:
        // The shell puts the mouse or balloon code in LParam of the callback message.
        switch (static_cast<uint32_t>(message.LParam)) {
        case WM_LBUTTONDOWN:
            DoLButtonDown();
            break;
        case WM_LBUTTONUP:
            DoLButtonUp();
            break;
        case WM_LBUTTONDBLCLK:
            DoLButtonDblClick();
            break;
        case WM_RBUTTONDOWN:
            DoRButtonDown();
            break;
        case WM_RBUTTONUP:
            DoRButtonUp();
            break;
        case WM_RBUTTONDBLCLK:
            DoRButtonDblClick();
            break;
        case NIN_BALLOONHIDE:
            if (OnBalloonHintHide)
                OnBalloonHintHide(this);
            break;
        case NIN_BALLOONTIMEOUT:
            if (OnBalloonHintClose)
                OnBalloonHintClose(this);
            break;
        case NIN_BALLOONUSERCLICK:
            if (OnBalloonHintClick)
                OnBalloonHintClick(this);
            break;
        default:
            break;
        }
        break;
    default:
        break;
    }
    // Tested after the switch because the registered message number is only known at run time.
    // Re-adding goes through SetEnabled with FForcing set. A std::exception is logged and anything
    // else is swallowed, so the window procedure returns normally.
    if (message.Msg == TaskbarCreatedMessage() && FEnabled) {
        try {
            TFlagGuard forcing(FForcing);
            SetEnabled(true);
        } catch (const std::exception& error) {
            logging::Error(std::string("Putting the tray icon back failed: ") + error.what());
        } catch (...) {
        }
    }
}

void TUltraTrayIcon::AnimateTick()
{
    if (!FIcons || Designing())
        return;
    // Wraps to the first image: with 3 images, index 2 advances to 0.
    int32_t next = FIconIndex + 1;
    if (next >= FIcons->Count())
        next = 0;
    SetIconIndex(next);
    UpdateIcon();
}

void TUltraTrayIcon::Loaded()
{
    TComponent::Loaded();
    // The picture is taken from the list here, because SetIcons alone does not change it; without
    // a list the application icon is used.
    FIcon = FIcons ? FIcons->Icon(FIconIndex) : QApplication::windowIcon();
    // Applies the Enabled value that SetEnabled only stored during loading.
    if (!Designing() && FEnabled)
        ApplyEnabled();
    UpdateIcon();
}
