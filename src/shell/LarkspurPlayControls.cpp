// The main window's play controls: the play actions, volume, the position
// bar with seeking on release, and the two-line song panel.
#include <QPainter>

#include <exception>

#include "shell/LarkspurGlobal.h"
#include "shell/PlayInfo.h"
#include "shell/ShellText.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "platform/skin/SkinControls.h"
#include "platform/skin/SkinData.h"
#include "platform/skin/SkinTheme.h"

namespace {

// The tune module's play core, or null while dmTune is not there; every caller in this file checks
// the result.
TMdrPlayCore* Core()
{
    return dmTune ? dmTune->PlayCore() : nullptr;
}

}  // namespace

// The buttons swap before the checks, so pause shows even when there is no song window or tune
// module yet. A paused core is resumed; otherwise PlaySongAt starts playback.
void TfmLarkspur::actPlayNowExecute()
{
    actPlayNow->setVisible(false);
    actPlayPause->setVisible(true);
    if (!fmVidedOzuro || !dmTune)
        return;
    if (dmTune->PlayPaused())
        fmVidedOzuro->ResumePlay();
    else
        fmVidedOzuro->PlaySongAt(-1);
}

// Mirrors actPlayNowExecute: play shows again before the pause request, which needs both the song
// window and the tune module.
void TfmLarkspur::actPlayPauseExecute()
{
    actPlayPause->setVisible(false);
    actPlayNow->setVisible(true);
    if (fmVidedOzuro && dmTune)
        fmVidedOzuro->PausePlay();
}

void TfmLarkspur::actPlayNextExecute()
{
    if (fmVidedOzuro && dmTune)
        fmVidedOzuro->PlayNextSong();
}

void TfmLarkspur::actPlayPrevExecute()
{
    if (fmVidedOzuro && dmTune)
        fmVidedOzuro->PlayPrevSong();
}

// Sets the buttons from the reported play state, so Space, bound to both, acts through whichever
// one is visible.
void TfmLarkspur::ShowPlayState(bool playing)
{
    actPlayNow->setVisible(!playing);
    actPlayPause->setVisible(playing);
    if (OnPlayInfoShown)
        OnPlayInfoShown();
}

// The panel is painted again only where what it shows changed: the play
// information ticks twice a second, the time text moves once a second and
// the song line at a song change.
void TfmLarkspur::RepaintSongInfo()
{
    // The song line is rebuilt first, because ScheduleSongInfoLines compares it with what was last
    // painted.
    RefreshSongLine();
    ScheduleSongInfoLines();
    UpdateTrayHint();
    if (OnPlayInfoShown)
        OnPlayInfoShown();
}

void TfmLarkspur::ShowPlayTime(int64_t position, int64_t length)
{
    // Cleared first, so a length of zero or less leaves the time line blank.
    FTimeText.clear();
    // During a drag the bar stays where the user holds it; playback ticks would otherwise pull it
    // back.
    if (!FSeeking)
        tbSongPos->SetValue(length > 0 ? PositionPercent(position, length) : 0);
    if (length <= 0)
        return;
    FTimeText = PlayTimeText(position, length);
    ScheduleSongInfoLines();
}

// Joins status and title with a dash, or gives the title alone when there is no status; true only
// when the line differs from the stored one. E.g. status "Paused" and title "Song" give "Paused -
// Song".
bool TfmLarkspur::RefreshSongLine()
{
    if (!fmVidedOzuro)
        return false;
    const std::string& title = fmVidedOzuro->CurrentSong().SongTitle;
    const std::string& status = fmVidedOzuro->PlayStatus();
    std::string line = status.empty() ? title : status + " - " + title;
    if (line == FSongLine)
        return false;
    FSongLine = std::move(line);
    return true;
}

void TfmLarkspur::ScheduleSongInfoLines()
{
    if (FTimeText != FShownTimeText) {
        FShownTimeText = FTimeText;
        pnlSongInfo->update(SongInfoLineRect(0));
    }
    if (FSongLine != FShownSongLine) {
        FShownSongLine = FSongLine;
        pnlSongInfo->update(SongInfoLineRect(1));
    }
}

QRect TfmLarkspur::SongInfoLineRect(int line) const
{
    // The band a line's glyphs may cover, ascent to descent; the lines are
    // 12 pixels apart and may overlap, which a repaint of the band allows for.
    const QRect r = pnlSongInfo->contentsRect();
    return QRect(r.left(), r.top() + 12 * line - 1, r.width(), FSongInfoHeight + 2);
}

void TfmLarkspur::tbVolumeChange()
{
    // Converts the bar value into the core's own volume range; without a core the bar still moves
    // and the listener is still told.
    if (TMdrPlayCore* core = Core())
        core->SetVolume(VolumeForBar(tbVolume->Value(), core->VolumeMin(), core->VolumeMax()));
    if (OnPlayInfoShown)
        OnPlayInfoShown();
}

