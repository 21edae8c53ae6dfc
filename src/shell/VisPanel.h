#pragma once
// The visualisation panel's view: shows the frames the running plug-in
// draws (TTuneVisHost) in pnlVis, black while none runs.

#include "VidedOzuro/uTuneVis.h"

#include <QImage>
#include <QTimer>
#include <QWidget>

class TSkinData;

class TVisView : public QWidget {
public:
    // Fills panel; host must outlive the view.
    TVisView(QWidget* panel, TTuneVisHost& host);

    // Polls for new frames while shown; a frame is taken at most every 20 ms.
    void SetRunning(bool running);
    // Frames shown since the last SetRunning(true) (tests).
    uint64_t FramesShown() const { return FShown; }
    const QImage& Image() const { return FImage; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void TakeFrame();

    TTuneVisHost& FHost;
    QTimer FTimer;
    TVisFrame FFrame;
    QImage FImage;
    uint64_t FShown = 0;
};

// Hands the skin's colours to the plug-ins (the service entry): the panel's
// black behind the skin's highlight bars, its highlighted text for the caps
// and its border colour for the line; fixed ones where the skin gives none.
void SetVisColorsFromSkin(const TSkinData* skin);
