/*
 * Builds list page addresses, collects page data chunks and turns a list page into song items.
 * Scrape tries the MSL pattern first and falls back to WL only when MSL finds nothing on the page.
 * It appends one item per match to the list, whose items are reused from page to page. Fill writes
 * each match into an item's strings, with song and artist addresses built from prefixes cached per
 * site root.
 */
#include "VidedOzuro/TuneScraper.h"

#include <cstring>

std::string TunePageAddress(const std::string& listUrl, int page)
{
    // A list address L gives L for page 1 or below, and "L/3" for page 3. If L already ends in
    // "/", no second slash is added.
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
    // strnlen stops at the first zero byte within len, so a chunk "ab\0cd" with len 5 adds only
    // "ab".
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

// Reuses the kept item at FCount when there is one; a new item is allocated only when all kept
// items are in use. Clearing the fields keeps their capacity.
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

// Into the room the item's strings already have: no temporaries.
void TTuneSongScraper::Fill(TTuneSongItem& item, const TPerlRegEx& re, const TGroups& g) const
{
    // The title gets " - " plus the artist only when the matched pattern has a non-empty
    // SongArtist group. The song and artist addresses are written only for non-empty ids;
    // otherwise they stay empty, as Append left them.
    item.SongTitle.assign(re.GroupView(g.SongTitle));
    const std::string_view artist = re.GroupView(g.SongArtist);
    if (!artist.empty())
        item.SongTitle.append(" - ").append(artist);
    const std::string_view songId = re.GroupView(g.SongId);
    if (!songId.empty())
        item.SongUrl.assign(FSongPrefix).append(songId).push_back('/');
    item.ArtistTitle.assign(re.GroupView(g.ArtistTitle));
    const std::string_view artistId = re.GroupView(g.ArtistId);
    if (!artistId.empty())
        item.ArtistUrl.assign(FUserPrefix).append(artistId).push_back('/');
}

void TTuneSongScraper::Scrape(std::string_view page, std::string_view siteRoot, TTuneSongList& songs)
{
    // The prefixes are remade only on first use or when the site root changes: root R gives
    // "R/song/" and "R/user/".
    if (FSongPrefix.empty() || siteRoot != FSiteRoot) {
        FSiteRoot = siteRoot;
        FSongPrefix = FSiteRoot + "/song/";
        FUserPrefix = FSiteRoot + "/user/";
    }
    TPerlRegEx* re = &FMsl;
    const TGroups* groups = &FMslGroups;
    FMsl.LendSubject(page);
    bool found = FMsl.Match();
    if (!found) {
        // MSL's hold on the page is dropped before WL takes it.
        FMsl.LendSubject({});
        re = &FWl;
        groups = &FWlGroups;
        FWl.LendSubject(page);
        found = FWl.Match();
    }
    while (found) {
        TTuneSongItem& item = songs.Append();
        // If filling throws, the item stays in the list as far as it was filled, and scraping goes
        // on with the next match.
        try {
            Fill(item, *re, *groups);
        } catch (...) {
            // a half-filled entry is still listed
        }
        found = re->MatchAgain();
    }
    // Nothing may point into the caller's page once it returns.
    re->LendSubject({});
}
