// The song list window's playing and paging: starting rows, next and
// previous, the play-information timer with the stall watch, the play
// core's notices and the auto-advance, the paging commands and their guard.
#include <algorithm>
#include <exception>

#include "EasySystem/UltraSysUtils.h"
#include "shell/ShellText.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "playcore/MdrBassPlayKernel.h"
#include "platform/rtl/SysTime.h"
#include "platform/skin/SkinControls.h"

namespace {
// Shown while a song loads, after the last failure's reason when there is one.
const char* const kBuffering = "正在缓冲中，请稍候。。。";
}

void TfmVidedOzuro::PlaySongAt(int index)
{
    // An automatic move keeps the count of failures in a row; only a play the user asked for
    // resets it.
    if (!FAutoAdvancing)
        UserActed();
    // Whatever was waiting to advance is overtaken by this play.
    tmAutoAdvance->stop();
    FAdvanceAfterFetch = false;
    // Each play gets a new serial. An auto-advance posted for an earlier play carries the old
    // serial and is dropped in AutoAdvance.
    ++FPlaySerial;
    TMdrPlayCore* core = dmTune->PlayCore();
    // Taken over on every play, also from the engine's own stop handler.
    core->OnSongPlayComplete = [this](TObject*, WPARAM) { PlayCoreSongCompleted(); };
    core->OnPlayFailed = [this](TObject*, WPARAM) { PlayCoreFailed(); };
    core->OnPlayStopped = [this](TObject*) { PlayCoreStopped(); };

    // A negative index means "the focused row, or else the first". With an empty tree
    // FCurrentIndex keeps its old value.
    if (index < 0) {
        PVirtualNode node = treeSongs->FocusedNode();
        if (!node)
            node = treeSongs->GetFirst();
        if (node)
            FCurrentIndex = static_cast<int>(node->Index);
    } else {
        FCurrentIndex = index;
    }
    // Nothing to play: the current song is emptied and no stop or play is issued.
    if (FCurrentIndex < 0) {
        FCurrentSong->SongTitle.clear();
        FCurrentSong->SongUrl.clear();
        FCurrentSong->SongFileUrl.clear();
        return;
    }
    // The old song is stopped before the song is copied and the new one started.
    dmTune->StopSong();
    // Beyond the page (a new page is on its way) the song held is played again.
    if (const TTuneSongItem* song = dmTune->GetSong(FCurrentIndex))
        *FCurrentSong = *song;
    dmTune->SetVisWndHandle(VisPanelId());
    dmTune->PlaySong(FCurrentSong.get());
    // The reason the last song was skipped stays in sight while the next loads.
    SetPlayStatus(FLastFailure.empty() ? Ansi(kBuffering) : FLastFailure + " - " + Ansi(kBuffering));
    if (fmLarkspur) {
        fmLarkspur->RepaintSongInfo();
        fmLarkspur->ShowPlayTime(0, 0);
        fmLarkspur->ShowPlayState(true);
    }
    RefreshSongTree();
    // The info timer and the stall watch both start with the play, so the time spent buffering
    // counts towards a stall.
    tmPlayInfo->start();
    FStall.Start(GetTickCount());
}

// Returns true when there is nothing to move to; the caller must then not compute an index.
bool TfmVidedOzuro::WaitOrStopWithoutSongs()
{
    if (dmTune->SongCount() != 0)
        return false;
    // A page on its way is waited for; an empty page ends playing rather
    // than playing the song held again.
    if (FPageFetching)
        FAdvanceAfterFetch = true;
    else
        StopForEmptyPage();
    return true;
}

void TfmVidedOzuro::PlayNextSong()
{
    if (WaitOrStopWithoutSongs())
        return;
    int index = FCurrentIndex + 1;
    // Wraps from the last song to the first.
    if (index >= dmTune->SongCount())
        index = 0;
    PlaySongAt(index);
}

void TfmVidedOzuro::PlayPrevSong()
{
    if (WaitOrStopWithoutSongs())
        return;
    int index = FCurrentIndex - 1;
    // Wraps from the first song to the last.
    if (index < 0)
        index = dmTune->SongCount() - 1;
    PlaySongAt(index);
}

void TfmVidedOzuro::PausePlay()
{
    // Nothing moves while paused: no ticks until the song resumes.
    tmPlayInfo->stop();
    dmTune->PauseSong();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(false);
    RefreshSongTree();
}

void TfmVidedOzuro::ResumePlay()
{
    UserActed();
    // The stall watch starts again from now, so the time spent paused is not read as a stall.
    FStall.Start(GetTickCount());
    dmTune->ResumeSong();
    tmPlayInfo->start();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(true);
    RefreshSongTree();
}

void TfmVidedOzuro::SetPlayStatus(const std::string& text)
{
    edPlayStatus->setText(AnsiToQString(text));
    FPlayStatus = text;
    // The status text is stored before the listener is told, so the listener can read it.
    if (OnPlayStatusChange)
        OnPlayStatusChange(this);
}

