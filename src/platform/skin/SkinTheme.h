#pragma once
// What the keys of a skin set mean: areas, elements, the colour set and the
// fonts, read from the sections of one "Skin.ini" (docs/skins.md has the
// format). Built once per load; the skinned form and controls only read it.
//
// A skin file is outside input: numbers are clamped, unknown words ignored,
// images that are missing, unreadable or too large are skipped and logged,
// and whatever is left is drawn with colours.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QMargins>
#include <QRect>
#include <QSize>

#include <map>
#include <string>
#include <vector>

class QPainter;
class TSkinData;

// Which edges of the window an area keeps its distance to. An area anchored
// left and right stretches with the window; one anchored right only moves.
enum TSkinAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TSkinAnchors = unsigned;
inline constexpr TSkinAnchors akLeftTop = akLeft | akTop;

// A rectangle given for a design size, placed for the current size.
struct TSkinAnchoredRect {
    QRect Rect;
    TSkinAnchors Anchors = akLeftTop;

    QRect Place(QSize design, QSize current) const;
};

struct TSkinArea {
    std::string Name;
    TSkinAnchoredRect Bounds;
    // Decorations: an area with an image is drawn by the skin form itself.
    QImage Image;
    QMargins ImageMargins;
};

// The look of one kind of control. An image may hold several states side by
// side (normal, hot, down, disabled); margins split it into nine parts whose
// corners keep their size while the edges and the middle stretch.
struct TSkinImage {
    QImage Image;
    int States = 1;
    QMargins Margins;

    bool Valid() const { return !Image.isNull(); }
    QSize StateSize() const;
    // Draws state (clamped to what the image holds) into target.
    void Draw(QPainter& painter, const QRect& target, int state = 0) const;
};

struct TSkinElement {
    std::string Name;
    TSkinImage Image;     // background of buttons, panels, edits, bars
    TSkinImage Track;     // track bars: the groove
    TSkinImage Progress;  // track bars: the part of the groove left of the thumb
    TSkinImage Thumb;     // track bars: the thumb (normal, hot, down)
    TSkinImage Glyph;     // buttons: drawn centred over the background
    QColor Color;         // fill when there is no image
    QColor BorderColor;
    QColor TextColor;
    QColor HotColor;  // background of a hot item (menu bar)
    QColor HotTextColor;
    QMargins Padding;     // room kept free inside (edits, panels)
    std::string FontKey;  // a key of [Fonts]; empty: Default
};

// The colour set. Invalid entries mean "not given": the control keeps its
// plain Qt colour.
struct TSkinColors {
    QColor WindowText, Window, ButtonText, Button, Highlight, HighlightText;
    QColor CaptionText, CaptionTextInactive, EditText, EditBackground, Border;
};

struct TSkinFont {
    std::string Family;
    int Height = -12;  // as the form descriptions give it: negative = character pixels
    bool Bold = false;
};

// The frame the skin form draws around a borderless window.
struct TSkinFrame {
    TSkinImage Image;           // whole frame, nine parts; Margins = the frame's edges
    QImage InactiveImage;       // same layout, drawn while the window is inactive
    QColor Color;               // fill when there is no image
    int CaptionHeight = 0;      // 0: no skinned frame
    int BorderWidth = 4;        // grip for resizing
    QMargins ClientMargins;     // where a window's own layout may put its children
    QPoint TitleOffset{28, 0};  // caption text, from the caption's top-left
    std::string TitleFont = "Caption";
    int RollUpHeight = 0;  // height when rolled up; 0: the caption height
};

class TSkinTheme {
public:
    // Reads the meaning of data's sections; images are looked up in folder
    // (empty: images are skipped).
    static TSkinTheme Build(const TSkinData& data, const std::string& folder);

    bool Empty() const { return FEmpty; }
    QSize DesignSize() const { return FDesignSize; }
    const TSkinFrame& Frame() const { return FFrame; }
    const TSkinColors& Colors() const { return FColors; }
    // Letter case of names is ignored. Null when the skin lacks it.
    const TSkinArea* Area(const std::string& name) const;
    const TSkinElement* Element(const std::string& name) const;
    const std::vector<TSkinArea>& Areas() const { return FAreas; }
    // A key of [Fonts]; Default when absent, else the built-in default.
    TSkinFont Font(const std::string& key) const;

    // Bounds of images we accept; larger ones are not skins.
    static constexpr int kMaxImageSide = 4096;
    static constexpr int kMaxCoordinate = 16384;

private:
    bool FEmpty = true;
    QSize FDesignSize;
    TSkinFrame FFrame;
    TSkinColors FColors;
    std::vector<TSkinArea> FAreas;
    std::map<std::string, TSkinElement> FElements;  // keys lower case
    std::map<std::string, TSkinFont> FFonts;        // keys lower case
};

// A font of the given family that falls back to a CJK font of the system
// when the machine lacks it (the form descriptions ask for Windows fonts
// such as "新宋体"). family is in the process code page.
QFont SkinQFont(const std::string& family, int height, bool bold = false);
QFont SkinQFont(const TSkinFont& font);
