/*
 * Lets a skin set draw a watched window's frame, caption and caption buttons, and moves the window
 * and its registered controls in response to the mouse and to size changes. The constructor
 * installs an event filter on the window, and everything else runs through it. SetSkinData
 * subscribes to the set, and each change runs ApplySkin. ApplySkin decides whether the window is
 * skinned, switches the frameless flag and contents margins, fires OnChangeSkinData and places the
 * controls. While skinned, paint events go to Paint and mouse events go to MouseEvent. These share
 * the hot and pressed button, the move and resize drag state, and the rolled-up height that
 * LayoutSize and Paint read back.
 */
#include "platform/skin/SkinForm.h"

#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>

#include "platform/skin/SkinData.h"
#include "platform/skin/SkinTheme.h"
#include "platform/vcl/Forms.h"

namespace {

// CaptionButtonRect only calls this for shown buttons, and ButtonShown is false for None, so the
// None case is never looked up.
const char* AreaName(TCaptionButton b)
{
    switch (b) {
    case TCaptionButton::SystemMenu:
        return "sysmenubuttonarea";
    case TCaptionButton::Minimize:
        return "minbuttonarea";
    case TCaptionButton::Maximize:
        return "maxbuttonarea";
    case TCaptionButton::RollUp:
        return "rollupbuttonarea";
    case TCaptionButton::Close:
        return "closebuttonarea";
    case TCaptionButton::None:
        break;
    }
    return "";
}

// Order used for hit testing and painting; ButtonAt returns the first button whose rectangle holds
// the point.
constexpr TCaptionButton kAllButtons[] = {TCaptionButton::SystemMenu, TCaptionButton::Minimize,
                                          TCaptionButton::Maximize, TCaptionButton::RollUp, TCaptionButton::Close};

}  // namespace

const TClassInfo& TSkinForm::StaticClassInfo()
{
    // Function-local static, built once on the first call.
    static const TClassInfo info = TClassInfo::Define<TSkinForm>("TSkinForm");
    return info;
}

// The window's own flags and margins are saved here so that SetFrameless and ApplySkin can put
// them back when the skin goes away; window must not be null, as it is dereferenced at once.
TSkinForm::TSkinForm(QWidget* window, TComponent* owner) : TComponent(owner), FWindow(window)
{
    FPlainFlags = FWindow->windowFlags();
    FPlainMargins = FWindow->contentsMargins();
    FWindow->installEventFilter(this);
}

TSkinForm::~TSkinForm()
{
    // Dropping the subscription keeps the set's callback from reaching this object after it is
    // gone.
    if (FSkin)
        FSkin->Unsubscribe(FSubscription);
}

void TSkinForm::SetSkinData(TSkinData* skin)
{
    // Only one subscription is live at a time: the old set is left before the new one is taken.
    if (FSkin)
        FSkin->Unsubscribe(FSubscription);
    FSkin = skin;
    if (FSkin)
        FSubscription = FSkin->Subscribe([this](bool destroyed) {
            // A destroyed set is forgotten before ApplySkin runs, so that pass restores the plain
            // frame instead of reading the dead set.
            if (destroyed)
                FSkin = nullptr;
            ApplySkin();
        });
    // Runs at once even for a null set, which returns the window to its system frame.
    ApplySkin();
}

void TSkinForm::ApplySkin()
{
    // A set counts only when its theme is non-empty and its CaptionHeight is above zero; Build's
    // default CaptionHeight of 0 therefore leaves the system frame in place.
    const TSkinTheme* theme = FSkin && !FSkin->Theme().Empty() ? &FSkin->Theme() : nullptr;
    const bool skinned = theme && theme->Frame().CaptionHeight > 0;
    // Without this the window would stay at caption height once the system frame came back.
    if (!skinned && FRolledUp)
        SetRolledUp(false);
    FSkinned = skinned;
    SetFrameless(skinned);
    if (skinned) {
        const TSkinFrame& f = theme->Frame();
        // Null ClientMargins fall back to the border on three sides and the caption on top;
        // BorderWidth 4 and CaptionHeight 24 give (4, 24, 4, 4).
        FWindow->setContentsMargins(f.ClientMargins.isNull()
                                        ? QMargins(f.BorderWidth, f.CaptionHeight, f.BorderWidth, f.BorderWidth)
                                        : f.ClientMargins);
    } else {
        FWindow->setContentsMargins(FPlainMargins);
    }
    // The handler runs before UpdateLayout, so controls it registers are placed in this same pass.
    if (OnChangeSkinData)
        OnChangeSkinData(this);
    UpdateLayout();
    FWindow->update();
}

