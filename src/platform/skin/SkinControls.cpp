/*
 * Qt widgets that paint themselves from a skin theme while one is loaded and fall back to stock Qt
 * painting otherwise. Each widget holds a TSkinLink that subscribes to a TSkinData and looks up a
 * named TSkinElement in its theme. On any change the link runs the widget's callback and schedules
 * a repaint. Widgets whose skin affects layout or palette (panel padding, edit colours, menu font,
 * splitter handle width) reapply those values in that callback. Backgrounds go through
 * PaintBackground with a state index for normal, hot, down and disabled. TSkinTrackBar keeps its
 * own value range, maps it to a thumb position and repaints only the band the thumb crossed.
 */
#include "platform/skin/SkinControls.h"

#include <QAction>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QStyleOptionToolButton>
#include <QStylePainter>

#include <algorithm>
#include <cmath>

#include "platform/rtl/QtText.h"
#include "platform/skin/SkinData.h"
#include "platform/skin/SkinTheme.h"

// --- TSkinLink -------------------------------------------------------------

TSkinLink::TSkinLink(QWidget* widget, std::string elementName, std::function<void()> changed)
    : FWidget(widget), FElementName(std::move(elementName)), FChanged(std::move(changed))
{
}

TSkinLink::~TSkinLink()
{
    // The subscription callback clears FData when the data object is destroyed, so no unsubscribe
    // reaches an object that is gone.
    if (FData)
        FData->Unsubscribe(FSubscription);
}

void TSkinLink::SetData(TSkinData* data)
{
    // The same data returns early, so no second subscription is made and no extra Changed fires.
    if (data == FData)
        return;
    if (FData)
        FData->Unsubscribe(FSubscription);
    FData = data;
    if (FData)
        FSubscription = FData->Subscribe([this](bool destroyed) {
            if (destroyed)
                FData = nullptr;
            Changed();
        });
    // Runs also when the data becomes null, so the widget repaints in its plain look.
    Changed();
}

void TSkinLink::SetElementName(const std::string& name)
{
    FElementName = name;
    Changed();
}

const TSkinTheme* TSkinLink::Theme() const
{
    // A loaded but empty theme counts as no theme.
    return FData && !FData->Theme().Empty() ? &FData->Theme() : nullptr;
}

const TSkinElement* TSkinLink::Element() const
{
    const TSkinTheme* theme = Theme();
    // Null when there is no theme or the theme has no element of that name; each widget tests this
    // before skinned painting.
    return theme ? theme->Element(FElementName) : nullptr;
}

QFont TSkinLink::Font() const
{
    const TSkinTheme* theme = Theme();
    if (!theme)
        return FWidget->font();
    const TSkinElement* e = Element();
    // With no element, the theme's font for an empty key is used.
    return SkinQFont(theme->Font(e ? e->FontKey : std::string()));
}

void TSkinLink::Changed()
{
    if (FChanged)
        FChanged();
    // The repaint comes after the callback, so painting sees the values the callback set.
    FWidget->update();
}

