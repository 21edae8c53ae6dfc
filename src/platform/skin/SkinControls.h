#pragma once
// The skinned controls: button (and speed button), track bar, panel, paint
// panel, edit, main menu bar and splitter. Each draws one element of a skin
// set (TSkinData) by name, and draws as the plain Qt control when the set
// is empty or lacks the element. A control follows its set: loading,
// clearing or freeing the set repaints it. Main thread only.
//
// Texts are byte strings in the process code page. Events are named as the
// windows use them; the sender is the control.

#include <QFrame>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QSplitter>
#include <QToolButton>

#include <functional>
#include <string>

#include "platform/rtl/Component.h"

class QAction;
class QPainter;
class TSkinData;
class TSkinTheme;
struct TSkinElement;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TSkinMouseMoveEvent = std::function<void(TObject* sender, Qt::KeyboardModifiers shift, int x, int y)>;
using TSkinPanelPaintEvent = std::function<void(TObject* sender, QPainter& canvas, const QRect& rect)>;
// key is a Qt::Key; a handler may set it to 0 to swallow the key.
using TSkinKeyEvent = std::function<void(TObject* sender, int& key, Qt::KeyboardModifiers shift)>;

// Ties one widget to one element of a skin set.
class TSkinLink {
public:
    // changed runs after every change of the set (and when it goes).
    TSkinLink(QWidget* widget, std::string elementName, std::function<void()> changed = {});
    ~TSkinLink();
    TSkinLink(const TSkinLink&) = delete;
    TSkinLink& operator=(const TSkinLink&) = delete;

    void SetData(TSkinData* data);
    TSkinData* Data() const { return FData; }
    void SetElementName(const std::string& name);
    const std::string& ElementName() const { return FElementName; }
    // Null while the set is absent or empty, or lacks the element.
    const TSkinElement* Element() const;
    // Null while the set is absent or empty.
    const TSkinTheme* Theme() const;
    // The element's font, or the set's Default font; the widget's font
    // without a set.
    QFont Font() const;

private:
    void Changed();

    QWidget* FWidget;
    std::string FElementName;
    std::function<void()> FChanged;
    TSkinData* FData = nullptr;
    int FSubscription = 0;
};

// Skin button and skin speed button: the element's image holds the states
// normal, hot, down and disabled side by side; an optional glyph is drawn
// centred over it. Bound to an action, the button shows the action's text
// and hint, is enabled and visible exactly when the action is, and a click
// triggers the action.
class TSkinButton : public QToolButton, public TComponent {
    SONAVI_CLASS(TSkinButton, TComponent)

public:
    explicit TSkinButton(QWidget* parent = nullptr, TSkinData* skin = nullptr,
                         const std::string& skinDataName = "button");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }
    const std::string& SkinDataName() const { return FSkin.ElementName(); }

    void SetAction(QAction* action);
    QAction* Action() const { return FAction; }

    std::string Caption() const;
    void SetCaption(const std::string& caption);
    // Speed buttons of a toolbar show their image with or without the caption.
    bool ShowCaption() const { return FShowCaption; }
    void SetShowCaption(bool show);

    TNotifyEvent OnClick;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void SyncAction();

    TSkinLink FSkin;
    QPointer<QAction> FAction;
    bool FShowCaption = true;
};
using TSkinSpeedButton = TSkinButton;

// Skin track bar. A press on the thumb starts a drag (OnStartDragButton);
// with JumpWhenClick a press elsewhere on the bar moves the thumb there and
// starts a drag too, without it the value moves a page toward the press.
// The release after either fires OnLastChange. OnChange follows every
// change of the value, also one made by the program.
class TSkinTrackBar : public QWidget, public TComponent {
    SONAVI_CLASS(TSkinTrackBar, TComponent)

public:
    explicit TSkinTrackBar(QWidget* parent = nullptr, TSkinData* skin = nullptr,
                           const std::string& skinDataName = "trackbar");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }

    int MinValue() const { return FMin; }
    int MaxValue() const { return FMax; }
    void SetMinValue(int value);
    void SetMaxValue(int value);
    int Value() const { return FValue; }
    // Clamped to the range; OnChange when it changed.
    void SetValue(int value);
    int PageSize() const { return FPageSize; }
    void SetPageSize(int size) { FPageSize = std::max(1, size); }

    // Vertical bars grow downward, the value at the top is MinValue.
    bool Vertical() const { return FVertical; }
    void SetVertical(bool vertical);
    bool JumpWhenClick = false;
    // True between the press that started a drag and its release.
    bool Dragging() const { return FDragging; }

    // Where the thumb is drawn, in the control's coordinates.
    QRect ThumbRect() const;

    TNotifyEvent OnChange;
    TNotifyEvent OnStartDragButton;
    TSkinMouseMoveEvent OnMouseMove;
    TNotifyEvent OnLastChange;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSize ThumbSize() const;
    // The span the thumb's centre travels, along the bar's axis.
    int SpanStart() const;
    int SpanLength() const;
    int Along(QPoint p) const { return FVertical ? p.y() : p.x(); }
    int ValueAt(int along) const;
    // What a move of the thumb from one place to the other paints anew.
    QRect MovedBand(const QRect& before, const QRect& after) const;

    TSkinLink FSkin;
    int FMin = 0, FMax = 100, FValue = 0, FPageSize = 10;
    bool FVertical = false;
    bool FDragging = false;
    bool FTrackPressed = false;
    bool FHot = false;
    int FDragOffset = 0;
};