void TSkinForm::SetFrameless(bool frameless)
{
    // Tracking and hover deliver button-less moves and Leave events, which the hot button and
    // resize cursor need; child widgets get only these, with no flag change.
    FWindow->setMouseTracking(frameless);
    FWindow->setAttribute(Qt::WA_Hover, frameless);
    if (!FWindow->isWindow())
        return;
    const Qt::WindowFlags wanted = frameless ? (FPlainFlags | Qt::FramelessWindowHint) : FPlainFlags;
    // Skipping matching flags avoids the hide and show that setWindowFlags causes.
    if (FWindow->windowFlags() == wanted)
        return;
    // Changing the flags hides a shown window; it comes back where it was.
    const bool visible = FWindow->isVisible();
    const QRect geometry = FWindow->geometry();
    FWindow->setWindowFlags(wanted);
    if (visible) {
        FWindow->setGeometry(geometry);
        FWindow->show();
    }
}

void TSkinForm::AddControlToArea(QWidget* control, const std::string& areaName)
{
    if (!control)
        return;
    // Removing first keeps a control in one placement only, so registering it again moves it to
    // the new area.
    RemoveControl(control);
    FPlacements.push_back({control, areaName});
    UpdateLayout();
}

void TSkinForm::RemoveControl(QWidget* control)
{
    // Placements whose control has already been destroyed (null QPointer) are pruned in the same
    // sweep.
    std::erase_if(FPlacements, [&](const TPlacement& p) { return !p.Control || p.Control == control; });
}

void TSkinForm::SetMainMenuBar(TSkinMainMenuBar* menuBar)
{
    if (FMenuBar)
        RemoveControl(FMenuBar);
    FMenuBar = menuBar;
    // A null menu bar makes AddControlToArea return early, so passing null just removes the old
    // bar.
    AddControlToArea(menuBar, "mainmenubararea");
}

QSize TSkinForm::LayoutSize() const
{
    QSize size = FWindow->size();
    // Rolled up, the saved full height is used, so areas anchored to the bottom keep their
    // unrolled place instead of collapsing into the caption.
    if (FRolledUp)
        size.setHeight(FNormalHeight);
    return size;
}

void TSkinForm::UpdateLayout()
{
    // Controls are placed from any non-empty theme, even one whose zero caption height leaves the
    // window unskinned.
    if (!FSkin || FSkin->Theme().Empty())
        return;
    const TSkinTheme& theme = FSkin->Theme();
    for (const TPlacement& p : FPlacements) {
        if (!p.Control)
            continue;
        const TSkinArea* area = theme.Area(p.Area);
        if (!area)
            continue;
        // The area's design-space rectangle is stretched by its anchors from the theme's design
        // size to the current size.
        QRect r = area->Bounds.Place(theme.DesignSize(), LayoutSize());
        // The menu bar is as high as its font needs: in a lower area Qt would
        // fold every title into its overflow marker.
        if (p.Control == FMenuBar)
            r.setHeight(std::max(r.height(), FMenuBar->sizeHint().height()));
        // Areas are in window coordinates; a control inside a nested parent at (10, 30) with an
        // area at (100, 40) is set to (90, 10).
        if (QWidget* parent = p.Control->parentWidget(); parent && parent != FWindow)
            r.translate(-parent->mapTo(FWindow, QPoint(0, 0)));
        p.Control->setGeometry(r);
    }
}

void TSkinForm::SetRolledUp(bool rolledUp)
{
    // Rolling up needs a skinned window because it reads the frame's heights; rolling down is
    // always allowed.
    if (rolledUp == FRolledUp || (rolledUp && !FSkinned))
        return;
    FRolledUp = rolledUp;
    if (rolledUp) {
        const TSkinFrame& f = FSkin->Theme().Frame();
        FNormalHeight = FWindow->height();
        FNormalMinHeight = FWindow->minimumHeight();
        // Clearing the minimum height lets the window shrink to the caption; both values are
        // restored on roll-down.
        FWindow->setMinimumHeight(0);
        // A RollUpHeight of 0 means the caption height.
        FWindow->resize(FWindow->width(), f.RollUpHeight > 0 ? f.RollUpHeight : f.CaptionHeight);
    } else {
        FWindow->setMinimumHeight(FNormalMinHeight);
        // Taking the larger value keeps the restored height from dropping below the restored
        // minimum.
        FWindow->resize(FWindow->width(), std::max(FNormalHeight, FNormalMinHeight));
    }
    FWindow->update();
}

