// Playing: the play page request, its resolution to a stream address, and
// the play controls over the play core. Main thread: the events of
// hcSongPlayHtml and of the play core arrive there.
#include "VidedOzuro/uTune.h"

#include "log/Log.h"
#include "rtl/SysUtils.h"


TMdrPlayCore* TdmTune::PlayCore()
{
    if (!FPlayCore) {
        FPlayCore = new TMdrPlayCore(this);
        FPlayCore->OnPlayStopped = [this](TObject*) { FPlayingSongItem = nullptr; };
        FPlayCore->OnAfterSongPlay = [this](TObject*, WPARAM) {
            if (OnAfterPlay)
                OnAfterPlay(this);
        };
    }
    return FPlayCore;
}

bool TdmTune::PlaySong(TTuneSongItem* item)
{
    PlayCore();
    if (!item)
        return false;
    FPlayingSongItem = item;
    if (!item->SongUrl.empty())
        RequestPlayPage(item->SongUrl);
    return true;
}

void TdmTune::RequestPlayPage(const std::string& address)
{
    FPlayBuffer.clear();
    hcSongPlayHtml->SetURL(address);
    hcSongPlayHtml->GetASync();
}

void TdmTune::hcSongPlayHtmlDocData(TObject*, const char* buffer, int len)
{
    AppendTuneChunk(FPlayBuffer, buffer, len);
}

void TdmTune::hcSongPlayHtmlRequestDone(TObject*, THttpRequest, uint16_t errCode)
{
    if (errCode != 0 || hcSongPlayHtml->StatusCode() != 200 || FPlayBuffer.empty())
        return;
    // The item may have been let go meanwhile (the play core stopped).
    if (!FPlayingSongItem)
        return;
    if (std::optional<std::string> address = FResolver.Resolve(FPlayBuffer)) {
        FPlayBuffer = *address;
        FPlayingSongItem->SongFileUrl = *address;
    }
    OpenAndPlay();
}

void TdmTune::OpenAndPlay()
{
    try {
        TMdrPlayCore* core = PlayCore();
        core->SetFileName(FPlayingSongItem ? FPlayingSongItem->SongFileUrl : std::string());
        if (core->Open())
            core->Play();
    } catch (const std::exception& e) {
        logging::Error(e.what());
    }
}

void TdmTune::StopSong()
{
    if (hcSongPlayHtml->Busy())
        hcSongPlayHtml->Abort();
    FPlayPaused = false;
    TMdrPlayCore* core = PlayCore();
    core->Stop();
    core->Close();
}

void TdmTune::PauseSong()
{
    PlayCore()->Pause();
    FPlayPaused = true;
}

void TdmTune::ResumeSong()
{
    PlayCore()->Resume();
    FPlayPaused = false;
}

bool TdmTune::IsSongPlaying()
{
    return PlayCore()->IsPlaying() && !FPlayPaused;
}

bool TdmTune::IsPlayingAddress(const std::string& songUrl, const std::string& songFileUrl) const
{
    if (!FPlayingSongItem)
        return false;
    if (!songFileUrl.empty())
        return SameText(songFileUrl, FPlayingSongItem->SongFileUrl);
    return SameText(songUrl, FPlayingSongItem->SongUrl);
}

bool TdmTune::IsPlayingSong(const TTuneSongItem* item) const
{
    return item && IsPlayingAddress(item->SongUrl, item->SongFileUrl);
}

bool TdmTune::IsPlayingSong(const TTuneMyFavoriteItemAttrib* item) const
{
    return item && IsPlayingAddress(item->SongUrl, item->SongFileUrl);
}
