/*
 * Draws the shell's small icons in code with one shared ink colour. Draw renders a paint callback
 * into 16 x 16 pixmaps at scales 1 and 2, and gathers both into one QIcon. Triangle supplies the
 * arrowheads of the paging and song buttons. Each Build function appends its icons in a fixed
 * order, so an icon's index in the list follows the order of the Add calls. The tray picture is a
 * single 32 x 32 pixmap.
 */
#include "shell/ShellImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

#include "platform/tree/VirtualTree.h"

namespace {

const QColor kInk(0x2B, 0xC4, 0xA8);

// Drawn at 1x and 2x, so the icons stay sharp on screens scaled to 200 %.
QIcon Draw(const std::function<void(QPainter&)>& paint)
{
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pm(16 * scale, 16 * scale);
        // With the device pixel ratio set, the paint callbacks always draw in 16 x 16 logical
        // units, whatever the pixmap's real size.
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kInk, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Pen and brush are preset to the ink, so a callback only changes them when it wants an
        // outline alone or another colour.
        p.setBrush(kInk);
        paint(p);
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// A filled triangle pointing left (dir -1) or right (dir 1).
void Triangle(QPainter& p, double x, int dir)
{
    QPainterPath path;
    // The tip lies at (x, 8) and the base is 5 units back against dir, from y 3.5 to 12.5.
    // Example: x 7 with dir 1 puts the base at x 2; x 4 with dir -1 puts it at x 9.
    path.moveTo(x, 8);
    path.lineTo(x - 5.0 * dir, 3.5);
    path.lineTo(x - 5.0 * dir, 12.5);
    path.closeSubpath();
    p.drawPath(path);
}

}  // namespace

void BuildToolbarImages(TImageList& images)
{
    images.Add(Draw([](QPainter& p) {  // refresh: a circling arrow
        p.setBrush(Qt::NoBrush);
        // Qt angles are in sixteenths of a degree: the arc starts at 60° and runs 280°, leaving a
        // gap where the arrowhead sits.
        p.drawArc(QRectF(3, 3, 10, 10), 60 * 16, 280 * 16);
        p.setBrush(kInk);
        QPainterPath head;
        head.moveTo(11.5, 1.5);
        head.lineTo(14.5, 5.5);
        head.lineTo(9.5, 6);
        head.closeSubpath();
        p.drawPath(head);
    }));
    images.Add(Draw([](QPainter& p) {  // previous page
        // Two left-pointing triangles with tips at x 4 and x 10, side by side, make the double
        // arrow.
        Triangle(p, 4, -1);
        Triangle(p, 10, -1);
    }));
    images.Add(Draw([](QPainter& p) {  // next page
        Triangle(p, 7, 1);
        Triangle(p, 13, 1);
    }));
    images.Add(Draw([](QPainter& p) {  // previous song
        // A vertical bar at the left edge, with a left-pointing triangle just after it.
        p.drawLine(QPointF(3.5, 3.5), QPointF(3.5, 12.5));
        Triangle(p, 5, -1);
    }));
    images.Add(Draw([](QPainter& p) {  // next song
        p.drawLine(QPointF(12.5, 3.5), QPointF(12.5, 12.5));
        Triangle(p, 11, 1);
    }));
}

void BuildSongTreeImages(TImageList& images)
{
    images.Add(Draw([](QPainter& p) {  // a song: a note
        // Grey pen and brush replace the ink for this icon alone; each Draw call starts again from
        // the ink.
        p.setPen(QPen(QColor(0x80, 0x88, 0x90), 1.4));
        p.setBrush(QColor(0x80, 0x88, 0x90));
        p.drawEllipse(QRectF(3, 10, 5, 4));
        p.drawLine(QPointF(7.5, 12), QPointF(7.5, 3));
        p.drawLine(QPointF(7.5, 3), QPointF(12, 5));
    }));
    images.Add(Draw([](QPainter& p) {  // playing: a speaker with waves
        QPainterPath body;
        body.moveTo(2, 6);
        body.lineTo(5, 6);
        body.lineTo(9, 2.5);
        body.lineTo(9, 13.5);
        body.lineTo(5, 10);
        body.lineTo(2, 10);
        body.closeSubpath();
        p.drawPath(body);
        p.setBrush(Qt::NoBrush);
        // Both arcs run from -60° to +60° around the right side, one small and one large, to form
        // the waves.
        p.drawArc(QRectF(8, 5, 5, 6), -60 * 16, 120 * 16);
        p.drawArc(QRectF(8, 2.5, 7.5, 11), -60 * 16, 120 * 16);
    }));
}

void BuildTrayImages(TImageList& images)
{
    // Drawn only at one size, unlike the icons that go through Draw.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QRectF(1, 1, 30, 30));
    p.setBrush(Qt::white);
    p.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(8, 19, 7, 5.5));
    p.drawLine(QPointF(14, 21), QPointF(14, 8));
    p.drawLine(QPointF(14, 8), QPointF(22, 11));
    images.Add(QIcon(pm));
}