void TSkinForm::ToggleMaximized()
{
    // Rolling down first restores the saved height and minimum height before the state change.
    if (FRolledUp)
        SetRolledUp(false);
    if (FWindow->isMaximized())
        FWindow->showNormal();
    else
        FWindow->showMaximized();
}

QRect TSkinForm::CaptionRect() const
{
    // An empty rectangle makes update(CaptionRect()) repaint nothing and contains() always false.
    if (!FSkinned)
        return {};
    return QRect(0, 0, FWindow->width(), FSkin->Theme().Frame().CaptionHeight);
}

bool TSkinForm::ButtonShown(TCaptionButton b) const
{
    switch (b) {
    case TCaptionButton::SystemMenu:
    case TCaptionButton::Close:
        // Close shares the system menu bit; there is no separate flag for it.
        return BorderIcons & biSystemMenu;
    case TCaptionButton::Minimize:
        return BorderIcons & biMinimize;
    case TCaptionButton::Maximize:
        return BorderIcons & biMaximize;
    case TCaptionButton::RollUp:
        return BorderIcons & biRollUp;
    case TCaptionButton::None:
        break;
    }
    return false;
}

QRect TSkinForm::CaptionButtonRect(TCaptionButton button) const
{
    // Hidden buttons and unskinned windows get an empty rectangle, which ButtonAt and painting
    // both skip.
    if (!FSkinned || !ButtonShown(button))
        return {};
    const TSkinTheme& theme = FSkin->Theme();
    // A theme area for the button takes precedence over the built-in row.
    if (const TSkinArea* area = theme.Area(AreaName(button)))
        return area->Bounds.Place(theme.DesignSize(), LayoutSize());
    // A skin without the button's area: a row at the caption's right end,
    // and the system menu at its left.
    const TSkinFrame& f = theme.Frame();
    // Buttons are up to 18 pixels high and centred vertically: caption 24 gives h 18 and top 3,
    // while caption 12 gives h 12 and top 0.
    const int h = std::min(18, f.CaptionHeight);
    const int top = (f.CaptionHeight - h) / 2;
    if (button == TCaptionButton::SystemMenu)
        return QRect(f.BorderWidth + 4, top, h, h);
    // Buttons go right to left, each 24 wide with a 2-pixel gap, and hidden ones take no room.
    // With width 400 and border 4, Close spans x 370 to 393 and Maximize starts at 344.
    int right = FWindow->width() - f.BorderWidth - 2;
    for (TCaptionButton b :
         {TCaptionButton::Close, TCaptionButton::Maximize, TCaptionButton::Minimize, TCaptionButton::RollUp}) {
        if (!ButtonShown(b))
            continue;
        const QRect r(right - 24, top, 24, h);
        if (b == button)
            return r;
        right -= 26;
    }
    return {};
}

TCaptionButton TSkinForm::ButtonAt(QPoint pos) const
{
    for (TCaptionButton b : kAllButtons)
        if (CaptionButtonRect(b).contains(pos))
            return b;
    return TCaptionButton::None;
}

unsigned TSkinForm::EdgesAt(QPoint pos) const
{
    // Edge resizing applies only to a skinned, sizeable, non-maximised top-level window with a
    // positive border width.
    if (!FSkinned || !Sizeable || FWindow->isMaximized() || !FWindow->isWindow())
        return 0;
    const int bw = FSkin->Theme().Frame().BorderWidth;
    if (bw <= 0)
        return 0;
    unsigned edges = 0;
    // A point in a corner sets two bits, for example edLeft | edTop.
    if (pos.x() < bw)
        edges |= edLeft;
    if (pos.x() >= FWindow->width() - bw)
        edges |= edRight;
    // Rolled up, the top and bottom edges are off, so only the width can be dragged.
    if (!FRolledUp) {
        if (pos.y() < bw)
            edges |= edTop;
        if (pos.y() >= FWindow->height() - bw)
            edges |= edBottom;
    }
    return edges;
}

