/*
 * Registers the site's HTTP handlers on an httplib server and maps each address onto a page
 * builder or onto serveSongFile. Every HTML page goes through sendPage, which converts it to GBK.
 * Handlers capture ctx by reference, so ctx must outlive the server. The fault routes serve
 * deliberately broken answers: odd statuses, redirect chains, slow pages, zero bytes and cut
 * streams. The song route decodes fault variants from prefixed ids through parseSongId.
 */
#include "demo/routes.h"

#include "demo/gbk.h"
#include "demo/media.h"
#include "demo/pages.h"
#include "demo/upgrade.h"

#include <regex>

namespace sonavi::demo {
namespace {

// std::stoi throws on text with no digits or on overflow, and the fallback is used then. It stops
// at the first non-digit, so "12abc" gives 12.
int toInt(const std::string& s, int fallback)
{
    try {
        return std::stoi(s);
    } catch (...) {
        return fallback;
    }
}

// Song ids of the form f-<fault>[-<bytes>]-<id> give the fault variants of a
// song's play page, so a fault song can sit in a list like any other.
bool parseSongId(const std::string& raw, std::string& id, PlayVariant& v)
{
    // Compiled once. regex_match must cover the whole id: "f-stall-8192-42" gives Stall, 8192
    // bytes and id "42". "f-nocall-42" takes the default of 4096 bytes. Anything that does not
    // match, such as "f-bogus-1", is used as a plain id, so the function always returns true.
    static const std::regex kFault(
        R"(f-(emptyfirst|unknowntype|nocall|stall|short|cutonce|notaudio)(?:-(\d+))?-(\w+))");
    std::smatch m;
    if (!std::regex_match(raw, m, kFault)) {
        id = raw;
        return true;
    }
    static const std::pair<const char*, PlayFault> kKinds[] = {
        {"emptyfirst", PlayFault::EmptyFirst}, {"unknowntype", PlayFault::UnknownType},
        {"nocall", PlayFault::NoCall},         {"stall", PlayFault::Stall},
        {"short", PlayFault::Short},           {"cutonce", PlayFault::CutOnce},
        {"notaudio", PlayFault::NotAudio}};
    for (const auto& [name, kind] : kKinds)
        if (m[1] == name)
            v.fault = kind;
    v.bytes = m[2].matched ? std::stol(m[2]) : 4096;
    id = m[3];
    return true;
}

void notFound(httplib::Response& res)
{
    sendPage(res, messagePage("页面不存在", "您要找的页面不存在。"), 404);
}

}  // namespace

void sendPage(httplib::Response& res, const std::string& utf8Html, int status)
{
    res.status = status;
    res.set_content(toGbk(utf8Html), "text/html; charset=gb2312");
}

void installSiteRoutes(httplib::Server& server, const ServerContext& ctx)
{
    // Every handler captures ctx by reference and reads it on the server's worker threads.
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) { sendPage(res, indexPage(ctx.site)); });

    server.Get(R"(/catalog/([^/]+)/?)", [&](const httplib::Request& req, httplib::Response& res) {
        for (const Catalog& c : ctx.site.catalogs)
            if (c.key == req.matches[1])
                return sendPage(res, catalogPage(c));
        notFound(res);
    });

    // Page 1 is the list's own address; page n is that address + "/" + n.
    server.Get(R"(/list/([^/]+)(?:/(\d*))?)", [&](const httplib::Request& req, httplib::Response& res) {
        // "/list/hot", "/list/hot/" and "/list/hot/1" all give page 1, since an empty number means
        // page 1. A number too large for int falls back to 1 through toInt.
        const SongList* list = ctx.site.findList(req.matches[1].str());
        if (!list)
            return notFound(res);
        const int page = req.matches[2].length() > 0 ? toInt(req.matches[2], 1) : 1;
        sendPage(res, listPage(ctx.site, *list, page, ctx.pageSize));
    });

    server.Get(R"(/song/([^/]+)/?)", [&](const httplib::Request& req, httplib::Response& res) {
        std::string id;
        PlayVariant variant;
        parseSongId(req.matches[1], id, variant);
        const Song* song = ctx.site.findSong(id);
        if (!song)
            return notFound(res);
        // siteRoot is taken from the request, so the stream addresses in the page use the host the
        // client actually used.
        sendPage(res, songPage(*song, ctx.siteRoot(req), variant));
    });

    server.Get(R"(/user/([^/]+)/?)", [&](const httplib::Request& req, httplib::Response& res) {
        sendPage(res, userPage(ctx.site, req.matches[1]));
    });

    // The stream's extension must be the one its song's type code implies,
    // spelled the same way: a client that builds the address wrongly gets 404.
    server.Get(R"(/media/([^/.]+)(\.\w+))", [&](const httplib::Request& req, httplib::Response& res) {
        const Song* song = ctx.site.findSong(req.matches[1].str());
        // The extension is compared as an exact string: "42.MP3" fails when the type code implies
        // ".mp3".
        if (!song || req.matches[2].str() != extensionForTypeCode(song->typeCode))
            return notFound(res);
        serveSongFile(ctx, *song, req, res);
    });
}

