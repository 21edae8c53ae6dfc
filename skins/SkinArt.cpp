// Draws the pictures of the default skins at build time: a dark player
// frame with a teal accent. Everything here is drawn with QPainter from
// shapes, so the skins carry no artwork from anywhere else.
//
// Each picture is drawn twice: "name.png" and, at double size for screens
// scaled to 200 %, "name@2x.png". The code counts in plain pixels; the
// painter's scale does the rest.
//
// Usage: sonavi-skin-art <Main folder> <Full/iTMode folder>

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace {

// The teal accent and its darker shade recur on buttons, bars and thumbs. kGlyph is the light grey
// of glyphs that are not highlighted.
const QColor kAccent(0x2B, 0xC4, 0xA8);
const QColor kAccentDark(0x17, 0x8C, 0x77);
const QColor kGlyph(0xC9, 0xD0, 0xD7);

// main sets these for each pass: the target folder, the pass's scale, and whether every save so
// far succeeded.
QString gFolder;
int gScale = 1;
bool gOk = true;

// Allocates w*gScale by h*gScale pixels but sets the device pixel ratio, so painters count in w by
// h logical pixels. At scale 2, a 24 by 18 picture is 48 by 36 real pixels. It starts transparent,
// so corners outside round shapes stay clear.
QImage NewImage(int w, int h)
{
    QImage img(w * gScale, h * gScale, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(gScale);
    img.fill(Qt::transparent);
    return img;
}

void Save(const QImage& img, const char* name)
{
    QString file = QString::fromUtf8(name);
    if (gScale != 1)
        file.insert(file.lastIndexOf('.'), QString("@%1x").arg(gScale));
    const QString path = gFolder + "/" + file;
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "sonavi-skin-art: cannot write %s\n", qPrintable(path));
        gOk = false;
    }
}

