#pragma once
// Song pages: the site's player call and the stream address built from it.
// Main thread only.

#include "platform/regex/PerlRegEx.h"

#include <optional>
#include <string>

inline constexpr const char* kTunePlayPattern =
    R"re(playmedia1\('playicon'.*?'player'.*?'(?<SongUrl>.*?)'.*?'(?<param1>.*?)'.*?'(?<param2>.*?)'.*?'(?<SongType>.*?)'.*?'(?<UrlRoot>.*?)'.*?\))re";

// The extension for a play call's type code (letter case ignored); ".mp3"
// for a code the table lacks.
std::string SongTypeExt(const std::string& songType);

class TTunePlayResolver {
public:
    TTunePlayResolver();
    // UrlRoot + SongUrl + extension of the first call whose SongUrl and
    // UrlRoot are both non-empty; none when the page has no such call.
    std::optional<std::string> Resolve(const std::string& page);

private:
    TPerlRegEx FPlay;  // compiled once for the life of the module
    int FSongUrl = -1, FSongType = -1, FUrlRoot = -1;
};
