#pragma once
// The dynamic skin form: makes a top-level window borderless and draws its
// frame, caption and caption buttons (system menu, minimise, maximise,
// roll-up, close) from a skin set; dragging the caption moves the window,
// the borders resize it, and controls registered for skin areas follow the
// areas as the window's size changes.
//
// It attaches to any QWidget (a TForm of the windows) by watching its
// events, so the form class needs nothing of it. With no set, or an empty
// one, the window keeps its system frame and its controls stay where the
// window put them. Main thread only.

#include <QFont>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QSize>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/skin/SkinControls.h"

class QMenu;
class TSkinData;

enum TSkinBorderIcon : unsigned { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biRollUp = 8 };
using TSkinBorderIcons = unsigned;

enum TSkinPositionInMonitor { pmDefault, pmDesktopCenter };

// The caption buttons; the close button shows with the system menu.
enum class TCaptionButton { None, SystemMenu, Minimize, Maximize, RollUp, Close };

class TSkinForm : public QObject, public TComponent {
    SONAVI_CLASS(TSkinForm, TComponent)

public:
    // window: the widget the skin draws; owner frees this component.
    explicit TSkinForm(QWidget* window, TComponent* owner = nullptr);
    ~TSkinForm() override;

    QWidget* Window() const { return FWindow; }

    // Applies the set (and every later load of it): the frame, the areas,
    // then OnChangeSkinData.
    void SetSkinData(TSkinData* skin);
    TSkinData* SkinData() const { return FSkin; }
    // True while a non-empty set draws the window's frame.
    bool Skinned() const { return FSkinned; }

    // Runs after each change of the set, before the controls are placed: the
    // place for a window to register controls for areas.
    TNotifyEvent OnChangeSkinData;

    // The skin moves control into the area of that name whenever the window's
    // size or the set changes; when the set lacks the area the control stays
    // where it is. A control registered again moves to the new area.
    void AddControlToArea(QWidget* control, const std::string& areaName);
    void RemoveControl(QWidget* control);
    // The main menu bar goes into the area "mainmenubararea".
    void SetMainMenuBar(TSkinMainMenuBar* menuBar);
    TSkinMainMenuBar* MainMenuBar() const { return FMenuBar; }

    // Called with the position a caption drag proposes, before the window
    // moves; it may change the position (window magnet).
    std::function<void(QPoint& position)> OnMoving;

    bool Sizeable = true;
    bool DraggAble = true;
    // While dragged, the window's edges stick to the work area's edges within
    // MagneticSize pixels; then the form's WM_MOVING hooks see the position.
    bool Magnetic = false;
    int MagneticSize = 10;
    TSkinBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TSkinPositionInMonitor PositionInMonitor = pmDefault;

    // Rolled up, only the caption shows; the height comes back on roll-down.
    bool RolledUp() const { return FRolledUp; }
    void SetRolledUp(bool rolledUp);
    void ToggleMaximized();

    // Layout of the skinned frame, in the window's coordinates; empty when
    // not skinned or the button is not shown.
    QRect CaptionRect() const;
    QRect CaptionButtonRect(TCaptionButton button) const;
    // Places the registered controls again (the window's size changed).
    void UpdateLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TPlacement {
        QPointer<QWidget> Control;
        std::string Area;
    };
    enum TEdge : unsigned { edLeft = 1, edTop = 2, edRight = 4, edBottom = 8 };

    void ApplySkin();
    void SetFrameless(bool frameless);
    void Paint(const QRegion& dirty);
    void PaintTitle(QPainter& p, const QRect& titleRect, bool active);
    void PaintCaptionButton(QPainter& p, TCaptionButton button);
    bool ButtonShown(TCaptionButton button) const;
    TCaptionButton ButtonAt(QPoint pos) const;
    unsigned EdgesAt(QPoint pos) const;
    QSize LayoutSize() const;
    void Press(TCaptionButton button);
    void ShowSystemMenu();
    bool MouseEvent(QEvent* event);
    void SnapToScreen(QPoint& position) const;
    void UpdateCursor(unsigned edges);

    QWidget* FWindow;
    TSkinData* FSkin = nullptr;
    int FSubscription = 0;
    bool FSkinned = false;
    Qt::WindowFlags FPlainFlags;
    QMargins FPlainMargins;
    std::vector<TPlacement> FPlacements;
    QPointer<TSkinMainMenuBar> FMenuBar;
    bool FCentred = false;

    // Mouse state.
    TCaptionButton FHotButton = TCaptionButton::None;
    TCaptionButton FPressedButton = TCaptionButton::None;
    bool FMoving = false;
    QPoint FMoveOffset;
    unsigned FResizeEdges = 0;
    QPoint FResizeStart;
    QRect FResizeGeometry;

    struct TShownTitle {
        QString Title;
        int Width = -1;
        QFont Font;
        QString Shown;
    } FTitle;

    bool FRolledUp = false;
    int FNormalHeight = 0;
    int FNormalMinHeight = 0;
};