namespace {

// State index of a skin image: normal, hot, down, disabled.
int ButtonState(bool enabled, bool down, bool hot)
{
    // Disabled outranks down and down outranks hot; the index picks a state of a multi-state skin
    // image.
    if (!enabled)
        return 3;
    if (down)
        return 2;
    return hot ? 1 : 0;
}

QColor Or(const QColor& first, const QColor& second)
{
    return first.isValid() ? first : second;
}

// Background of an element: its image, else its colour and border. False
// when the element gives neither.
bool PaintBackground(QPainter& p, const TSkinElement& e, const QRect& r, int state = 0)
{
    // An image wins over colour and border, and only the image receives the state.
    if (e.Image.Valid()) {
        e.Image.Draw(p, r, state);
        return true;
    }
    if (!e.Color.isValid() && !e.BorderColor.isValid())
        return false;
    if (e.Color.isValid())
        p.fillRect(r, e.Color);
    if (e.BorderColor.isValid()) {
        p.setPen(e.BorderColor);
        p.setBrush(Qt::NoBrush);
        // Shrunk by one pixel so the right and bottom border lines fall inside r.
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    return true;
}

}  // namespace

// --- TSkinButton -----------------------------------------------------------

const TClassInfo& TSkinButton::StaticClassInfo()
{
    // Built once, on first use.
    static const TClassInfo info = TClassInfo::Define<TSkinButton>("TSkinButton");
    return info;
}

TSkinButton::TSkinButton(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : QToolButton(parent), FSkin(this, skinDataName)
{
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Hover tracking makes Qt repaint on enter and leave, so the hot state shows.
    setAttribute(Qt::WA_Hover);
    // Runs after FSkin exists and also triggers the first repaint.
    FSkin.SetData(skin);
    connect(this, &QToolButton::clicked, this, [this] {
        if (OnClick)
            OnClick(this);
    });
}

void TSkinButton::SetAction(QAction* action)
{
    // Drops every connection from the old action to this button, including the changed connection
    // made below.
    if (FAction)
        disconnect(FAction, nullptr, this, nullptr);
    FAction = action;
    setDefaultAction(action);
    if (action) {
        connect(action, &QAction::changed, this, &TSkinButton::SyncAction);
        // Copies the current state now, since changed fires only on later edits.
        SyncAction();
    }
}

void TSkinButton::SyncAction()
{
    if (!FAction)
        return;
    setToolTip(FAction->toolTip());
    setVisible(FAction->isVisible());
    setEnabled(FAction->isEnabled());
}

std::string TSkinButton::Caption() const
{
    return QStringToAnsi(text());
}

void TSkinButton::SetCaption(const std::string& caption)
{
    setText(AnsiToQString(caption));
}

void TSkinButton::SetShowCaption(bool show)
{
    FShowCaption = show;
    setToolButtonStyle(show ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    update();
}

void TSkinButton::paintEvent(QPaintEvent* event)
{
    // With no skin element the stock tool button paints everything.
    const TSkinElement* e = FSkin.Element();
    if (!e) {
        QToolButton::paintEvent(event);
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool hot = underMouse() || testAttribute(Qt::WA_UnderMouse);
    // A checked button paints in the down state.
    const int state = ButtonState(isEnabled(), isDown() || isChecked(), hot);
    PaintBackground(p, *e, rect(), state);
    if (e->Glyph.Valid()) {
        const QSize gs = e->Glyph.StateSize();
        // The glyph state is clamped to its last state: with two states, down (2) and disabled (3)
        // both show state 1.
        e->Glyph.Draw(p, QRect(QPoint((width() - gs.width()) / 2, (height() - gs.height()) / 2), gs),
                      std::min(state, e->Glyph.States - 1));
    }
    // Icon and caption, centred together.
    const QPixmap pm =
        icon().isNull() ? QPixmap() : icon().pixmap(iconSize(), isEnabled() ? QIcon::Normal : QIcon::Disabled);
    const QString caption = FShowCaption ? text() : QString();
    p.setFont(FSkin.Font());
    const QFontMetrics fm(p.font());
    const int gap = (!pm.isNull() && !caption.isEmpty()) ? 4 : 0;
    // Pixmap width over devicePixelRatio gives logical pixels, e.g. 32 at ratio 2 is 16.
    const int iw = pm.isNull() ? 0 : qRound(pm.width() / pm.devicePixelRatio());
    const int total = iw + gap + fm.horizontalAdvance(caption);
    // Icon, 4-pixel gap and caption are centred as one block. Example: width 100, icon 16, caption
    // 40 gives total 60 and x 20. The down state moves it one pixel right and down.
    int x = (width() - total) / 2 + (state == 2 ? 1 : 0);
    const int dy = state == 2 ? 1 : 0;
    if (!pm.isNull()) {
        const int ih = qRound(pm.height() / pm.devicePixelRatio());
        p.drawPixmap(x, (height() - ih) / 2 + dy, pm);
        x += iw + gap;
    }
    if (!caption.isEmpty()) {
        const TSkinTheme* theme = FSkin.Theme();
        // Hot text colour applies only in the hot state; then the element's text colour, the
        // theme's button text, and finally the palette. theme is non-null here because the element
        // was found through it.
        QColor color = Or(state == 1 ? e->HotTextColor : QColor(), Or(e->TextColor, theme->Colors().ButtonText));
        if (!isEnabled())
            color.setAlpha(110);
        p.setPen(Or(color, palette().buttonText().color()));
        p.drawText(QRect(x, dy, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
                   caption);
    }
}

// --- TSkinTrackBar ---------------------------------------------------------

const TClassInfo& TSkinTrackBar::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinTrackBar>("TSkinTrackBar");
    return info;
}

TSkinTrackBar::TSkinTrackBar(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : QWidget(parent), FSkin(this, skinDataName)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    FSkin.SetData(skin);
}

void TSkinTrackBar::SetMinValue(int value)
{
    FMin = value;
    // Raising the minimum past the maximum moves the maximum with it; SetValue then clamps the
    // current value into the new range.
    if (FMax < FMin)
        FMax = FMin;
    SetValue(FValue);
    // An explicit update is needed because SetValue returns without repainting when the value
    // stays the same.
    update();
}

void TSkinTrackBar::SetMaxValue(int value)
{
    FMax = value;
    if (FMin > FMax)
        FMin = FMax;
    SetValue(FValue);
    update();
}

void TSkinTrackBar::SetValue(int value)
{
    // After clamping, an unchanged value neither repaints nor fires OnChange.
    value = std::clamp(value, FMin, FMax);
    if (value == FValue)
        return;
    // The thumb rectangles before and after the change bound the region to repaint.
    const QRect before = ThumbRect();
    FValue = value;
    const QRect after = ThumbRect();
    if (after != before)
        update(MovedBand(before, after));
    if (OnChange)
        OnChange(this);
}

QRect TSkinTrackBar::MovedBand(const QRect& before, const QRect& after) const
{
    // Only the stretch between the two thumbs changes: the filled part ends
    // under the thumb. Its end cap reaches a little further, and while the
    // filled part is shorter than its two caps, the caps shrink from the start.
    int cap = 2;
    const TSkinElement* e = FSkin.Element();
    if (e && e->Progress.Valid())
        cap += std::max(FVertical ? e->Progress.Margins.bottom() : e->Progress.Margins.right(), 0);
    // The filled part ends under the thumb centre, so the shorter of the two fills marks where the
    // progress image's end cap starts.
    const int filled = std::min(Along(before.center()), Along(after.center()));
    int start = std::min(Along(before.topLeft()), Along(after.topLeft())) - cap;
    const int end = std::max(Along(before.bottomRight()), Along(after.bottomRight())) + cap;
    // While the fill is shorter than both progress margins plus the cap, the whole progress image
    // changes, so the band starts at 0. Example: margins 3 and 3 with cap 5 give a threshold of
    // 11.
    if (e && e->Progress.Valid() &&
        filled < (FVertical ? e->Progress.Margins.top() + e->Progress.Margins.bottom()
                            : e->Progress.Margins.left() + e->Progress.Margins.right()) + cap)
        start = 0;
    start = std::max(start, 0);
    return FVertical ? QRect(0, start, width(), end - start + 1) : QRect(start, 0, end - start + 1, height());
}

void TSkinTrackBar::SetVertical(bool vertical)
{
    FVertical = vertical;
    updateGeometry();
    update();
}

QSize TSkinTrackBar::sizeHint() const
{
    const QSize t = ThumbSize();
    // Four pixels more than the thumb across the track, 100 pixels along it.
    return FVertical ? QSize(t.width() + 4, 100) : QSize(100, t.height() + 4);
}

QSize TSkinTrackBar::ThumbSize() const
{
    const TSkinElement* e = FSkin.Element();
    if (e && e->Thumb.Valid())
        return e->Thumb.StateSize();
    // Without a thumb image the thumb is 10 pixels along the track and at most 16, or the widget's
    // size, across it.
    return FVertical ? QSize(std::min(width(), 16), 10) : QSize(10, std::min(height(), 16));
}

int TSkinTrackBar::SpanStart() const
{
    const QSize t = ThumbSize();
    // Half a thumb stays free at each end, so the thumb never runs past the edges.
    return (FVertical ? t.height() : t.width()) / 2;
}

int TSkinTrackBar::SpanLength() const
{
    const QSize t = ThumbSize();
    const int length = FVertical ? height() - t.height() : width() - t.width();
    return std::max(0, length);
}

int TSkinTrackBar::ValueAt(int along) const
{
    const int span = SpanLength();
    if (span <= 0 || FMax == FMin)
        return FMin;
    // Example: width 110 with a 10-pixel thumb gives start 5 and span 100; for range 0..10, along
    // 55 gives f 0.5 and value 5. Positions outside the span clamp to the range ends.
    const double f = std::clamp(double(along - SpanStart()) / span, 0.0, 1.0);
    return FMin + static_cast<int>(std::lround(f * (double(FMax) - FMin)));
}

QRect TSkinTrackBar::ThumbRect() const
{
    const QSize t = ThumbSize();
    // Double arithmetic keeps FMax - FMin from overflowing for wide ranges; equal bounds put the
    // thumb at the start.
    const double f = FMax == FMin ? 0.0 : double(FValue - FMin) / (double(FMax) - FMin);
    const int centre = SpanStart() + static_cast<int>(std::lround(f * SpanLength()));
    if (FVertical)
        return QRect((width() - t.width()) / 2, centre - t.height() / 2, t.width(), t.height());
    return QRect(centre - t.width() / 2, (height() - t.height()) / 2, t.width(), t.height());
}

void TSkinTrackBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const TSkinElement* e = FSkin.Element();
    const QRect thumb = ThumbRect();
    const QPoint c = thumb.center();
    if (e) {
        PaintBackground(p, *e, rect());
        // The groove keeps the picture's thickness and runs the whole length.
        auto groove = [&](const TSkinImage& img, int end) {
            // The groove is as thick as the image's state height, or 4 pixels without an image.
            const int thick = img.Valid() ? img.StateSize().height() : 4;
            return FVertical ? QRect((width() - thick) / 2, 0, thick, end)
                             : QRect(0, (height() - thick) / 2, end, thick);
        };
        const int length = FVertical ? height() : width();
        // The filled part runs from the start to the thumb centre.
        const int filled = FVertical ? c.y() : c.x();
        if (e->Track.Valid())
            e->Track.Draw(p, groove(e->Track, length));
        if (e->Progress.Valid() && filled > 0)
            e->Progress.Draw(p, groove(e->Progress, filled));
        if (!e->Track.Valid()) {
            // Without a track image, the groove and the filled part are filled with the border and
            // hot colours, or the palette's colours when those are unset.
            p.fillRect(groove(e->Track, length), Or(e->BorderColor, palette().mid().color()));
            p.fillRect(groove(e->Track, filled), Or(e->HotColor, palette().highlight().color()));
        }
        if (e->Thumb.Valid()) {
            // 2 while dragging, 1 when hovered, clamped to the states the thumb image has.
            const int state = FDragging ? 2 : (FHot ? 1 : 0);
            e->Thumb.Draw(p, thumb, std::min(state, e->Thumb.States - 1));
        } else {
            p.setPen(Qt::NoPen);
            p.setBrush(Or(e->TextColor, palette().button().color()));
            p.drawEllipse(thumb);
        }
        return;
    }
    // Plain look: groove, filled part and thumb in the palette's colours.
    const QRect groove = FVertical ? QRect(width() / 2 - 2, 0, 4, height()) : QRect(0, height() / 2 - 2, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(palette().mid());
    p.drawRoundedRect(groove, 2, 2);
    p.setBrush(palette().highlight());
    p.drawRoundedRect(FVertical ? QRect(groove.left(), 0, 4, c.y()) : QRect(0, groove.top(), c.x(), 4), 2, 2);
    p.setPen(palette().dark().color());
    p.setBrush(FDragging ? palette().midlight() : palette().button());
    // Shrunk by one pixel so the pen's outline stays inside the thumb rectangle.
    p.drawRoundedRect(thumb.adjusted(0, 0, -1, -1), 3, 3);
}

void TSkinTrackBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QRect thumb = ThumbRect();
    if (thumb.contains(pos)) {
        // The grab offset from the thumb centre keeps the thumb from jumping under the cursor
        // while dragging.
        FDragOffset = Along(pos) - Along(thumb.center());
    } else if (JumpWhenClick) {
        FDragOffset = 0;
        // The value jumps to the click, and the drag continues from there with no offset.
        SetValue(ValueAt(Along(pos)));
    } else {
        // Otherwise one page steps toward the click and no drag starts. FTrackPressed lets the
        // release fire OnLastChange, and the early return skips OnStartDragButton.
        FTrackPressed = true;
        SetValue(FValue + (Along(pos) < Along(thumb.center()) ? -FPageSize : FPageSize));
        return;
    }
    FDragging = true;
    update();
    if (OnStartDragButton)
        OnStartDragButton(this);
}

void TSkinTrackBar::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    if (FDragging)
        SetValue(ValueAt(Along(pos) - FDragOffset));
    const bool hot = ThumbRect().contains(pos);
    if (hot != FHot) {
        FHot = hot;
        update();
    }
    if (OnMouseMove)
        OnMouseMove(this, event->modifiers(), pos.x(), pos.y());
}

void TSkinTrackBar::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left-button release that ends a drag or page step is handled here.
    if (event->button() != Qt::LeftButton || !(FDragging || FTrackPressed)) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    FDragging = false;
    FTrackPressed = false;
    update();
    if (OnLastChange)
        OnLastChange(this);
}

void TSkinTrackBar::keyPressEvent(QKeyEvent* event)
{
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        step = -1;
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_PageUp:
        step = -FPageSize;
        break;
    case Qt::Key_PageDown:
        step = FPageSize;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    const int before = FValue;
    SetValue(FValue + step);
    // A key press is a final value at once, so OnLastChange fires here, but only when the value
    // moved and not when it was already at a range end.
    if (FValue != before && OnLastChange)
        OnLastChange(this);
}

void TSkinTrackBar::leaveEvent(QEvent* event)
{
    // Leaving the widget clears the hover state that mouse moves set.
    FHot = false;
    update();
    QWidget::leaveEvent(event);
}

// --- TSkinPanel ------------------------------------------------------------

const TClassInfo& TSkinPanel::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinPanel>("TSkinPanel");
    return info;
}