void TfmVidedOzuro::UpdatePlayInfo()
{
    if (!dmTune)
        return;
    TMdrPlayCore* core = dmTune->PlayCore();
    const int64_t position = core->GetPosition();
    const int64_t length = core->GetLength();
    try {
        // Failure resets and stall checks run only when the active kernel is the Bass one. The
        // time display below is updated whichever kernel plays.
        if (core->Kernel() && core->Kernel() == core->BassKernel()) {
            // Both values non-zero are taken as proof that the song is really playing.
            if (position != 0 && length != 0) {
                // The song plays: failures are no longer in a row.
                FFailures = 0;
                FLastFailure.clear();
                if (!FPlayStatus.empty())
                    SetPlayStatus("");
            }
            if (dmTune->IsSongPlaying())
                CheckStall(position);
        }
    } catch (const std::exception& e) {
        logging::Error(std::string("Play information not updated: ") + e.what());
    }
    if (fmLarkspur) {
        // While the user drags the position bar, the bar is not moved under the pointer.
        if (!fmLarkspur->Seeking())
            fmLarkspur->ShowPlayTime(position, length);
        fmLarkspur->RepaintSongInfo();
    }
}

void TfmVidedOzuro::CheckStall(int64_t position)
{
    if (!FStall.Check(position, GetTickCount()))
        return;
    logging::NameValue("stalled", FCurrentSong->SongFileUrl);
    StopForStall();
    FStall.Stop();
    // Counted as a failure, so repeated stalls can end in GiveUp.
    SongFailed(Ansi("歌曲播放停滞"), true);
}

void TfmVidedOzuro::StopForStall()
{
    tmPlayInfo->stop();
    SetPlayStatus("");
    edSongFileUrl->clear();
    dmTune->StopSong();
    if (fmLarkspur) {
        fmLarkspur->RepaintSongInfo();
        fmLarkspur->ShowPlayTime(0, 0);
    }
    RefreshSongTree();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(false);
}

void TfmVidedOzuro::PlayCoreSongCompleted()
{
    // A completed song ends any run of failures.
    FFailures = 0;
    FLastFailure.clear();
    SetPlayStatus("");
    UpdatePlayInfo();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(false);
    PostAutoAdvance();
}

void TfmVidedOzuro::PlayCoreFailed()
{
    UpdatePlayInfo();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(false);
    const std::string reason = dmTune->PlayCore()->FailureReason();
    SongFailed(Ansi("无法播放这首歌曲") + (reason.empty() ? std::string() : " (" + reason + ")"), true);
}

void TfmVidedOzuro::TuneSongPlayUrlGetFailed()
{
    const TTuneFailure& failure = dmTune->PlayFailure();
    if (fmLarkspur)
        fmLarkspur->ShowPlayState(false);
    // A failure whose kind is None is shown but not counted towards giving up.
    SongFailed(failure.Text, failure.Kind != TTuneFailureKind::None);
}

// Posted: the next song starts after the notice at hand has returned.
void TfmVidedOzuro::PostAutoAdvance()
{
    // The serial of the current play travels with the message, so a later play can make this
    // message void.
    PostMessage(Handle(), FGotoNextSongMsg, FPlaySerial);
}

void TfmVidedOzuro::AutoAdvance(WPARAM serial)
{
    // Posted for a play that another has replaced meanwhile.
    if (serial != 0 && serial != FPlaySerial)
        return;
    if (FGaveUp)
        return;
    // The user paused after the song ended or failed: a pending automatic
    // move must not start a song behind the pause.
    if (dmTune->PlayPaused())
        return;
    const uint32_t now = GetTickCount();
    if (!AcceptCommand()) {
        // Retried once the guard's remaining time has passed, never sooner than 1 ms. Example:
        // accepted at tick 10000 and now 10300, with a 1000 ms interval, this gives 700 ms.
        tmAutoAdvance->start(static_cast<int>(std::max<uint32_t>(FGuard.RemainingMs(now), 1)));
        return;
    }
    // Set around the call so that PlaySongAt leaves the failure count alone.
    FAutoAdvancing = true;
    PlayNextSong();
    FAutoAdvancing = false;
}

void TfmVidedOzuro::SongFailed(const std::string& text, bool counted)
{
    // An empty text keeps the previous reason on screen.
    if (!text.empty())
        FLastFailure = text;
    // Uncounted failures never reach GiveUp; counted ones do once kMaxFailuresInRow are in a row.
    if (counted && ++FFailures >= kMaxFailuresInRow) {
        GiveUp();
        return;
    }
    SetPlayStatus(FLastFailure);
    PostAutoAdvance();
}

void TfmVidedOzuro::GiveUp()
{
    // FGaveUp blocks every later auto-advance until UserActed clears it.
    FGaveUp = true;
    tmAutoAdvance->stop();
    FAdvanceAfterFetch = false;
    tmPlayInfo->stop();
    FStall.Stop();
    logging::Message("Stopped after " + std::to_string(FFailures) + " songs in a row did not play");
    SetPlayStatus(GaveUpText(FFailures));
    if (fmLarkspur) {
        fmLarkspur->ShowPlayState(false);
        fmLarkspur->RepaintSongInfo();
    }
}

