// Song lists: fetching one page of the active song list and scraping it.
// Main thread: called from the engine timer's tick and from the events of
// hcSongItemsHtml.
#include "VidedOzuro/uTune.h"

#include "platform/log/Log.h"

void TdmTune::ClearSongs()
{
    FSongs.clear();
}

TTuneSongItem* TdmTune::GetSong(int index) const
{
    if (index < 0 || index >= SongCount())
        return nullptr;
    return FSongs[static_cast<size_t>(index)].get();
}

void TdmTune::SongsGetOk()
{
    FSongsPending = false;
    FSongsFailure = {};
    if (FTuneObj && FTuneObj->OnSongsGetOk)
        FTuneObj->OnSongsGetOk(FTuneObj.get());
}

void TdmTune::SongsGetFailed(TTuneFailure failure)
{
    FSongsPending = false;
    FSongsFailure = std::move(failure);
    if (!FSongsFailure.Text.empty())
        logging::NameValue("song list failed", FSongsFailure.Text);
    if (FTuneObj && FTuneObj->OnSongsGetFailed)
        FTuneObj->OnSongsGetFailed(FTuneObj.get());
}

void TdmTune::FetchSongPage(int page)
{
    ClearSongs();
    if (!FActiveSongListItem) {
        SongsGetFailed({TTuneFailureKind::NoSongs, {}});
        return;
    }
    FPageUrl = TunePageAddress(FActiveSongListItem->Url, page);
    if (FPageUrl.empty())
        return;
    FPageBuffer.clear();
    hcSongItemsHtml->SetURL(FPageUrl);
    // A request still running is aborted inside GetASync and reported
    // (failed) before the new one counts as pending.
    hcSongItemsHtml->GetASync();
    FSongsPending = true;
}

void TdmTune::hcSongItemsHtmlDocData(TObject*, const char* buffer, int len)
{
    AppendTuneChunk(FPageBuffer, buffer, len);
}

void TdmTune::hcSongItemsHtmlRequestDone(TObject*, THttpRequest, uint16_t errCode)
{
    if (!FSongsPending)
        return;  // already reported by the socket or SOCKS error
    if (errCode != 0 || hcSongItemsHtml->StatusCode() != 200 || FPageBuffer.empty()) {
        // A request aborted for a newer one is no fault of the site.
        SongsGetFailed(errCode == httperrAborted ? TTuneFailure{}
                                                 : DescribeSiteFailure(*hcSongItemsHtml, errCode, FPageBuffer.empty()));
        return;
    }
    std::string page;
    page.swap(FPageBuffer);
    ScrapeSongPage(page);
}

void TdmTune::hcSongItemsHtmlSocketError(TObject*)
{
    if (FSongsPending)
        SongsGetFailed(DescribeSiteFailure(*hcSongItemsHtml, hcSongItemsHtml->RequestDoneError(), true));
}

void TdmTune::ScrapeSongPage(const std::string& page)
{
    ClearSongs();
    FSongsPending = false;
    FScraper.Scrape(page, FMusicSiteRoot, FSongs);
    if (FSongs.empty())
        SongsGetFailed(NoSongsFailure());
    else
        SongsGetOk();
}