TSkinPanel::TSkinPanel(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : QFrame(parent), FSkin(this, skinDataName, [this] { Changed(); })
{
    // Margins are saved before any skin applies, so removing the skin restores them.
    FPlainMargins = contentsMargins();
    FSkin.SetData(skin);
}

void TSkinPanel::Changed()
{
    const TSkinElement* e = FSkin.Element();
    // The skin's padding replaces the frame's margins while an element exists.
    setContentsMargins(e ? e->Padding : FPlainMargins);
}

bool TSkinPanel::PaintSkin(QPainter& p)
{
    const TSkinElement* e = FSkin.Element();
    return e && PaintBackground(p, *e, rect());
}

void TSkinPanel::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    // When the skin paints nothing, the painter is ended before QFrame paints, since a widget
    // allows only one active painter.
    if (!PaintSkin(p)) {
        p.end();
        QFrame::paintEvent(event);
    }
}

const TClassInfo& TSkinPaintPanel::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinPaintPanel>("TSkinPaintPanel");
    return info;
}

TSkinPaintPanel::TSkinPaintPanel(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : TSkinPanel(parent, skin, skinDataName)
{
}

void TSkinPaintPanel::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        if (!PaintSkin(p)) {
            p.end();
            QFrame::paintEvent(event);
        }
    }
    if (!OnPanelPaint)
        return;
    QPainter p(this);
    p.setFont(Skin().Font());
    const TSkinTheme* theme = Skin().Theme();
    // Pen and font are set up front so OnPanelPaint draws text in skin colours by default.
    p.setPen(theme && theme->Colors().WindowText.isValid() ? theme->Colors().WindowText
                                                           : palette().windowText().color());
    // contentsRect leaves out the skin padding set by Changed.
    OnPanelPaint(this, p, contentsRect());
}

