// Playing: the play page request, its resolution to a stream address, and
// the play controls over the play core. Main thread: the events of
// hcSongPlayHtml and of the play core arrive there.
#include "VidedOzuro/uTune.h"

#include "platform/log/Log.h"
#include "platform/rtl/SysUtils.h"

// Creates the play core on first use and hooks two of its events. OnPlayStopped lets go of the
// playing item, so a play page that arrives later is dropped by hcSongPlayHtmlRequestDone and
// IsPlayingSong answers false. OnAfterSongPlay is passed on as OnAfterPlay with the module as
// sender.
TMdrPlayCore* TdmTune::PlayCore()
{
    if (!FPlayCore) {
        FPlayCore = std::make_unique<TMdrPlayCore>(nullptr);
        FPlayCore->OnPlayStopped = [this](TObject*) { FPlayingSongItem = nullptr; };
        FPlayCore->OnAfterSongPlay = [this](TObject*, WPARAM) {
            if (OnAfterPlay)
                OnAfterPlay(this);
        };
    }
    return FPlayCore.get();
}

// The core is made even for a null item. The item is recorded as playing and the last PlayFailure
// is cleared before any request goes out. With an empty SongUrl no page is requested and nothing
// is played, yet the call returns true and the item stays the playing one.
bool TdmTune::PlaySong(TTuneSongItem* item)
{
    PlayCore();
    if (!item)
        return false;
    FPlayingSongItem = item;
    FPlayFailure = {};
    logging::NameValue("song", item->SongTitle);
    if (!item->SongUrl.empty())
        logging::NameValue("page", item->SongUrl);
    if (!item->SongUrl.empty())
        RequestPlayPage(item->SongUrl);
    return true;
}

void TdmTune::RequestPlayPage(const std::string& address)
{
    // Cleared first so that chunks left from an earlier page cannot end up in front of this one.
    FPlayBuffer.clear();
    hcSongPlayHtml->SetURL(address);
    hcSongPlayHtml->GetASync();
}

void TdmTune::hcSongPlayHtmlDocData(TObject*, const char* buffer, int len)
{
    AppendTuneChunk(FPlayBuffer, buffer, len);
}

void TdmTune::PlayFailed(TTuneFailure failure)
{
    FPlayFailure = std::move(failure);
    logging::NameValue("song failed", FPlayFailure.Text);
    if (FTuneObj && FTuneObj->OnSongPlayUrlGetFailed)
        FTuneObj->OnSongPlayUrlGetFailed(FTuneObj.get());
}

void TdmTune::hcSongPlayHtmlRequestDone(TObject*, THttpRequest, uint16_t errCode)
{
    // Stopped by the caller: nothing failed. The item may also have been
    // let go meanwhile (the play core stopped).
    if (errCode == httperrAborted || !FPlayingSongItem)
        return;
    // DescribeSiteFailure also gets whether the body is empty. A result of Kind None means the
    // page counts as fetched.
    if (TTuneFailure failure = DescribeSiteFailure(*hcSongPlayHtml, errCode, FPlayBuffer.empty());
        failure.Kind != TTuneFailureKind::None) {
        PlayFailed(std::move(failure));
        return;
    }
    // On success the resolved address replaces the page in the buffer and becomes the item's
    // SongFileUrl. Without one, SongFileUrl keeps whatever it held and is still opened below.
    if (std::optional<std::string> address = FResolver.Resolve(FPlayBuffer)) {
        FPlayBuffer = *address;
        FPlayingSongItem->SongFileUrl = *address;
    } else {
        logging::NameValue("no play call", FPlayingSongItem->SongUrl);
    }
    OpenAndPlay();
}

void TdmTune::OpenAndPlay()
{
    // Without an item the address is empty. An exception thrown by the core is logged and counts
    // as not opened, so every attempt that does not open raises OnSongPlayUrlGetFailed exactly
    // once.
    const std::string address = FPlayingSongItem ? FPlayingSongItem->SongFileUrl : std::string();
    bool opened = false;
    try {
        logging::NameValue("stream", address);
        TMdrPlayCore* core = PlayCore();
        core->SetFileName(address);
        opened = core->Open();
        if (opened)
            core->Play();
    } catch (const std::exception& e) {
        logging::Error(e.what());
    }
    if (!opened)
        PlayFailed(CannotOpenFailure(address));
}

void TdmTune::StopSong()
{
    // A page request still in flight is aborted so its page cannot start a song after the stop.
    // Its done event, carrying httperrAborted, raises nothing.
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
    // A paused song counts as not playing, even while the core still reports it as playing.
    return PlayCore()->IsPlaying() && !FPlayPaused;
}

// Matching is case-insensitive. It uses the stream address when the caller's item has one and the
// page address otherwise. For example, a favourite with an empty SongFileUrl matches on SongUrl
// alone.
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
