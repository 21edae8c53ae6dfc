#include "VidedOzuro/TuneScraper.h"

#include <cstring>
#include <initializer_list>

std::string TunePageAddress(const std::string& listUrl, int page)
{
    if (page <= 1)
        return listUrl;
    std::string url = listUrl;
    if (url.empty() || url.back() != '/')
        url += '/';
    url += std::to_string(page);
    return url;
}

void AppendTuneChunk(std::string& buffer, const char* data, int len)
{
    if (!data || len <= 0)
        return;
    buffer.append(data, strnlen(data, static_cast<size_t>(len)));
}

TTuneSongScraper::TTuneSongScraper()
{
    FMsl.SetRegEx(kTuneMslPattern);
    FMsl.SetOptions(TPerlRegExOptions{preSingleLine});
    FMsl.Compile();
    FMslGroups = ReadGroups(FMsl);
    FWl.SetRegEx(kTuneWlPattern);
    FWl.SetOptions(TPerlRegExOptions{preSingleLine});
    FWl.Compile();
    FWlGroups = ReadGroups(FWl);
}

TTuneSongScraper::TGroups TTuneSongScraper::ReadGroups(TPerlRegEx& re)
{
    TGroups g;
    g.SongTitle = re.NamedGroup("SongTitle");
    g.SongId = re.NamedGroup("SongId");
    g.ArtistTitle = re.NamedGroup("ArtistTitle");
    g.ArtistId = re.NamedGroup("ArtistId");
    g.SongArtist = re.NamedGroup("SongArtist");
    return g;
}

namespace {

// Sets out to the parts joined, in the room out already has.
void AssignJoined(std::string& out, std::initializer_list<std::string_view> parts)
{
    out.clear();
    for (std::string_view part : parts)
        out.append(part);
}

} // namespace

TTuneSongItem& TTuneSongList::Append()
{
    if (FCount == FItems.size())
        FItems.push_back(std::make_unique<TTuneSongItem>());
    TTuneSongItem& item = *FItems[FCount++];
    item.SongTitle.clear();
    item.ArtistTitle.clear();
    item.SongUrl.clear();
    item.ArtistUrl.clear();
    item.SongFileUrl.clear();
    return item;
}

void TTuneSongScraper::Fill(TTuneSongItem& item, const TPerlRegEx& re, const TGroups& g, std::string_view siteRoot)
{
    const std::string_view artist = re.GroupView(g.SongArtist);
    if (artist.empty())
        item.SongTitle.assign(re.GroupView(g.SongTitle));
    else
        AssignJoined(item.SongTitle, {re.GroupView(g.SongTitle), " - ", artist});
    const std::string_view songId = re.GroupView(g.SongId);
    if (!songId.empty())
        AssignJoined(item.SongUrl, {siteRoot, "/song/", songId, "/"});
    item.ArtistTitle.assign(re.GroupView(g.ArtistTitle));
    const std::string_view artistId = re.GroupView(g.ArtistId);
    if (!artistId.empty())
        AssignJoined(item.ArtistUrl, {siteRoot, "/user/", artistId, "/"});
}

void TTuneSongScraper::Scrape(std::string_view page, std::string_view siteRoot, TTuneSongList& songs)
{
    TPerlRegEx* re = &FMsl;
    const TGroups* groups = &FMslGroups;
    FMsl.LendSubject(page);
    bool found = FMsl.Match();
    if (!found) {
        FMsl.LendSubject({});
        re = &FWl;
        groups = &FWlGroups;
        FWl.LendSubject(page);
        found = FWl.Match();
    }
    while (found) {
        TTuneSongItem& item = songs.Append();
        try {
            Fill(item, *re, *groups, siteRoot);
        } catch (...) {
            // a half-filled entry is still listed
        }
        found = re->MatchAgain();
    }
    // Nothing may point into the caller's page once it returns.
    re->LendSubject({});
}