// --- TSkinEdit -------------------------------------------------------------

const TClassInfo& TSkinEdit::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinEdit>("TSkinEdit");
    return info;
}

TSkinEdit::TSkinEdit(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : QLineEdit(parent), FSkin(this, skinDataName, [this] { Changed(); })
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange)
            OnChange(this);
    });
    FSkin.SetData(skin);
}

std::string TSkinEdit::Text() const
{
    return QStringToAnsi(text());
}

void TSkinEdit::SetText(const std::string& value)
{
    setText(AnsiToQString(value));
}

void TSkinEdit::SetFontColor(const QColor& color)
{
    FFontColor = color;
    Changed();
}

QColor TSkinEdit::FontColor() const
{
    // Reads the palette, so it reports the skin or default colour when no font colour has been
    // set.
    return palette().text().color();
}

void TSkinEdit::Changed()
{
    const TSkinElement* e = FSkin.Element();
    // Text and base colours are reset to application defaults each time, so colours of an earlier
    // skin do not remain.
    QPalette pal = QLineEdit::palette();
    pal.setColor(QPalette::Text, QPalette().text().color());
    pal.setColor(QPalette::Base, QPalette().base().color());
    if (e) {
        const TSkinTheme* theme = FSkin.Theme();
        pal.setColor(QPalette::Text, Or(e->TextColor, Or(theme->Colors().EditText, pal.text().color())));
        // The skin draws the field; the line edit only draws the text.
        pal.setColor(QPalette::Base, Qt::transparent);
        setTextMargins(e->Padding);
        setFont(FSkin.Font());
    } else {
        setTextMargins(QMargins());
    }
    // An explicit font colour overrides both skin and defaults.
    if (FFontColor.isValid())
        pal.setColor(QPalette::Text, FFontColor);
    setPalette(pal);
    // The native frame is shown only without a skin element.
    setFrame(!e);
}