// Several states side by side; draw(painter, cell, state) paints one.
QImage States(int w, int h, int states, const std::function<void(QPainter&, QRectF, int)>& draw)
{
    // Builds a strip of cells w wide, one per state; four states of 24 give a 96-wide picture.
    // save and restore around each call keep one cell's pen, brush and transforms out of the next.
    QImage img = NewImage(w * states, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    for (int s = 0; s < states; ++s) {
        p.save();
        draw(p, QRectF(s * w, 0, w, h), s);
        p.restore();
    }
    return img;
}

QLinearGradient Vertical(const QRectF& r, QColor top, QColor bottom)
{
    // The gradient runs from the rectangle's top edge to its bottom edge. Beyond that span, the
    // end colours continue.
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    return g;
}

// --- Main set --------------------------------------------------------------

// The whole frame in nine parts: 8-pixel sides, a 140-pixel head (caption,
// menu bar and the strip of play controls) and an 8-pixel foot.
void Frame()
{
    // From the top: a 30-pixel caption gradient, a dark line at row 30, the menu strip to row 52,
    // a light line, the control strip from 53 to 136, a dark line at 136, then the base colour.
    const int w = 48, h = 164, head = 140;
    QImage img = NewImage(w, h);
    QPainter p(&img);
    p.fillRect(img.rect(), QColor(0x15, 0x18, 0x1C));
    p.fillRect(QRectF(0, 0, w, 30), Vertical(QRectF(0, 0, w, 30), QColor(0x2E, 0x34, 0x3C), QColor(0x22, 0x26, 0x2C)));
    p.fillRect(QRectF(0, 30, w, 1), QColor(0x0D, 0x0F, 0x12));
    p.fillRect(QRectF(0, 31, w, 21), QColor(0x1C, 0x1F, 0x24));
    p.fillRect(QRectF(0, 52, w, 1), QColor(0x2B, 0x30, 0x37));
    p.fillRect(QRectF(0, 53, w, head - 53 - 4),
               Vertical(QRectF(0, 53, w, head - 57), QColor(0x25, 0x29, 0x30), QColor(0x19, 0x1C, 0x21)));
    p.fillRect(QRectF(0, head - 4, w, 1), QColor(0x0B, 0x0D, 0x10));
    // A thin accent under the caption, fading out to the sides.
    QLinearGradient accent(0, 0, w, 0);
    accent.setColorAt(0, QColor(43, 196, 168, 0));
    accent.setColorAt(0.5, QColor(43, 196, 168, 150));
    accent.setColorAt(1, QColor(43, 196, 168, 0));
    // The accent is inset 8 pixels on each side, clear of the side parts, and lies on the
    // caption's last row.
    p.fillRect(QRectF(8, 29, w - 16, 1), accent);
    // Outer edge and a faint inner light.
    p.setPen(QColor(0x06, 0x07, 0x09));
    // The half-pixel offsets put 1-pixel pen lines on whole pixels instead of spreading them over
    // two.
    p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
    p.setPen(QColor(255, 255, 255, 22));
    p.drawLine(QPointF(1.5, 1.5), QPointF(w - 1.5, 1.5));
    p.drawLine(QPointF(1.5, 1.5), QPointF(1.5, h - 1.5));
    Save(img, "frame.png");

    // The inactive copy repaints only caption rows 2 to 28 inside the outer edge. The border, the
    // top light line and the accent on row 29 therefore stay as drawn.
    QImage inactive = img;
    QPainter q(&inactive);
    q.fillRect(QRectF(1, 2, w - 2, 27),
               Vertical(QRectF(0, 2, w, 27), QColor(0x26, 0x2A, 0x30), QColor(0x1F, 0x22, 0x27)));
    Save(inactive, "frame_inactive.png");
}

void CaptionButton(const char* name, const std::function<void(QPainter&, QRectF)>& glyph, bool danger = false)
{
    // Draws four 24 by 18 cells. Only states 1 and 2 get a rounded background: red when danger is
    // set, darker or teal for state 2. State 3 draws the glyph at alpha 90.
    Save(States(24, 18, 4,
                [&](QPainter& p, QRectF r, int s) {
                    if (s == 1 || s == 2) {
                        p.setPen(Qt::NoPen);
                        QColor bg = danger ? QColor(0xD2, 0x3F, 0x36) : QColor(0x3B, 0x42, 0x4B);
                        if (s == 2)
                            bg = danger ? QColor(0xA8, 0x2E, 0x27) : kAccentDark;
                        p.setBrush(bg);
                        p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
                    }
                    QColor c = (s == 1 || s == 2) ? QColor(Qt::white) : kGlyph;
                    if (s == 3)
                        c.setAlpha(90);
                    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                    p.setBrush(Qt::NoBrush);
                    // Each glyph gets a 9 by 9 box centred in its cell and is drawn with the pen
                    // only.
                    glyph(p, QRectF(r.center().x() - 4.5, r.center().y() - 4.5, 9, 9));
                }),
         name);
}

void CaptionButtons()
{
    CaptionButton("btn_min.png", [](QPainter& p, QRectF g) {
        p.drawLine(QPointF(g.left(), g.bottom() - 1), QPointF(g.right(), g.bottom() - 1));
    });
    CaptionButton("btn_max.png", [](QPainter& p, QRectF g) { p.drawRect(g.adjusted(0.5, 0.5, -0.5, -0.5)); });
    CaptionButton("btn_restore.png", [](QPainter& p, QRectF g) {
        // The front window is a square at the lower left. The polyline draws the back window's
        // visible top and right, stopping where the front one covers it.
        p.drawRect(QRectF(g.left(), g.top() + 3, 6, 6));
        p.drawPolyline(
            QPolygonF({QPointF(g.left() + 3, g.top() + 3), QPointF(g.left() + 3, g.top()), QPointF(g.right(), g.top()),
                       QPointF(g.right(), g.top() + 6), QPointF(g.left() + 6, g.top() + 6)}));
    });
    CaptionButton("btn_rollup.png", [](QPainter& p, QRectF g) {
        p.drawPolyline(QPolygonF({QPointF(g.left(), g.bottom() - 2), QPointF(g.center().x(), g.top() + 2),
                                  QPointF(g.right(), g.bottom() - 2)}));
    });
    CaptionButton("btn_rolldown.png", [](QPainter& p, QRectF g) {
        p.drawPolyline(QPolygonF({QPointF(g.left(), g.top() + 2), QPointF(g.center().x(), g.bottom() - 2),
                                  QPointF(g.right(), g.top() + 2)}));
    });
    CaptionButton(
        "btn_close.png",
        [](QPainter& p, QRectF g) {
            p.drawLine(g.topLeft(), g.bottomRight());
            p.drawLine(g.topRight(), g.bottomLeft());
        },
        true);

    // The program's mark: a teal disc with an eighth note.
    QImage logo = NewImage(18, 18);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    // Placing the gradient centre above and left of the middle lights the disc's upper left.
    QRadialGradient disc(QPointF(7, 6), 12);
    disc.setColorAt(0, kAccent.lighter(125));
    disc.setColorAt(1, kAccentDark);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    p.drawEllipse(QRectF(0.5, 0.5, 17, 17));
    p.setBrush(QColor(0x10, 0x22, 0x1F));
    // The note is a head ellipse, a stem rectangle and a closed curved flag path, all in the dark
    // fill.
    p.drawEllipse(QRectF(4.5, 10.5, 5, 4));
    p.drawRect(QRectF(8.4, 3.5, 1.4, 9));
    QPainterPath flag;
    flag.moveTo(9.6, 3.5);
    flag.cubicTo(12.5, 4.5, 13.5, 6.5, 12.5, 9);
    flag.cubicTo(12.5, 7.5, 11.5, 6.5, 9.6, 6.2);
    flag.closeSubpath();
    p.drawPath(flag);
    Save(logo, "sysmenu.png");
}

// Round play controls. big: the teal play and pause buttons; else the dark
// previous and next buttons.
void RoundButton(const char* name, int size, bool big, const std::function<void(QPainter&, QRectF)>& glyph)
{
    Save(States(size, size, 4,
                [&](QPainter& p, QRectF r, int s) {
                    // The disc is inset 2 pixels, so its ring and its shadow, shifted 1.5 down,
                    // stay inside the cell.
                    const QRectF disc = r.adjusted(2, 2, -2, -2);
                    // Soft shadow below the disc.
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(0, 0, 0, 90));
                    p.drawEllipse(disc.translated(0, 1.5));
                    QColor top, bottom, ring;
                    // Big buttons are teal, lighter in state 1, with the gradient flipped in state
                    // 2 and flat grey in state 3. Small buttons are dark grey with a ring that is
                    // teal in state 1 and dark teal in state 2.
                    if (big) {
                        top = kAccent.lighter(s == 1 ? 125 : 112);
                        bottom = kAccentDark;
                        ring = QColor(0x0E, 0x5A, 0x4D);
                        if (s == 2)
                            std::swap(top, bottom);
                        if (s == 3)
                            top = bottom = QColor(0x4A, 0x50, 0x57);
                    } else {
                        top = QColor(0x36, 0x3C, 0x44);
                        bottom = QColor(0x24, 0x28, 0x2E);
                        ring = s == 1 ? kAccent : QColor(0x45, 0x4C, 0x55);
                        if (s == 2) {
                            std::swap(top, bottom);
                            ring = kAccentDark;
                        }
                    }
                    p.setBrush(Vertical(disc, top, bottom));
                    p.setPen(QPen(ring, 1.2));
                    p.drawEllipse(disc);
                    // Gloss on the upper half.
                    QPainterPath gloss;
                    // The gloss is an ellipse over the disc's upper half, narrowed by 16 % of the
                    // width on each side.
                    gloss.addEllipse(disc.adjusted(disc.width() * 0.16, 2, -disc.width() * 0.16, -disc.height() * 0.5));
                    p.setPen(Qt::NoPen);
                    p.setBrush(QColor(255, 255, 255, big ? 34 : 14));
                    p.drawPath(gloss);
                    QColor g = big ? QColor(Qt::white) : (s == 1 ? QColor(Qt::white) : kGlyph);
                    if (s == 3)
                        g.setAlpha(100);
                    p.setBrush(g);
                    p.setPen(Qt::NoPen);
                    // The glyph box is 40 % of the button, 20.8 pixels at size 52. In state 2 it
                    // moves one pixel down.
                    const qreal k = size * 0.2;
                    glyph(p,
                          QRectF(r.center().x() - k, r.center().y() - k, 2 * k, 2 * k).translated(0, s == 2 ? 1 : 0));
                }),
         name);
}

