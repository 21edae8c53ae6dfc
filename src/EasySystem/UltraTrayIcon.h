#pragma once
// TUltraTrayIcon: one icon in the desktop's tray with a tip, balloon
// messages, mouse actions as events, restore and menu on chosen clicks,
// minimising the application to the tray, icon animation from an image
// list, and the icon put back when the tray host comes back. It talks to
// the shell (tray/TrayShell.h) with a notify record through a hidden window
// of its own, which receives the shell's callbacks and "TaskbarCreated".
//
// Construction does not add the icon: it appears when Enabled changes to
// true (code that creates the component sets Enabled false, then true), when
// loading ends with Enabled true, or when the tray host comes back. The
// icon constructed or added last receives the application's minimise and
// restore notifications. Main thread only.

#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/tray/TrayShell.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/ImgList.h"

class QTimer;

enum TUltraTrayIconClicks {
    ticNone,
    ticLeftClick,
    ticLeftDblClick,
    ticLeftClickUp,
    ticRightClick,
    ticRightDblClick,
    ticRightClickUp
};

enum TUltraBalloonIcon { bitNone, bitInfo, bitWarning, bitError };

using TUltraQueryEndSessionEvent = std::function<void(TObject* sender, bool& allowSessionToEnd)>;

class TUltraTrayIcon : public TComponent {
    SONAVI_CLASS(TUltraTrayIcon, TComponent)

public:
    // The callback message the shell sends mouse and balloon codes with.
    static constexpr uint32_t CallbackMessage = 0x2422;

    explicit TUltraTrayIcon(TComponent* owner);
    ~TUltraTrayIcon() override;

    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool value);
    const std::string& Hint() const { return FHint; }
    virtual void SetHint(const std::string& value);
    int32_t IconIndex() const { return FIconIndex; }
    virtual void SetIconIndex(int32_t value);
    virtual bool Animate() const;
    virtual void SetAnimate(bool value);
    virtual int32_t Interval() const;
    virtual void SetInterval(int32_t value);

    // Referenced, not owned: the owner keeps the list alive while it is set.
    const TImageList* Icons() const { return FIcons; }
    void SetIcons(const TImageList* icons) { FIcons = icons; }
    QMenu* PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu* menu);
    TUltraTrayIconClicks PopupMenuOn() const { return FPopupMenuOn; }
    void SetPopupMenuOn(TUltraTrayIconClicks value);

    bool HideOnMinimize = true;
    TUltraTrayIconClicks RestoreOn = ticLeftDblClick;

    void UpdateIcon();
    void DeleteIcon();
    // Ignored by a shell without balloons (older than version 5).
    void ShowBalloonHint(const std::string& title, const std::string& text, uint8_t seconds, TUltraBalloonIcon icon);
    void HideBalloonHint();
    void MinimizeApp();
    void RestoreApp();
    void PopupAtCursor();

    // The record as the shell gets it, the picture, the hidden window.
    const TNotifyIconData& NotifyData() const { return FData; }
    const QIcon& Icon() const { return FIcon; }
    HWND Handle() const { return FWindow ? FWindow->Handle() : 0; }
    // True while the tray menu is open.
    bool MenuOpen() const { return FPopup; }

    void Loaded() override;

    TNotifyEvent OnMinimizeApp, OnRestoreApp;
    TNotifyEvent OnLButtonDown, OnLButtonUp, OnLButtonDblClick;
    TNotifyEvent OnRButtonDown, OnRButtonUp, OnRButtonDblClick;
    TNotifyEvent OnBalloonHintHide, OnBalloonHintClose, OnBalloonHintClick;
    TUltraQueryEndSessionEvent OnQueryEndSession;
    TNotifyEvent OnEndSession;

protected:
    virtual void DoQueryEndSession(bool& allowSessionToEnd);
    virtual void DoEndSession();
    virtual void DoLButtonDown();
    virtual void DoLButtonUp();
    virtual void DoLButtonDblClick();
    virtual void DoRButtonDown();
    virtual void DoRButtonUp();
    virtual void DoRButtonDblClick();
    virtual void DoMinimizeApp();
    virtual void DoRestoreApp();

private:
    bool Designing() const { return ComponentState().Contains(csDesigning); }
    bool NewShell() const { return FData.Size >= NotifyIconDataSizeV5; }
    void ApplyEnabled();
    void InstallApplicationHandlers();
    void TrayWndProc(TMessage& message);
    // The click kind's own actions, then its event.
    void Clicked(TUltraTrayIconClicks kind, const TNotifyEvent& event);
    void AnimateTick();
    void SyncMenu();

    TNotifyIconData FData;
    QIcon FIcon;
    const TImageList* FIcons = nullptr;
    QPointer<QMenu> FPopupMenu;
    QMetaObject::Connection FMenuShown, FMenuHidden;
    std::unique_ptr<QTimer> FTimer;
    std::string FHint;
    int32_t FIconIndex = 0;
    bool FEnabled = true;
    std::unique_ptr<TMessageWindow> FWindow;
    bool FForcing = false;
    bool FPopup = false;
    bool FRestoring = false;
    bool FMinimizing = false;
    TUltraTrayIconClicks FPopupMenuOn = ticRightClickUp;
};