void TSkinEdit::paintEvent(QPaintEvent* event)
{
    if (const TSkinElement* e = FSkin.Element()) {
        QPainter p(this);
        // Focus uses the down state 2 of the skin image, and a disabled edit uses state 3.
        PaintBackground(p, *e, rect(), isEnabled() ? (hasFocus() ? 2 : 0) : 3);
    }
    // The line edit paints its text over the skin background, which its transparent base leaves
    // visible.
    QLineEdit::paintEvent(event);
}

void TSkinEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (OnEnter)
        OnEnter(this);
}

void TSkinEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (OnExit)
        OnExit(this);
}

void TSkinEdit::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyDown) {
        int key = event->key();
        // key is a local copy passed to the handler; when it comes back as 0, the keypress never
        // reaches the line edit.
        OnKeyDown(this, key, event->modifiers());
        if (key == 0)
            return;
    }
    QLineEdit::keyPressEvent(event);
}

// --- TSkinMainMenuBar ------------------------------------------------------

const TClassInfo& TSkinMainMenuBar::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinMainMenuBar>("TSkinMainMenuBar");
    return info;
}

TSkinMainMenuBar::TSkinMainMenuBar(QWidget* parent, TSkinData* skin, const std::string& skinDataName)
    : QMenuBar(parent), FSkin(this, skinDataName, [this] { setFont(FSkin.Font()); })
{
    // A menu bar of a skinned window stays in the window, also on desktops
    // that move menus into a global bar.
    setNativeMenuBar(false);
    FSkin.SetData(skin);
}