void TfmVidedOzuro::UserActed()
{
    FFailures = 0;
    FGaveUp = false;
    FLastFailure.clear();
}

void TfmVidedOzuro::StopForEmptyPage()
{
    dmTune->StopSong();
    tmPlayInfo->stop();
    // Stops the stall watch along with playback, so an empty page is not reported as a stall.
    FStall.Stop();
    SetPlayStatus(NoSongsFailure().Text);
    if (fmLarkspur) {
        fmLarkspur->ShowPlayTime(0, 0);
        fmLarkspur->ShowPlayState(false);
    }
    RefreshSongTree();
}

void TfmVidedOzuro::PlayCoreStopped()
{
    // Only the timer and the stall watch stop here; status and display stay as they are.
    tmPlayInfo->stop();
    FStall.Stop();
}

void TfmVidedOzuro::TuneAfterPlay()
{
    try {
        const TTuneSongItem* playing = dmTune->PlayingSongItem();
        if (!playing)
            return;
        edSongFileUrl->setText(AnsiToQString(playing->SongFileUrl));
        tmPlayInfo->start();
        RefreshSongTree();
        // Runs after a song has started, once the display is updated.
        TUltraSysUtils::TrimWorkingSet();
    } catch (const std::exception& e) {
        logging::Error(std::string("Playback start not shown: ") + e.what());
    }
}

void TfmVidedOzuro::TuneSongsGetOk()
{
    FPageFetching = false;
    FillSongTree();
    // A pending auto-play wins over a waiting advance, and it clears that advance so the next song
    // is not also skipped to.
    if (FAutoPlayPending) {
        FAutoPlayPending = false;
        FAdvanceAfterFetch = false;
        PlaySongAt(-1);
    } else if (FAdvanceAfterFetch) {
        FAdvanceAfterFetch = false;
        FAutoAdvancing = true;
        PlayNextSong();
        FAutoAdvancing = false;
    }
}

void TfmVidedOzuro::TuneSongsGetFailed()
{
    // Reset even for a superseded request, before the check below.
    FCurrentIndex = -1;
    const TTuneFailure& failure = dmTune->SongsFailure();
    // Superseded by a newer request, which is still to come.
    if (failure.Kind == TTuneFailureKind::None)
        return;
    FPageFetching = false;
    const bool advanceWaited = FAdvanceAfterFetch;
    FAdvanceAfterFetch = false;
    // Only failures of kind Site count towards giving up.
    if (failure.Kind == TTuneFailureKind::Site && ++FFailures >= kMaxFailuresInRow) {
        GiveUp();
        return;
    }
    // A move that was waiting for this page now has no songs to go to, so playing stops.
    if (advanceWaited)
        StopForEmptyPage();
    if (!failure.Text.empty())
        SetPlayStatus(failure.Text);
}

// --- commands ----------------------------------------------------------------------

bool TfmVidedOzuro::AcceptCommand()
{
    return FGuard.Accept(GetTickCount());
}

void TfmVidedOzuro::FetchCurrentPage()
{
    // Does nothing without an active list; in that case the guard slot spent by the caller is
    // still used up.
    if (!dmTune->ActiveSongListItem())
        return;
    UserActed();
    ClearSongTree();
    dmTune->TuneObj()->RequestSongs();
    // Set after the request is sent; WaitOrStopWithoutSongs reads it to wait for the page rather
    // than stop.
    FPageFetching = true;
}

void TfmVidedOzuro::actRefreshSongsExecute()
{
    if (!AcceptCommand())
        return;
    // A refresh always starts again from page 1.
    dmTune->SetCurrentPageIndex(1);
    FetchCurrentPage();
}

void TfmVidedOzuro::actGotoPrevSongExecute()
{
    if (AcceptCommand())
        PlayPrevSong();
}

void TfmVidedOzuro::actGotoNextSongExecute()
{
    if (AcceptCommand())
        PlayNextSong();
}

void TfmVidedOzuro::actGotoPrevPageExecute()
{
    if (!AcceptCommand())
        return;
    int page = dmTune->CurrentPageIndex() - 1;
    // Never below page 1.
    if (page <= 0)
        page = 1;
    dmTune->SetCurrentPageIndex(page);
    FetchCurrentPage();
}

void TfmVidedOzuro::actGotoNextPageExecute()
{
    if (!AcceptCommand())
        return;
    int page = dmTune->CurrentPageIndex() + 1;
    // Capped at page 300.
    if (page >= 300)
        page = 300;
    dmTune->SetCurrentPageIndex(page);
    FetchCurrentPage();
}

void TfmVidedOzuro::edPageIndexKeyDown(int& key)
{
    // Keys other than Enter return before the guard, so typing does not use up the command
    // interval.
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    if (!AcceptCommand())
        return;
    dmTune->SetCurrentPageIndex(PageNumberFromText(edPageIndex->Text()));
    FetchCurrentPage();
}

void TfmVidedOzuro::actShowVisExecute()
{
    SetVisShown(!FVisShown);
}