void TSkinForm::UpdateCursor(unsigned edges)
{
    if (edges == 0) {
        FWindow->unsetCursor();
        return;
    }
    // Left with top, or right with bottom, gives the falling diagonal; the mixed corners give the
    // rising one.
    const bool h = edges & (edLeft | edRight), v = edges & (edTop | edBottom);
    if (h && v)
        FWindow->setCursor(((edges & edLeft) != 0) == ((edges & edTop) != 0) ? Qt::SizeFDiagCursor
                                                                             : Qt::SizeBDiagCursor);
    else
        FWindow->setCursor(h ? Qt::SizeHorCursor : Qt::SizeVerCursor);
}

// Called on release over the same button that was pressed.
void TSkinForm::Press(TCaptionButton button)
{
    switch (button) {
    case TCaptionButton::SystemMenu:
        ShowSystemMenu();
        break;
    case TCaptionButton::Minimize:
        FWindow->showMinimized();
        break;
    case TCaptionButton::Maximize:
        ToggleMaximized();
        break;
    case TCaptionButton::RollUp:
        SetRolledUp(!FRolledUp);
        break;
    case TCaptionButton::Close:
        FWindow->close();
        break;
    case TCaptionButton::None:
        break;
    }
}

void TSkinForm::ShowSystemMenu()
{
    // The menu is built fresh for each opening, so enabled states and the roll-up label match the
    // current window state; Restore is enabled when maximised or rolled up.
    QMenu menu(FWindow);
    const bool maximized = FWindow->isMaximized();
    menu.addAction(QString::fromUtf8("还原(&R)"), FWindow,
                   [this] {
                       if (FRolledUp)
                           SetRolledUp(false);
                       FWindow->showNormal();
                   })
        ->setEnabled(maximized || FRolledUp);
    if (BorderIcons & biMinimize)
        menu.addAction(QString::fromUtf8("最小化(&N)"), FWindow, [this] { FWindow->showMinimized(); });
    if (BorderIcons & biMaximize)
        menu.addAction(QString::fromUtf8("最大化(&X)"), FWindow, [this] { ToggleMaximized(); })->setEnabled(!maximized);
    if (BorderIcons & biRollUp)
        menu.addAction(QString::fromUtf8(FRolledUp ? "展开(&U)" : "卷起(&U)"), FWindow,
                       [this] { SetRolledUp(!FRolledUp); });
    menu.addSeparator();
    menu.addAction(QString::fromUtf8("关闭(&C)\tAlt+F4"), FWindow, [this] { FWindow->close(); });
    const QRect r = CaptionButtonRect(TCaptionButton::SystemMenu);
    // exec blocks until the menu closes, and the menu is shown just below the system menu button.
    menu.exec(FWindow->mapToGlobal(r.bottomLeft() + QPoint(0, 1)));
}

bool TSkinForm::eventFilter(QObject* watched, QEvent* event)
{
    // Returning false lets the window handle the event as usual.
    if (watched != FWindow)
        return false;
    switch (event->type()) {
    case QEvent::Resize:
        UpdateLayout();
        break;
    case QEvent::Show:
        // The window is centred once, on its first show; frameGeometry includes any system frame,
        // and the primary screen is used when the window has none.
        if (PositionInMonitor == pmDesktopCenter && !FCentred && FWindow->isWindow()) {
            FCentred = true;
            if (QScreen* screen = FWindow->screen() ? FWindow->screen() : QGuiApplication::primaryScreen()) {
                QRect r = FWindow->frameGeometry();
                r.moveCenter(screen->availableGeometry().center());
                FWindow->move(r.topLeft());
            }
        }
        break;
    case QEvent::Paint:
        // Returning true keeps the window's own paint handler from running for this event.
        if (FSkinned) {
            Paint(static_cast<QPaintEvent*>(event)->region());
            return true;
        }
        break;
    case QEvent::WindowTitleChange:
    case QEvent::ActivationChange:
    case QEvent::WindowStateChange:
        // Title, activation and state changes alter the caption's look (title text, inactive
        // image, restore glyph), so it is repainted.
        if (FSkinned)
            FWindow->update();
        break;
    case QEvent::Leave:
        // Leaving the window clears the hot button and resets the cursor, unless a resize drag is
        // under way.
        if (FSkinned && FHotButton != TCaptionButton::None) {
            FHotButton = TCaptionButton::None;
            FWindow->update(CaptionRect());
        }
        if (FSkinned && FResizeEdges == 0)
            FWindow->unsetCursor();
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
        // The returned value decides whether the window still sees the mouse event.
        if (FSkinned)
            return MouseEvent(event);
        break;
    default:
        break;
    }
    return false;
}