void TSkinMainMenuBar::paintEvent(QPaintEvent* event)
{
    const TSkinElement* e = FSkin.Element();
    if (!e) {
        QMenuBar::paintEvent(event);
        return;
    }
    QPainter p(this);
    PaintBackground(p, *e, rect());
    const TSkinTheme* theme = FSkin.Theme();
    p.setFont(font());
    // Skinned painting draws each visible action's text itself at the geometry the menu bar
    // computed.
    for (QAction* a : actions()) {
        if (!a->isVisible())
            continue;
        const QRect r = actionGeometry(a);
        if (r.isEmpty())
            continue;
        // The active action is the one the menu bar highlights.
        const bool hot = a == activeAction();
        if (hot && e->HotColor.isValid()) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(e->HotColor);
            // Inset so the rounded highlight does not touch the bar's edges.
            p.drawRoundedRect(QRectF(r).adjusted(1, 2, -1, -2), 3, 3);
        }
        // Same fallback order as the button caption, ending at the palette's window text.
        QColor color = Or(hot ? e->HotTextColor : QColor(), Or(e->TextColor, theme->Colors().WindowText));
        color = Or(color, palette().windowText().color());
        if (!a->isEnabled())
            color.setAlpha(110);
        p.setPen(color);
        p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, a->text());
    }
}

