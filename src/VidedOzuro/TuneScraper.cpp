#include "VidedOzuro/TuneScraper.h"

#include <cstring>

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

void TTuneSongScraper::Fill(TTuneSongItem& item, const TPerlRegEx& re, const TGroups& g, const std::string& siteRoot)
{
    item.SongTitle = re.Groups(g.SongTitle);
    const std::string artist = re.Groups(g.SongArtist);
    if (!artist.empty())
        item.SongTitle += " - " + artist;
    const std::string songId = re.Groups(g.SongId);
    if (!songId.empty())
        item.SongUrl = siteRoot + "/song/" + songId + "/";
    item.ArtistTitle = re.Groups(g.ArtistTitle);
    const std::string artistId = re.Groups(g.ArtistId);
    if (!artistId.empty())
        item.ArtistUrl = siteRoot + "/user/" + artistId + "/";
}

void TTuneSongScraper::Scrape(const std::string& page, const std::string& siteRoot, TTuneSongList& songs)
{
    TPerlRegEx* re = &FMsl;
    const TGroups* groups = &FMslGroups;
    FMsl.SetSubject(page);
    bool found = FMsl.Match();
    if (!found) {
        FMsl.SetSubject(std::string());
        re = &FWl;
        groups = &FWlGroups;
        FWl.SetSubject(page);
        found = FWl.Match();
    }
    while (found) {
        auto item = std::make_unique<TTuneSongItem>();
        try {
            Fill(*item, *re, *groups, siteRoot);
        } catch (...) {
            // a half-filled entry is still listed
        }
        songs.push_back(std::move(item));
        found = re->MatchAgain();
    }
    re->SetSubject(std::string());
}