void TSkinForm::SnapToScreen(QPoint& position) const
{
    QScreen* screen = FWindow->screen() ? FWindow->screen() : QGuiApplication::primaryScreen();
    // Each axis snaps to at most one edge, with left and top tried first. With MagneticSize 10,
    // width 300 and a work area 1920 wide starting at 0, x 7 becomes 0 and x 1615 becomes 1620.
    if (!screen || MagneticSize <= 0)
        return;
    const QRect area = screen->availableGeometry();
    const QSize size = FWindow->size();
    const auto near = [this](int a, int b) { return std::abs(a - b) <= MagneticSize; };
    if (near(position.x(), area.left()))
        position.setX(area.left());
    else if (near(position.x() + size.width(), area.left() + area.width()))
        position.setX(area.left() + area.width() - size.width());
    if (near(position.y(), area.top()))
        position.setY(area.top());
    else if (near(position.y() + size.height(), area.top() + area.height()))
        position.setY(area.top() + area.height() - size.height());
}

bool TSkinForm::MouseEvent(QEvent* event)
{
    auto* me = static_cast<QMouseEvent*>(event);
    // pos is in window coordinates and global in screen coordinates; drags work in global ones.
    const QPoint pos = me->position().toPoint();
    const QPoint global = me->globalPosition().toPoint();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        if (me->button() != Qt::LeftButton)
            return false;
        // Caption buttons are tested before edges and edges before the caption, so a button at the
        // border wins over resizing.
        if (const TCaptionButton b = ButtonAt(pos); b != TCaptionButton::None) {
            FPressedButton = b;
            FWindow->update(CaptionRect());
            return true;
        }
        if (const unsigned edges = EdgesAt(pos)) {
            FResizeEdges = edges;
            FResizeStart = global;
            // Resize moves are computed from this start point and geometry rather than step by
            // step.
            FResizeGeometry = FWindow->geometry();
            return true;
        }
        if (CaptionRect().contains(pos) && DraggAble && !FWindow->isMaximized() && FWindow->isWindow()) {
            FMoving = true;
            // The offset keeps the grabbed point of the caption under the cursor.
            FMoveOffset = global - FWindow->pos();
            return true;
        }
        return false;
    }
    case QEvent::MouseButtonDblClick:
        // A double click on an empty part of the caption maximises only when the maximise icon is
        // enabled.
        if (me->button() == Qt::LeftButton && CaptionRect().contains(pos) && ButtonAt(pos) == TCaptionButton::None &&
            (BorderIcons & biMaximize)) {
            ToggleMaximized();
            return true;
        }
        return false;
    case QEvent::MouseMove: {
        if (FMoving) {
            QPoint proposed = global - FMoveOffset;
            // Snapping, then OnMoving, then the form's WM_MOVING each see the position left by the
            // step before.
            if (Magnetic)
                SnapToScreen(proposed);
            if (OnMoving)
                OnMoving(proposed);
            // A form hears of the drag through its window procedure, where
            // hooks (the window magnet) may move the proposed rectangle.
            if (auto* form = dynamic_cast<TForm*>(FWindow)) {
                // Right and bottom come from the window's size; only Left and Top are read back
                // afterwards.
                TRect r{proposed.x(), proposed.y(), proposed.x() + FWindow->width(), proposed.y() + FWindow->height()};
                form->Perform(WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
                proposed = QPoint(r.Left, r.Top);
            }
            FWindow->move(proposed);
            return true;
        }
        if (FResizeEdges) {
            const QPoint d = global - FResizeStart;
            QRect r = FResizeGeometry;
            // The minimum is raised to 1 by 1 so no edge drag can give a zero size.
            const QSize minSize = FWindow->minimumSize().expandedTo(QSize(1, 1));
            const QSize maxSize = FWindow->maximumSize();
            if (FResizeEdges & edRight)
                r.setWidth(std::clamp(r.width() + d.x(), minSize.width(), maxSize.width()));
            if (FResizeEdges & edBottom)
                r.setHeight(std::clamp(r.height() + d.y(), minSize.height(), maxSize.height()));
            if (FResizeEdges & edLeft)
                r.setLeft(r.right() + 1 - std::clamp(r.width() - d.x(), minSize.width(), maxSize.width()));
            if (FResizeEdges & edTop)
                r.setTop(r.bottom() + 1 - std::clamp(r.height() - d.y(), minSize.height(), maxSize.height()));
            FWindow->setGeometry(r);
            return true;
        }
        // Hover tracking runs only with no button held; the resize cursor shows only when no
        // caption button is under the pointer.
        if (me->buttons() == Qt::NoButton) {
            const TCaptionButton hot = ButtonAt(pos);
            if (hot != FHotButton) {
                FHotButton = hot;
                FWindow->update(CaptionRect());
            }
            UpdateCursor(hot == TCaptionButton::None ? EdgesAt(pos) : 0);
        }
        // Moves are swallowed while a caption button is held down.
        return FPressedButton != TCaptionButton::None;
    }
    case QEvent::MouseButtonRelease: {
        if (me->button() != Qt::LeftButton)
            return false;
        // handled is taken before the drag state is cleared.
        const bool handled = FMoving || FResizeEdges || FPressedButton != TCaptionButton::None;
        FMoving = false;
        FResizeEdges = 0;
        const TCaptionButton pressed = FPressedButton;
        FPressedButton = TCaptionButton::None;
        if (pressed != TCaptionButton::None) {
            FWindow->update(CaptionRect());
            // Press fires only when released over the same button, so dragging off it cancels.
            if (ButtonAt(pos) == pressed)
                Press(pressed);
        }
        return handled;
    }
    default:
        return false;
    }
}