void PlayButtons()
{
    RoundButton("play.png", 52, true, [](QPainter& p, QRectF g) {
        // The triangle spans 0.18 to 1.12 of the box width, so its tip reaches past the box's
        // right edge.
        p.drawPolygon(QPolygonF({QPointF(g.left() + g.width() * 0.18, g.top()),
                                 QPointF(g.right() + g.width() * 0.12, g.center().y()),
                                 QPointF(g.left() + g.width() * 0.18, g.bottom())}));
    });
    RoundButton("pause.png", 52, true, [](QPainter& p, QRectF g) {
        p.drawRoundedRect(QRectF(g.left() + g.width() * 0.1, g.top(), g.width() * 0.28, g.height()), 1.5, 1.5);
        p.drawRoundedRect(QRectF(g.right() - g.width() * 0.38, g.top(), g.width() * 0.28, g.height()), 1.5, 1.5);
    });
    // Draws a bar at the left and two triangles pointing left; next.png mirrors this.
    RoundButton("prior.png", 36, false, [](QPainter& p, QRectF g) {
        p.drawRect(QRectF(g.left(), g.top(), 2, g.height()));
        p.drawPolygon(QPolygonF({QPointF(g.center().x() + 1, g.top()), QPointF(g.left() + 2, g.center().y()),
                                 QPointF(g.center().x() + 1, g.bottom())}));
        p.drawPolygon(QPolygonF(
            {QPointF(g.right(), g.top()), QPointF(g.center().x(), g.center().y()), QPointF(g.right(), g.bottom())}));
    });
    RoundButton("next.png", 36, false, [](QPainter& p, QRectF g) {
        p.drawRect(QRectF(g.right() - 2, g.top(), 2, g.height()));
        p.drawPolygon(QPolygonF({QPointF(g.center().x() - 1, g.top()), QPointF(g.right() - 2, g.center().y()),
                                 QPointF(g.center().x() - 1, g.bottom())}));
        p.drawPolygon(QPolygonF(
            {QPointF(g.left(), g.top()), QPointF(g.center().x(), g.center().y()), QPointF(g.left(), g.bottom())}));
    });
}

