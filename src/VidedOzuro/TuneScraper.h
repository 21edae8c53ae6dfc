#pragma once
// Song list pages: the page address of page n, the chunk rule of the page
// buffers, and the scraper that turns a page into songs. Main thread only
// (the regex objects are not shareable).

#include "VidedOzuro/TuneSiteModel.h"
#include "platform/regex/PerlRegEx.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Entries of pages that list songs through the site's MSL function.
inline constexpr const char* kTuneMslPattern =
    R"re(MSL\("(?P<SongTitle>.*?)".*?"(?P<SongId>.*?)".*?"(?P<ArtistTitle>.*?)".*?"(?P<ArtistId>.*?)")re";
// Entries of pages that list songs through WL; used only when MSL finds none.
inline constexpr const char* kTuneWlPattern =
    R"re(WL\("(?<Param1>.*?)".*?"(?<SongId>.*?)".*?"(?<SongTitle>.*?)".*?"(?<SongArtist>.*?)".*?"(?<Param3>.*?)".*?"(?<ArtistId>.*?)".*?"(?<ArtistTitle>.*?)".*?"(?<Param4>.*?)".*?"(?<Param5>.*?)"\);)re";

// Page n of a list: the Url itself for n <= 1, else Url + "/" (unless it
// already ends with one) + n.
std::string TunePageAddress(const std::string& listUrl, int page);

// A data chunk as the page buffers take it: only the bytes before the first
// zero byte of the chunk count.
void AppendTuneChunk(std::string& buffer, const char* data, int len);

// The current page's songs. Clearing keeps the items for the next page,
// which overwrites them in place (their strings keep their room), so a new
// page neither frees nor allocates per song once the list has held as
// many. An item pointer therefore stays valid until the list goes, but
// holds another song after the next page.
class TTuneSongList {
public:
    size_t size() const { return FCount; }
    bool empty() const { return FCount == 0; }
    const std::unique_ptr<TTuneSongItem>& operator[](size_t index) const { return FItems[index]; }
    void clear() { FCount = 0; }
    // The next item, with every field empty: a kept one or a new one.
    TTuneSongItem& Append();

private:
    std::vector<std::unique_ptr<TTuneSongItem>> FItems;
    size_t FCount = 0;
};

class TTuneSongScraper {
public:
    TTuneSongScraper();

    // Appends the songs of page to songs, in page order; the MSL form wins
    // when it matches at all. Addresses are built on siteRoot. A page that
    // makes a pattern hit its match limit counts as having no entries. The
    // page is matched in place, not copied.
    void Scrape(std::string_view page, std::string_view siteRoot, TTuneSongList& songs);

private:
    struct TGroups {
        int SongTitle = -1, SongId = -1, ArtistTitle = -1, ArtistId = -1, SongArtist = -1;
    };
    static TGroups ReadGroups(TPerlRegEx& re);
    void Fill(TTuneSongItem& item, const TPerlRegEx& re, const TGroups& g) const;

    // One compiled object per pattern for the life of the module: compiling
    // and JIT per page would cost more than matching it.
    TPerlRegEx FMsl;
    TPerlRegEx FWl;
    TGroups FMslGroups;
    TGroups FWlGroups;
    // siteRoot + "/song/" and + "/user/", made once per site root.
    std::string FSiteRoot;
    std::string FSongPrefix;
    std::string FUserPrefix;
};