// Called only while skinned, so FSkin is set. The frame is always drawn, while areas, title and
// buttons are skipped when they lie outside the dirty region.
void TSkinForm::Paint(const QRegion& dirty)
{
    const TSkinTheme& theme = FSkin->Theme();
    const TSkinFrame& f = theme.Frame();
    QPainter p(FWindow);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect all = FWindow->rect();
    const bool active = FWindow->isActiveWindow();
    if (f.Image.Valid()) {
        TSkinImage img = f.Image;
        // Only the picture is swapped, and its margins stay; Build keeps an inactive picture only
        // when its size matches the frame's.
        if (!active && !f.InactiveImage.isNull())
            img.Image = f.InactiveImage;
        // Rolled up, the frame is drawn at full height and cut at the caption,
        // so that the caption keeps its look.
        if (FRolledUp) {
            p.save();
            p.setClipRect(all);
            // Drawing at the unrolled height and clipping keeps the nine-slice stretch the same as
            // unrolled; a 1-pixel line then closes the bottom edge.
            img.Draw(p, QRect(0, 0, all.width(), std::max(FNormalHeight, all.height())));
            p.restore();
            p.fillRect(QRect(0, all.height() - 1, all.width(), 1),
                       theme.Colors().Border.isValid() ? theme.Colors().Border : Qt::black);
        } else {
            img.Draw(p, all);
        }
    } else {
        p.fillRect(all, f.Color.isValid() ? f.Color : FWindow->palette().window().color());
    }
    for (const TSkinArea& a : theme.Areas()) {
        if (a.Image.isNull())
            continue;
        const QRect placed = a.Bounds.Place(theme.DesignSize(), LayoutSize());
        if (!dirty.intersects(placed))
            continue;
        // Area pictures are drawn as a single state with the area's own margins.
        TSkinImage img{a.Image, 1, a.ImageMargins};
        img.Draw(p, placed);
    }

    // Title, between the system menu button and the leftmost right-hand one.
    int left = f.BorderWidth + 4, right = all.width() - f.BorderWidth - 4;
    for (TCaptionButton b : kAllButtons) {
        const QRect r = CaptionButtonRect(b);
        if (r.isEmpty())
            continue;
        if (b == TCaptionButton::SystemMenu)
            left = std::max(left, r.right() + 6);
        else
            right = std::min(right, r.left() - 6);
    }
    // TitleOffset.x works as a lower bound for the left edge and TitleOffset.y as the top; with an
    // offset of (30, 2) and caption 24, the title is 22 high starting at y 2.
    left = std::max(left, f.TitleOffset.x());
    const QRect titleRect(left, f.TitleOffset.y(), std::max(0, right - left), f.CaptionHeight - f.TitleOffset.y());
    if (dirty.intersects(titleRect))
        PaintTitle(p, titleRect, active);
    for (TCaptionButton b : kAllButtons)
        if (dirty.intersects(CaptionButtonRect(b)))
            PaintCaptionButton(p, b);
}

