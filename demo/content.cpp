/*
 * Builds the in-memory Site in two ways: makeDemoSite from the shared demo track table plus
 * generated re-uploads, and makeFolderSite from audio files found on disk. Both fill site.songs
 * keyed by id and catalogs whose lists name songs by id only, so a list entry is resolved through
 * findSong, while findList searches the lists of all catalogs. mimeFor sets each song's content
 * type from its file's extension and also decides which files a folder scan accepts. On failure
 * each builder writes a message to error.
 */
#include "demo/content.h"

#include "demo/demo_songs.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace fs = std::filesystem;

namespace sonavi::demo {
namespace {

// Type codes for folder songs: .wma files get kWmaCode, every other file kMp3Code; both also
// appear in extensionForTypeCode's table.
constexpr std::string_view kMp3Code = "b3a7a4e64bcd8aabe4cabe0e55b57af5";
constexpr std::string_view kWmaCode = "7d99bb4c7bd4602c342e2bb826ee8777";

bool equalsNoCase(std::string_view a, std::string_view b)
{
    // Sizes are compared first so std::equal never reads past b; the cast to unsigned char keeps
    // tolower defined for bytes above 0x7F, such as UTF-8 lead bytes.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string mimeFor(const fs::path& p)
{
    // The extension is lowered first, so ".MP3" and ".mp3" give the same type; an empty result
    // means not an audio file, which makeFolderSite uses to skip files.
    const std::string ext = lower(p.extension().string());
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".wma" || ext == ".asf")
        return "audio/x-ms-wma";
    if (ext == ".ogg" || ext == ".oga" || ext == ".opus")
        return "audio/ogg";
    if (ext == ".flac")
        return "audio/flac";
    if (ext == ".wav")
        return "audio/wav";
    if (ext == ".m4a" || ext == ".aac")
        return "audio/mp4";
    return {};
}

// Re-uploads of the demo tracks, so that one list runs to three pages.
constexpr std::array<std::string_view, 3> kVersionSuffix = {"（现场版）", "（翻唱版）", "（伴奏版）"};
// With 12 base tracks, re-upload k takes suffix k/12: k 0 to 11 get the first suffix, 12 to 23 the
// second, 24 to 32 the third, so the index stays within the array.
constexpr int kExtraUploads = 33;
// Re-upload ids run from 3000 to 3032, apart from the demo track ids 1024 to 1035.
constexpr int kExtraFirstId = 3000;

}  // namespace

std::string_view extensionForTypeCode(std::string_view code)
{
    static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
        {"7d99bb4c7bd4602c342e2bb826ee8777", ".wma"}, {"25e4f07f5123910814d9b8f3958385ba", ".Wma"},
        {"51bbd020689d1ce1c845a484995c0cce", ".WMA"}, {"b3a7a4e64bcd8aabe4cabe0e55b57af5", ".mp3"},
        {"d82029f73bcaf052be8930f6f4247184", ".MP3"}, {"5fd91d90d9618feca4740ac1f2e7948f", ".Mp3"},
    };
    // Matching ignores case, but the extension returned keeps the row's own spelling; the first
    // matching row wins.
    for (const auto& [c, ext] : kTable)
        if (equalsNoCase(c, code))
            return ext;
    return ".mp3";
}

const SongList* Site::findList(std::string_view key) const
{
    // Linear search through every catalog in order; the first list with the key wins. The pointer
    // points into catalogs and is valid only while those vectors are left unchanged.
    for (const Catalog& c : catalogs)
        for (const SongList& l : c.lists)
            if (l.key == key)
                return &l;
    return nullptr;
}

const Song* Site::findSong(std::string_view id) const
{
    // The map's comparator is std::less<std::string>, so the view is copied into a string for the
    // lookup.
    auto it = songs.find(std::string(id));
    return it == songs.end() ? nullptr : &it->second;
}

