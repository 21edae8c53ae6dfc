/*
 * Builds every page of the site as one UTF-8 HTML string: the shared head, a body, then the shared
 * footer. List pages do not write their entries as markup. They emit calls to the script functions
 * MSL or WL, defined in kListScript, and each argument goes through arg. Visible text outside
 * scripts goes through html. listPage cuts a list into numbered pages and links them. songPage
 * turns a PlayVariant into the arguments of the player call, so a broken play page or stream is
 * produced only by the address and type code it writes.
 */
#include "demo/pages.h"

#include "demo/markup.h"

#include <algorithm>

namespace sonavi::demo {
namespace {

std::string html(std::string_view s)
{
    // Apostrophes are left as they are; only the XML callers of escapeMarkup ask for them.
    return escapeMarkup(s);
}

// A double quote or backslash inside an entry would end the scraper's group
// early, so such characters never reach a script argument.
std::string arg(std::string_view s)
{
    std::string out;
    for (char c : s)
        out += (c == '"' || c == '\\' || c == '\'') ? '_' : c;
    return out;
}

std::string head(const std::string& title)
{
    // The page declares gb2312 because sendPage converts the finished text to GBK before sending
    // it.
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\">\n"
           "<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\n"
           "<title>" +
           html(title) +
           " - Sonavi 示例音乐站</title>\n"
           "<style type=\"text/css\">body{font:12px 宋体;} .songs li{line-height:20px;}</style>\n"
           "</head>\n<body>\n<div id=\"top\"><a href=\"/\">首页</a></div>\n";
}

const char* kFoot = "<div id=\"foot\">Sonavi 示例音乐站 &copy; 2009 仅供试听</div>\n</body>\n</html>\n";

// The list functions as the site defined them; the entries below call them.
const char* kListScript =
    "<script type=\"text/javascript\">\n"
    "function MSL(t,id,u,uid){document.write('<li><a href=\"/song/'+id+'/\">'+t+'</a> "
    "<a href=\"/user/'+uid+'/\">'+u+'</a></li>');}\n"
    "function WL(n,id,t,s,d,uid,u,c,f){document.write('<li>'+n+'. <a href=\"/song/'+id+'/\">'+t+'</a> '+s+"
    "' <a href=\"/user/'+uid+'/\">'+u+'</a> '+d+'</li>');}\n"
    "</script>\n";

std::string mslEntry(const Song& s)
{
    // The argument order follows MSL(t,id,u,uid): title, id, uploader, uploader id.
    return "MSL(\"" + arg(s.title) + "\", \"" + arg(s.id) + "\", \"" + arg(s.uploader) + "\", \"" + arg(s.uploaderId) +
           "\");\n";
}

std::string wlEntry(const Song& s, size_t row)
{
    // row is the 1-based position in the whole list, not in the page, so page 2 with 20 per page
    // starts at 21. The count is 100 plus (row*37)%900, which always lies between 100 and 999: row
    // 3 gives 211, and row 25 gives 125.
    return "WL(\"" + std::to_string(row) + "\", \"" + arg(s.id) + "\", \"" + arg(s.title) + "\", \"" + arg(s.singer) +
           "\", \"2009-05-" + std::to_string(10 + row % 19) + "\", \"" + arg(s.uploaderId) + "\", \"" +
           arg(s.uploader) + "\", \"" + std::to_string(100 + row * 37 % 900) + "\", \"0\");\n";
}

std::string entries(const Site& site, EntryStyle style, const std::vector<std::string>& ids, size_t from, size_t to)
{
    std::string out = "<ul class=\"songs\">\n<script type=\"text/javascript\">\n";
    for (size_t i = from; i < to; ++i) {
        // Ids that the site does not know are skipped without a placeholder, so a page can hold
        // fewer entries than its range. The caller must keep to no larger than ids.size().
        const Song* s = site.findSong(ids[i]);
        if (!s)
            continue;
        out += style == EntryStyle::Msl ? mslEntry(*s) : wlEntry(*s, i + 1);
    }
    return out + "</script>\n</ul>\n";
}

}  // namespace

std::string listPage(const Site& site, const SongList& list, int page, int pageSize)
{
    // Clamping both the page size and the page to at least 1 avoids dividing by zero. For example,
    // 45 songs at 20 per page make 3 pages, and page 3 covers entries 40 to 44. Page 5 gives from
    // = to = 45, which shows the empty message. The page number printed is the one asked for, not
    // the clamped one.
    const size_t size = static_cast<size_t>(std::max(1, pageSize));
    const size_t count = list.songIds.size();
    const size_t pages = std::max<size_t>(1, (count + size - 1) / size);
    const size_t from = std::min(count, static_cast<size_t>(std::max(1, page) - 1) * size);
    const size_t to = std::min(count, from + size);

    std::string out = head(list.title) + kListScript;
    out += "<h2>" + html(list.title) + "</h2>\n";
    if (from < to)
        out += entries(site, list.style, list.songIds, from, to);
    else
        out += "<p class=\"empty\">这一页没有歌曲。</p>\n";
    out += "<div class=\"pages\">第 " + std::to_string(page) + " 页 / 共 " + std::to_string(pages) + " 页";
    const std::string base = list.path() + (list.trailingSlash ? "" : "/");
    if (page > 1)
        out += " <a href=\"" + (page == 2 ? list.path() : base + std::to_string(page - 1)) + "\">上一页</a>";
    if (static_cast<size_t>(page) < pages)
        out += " <a href=\"" + base + std::to_string(page + 1) + "\">下一页</a>";
    return out + "</div>\n" + kFoot;
}

std::string mslPage(const Site& site, const std::string& title, const std::vector<std::string>& songIds)
{
    return head(title) + kListScript + "<h2>" + html(title) + "</h2>\n" +
           entries(site, EntryStyle::Msl, songIds, 0, songIds.size()) + kFoot;
}

std::string songPage(const Song& song, const std::string& siteRoot, const PlayVariant& v)
{
    // The player call gets the stream's base address and the song id as separate arguments. Stream
    // faults change only the base, pointing it at a /fault/stream route that carries the byte
    // count. NotAudio writes 0 because that route's pattern requires digits.
    std::string urlRoot = siteRoot + "/media/";
    std::string songUrl = song.id;
    std::string typeCode = song.typeCode;
    switch (v.fault) {
    case PlayFault::UnknownType:
        // A fixed code in place of the song's own, and not one that any song is given.
        typeCode = "00000000000000000000000000000000";
        break;
    case PlayFault::Stall:
        urlRoot = siteRoot + "/fault/stream/stall/" + std::to_string(v.bytes) + "/";
        break;
    case PlayFault::Short:
        urlRoot = siteRoot + "/fault/stream/short/" + std::to_string(v.bytes) + "/";
        break;
    case PlayFault::CutOnce:
        urlRoot = siteRoot + "/fault/stream/cutonce/" + std::to_string(v.bytes) + "/";
        break;
    case PlayFault::NotAudio:
        urlRoot = siteRoot + "/fault/stream/notaudio/0/";
        break;
    default:
        break;
    }
    // Captures urlRoot and typeCode by reference, so every call sees the values chosen by the
    // switch above.
    auto call = [&](const std::string& url) {
        return "playmedia1('playicon','player', '" + url + "', '355', '68', '" + typeCode + "', '" + urlRoot + "');\n";
    };

    std::string out = head(song.title);
    out += "<h2>" + html(song.title) + "</h2>\n<p>";
    if (!song.singer.empty())
        out += "演唱：" + html(song.singer) + " &nbsp; ";
    out += "上传：<a href=\"/user/" + html(song.uploaderId) + "/\">" + html(song.uploader) + "</a></p>\n";
    out += "<div id=\"playicon\"></div>\n<div id=\"player\"></div>\n";
    if (v.fault == PlayFault::NoCall) {
        out += "<p>该歌曲暂时无法试听。</p>\n";
    } else {
        out += "<script type=\"text/javascript\">\n";
        if (v.fault == PlayFault::EmptyFirst)
            out += call("");
        out += call(songUrl) + "</script>\n";
    }
    return out + kFoot;
}

std::string userPage(const Site& site, const std::string& userId)
{
    // The display name is taken from the last matching song in site.songs order. A user with no
    // songs, or whose uploader names are all empty, gets the message page instead.
    std::string name;
    std::vector<std::string> ids;
    for (const auto& [id, s] : site.songs) {
        if (s.uploaderId != userId)
            continue;
        name = s.uploader;
        ids.push_back(id);
    }
    if (name.empty())
        return messagePage("用户不存在", "没有这个用户。");
    return mslPage(site, name + " 的上传", ids);
}

std::string indexPage(const Site& site)
{
    std::string out = head(site.title) + "<h1>" + html(site.title) + "</h1>\n";
    for (size_t i = 0; i < site.catalogs.size(); ++i) {
        const Catalog& c = site.catalogs[i];
        out += "<h3><a href=\"/catalog/" + c.key + "/\">" + html(c.title) + "</a></h3>\n<ul>\n";
        for (const SongList& l : c.lists)
            out += "<li><a href=\"" + l.path() + "\">" + html(l.title) + "</a></li>\n";
        out += "</ul>\n";
    }
    return out + kFoot;
}

std::string catalogPage(const Catalog& c)
{
    std::string out = head(c.title) + "<h2>" + html(c.title) + "</h2>\n<ul>\n";
    for (const SongList& l : c.lists)
        out += "<li><a href=\"" + l.path() + "\">" + html(l.title) + "</a></li>\n";
    if (c.lists.empty())
        out += "<li>暂无歌单</li>\n";
    return out + "</ul>\n" + kFoot;
}

std::string noticePage()
{
    return head("Sonavi 公告") +
           "<h2>Sonavi 公告</h2>\n"
           "<ul>\n"
           "<li>欢迎使用 Sonavi：听从未听过的歌。</li>\n"
           "<li>这里是示例站的公告页，程序每天最多显示一次。</li>\n"
           "<li>遇到问题请访问技术支持论坛。</li>\n"
           "</ul>\n" +
           kFoot;
}

std::string messagePage(const std::string& title, const std::string& text)
{
    return head(title) + "<h2>" + html(title) + "</h2>\n<p>" + html(text) + "</p>\n" + kFoot;
}

}  // namespace sonavi::demo