// --- TSkinSplitter ---------------------------------------------------------

namespace {

class TSkinSplitterHandle : public QSplitterHandle {
public:
    TSkinSplitterHandle(Qt::Orientation o, TSkinSplitter* parent) : QSplitterHandle(o, parent), FOwner(parent) {}

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // Each handle reads the splitter's skin link, so all handles follow one element.
        const TSkinElement* e = FOwner->Skin().Element();
        if (!e) {
            QSplitterHandle::paintEvent(event);
            return;
        }
        QPainter p(this);
        // The hot state is shown while the mouse is over the handle.
        PaintBackground(p, *e, rect(), underMouse() ? 1 : 0);
    }

private:
    TSkinSplitter* FOwner;
};

}  // namespace

const TClassInfo& TSkinSplitter::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinSplitter>("TSkinSplitter");
    return info;
}

TSkinSplitter::TSkinSplitter(Qt::Orientation orientation, QWidget* parent, TSkinData* skin,
                             const std::string& skinDataName)
    : QSplitter(orientation, parent), FSkin(this, skinDataName, [this] { Changed(); })
{
    FPlainHandleWidth = handleWidth();
    FSkin.SetData(skin);
}

void TSkinSplitter::Changed()
{
    const TSkinElement* e = FSkin.Element();
    int width = FPlainHandleWidth;
    // With an image, the handle is as thick as the image across the split: its width for a
    // horizontal splitter, else its height. A colour-only element gives 5 pixels, and the result
    // is clamped to 1..64.
    if (e && e->Image.Valid())
        width = orientation() == Qt::Horizontal ? e->Image.StateSize().width() : e->Image.StateSize().height();
    else if (e)
        width = 5;
    setHandleWidth(std::clamp(width, 1, 64));
    // Existing handles are repainted so a skin change shows at once.
    for (int i = 0; i < count(); ++i)
        if (QSplitterHandle* h = handle(i))
            h->update();
}

QSplitterHandle* TSkinSplitter::createHandle()
{
    // Qt calls this for each new handle, which gives every handle the skinned painting.
    return new TSkinSplitterHandle(orientation(), this);
}

void TSkinSplitter::SetMinSize(int size)
{
    // Negative sizes become 0.
    FMinSize = std::max(0, size);
    ApplyMinSize();
}

void TSkinSplitter::ApplyMinSize()
{
    for (int i = 0; i < count(); ++i)
        if (QWidget* w = widget(i)) {
            if (orientation() == Qt::Horizontal)
                w->setMinimumWidth(FMinSize);
            else
                w->setMinimumHeight(FMinSize);
        }
}

void TSkinSplitter::childEvent(QChildEvent* event)
{
    QSplitter::childEvent(event);
    // Rerun when a child is added or polished, so widgets added after SetMinSize also get the
    // minimum size.
    if (event->type() == QEvent::ChildPolished || event->type() == QEvent::ChildAdded)
        ApplyMinSize();
}
