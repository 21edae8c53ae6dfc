/*
 * Finds the stream address of a song from its play page. The constructor compiles the play-call
 * pattern once and caches the group indexes. Resolve lends the page to the regex, walks the
 * matches in page order and builds the address from the first usable one. SongTypeExt maps the
 * call's type code to a file extension through a fixed table.
 */
#include "VidedOzuro/TunePlayResolver.h"

#include <array>
#include <utility>

namespace {

// Type codes as the site writes them, each paired with its extension. They are compared ignoring
// ASCII letter case.
constexpr std::array<std::pair<const char*, const char*>, 6> kSongTypeExt{{
    {"7d99bb4c7bd4602c342e2bb826ee8777", ".wma"},
    {"25e4f07f5123910814d9b8f3958385ba", ".Wma"},
    {"51bbd020689d1ce1c845a484995c0cce", ".WMA"},
    {"b3a7a4e64bcd8aabe4cabe0e55b57af5", ".mp3"},
    {"d82029f73bcaf052be8930f6f4247184", ".MP3"},
    {"5fd91d90d9618feca4740ac1f2e7948f", ".Mp3"},
}};

// Equal only when both strings have the same length and the same characters, ignoring ASCII letter
// case. b's end is its zero byte. "ABc" and "abc" are equal; "ab" and "abc" are not, because b[2]
// is not zero when a ends.
bool SameTextAscii(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return i == a.size() && !b[i];
}

}  // namespace

std::string SongTypeExt(const std::string& songType)
{
    for (const auto& [code, ext] : kSongTypeExt)
        if (SameTextAscii(songType, code))
            return ext;
    return ".mp3";
}

TTunePlayResolver::TTunePlayResolver()
{
    FPlay.SetRegEx(kTunePlayPattern);
    FPlay.SetOptions(TPerlRegExOptions{preSingleLine});
    FPlay.Compile();
    FSongUrl = FPlay.NamedGroup("SongUrl");
    FSongType = FPlay.NamedGroup("SongType");
    FUrlRoot = FPlay.NamedGroup("UrlRoot");
}

std::optional<std::string> TTunePlayResolver::Resolve(const std::string& page)
{
    std::optional<std::string> address;
    // The page is matched in place. The subject is reset before returning so the regex keeps
    // nothing that points into page.
    FPlay.LendSubject(page);
    for (bool found = FPlay.Match(); found; found = FPlay.MatchAgain()) {
        const std::string songUrl = FPlay.Groups(FSongUrl);
        const std::string urlRoot = FPlay.Groups(FUrlRoot);
        // A call with an empty SongUrl or UrlRoot is skipped and the next match is tried.
        if (songUrl.empty() || urlRoot.empty())
            continue;
        address = urlRoot + songUrl + SongTypeExt(FPlay.Groups(FSongType));
        break;
    }
    FPlay.LendSubject({});
    return address;
}