void installFaultRoutes(httplib::Server& server, const ServerContext& ctx)
{
    // Walks catalogs and lists in order and stops adding once it has n ids. An id that appears in
    // several lists can appear more than once. Handlers take a copy of this lambda.
    auto firstSongs = [&ctx](size_t n) {
        std::vector<std::string> ids;
        for (const Catalog& c : ctx.site.catalogs)
            for (const SongList& l : c.lists)
                for (const std::string& id : l.songIds)
                    if (ids.size() < n)
                        ids.push_back(id);
        return ids;
    };

    server.Get(R"(/fault/status/(\d{3}))", [&, firstSongs](const httplib::Request& req, httplib::Response& res) {
        const int status = toInt(req.matches[1], 500);
        // The three digits allow any status from 000 to 999. The page carries a body, so the error
        // handler in main leaves it as it is.
        sendPage(res, mslPage(ctx.site, "状态 " + std::to_string(status), firstSongs(5)), status);
    });

    // Counts down one hop per redirect. For example, /fault/redirect/3 leads to 2, then 1, then
    // the target given by "to", or /list/hot without one. Zero hops gives 404. Each Location is
    // absolute, built from the request's own root.
    server.Get(R"(/fault/redirect/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
        const int hops = toInt(req.matches[1], 0);
        if (hops < 1)
            return notFound(res);
        const std::string to = req.has_param("to") ? req.get_param_value("to") : "/list/hot";
        const std::string next = hops == 1 ? to
                                           : "/fault/redirect/" + std::to_string(hops - 1) +
                                                 "?to=" + httplib::detail::encode_query_param(to);
        res.set_redirect(ctx.siteRoot(req) + next, 302);
    });

    server.Get(R"(/fault/slow/(\d+))", [&, firstSongs](const httplib::Request& req, httplib::Response& res) {
        // Waits through the shared Shutdown object rather than a plain sleep.
        ctx.shutdown->waitFor(std::chrono::milliseconds(toInt(req.matches[1], 0)));
        sendPage(res, mslPage(ctx.site, "慢速页面", firstSongs(5)));
    });

    server.Get("/fault/empty", [](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content("", "text/html; charset=gb2312");
    });

    // Entries, a zero byte, more entries: a reader that stops at the zero
    // byte sees only the first three songs.
    server.Get("/fault/zero", [&, firstSongs](const httplib::Request&, httplib::Response& res) {
        const std::vector<std::string> ids = firstSongs(6);
        // Each half is converted to GBK separately, so the zero byte is inserted between two
        // complete pages.
        std::string page = toGbk(mslPage(ctx.site, "零字节", {ids.begin(), ids.begin() + 3}));
        page.push_back('\0');
        page += toGbk(mslPage(ctx.site, "零字节", {ids.begin() + 3, ids.end()}));
        res.set_content(page, "text/html; charset=gb2312");
    });

    server.Get("/fault/noentries", [](const httplib::Request&, httplib::Response& res) {
        sendPage(res, messagePage("暂无歌曲", "这个歌单还没有歌曲。"));
    });

    // A list of play-page faults, for trying a player's moves to the next song.
    server.Get("/fault/list", [&, firstSongs](const httplib::Request&, httplib::Response& res) {
        // Builds a throwaway Site holding copies of the first song under prefixed ids and titles,
        // so mslPage can find them. When the /song route later receives those ids, parseSongId
        // strips the prefix and uses the real song. The last entry is the song unchanged.
        const std::vector<std::string> ids = firstSongs(1);
        const std::string id = ids.empty() ? "1" : ids[0];
        Site faults;
        std::vector<std::string> faultIds;
        for (const char* prefix : {"f-nocall-", "f-emptyfirst-", "f-stall-8192-", "f-short-20000-", "f-notaudio-"}) {
            Song s = ctx.site.songs.at(id);
            s.id = prefix + id;
            s.title = std::string(prefix) + s.title;
            faultIds.push_back(s.id);
            faults.songs.emplace(s.id, s);
        }
        faultIds.push_back(id);
        faults.songs.emplace(id, ctx.site.songs.at(id));
        sendPage(res, mslPage(faults, "故障歌曲", faultIds));
    });

    server.Get(R"(/fault/stream/(stall|short|cutonce|notaudio)/(\d+)/([^/.]+)(\.\w+))",
               [&](const httplib::Request& req, httplib::Response& res) {
                   const Song* song = ctx.site.findSong(req.matches[3].str());
                   if (!song)
                       return notFound(res);
                   // The count comes from the address itself, so a play page's byte count passes
                   // straight through to serveSongFile.
                   const size_t limit = std::stoul(req.matches[2]);
                   if (req.matches[1] == "notaudio") {
                       std::string body;
                       // The text is repeated until it reaches at least 16384 bytes, then sent
                       // under the song's audio MIME type.
                       while (body.size() < 16384)
                           body += "<html><body>这不是音频 not audio</body></html>\n";
                       res.set_content(toGbk(body), song->mimeType);
                       return;
                   }
                   // cutonce: a request from the start is cut like short; a
                   // ranged request (a player resuming) is served whole.
                   StreamMode mode = req.matches[1] == "stall" ? StreamMode::Stall : StreamMode::Short;
                   // A ranged request is served whole, so a player that resumes after the cut gets
                   // the rest.
                   if (req.matches[1] == "cutonce" && !req.ranges.empty())
                       mode = StreamMode::Whole;
                   serveSongFile(ctx, *song, req, res, mode, limit);
               });
}

void installMakerRoutes(httplib::Server& server, const ServerContext& ctx)
{
    // Registered only when --maker is given.
    installUpgradeRoutes(server, ctx);
    server.Get("/notice.htm", [](const httplib::Request&, httplib::Response& res) { sendPage(res, noticePage()); });
}

}  // namespace sonavi::demo
