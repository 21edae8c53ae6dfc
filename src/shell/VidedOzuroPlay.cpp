// The song list window's playing and paging: starting rows, next and
// previous, the play-information timer with the stall watch, the play
// core's notices and the auto-advance, the paging commands and their guard.
#include <exception>

#include "EasySystem/UltraSysUtils.h"
#include "ShellText.h"
#include "VidedOzuro/uTune.h"
#include "VidedOzuroWnd.h"
#include "fLarkspurMain.h"
#include "log/Log.h"
#include "playcore/MdrBassPlayKernel.h"
#include "rtl/SysTime.h"
#include "skin/SkinControls.h"

void TfmVidedOzuro::PlaySongAt(int index) {
  TMdrPlayCore* core = dmTune->PlayCore();
  // Taken over on every play, also from the engine's own stop handler.
  core->OnSongPlayComplete = [this](TObject*, WPARAM) { PlayCoreSongEnded(); };
  core->OnPlayFailed = [this](TObject*, WPARAM) { PlayCoreSongEnded(); };
  core->OnPlayStopped = [this](TObject*) { PlayCoreStopped(); };

  if (index < 0) {
    PVirtualNode node = treeSongs->FocusedNode();
    if (!node) node = treeSongs->GetFirst();
    if (node) FCurrentIndex = static_cast<int>(node->Index);
  } else {
    FCurrentIndex = index;
  }
  if (FCurrentIndex < 0) {
    FCurrentSong->SongTitle.clear();
    FCurrentSong->SongUrl.clear();
    FCurrentSong->SongFileUrl.clear();
    return;
  }
  dmTune->StopSong();
  // Beyond the page (a new page is on its way) the song held is played again.
  if (const TTuneSongItem* song = dmTune->GetSong(FCurrentIndex)) *FCurrentSong = *song;
  dmTune->SetVisWndHandle(VisPanelId());
  dmTune->PlaySong(FCurrentSong.get());
  SetPlayStatus(Ansi("正在缓冲中，请稍候。。。"));
  if (fmLarkspur) {
    fmLarkspur->RepaintSongInfo();
    fmLarkspur->ShowPlayTime(0, 0);
    fmLarkspur->ShowPlayState(true);
  }
  RefreshSongTree();
  tmPlayInfo->start();
  FStall.Start(GetTickCount());
}

void TfmVidedOzuro::PlayNextSong() {
  int index = FCurrentIndex + 1;
  if (index >= dmTune->SongCount()) index = 0;
  PlaySongAt(index);
}

void TfmVidedOzuro::PlayPrevSong() {
  int index = FCurrentIndex - 1;
  if (index < 0) index = dmTune->SongCount() - 1;
  PlaySongAt(index);
}

void TfmVidedOzuro::PausePlay() {
  // Nothing moves while paused: no ticks until the song resumes.
  tmPlayInfo->stop();
  dmTune->PauseSong();
  if (fmLarkspur) fmLarkspur->ShowPlayState(false);
  RefreshSongTree();
}

void TfmVidedOzuro::ResumePlay() {
  FStall.Start(GetTickCount());
  dmTune->ResumeSong();
  tmPlayInfo->start();
  if (fmLarkspur) fmLarkspur->ShowPlayState(true);
  RefreshSongTree();
}

void TfmVidedOzuro::SetPlayStatus(const std::string& text) {
  edPlayStatus->setText(AnsiToQString(text));
  FPlayStatus = text;
  if (OnPlayStatusChange) OnPlayStatusChange(this);
}

void TfmVidedOzuro::UpdatePlayInfo() {
  if (!dmTune) return;
  TMdrPlayCore* core = dmTune->PlayCore();
  const int64_t position = core->GetPosition();
  const int64_t length = core->GetLength();
  try {
    if (core->Kernel() && core->Kernel() == core->BassKernel()) {
      if (position != 0 && length != 0 && !FPlayStatus.empty()) SetPlayStatus("");
      if (dmTune->IsSongPlaying()) CheckStall(position);
    }
  } catch (const std::exception& e) {
    logging::Error(std::string("UpdatePlayInfo: ") + e.what());
  }
  if (fmLarkspur) {
    if (!fmLarkspur->Seeking()) fmLarkspur->ShowPlayTime(position, length);
    fmLarkspur->RepaintSongInfo();
  }
}

