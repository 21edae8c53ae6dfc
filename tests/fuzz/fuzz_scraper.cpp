// Feeds arbitrary pages to the song-list scraper and to the play-page
// resolver, with the patterns and match limits the program uses.
#include <cstdint>
#include <string>

#include "VidedOzuro/TunePlayResolver.h"
#include "VidedOzuro/TuneScraper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Compiled once, as the program does.
    static TTuneSongScraper scraper;
    static TTunePlayResolver resolver;
    std::string page;
    AppendTuneChunk(page, reinterpret_cast<const char*>(data), static_cast<int>(size));
    TTuneSongList songs;
    scraper.Scrape(page, "http://127.0.0.1:8080/", songs);
    (void)resolver.Resolve(page);
    (void)TunePageAddress(page.substr(0, 64), static_cast<int>(size % 7) - 1);
    return 0;
}
