// What the site offers: catalogs, their song lists and the songs, either the
// generated demo content or a folder of the user's own music.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sonavi::demo {

struct Song {
    std::string id;
    std::string title;   // all text here is UTF-8
    std::string singer;  // empty when unknown
    std::string uploader;
    std::string uploaderId;
    std::string typeCode;  // the play call's type code; decides the stream's extension
    std::filesystem::path file;
    std::string mimeType;  // of the real bytes, whatever extension they are served under
};

// The two ways the site wrote its list entries; a client must read both.
enum class EntryStyle { Msl, Wl };

struct SongList {
    std::string key;  // the list's address is /list/<key>
    std::string title;
    bool trailingSlash = false;  // lists written as /list/<key>/ exercise the page-address rule
    EntryStyle style = EntryStyle::Msl;
    std::vector<std::string> songIds;

    std::string path() const { return "/list/" + key + (trailingSlash ? "/" : ""); }
};

struct Catalog {
    std::string key;
    std::string title;
    std::vector<SongList> lists;
};

struct Site {
    std::string title;
    std::vector<Catalog> catalogs;
    std::map<std::string, Song> songs;

    const SongList* findList(std::string_view key) const;
    const Song* findSong(std::string_view id) const;
};

// The extension a stream address gets for a type code, spelled as the site
// spells it; unknown codes give ".mp3".
std::string_view extensionForTypeCode(std::string_view typeCode);

// Builds the site over the files the generator wrote into contentDir. Empty
// error on success.
Site makeDemoSite(const std::filesystem::path& contentDir, std::string& error);

// One catalog per first-level folder (files right in dir form a catalog named
// after dir), one list per catalog, songs in file-name order.
Site makeFolderSite(const std::filesystem::path& dir, std::string& error);

}  // namespace sonavi::demo