void TfmVidedOzuro::CheckStall(int64_t position) {
  if (!FStall.Check(position, GetTickCount())) return;
  logging::NameValue("Stalled", FCurrentSong->SongFileUrl);
  StopForStall();
  FStall.Stop();
  PostMessage(Handle(), FGotoNextSongMsg);
}

void TfmVidedOzuro::StopForStall() {
  tmPlayInfo->stop();
  SetPlayStatus("");
  edSongFileUrl->clear();
  dmTune->StopSong();
  if (fmLarkspur) {
    fmLarkspur->RepaintSongInfo();
    fmLarkspur->ShowPlayTime(0, 0);
  }
  RefreshSongTree();
  if (fmLarkspur) fmLarkspur->ShowPlayState(false);
}

void TfmVidedOzuro::PlayCoreSongEnded() {
  SetPlayStatus("");
  UpdatePlayInfo();
  if (fmLarkspur) fmLarkspur->ShowPlayState(false);
  // Posted: the next song starts after the core's notice has returned.
  PostMessage(Handle(), FGotoNextSongMsg);
}

void TfmVidedOzuro::PlayCoreStopped() {
  tmPlayInfo->stop();
  FStall.Stop();
}

void TfmVidedOzuro::TuneAfterPlay() {
  try {
    const TTuneSongItem* playing = dmTune->PlayingSongItem();
    if (!playing) return;
    edSongFileUrl->setText(AnsiToQString(playing->SongFileUrl));
    tmPlayInfo->start();
    RefreshSongTree();
    TUltraSysUtils::TrimWorkingSet();
  } catch (const std::exception& e) {
    logging::Error(std::string("OnAfterPlay: ") + e.what());
  }
}

void TfmVidedOzuro::TuneSongsGetOk() {
  FillSongTree();
  if (FAutoPlayPending) {
    FAutoPlayPending = false;
    PlaySongAt(-1);
  }
}

void TfmVidedOzuro::TuneSongsGetFailed() { FCurrentIndex = -1; }

// --- commands ----------------------------------------------------------------------

bool TfmVidedOzuro::AcceptCommand() { return FGuard.Accept(GetTickCount()); }

void TfmVidedOzuro::FetchCurrentPage() {
  if (!dmTune->ActiveSongListItem()) return;
  ClearSongTree();
  dmTune->TuneObj()->RequestSongs();
}

void TfmVidedOzuro::actRefreshSongsExecute() {
  if (!AcceptCommand()) return;
  dmTune->SetCurrentPageIndex(1);
  FetchCurrentPage();
}

void TfmVidedOzuro::actGotoPrevSongExecute() {
  if (AcceptCommand()) PlayPrevSong();
}

void TfmVidedOzuro::actGotoNextSongExecute() {
  if (AcceptCommand()) PlayNextSong();
}

void TfmVidedOzuro::actGotoPrevPageExecute() {
  if (!AcceptCommand()) return;
  int page = dmTune->CurrentPageIndex() - 1;
  if (page <= 0) page = 1;
  dmTune->SetCurrentPageIndex(page);
  FetchCurrentPage();
}

void TfmVidedOzuro::actGotoNextPageExecute() {
  if (!AcceptCommand()) return;
  int page = dmTune->CurrentPageIndex() + 1;
  if (page >= 300) page = 300;
  dmTune->SetCurrentPageIndex(page);
  FetchCurrentPage();
}

void TfmVidedOzuro::edPageIndexKeyDown(int& key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter) return;
  if (!AcceptCommand()) return;
  dmTune->SetCurrentPageIndex(PageNumberFromText(edPageIndex->Text()));
  FetchCurrentPage();
}

void TfmVidedOzuro::actShowVisExecute() { SetVisShown(!FVisShown); }