void Display()
{
    QImage img = NewImage(24, 24);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel rectangle keeps the 1-pixel border on whole pixels. A dark line sits just
    // under the top edge.
    const QRectF r(0.5, 0.5, 23, 23);
    p.setPen(QPen(QColor(0x31, 0x38, 0x41), 1));
    p.setBrush(Vertical(r, QColor(0x0A, 0x0D, 0x10), QColor(0x11, 0x15, 0x19)));
    p.drawRoundedRect(r, 5, 5);
    p.setPen(QColor(0, 0, 0, 120));
    p.drawLine(QPointF(4, 1.5), QPointF(20, 1.5));
    Save(img, "display.png");
}

void Bar(const char* prefix, int thick, int thumb)
{
    // Writes prefix_track.png, prefix_fill.png and a three-state prefix_thumb.png. A radius of
    // half the thickness gives the track and fill round ends; for "position" that is a 16 by 6
    // track and a 42 by 14 thumb strip.
    QImage track = NewImage(16, thick);
    {
        QPainter p(&track);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x0C, 0x0E, 0x11));
        p.drawRoundedRect(QRectF(0, 0, 16, thick), thick / 2.0, thick / 2.0);
        p.setBrush(QColor(0x33, 0x39, 0x41));
        // The lighter shape, inset half a pixel over the dark one, leaves a thin dark rim.
        p.drawRoundedRect(QRectF(0.5, 0.5, 15, thick - 1), thick / 2.0, thick / 2.0);
    }
    Save(track, (std::string(prefix) + "_track.png").c_str());
    QImage fill = NewImage(16, thick);
    {
        QPainter p(&fill);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Vertical(QRectF(0, 0, 16, thick), kAccent.lighter(115), kAccentDark));
        p.drawRoundedRect(QRectF(0, 0, 16, thick), thick / 2.0, thick / 2.0);
    }
    Save(fill, (std::string(prefix) + "_fill.png").c_str());
    Save(States(thumb, thumb, 3,
                [&](QPainter& p, QRectF r, int s) {
                    const QRectF d = r.adjusted(1, 1, -1, -1);
                    p.setPen(QPen(s == 0 ? kAccentDark : kAccent, 1.5));
                    // State 2 darkens the bottom of the gradient. State 0 uses dark teal for the
                    // ring and the centre dot; the other states use the bright teal.
                    p.setBrush(Vertical(d, QColor(0xF4, 0xF7, 0xF8), QColor(s == 2 ? 0xB8 : 0xD2, 0xDA, 0xDE)));
                    p.drawEllipse(d);
                    p.setPen(Qt::NoPen);
                    p.setBrush(s == 0 ? kAccentDark : kAccent);
                    p.drawEllipse(QRectF(d.center().x() - 1.5, d.center().y() - 1.5, 3, 3));
                }),
         (std::string(prefix) + "_thumb.png").c_str());
}