Site makeDemoSite(const fs::path& contentDir, std::string& error)
{
    Site site;
    site.title = "Sonavi 示例音乐站";
    std::vector<std::string> baseIds;
    for (const DemoTrack& t : kDemoTracks) {
        Song s;
        s.id = std::to_string(t.id);
        s.title = t.title;
        s.singer = t.singer;
        s.uploader = t.uploader;
        s.uploaderId = std::to_string(t.uploaderId);
        s.typeCode = t.typeCode;
        // The file name is the track id plus its format's extension, the same name the audio
        // generator writes.
        s.file = contentDir / (s.id + std::string(fileExtension(t.format)));
        s.mimeType = mimeFor(s.file);
        // One missing file stops the whole build: error is set and an empty Site is returned,
        // dropping songs already added.
        if (!fs::is_regular_file(s.file)) {
            error = "demo content missing: " + s.file.string() + " (use --content DIR or --music DIR)";
            return {};
        }
        baseIds.push_back(s.id);
        site.songs.emplace(s.id, std::move(s));
    }
    std::vector<std::string> allIds = baseIds;
    for (int k = 0; k < kExtraUploads; ++k) {
        // Re-upload k copies base track k mod 12 and takes its uploader from track (k+5) mod 12;
        // for k = 0 that is track 1024 with the uploader of 1029.
        const Song& base = site.songs.at(baseIds[static_cast<size_t>(k) % baseIds.size()]);
        const DemoTrack& other = kDemoTracks[static_cast<size_t>(k + 5) % kDemoTracks.size()];
        // The copy keeps file, typeCode and mimeType, so a re-upload streams the same bytes as its
        // base.
        Song s = base;
        s.id = std::to_string(kExtraFirstId + k);
        s.title = base.title + std::string(kVersionSuffix[static_cast<size_t>(k) / baseIds.size()]);
        s.uploader = other.uploader;
        s.uploaderId = std::to_string(other.uploaderId);
        allIds.push_back(s.id);
        site.songs.emplace(s.id, std::move(s));
    }

    // Turns literal ids into strings; it does not check that the songs exist.
    auto pick = [](std::initializer_list<int> ids) {
        std::vector<std::string> v;
        for (int id : ids)
            v.push_back(std::to_string(id));
        return v;
    };
    // The "all" list holds 12 + 33 = 45 ids and is addressed with a trailing slash.
    site.catalogs.push_back({"hot",
                             "热门推荐",
                             {
                                 {"hot", "本周热门", false, EntryStyle::Msl, baseIds},
                                 {"all", "全部上传", true, EntryStyle::Wl, allIds},
                             }});
    site.catalogs.push_back({"mood",
                             "心情电台",
                             {
                                 {"quiet", "安静时光", false, EntryStyle::Wl, pick({1026, 1027, 1031, 1033, 1029})},
                                 {"happy", "欢快节奏", false, EntryStyle::Msl, pick({1024, 1030, 1032, 1035})},
                             }});
    site.catalogs.push_back({"original", "原创专区", {}});
    return site;
}

Site makeFolderSite(const fs::path& dir, std::string& error)
{
    Site site;
    std::error_code ec;
    // The error_code overload reports a missing or unreadable path through the return value
    // instead of throwing.
    if (!fs::is_directory(dir, ec)) {
        error = "not a folder: " + dir.string();
        return {};
    }
    site.title = "Sonavi 本地音乐";

    // Errors are swallowed, so an unreadable folder simply yields no files; the sort by file name
    // fixes the song order.
    auto audioFilesIn = [](const fs::path& folder) {
        std::vector<fs::path> files;
        std::error_code e;
        for (const auto& entry : fs::directory_iterator(folder, e))
            if (entry.is_regular_file(e) && !mimeFor(entry.path()).empty())
                files.push_back(entry.path());
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
        return files;
    };

    std::vector<std::pair<std::string, fs::path>> folders;
    // Files directly in dir form the first catalog, ahead of any subfolder.
    if (!audioFilesIn(dir).empty())
        folders.emplace_back(fs::absolute(dir).filename().string(), dir);
    std::vector<fs::path> subdirs;
    // Only first-level subfolders are looked at; sorting them keeps catalog order independent of
    // directory iteration order.
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_directory(ec))
            subdirs.push_back(entry.path());
    std::sort(subdirs.begin(), subdirs.end());
    for (const fs::path& d : subdirs)
        if (!audioFilesIn(d).empty())
            folders.emplace_back(d.filename().string(), d);

    // Ids count up from 1 across all folders, so they stay unique in site.songs; a catalog key is
    // "m" plus its 1-based position.
    int nextId = 1;
    for (const auto& [name, folder] : folders) {
        const std::string key = "m" + std::to_string(site.catalogs.size() + 1);
        SongList list{key, name, false, EntryStyle::Wl, {}};
        for (const fs::path& f : audioFilesIn(folder)) {
            Song s;
            s.id = std::to_string(nextId++);
            const std::string stem = f.stem().string();
            // "Singer - Title", as people name their files.
            if (const size_t dash = stem.find(" - "); dash != std::string::npos) {
                s.singer = stem.substr(0, dash);
                s.title = stem.substr(dash + 3);
            } else {
                s.title = stem;
            }
            s.uploader = "本机";
            s.uploaderId = "1";
            // Only .wma gets kWmaCode; .ogg, .flac and the other types get kMp3Code while mimeType
            // still names the real format.
            s.typeCode = lower(f.extension().string()) == ".wma" ? std::string(kWmaCode) : std::string(kMp3Code);
            s.file = f;
            s.mimeType = mimeFor(f);
            list.songIds.push_back(s.id);
            site.songs.emplace(s.id, std::move(s));
        }
        site.catalogs.push_back({key, name, {std::move(list)}});
    }
    // Here the site is returned anyway, with its title set and no catalogs, alongside the message.
    if (site.catalogs.empty())
        error = "no audio files found in " + dir.string();
    return site;
}

}  // namespace sonavi::demo