void TfmLarkspur::tbSongPosStartDragButton()
{
    // Until tbSongPosLastChange ends the drag, ShowPlayTime stops moving the bar and mouse moves
    // preview the time.
    FSeeking = true;
}

void TfmLarkspur::tbSongPosMouseMove()
{
    TMdrPlayCore* core = Core();
    if (!FSeeking || !core)
        return;
    const int64_t length = core->GetLength();
    // The time line shows the target under the thumb, not the playing position.
    ShowPlayTime(SeekTarget(length, tbSongPos->Value(), tbSongPos->MaxValue()), length);
}

void TfmLarkspur::tbSongPosLastChange()
{
    FSeeking = true;
    // Resets FSeeking on every way out, an exception from Seek included, so the bar follows
    // playback again; a core that is not playing is not sought, but the flag still clears.
    struct TSeekingEnd {
        bool& seeking;
        ~TSeekingEnd() { seeking = false; }
    } end{FSeeking};
    TMdrPlayCore* core = Core();
    if (core && core->IsPlaying())
        core->Seek(SeekTarget(core->GetLength(), tbSongPos->Value()));
}

// Keeps one laid-out line and redoes it only when the text or the device's DPI changes; a null
// device gives DPI -1 and the plain font. Width is the text's advance, used for centring.
const TfmLarkspur::TSongInfoLine& TfmLarkspur::LaidOut(TSongInfoLine& line, const std::string& text,
                                                        const QString& shown, const QPaintDevice* device)
{
    const int dpi = device ? device->logicalDpiY() : -1;
    if (line.Dpi == dpi && line.For == text)
        return line;
    line.For = text;
    line.Dpi = dpi;
    line.Layout.setText(shown);
    line.Layout.setFont(device ? QFont(FSongInfoFont, device) : FSongInfoFont);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    line.Layout.setTextOption(option);
    line.Layout.beginLayout();
    if (QTextLine l = line.Layout.createLine(); l.isValid())
        l.setPosition(QPointF(0, 0));
    line.Layout.endLayout();
    line.Width = QFontMetrics(line.Layout.font()).horizontalAdvance(shown);
    return line;
}

void TfmLarkspur::pnlSongInfoPanelPaint(QPainter& canvas, const QRect& rect)
{
    try {
        // A song line that changed unannounced shows now, and whole.
        if (RefreshSongLine())
            ScheduleSongInfoLines();
        canvas.setBrush(Qt::NoBrush);
        canvas.setFont(FSongInfoFont);
        QColor color;
        if (fmLarkspurGlobal)
            color = fmLarkspurGlobal->sdMainSkin->Theme().Colors().WindowText;
        canvas.setPen(color.isValid() ? color : palette().color(QPalette::WindowText));
        const int ascent = canvas.fontMetrics().ascent();
        // Each baseline where drawing the text itself would put it.
        const auto draw = [&](const TSongInfoLine& line, int left, int baseline) {
            if (line.Layout.lineCount() > 0)
                line.Layout.draw(&canvas, QPointF(left, baseline - line.Layout.lineAt(0).ascent()));
        };
        draw(LaidOut(FTimeLine, FTimeText, U8("时长: ") + AnsiToQString(FTimeText), canvas.device()), rect.left(),
             rect.top() + ascent);
        const TSongInfoLine& song = LaidOut(FSongLineLayout, FSongLine, AnsiToQString(FSongLine), canvas.device());
        // Centred across the panel, 12 pixels below the time line, the same spacing
        // SongInfoLineRect uses.
        draw(song, CentredLeft(rect.left(), rect.width(), song.Width), rect.top() + 12 + ascent);
    } catch (const std::exception& e) {
        // A failure is logged so the exception does not leave the paint handler.
        logging::Error(std::string("Song panel not drawn: ") + e.what());
    }
}

// --- search edit -------------------------------------------------------------------

namespace {
const char* const kSearchPlaceholder = "输入歌曲或歌手名";
}

// Acts only while the user has typed nothing: shows the grey placeholder, or clears it and
// restores black text.
void TfmLarkspur::SetSearchPlaceholder(bool show)
{
    if (!FSearchText.empty())
        return;
    if (show) {
        edSearch->SetText(Ansi(kSearchPlaceholder));
        edSearch->SetFontColor(QColor(0xC0, 0xC0, 0xC0));
    } else {
        edSearch->SetText("");
        edSearch->SetFontColor(Qt::black);
    }
}

void TfmLarkspur::edSearchEnter()
{
    if (edSearch->Text() == Ansi(kSearchPlaceholder))
        edSearch->SetText("");
    SetSearchPlaceholder(false);
}

void TfmLarkspur::edSearchExit()
{
    SetSearchPlaceholder(true);
}

void TfmLarkspur::edSearchChange()
{
    const std::string text = edSearch->Text();
    // The placeholder never counts as a search: while the edit shows it FSearchText stays empty,
    // which also lets SetSearchPlaceholder put it back.
    FSearchText = text != Ansi(kSearchPlaceholder) ? text : std::string();
}