void SearchEdit()
{
    Save(States(28, 22, 4,
                [](QPainter& p, QRectF r, int s) {
                    const QRectF f = r.adjusted(0.5, 0.5, -0.5, -0.5);
                    // State 2 gets a thicker teal border, and state 3 a grey fill. Radius 10 on a
                    // 21-pixel-high box gives nearly round ends.
                    p.setPen(QPen(s == 2 ? kAccent : QColor(0x5A, 0x63, 0x6D), s == 2 ? 1.5 : 1));
                    p.setBrush(s == 3 ? QColor(0x9A, 0xA1, 0xA8) : QColor(0xEB, 0xEF, 0xF2));
                    p.drawRoundedRect(f, 10, 10);
                }),
         "search.png");
}

void VolumeIcon()
{
    QImage img = NewImage(16, 16);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9C, 0xA6, 0xB0));
    p.drawPolygon(
        QPolygonF({QPointF(1, 6), QPointF(4, 6), QPointF(8, 2), QPointF(8, 14), QPointF(4, 10), QPointF(1, 10)}));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x9C, 0xA6, 0xB0), 1.3, Qt::SolidLine, Qt::RoundCap));
    // Angles are in sixteenths of a degree. Each arc spans -60 to +60 degrees about the right-hand
    // side, the smaller arc inside the larger.
    p.drawArc(QRectF(6, 4.5, 5, 7), -60 * 16, 120 * 16);
    p.drawArc(QRectF(6, 2, 8.5, 12), -60 * 16, 120 * 16);
    Save(img, "volume_icon.png");
}

void Panel(const char* name, QColor fill, QColor border)
{
    QImage img = NewImage(16, 16);
    QPainter p(&img);
    // Draws a flat fill with a one-pixel border; main uses it for desktop.png and panel.png.
    p.fillRect(img.rect(), fill);
    p.setPen(border);
    p.drawRect(QRectF(0.5, 0.5, 15, 15));
    Save(img, name);
}

// --- Full set: toolbars, splitters, small edits ----------------------------

void Toolbar()
{
    QImage img = NewImage(16, 36);
    QPainter p(&img);
    // A light top row and a dark bottom row frame the 36-pixel gradient.
    p.fillRect(img.rect(), Vertical(QRectF(0, 0, 16, 36), QColor(0x27, 0x2C, 0x32), QColor(0x1C, 0x20, 0x25)));
    p.fillRect(QRectF(0, 0, 16, 1), QColor(0x33, 0x39, 0x41));
    p.fillRect(QRectF(0, 35, 16, 1), QColor(0x0B, 0x0D, 0x10));
    Save(img, "toolbar.png");
}