void TSkinForm::PaintTitle(QPainter& p, const QRect& titleRect, bool active)
{
    const TSkinTheme& theme = FSkin->Theme();
    const TSkinFrame& f = theme.Frame();
    const TSkinColors& c = theme.Colors();
    QColor titleColor =
        active ? c.CaptionText : (c.CaptionTextInactive.isValid() ? c.CaptionTextInactive : c.CaptionText);
    if (!titleColor.isValid())
        titleColor = FWindow->palette().windowText().color();
    p.setPen(titleColor);
    p.setFont(SkinQFont(theme.Font(f.TitleFont)));
    // Shortening the title shapes it: done once per title, width and font.
    const QString title = FWindow->windowTitle();
    // FTitle caches the elided text, keyed on title, width and font.
    if (title != FTitle.Title || titleRect.width() != FTitle.Width || p.font() != FTitle.Font) {
        FTitle.Title = title;
        FTitle.Width = titleRect.width();
        FTitle.Font = p.font();
        FTitle.Shown = p.fontMetrics().elidedText(title, Qt::ElideRight, titleRect.width());
    }
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter, FTitle.Shown);
}

void TSkinForm::PaintCaptionButton(QPainter& p, TCaptionButton button)
{
    const QRect r = CaptionButtonRect(button);
    if (r.isEmpty())
        return;
    const TSkinTheme& theme = FSkin->Theme();
    std::string name;
    switch (button) {
    case TCaptionButton::SystemMenu:
        name = "sysmenubutton";
        break;
    case TCaptionButton::Minimize:
        name = "minbutton";
        break;
    case TCaptionButton::Maximize:
        // Maximised and rolled-up windows ask for their own element names, falling back below to
        // maxbutton and rollupbutton.
        name = FWindow->isMaximized() ? "restorebutton" : "maxbutton";
        break;
    case TCaptionButton::RollUp:
        name = FRolledUp ? "rolldownbutton" : "rollupbutton";
        break;
    case TCaptionButton::Close:
        name = "closebutton";
        break;
    case TCaptionButton::None:
        return;
    }
    const TSkinElement* e = theme.Element(name);
    if (!e && name == "restorebutton")
        e = theme.Element("maxbutton");
    if (!e && name == "rolldownbutton")
        e = theme.Element("rollupbutton");
    // State 2 (pressed) shows only while the pressed button is also hot, so sliding off shows it
    // as normal; the image state is clamped, so a one-state picture ignores hover.
    const int state = FPressedButton == button && FHotButton == button ? 2 : (FHotButton == button ? 1 : 0);
    if (e && e->Image.Valid()) {
        e->Image.Draw(p, r, std::min(state, e->Image.States - 1));
        return;
    }
    // No picture: a plain glyph in the caption text colour.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    if (state > 0)
        p.fillRect(r, QColor(255, 255, 255, state == 2 ? 60 : 30));
    QColor color =
        theme.Colors().CaptionText.isValid() ? theme.Colors().CaptionText : FWindow->palette().windowText().color();
    p.setPen(QPen(color, 1.5));
    // A 9 by 9 glyph box is centred in the button: a 24 by 18 rectangle is inset by 7.5
    // horizontally and 4.5 vertically.
    const QRectF g = QRectF(r).adjusted(r.width() / 2.0 - 4.5, r.height() / 2.0 - 4.5, -(r.width() / 2.0 - 4.5),
                                        -(r.height() / 2.0 - 4.5));
    switch (button) {
    case TCaptionButton::SystemMenu:
        p.drawEllipse(g);
        break;
    case TCaptionButton::Minimize:
        p.drawLine(g.bottomLeft(), g.bottomRight());
        break;
    case TCaptionButton::Maximize:
        p.drawRect(g);
        break;
    case TCaptionButton::RollUp:
        // Two strokes form an upward chevron, pushed 2 pixels down inside the glyph box.
        p.drawLine(QPointF(g.left(), g.center().y() + 2), QPointF(g.center().x(), g.top() + 2));
        p.drawLine(QPointF(g.center().x(), g.top() + 2), QPointF(g.right(), g.center().y() + 2));
        break;
    case TCaptionButton::Close:
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
        break;
    case TCaptionButton::None:
        break;
    }
    p.restore();
}
