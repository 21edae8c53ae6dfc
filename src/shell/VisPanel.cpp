/*
 * TVisView polls the host for plug-in frames on a 20 ms timer while running, and each new frame is
 * copied into FImage so it no longer depends on FFrame's buffer, which the next poll refills.
 * paintEvent fills black and draws FImage scaled to the whole view. SetRunning(true) clears the
 * count and the frame before polling, and SetRunning(false) stops polling and drops the image so
 * the view paints black. SetVisColorsFromSkin turns the skin theme's colours into ARGB values,
 * with fixed fallbacks.
 */
#include "shell/VisPanel.h"

#include "platform/skin/SkinData.h"
#include "platform/skin/SkinTheme.h"

#include <QPainter>
#include <QVBoxLayout>

TVisView::TVisView(QWidget* panel, TTuneVisHost& host) : QWidget(panel), FHost(host)
{
    setObjectName("visView");
    // The layout is installed on panel with zero margins, so the view covers the panel's whole
    // area.
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(this);
    FTimer.setInterval(20);
    connect(&FTimer, &QTimer::timeout, this, [this] { TakeFrame(); });
}

void TVisView::SetRunning(bool running)
{
    if (running) {
        FShown = 0;
        FFrame = TVisFrame{};
        FTimer.start();
    } else {
        FTimer.stop();
        FImage = QImage();
        update();
    }
}

void TVisView::TakeFrame()
{
    // False means no frame is ready, and the previous image stays on screen.
    if (!FHost.TakeFrame(FFrame))
        return;
    // Bytes R, G, B, A in memory, as the plug-in interface lays them out.
    FImage = QImage(FFrame.rgba.data(), FFrame.width, FFrame.height, FFrame.width * 4, QImage::Format_RGBA8888).copy();
    ++FShown;
    update();
}

void TVisView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!FImage.isNull())
        painter.drawImage(rect(), FImage);
}

void SetVisColorsFromSkin(const TSkinData* skin)
{
    // An invalid colour, which is what a null skin leaves in the default TSkinColors, takes the
    // fallback.
    auto argb = [](const QColor& color, uint32_t fallback) { return color.isValid() ? color.rgba() : fallback; };
    TSkinColors colors;
    if (skin)
        colors = skin->Theme().Colors();
    SetVisSkinColors(0xff000000u, argb(colors.Highlight, 0xff2e8b57u), argb(colors.HighlightText, 0xffe0e0e0u),
                     argb(colors.Border, 0xff87cefau));
}