void ToolButton()
{
    Save(States(24, 24, 4,
                [](QPainter& p, QRectF r, int s) {
                    const QRectF f = r.adjusted(0.5, 0.5, -0.5, -0.5);
                    // States 0 and 3 are faint outlines only. State 1 is a grey gradient, and any
                    // higher state is teal.
                    if (s == 0 || s == 3) {
                        p.setPen(QColor(255, 255, 255, s == 0 ? 18 : 8));
                        p.setBrush(Qt::NoBrush);
                    } else if (s == 1) {
                        p.setPen(QColor(0x4A, 0x52, 0x5C));
                        p.setBrush(Vertical(f, QColor(0x3A, 0x41, 0x4A), QColor(0x2E, 0x34, 0x3C)));
                    } else {
                        p.setPen(kAccentDark.darker(130));
                        p.setBrush(Vertical(f, kAccentDark, kAccent.darker(115)));
                    }
                    p.drawRoundedRect(f, 4, 4);
                }),
         "toolbutton.png");
}

void Splitter()
{
    // Two 5 by 32 cells: dark outer columns around a grey core, dark teal in state 1, with a faint
    // light column at x = 1.
    Save(States(5, 32, 2,
                [](QPainter& p, QRectF r, int s) {
                    p.fillRect(r, QColor(0x0D, 0x0F, 0x12));
                    p.fillRect(r.adjusted(1, 0, -1, 0), s == 1 ? kAccentDark : QColor(0x22, 0x27, 0x2D));
                    p.fillRect(QRectF(r.left() + 1, r.top(), 1, r.height()), QColor(255, 255, 255, 14));
                }),
         "vsplitter.png");
}

void SmallEdit()
{
    // Uses the same four states as the search box, in dark colours.
    Save(States(20, 18, 4,
                [](QPainter& p, QRectF r, int s) {
                    const QRectF f = r.adjusted(0.5, 0.5, -0.5, -0.5);
                    p.setPen(s == 2 ? kAccent : QColor(0x3E, 0x45, 0x4E));
                    p.setBrush(s == 3 ? QColor(0x22, 0x25, 0x29) : QColor(0x10, 0x13, 0x16));
                    p.drawRoundedRect(f, 3, 3);
                }),
         "edit.png");
}

}  // namespace

int main(int argc, char** argv)
{
    // Exits with 2 on a wrong argument count, 1 if any save failed, and 0 otherwise.
    if (argc != 3) {
        std::fprintf(stderr, "usage: sonavi-skin-art <Main folder> <Full/iTMode folder>\n");
        return 2;
    }
    // Both passes draw the same pictures in the same order. Only gScale differs, and with it the
    // pixel size and the @2x suffix.
    for (const int scale : {1, 2}) {
        gScale = scale;
        gFolder = QString::fromLocal8Bit(argv[1]);
        // The folder is set for each pass, and mkpath creates any missing parents. Its result is
        // not checked, so a missing folder shows up as failed saves.
        QDir().mkpath(gFolder);
        Frame();
        CaptionButtons();
        PlayButtons();
        Display();
        Bar("position", 6, 14);
        Bar("volume", 4, 11);
        SearchEdit();
        VolumeIcon();
        Panel("desktop.png", QColor(0x15, 0x18, 0x1C), QColor(0x0A, 0x0C, 0x0E));

        // The second group goes into the Full/iTMode folder given as the second argument.
        gFolder = QString::fromLocal8Bit(argv[2]);
        QDir().mkpath(gFolder);
        Toolbar();
        ToolButton();
        Splitter();
        SmallEdit();
        Panel("panel.png", QColor(0x1A, 0x1D, 0x22), QColor(0x0A, 0x0C, 0x0E));
    }
    return gOk ? 0 : 1;
}