// Skin panel: the element's image in nine parts, or its colour and border.
// Its padding becomes the contents margins.
class TSkinPanel : public QFrame, public TComponent {
    SONAVI_CLASS(TSkinPanel, TComponent)

public:
    explicit TSkinPanel(QWidget* parent = nullptr, TSkinData* skin = nullptr,
                        const std::string& skinDataName = "panel");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }
    const std::string& SkinDataName() const { return FSkin.ElementName(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    // Draws the background; true when the skin drew it.
    bool PaintSkin(QPainter& painter);
    const TSkinLink& Skin() const { return FSkin; }

private:
    void Changed();

    TSkinLink FSkin;
    QMargins FPlainMargins;
};

// Skin paint panel: a panel whose owner paints its content.
class TSkinPaintPanel : public TSkinPanel {
    SONAVI_CLASS(TSkinPaintPanel, TSkinPanel)

public:
    explicit TSkinPaintPanel(QWidget* parent = nullptr, TSkinData* skin = nullptr,
                             const std::string& skinDataName = "panel");

    // Runs after the background is drawn; rect is the panel's inner rectangle.
    TSkinPanelPaintEvent OnPanelPaint;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Skin edit: the element's image (or colour) behind the text.
class TSkinEdit : public QLineEdit, public TComponent {
    SONAVI_CLASS(TSkinEdit, TComponent)

public:
    explicit TSkinEdit(QWidget* parent = nullptr, TSkinData* skin = nullptr, const std::string& skinDataName = "edit");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }

    std::string Text() const;
    void SetText(const std::string& text);
    // The colour of the text; invalid: the skin's (or the plain) colour.
    void SetFontColor(const QColor& color);
    QColor FontColor() const;

    TNotifyEvent OnChange;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;
    TSkinKeyEvent OnKeyDown;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Changed();

    TSkinLink FSkin;
    QColor FFontColor;
};

// Skin main menu bar: the menu's top items over the element's background.
class TSkinMainMenuBar : public QMenuBar, public TComponent {
    SONAVI_CLASS(TSkinMainMenuBar, TComponent)

public:
    explicit TSkinMainMenuBar(QWidget* parent = nullptr, TSkinData* skin = nullptr,
                              const std::string& skinDataName = "mainmenubar");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TSkinLink FSkin;
};

// Skin splitter: a splitter whose handles draw the element (a vertical
// splitter's element for side-by-side panes). MinSize keeps every pane at
// least that wide (or high); without AutoSnap a pane never collapses.
class TSkinSplitter : public QSplitter, public TComponent {
    SONAVI_CLASS(TSkinSplitter, TComponent)

public:
    explicit TSkinSplitter(Qt::Orientation orientation, QWidget* parent = nullptr, TSkinData* skin = nullptr,
                           const std::string& skinDataName = "vsplitter");

    void SetSkinData(TSkinData* skin) { FSkin.SetData(skin); }
    TSkinData* SkinData() const { return FSkin.Data(); }
    void SetSkinDataName(const std::string& name) { FSkin.SetElementName(name); }
    const TSkinLink& Skin() const { return FSkin; }

    int MinSize() const { return FMinSize; }
    void SetMinSize(int size);
    bool AutoSnap() const { return childrenCollapsible(); }
    void SetAutoSnap(bool snap) { setChildrenCollapsible(snap); }

protected:
    QSplitterHandle* createHandle() override;
    void childEvent(QChildEvent* event) override;

private:
    void Changed();
    void ApplyMinSize();

    TSkinLink FSkin;
    int FMinSize = 30;
    int FPlainHandleWidth = -1;
};
