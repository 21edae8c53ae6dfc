/*
 * Renders a Site as the nested engine-file XML and writes it to disk. engineFileText builds the
 * document in UTF-8, escaping titles and URLs as attribute text, then chooses the declared charset
 * by testing whether the text fits GB2312 and converts the body to GBK. writeEngineFile calls it
 * and replaces the target file through a temporary file and a rename.
 */
#include "demo/engine_file.h"

#include "demo/gbk.h"
#include "demo/markup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace sonavi::demo {
namespace {

std::string attr(std::string_view s)
{
    return escapeMarkup(s, true);
}

}  // namespace

std::string engineFileText(const Site& site, const std::string& siteUrl)
{
    std::string xml = "<TuneEngine>\n";
    // Addresses are built from siteUrl: the site itself with a slash, each catalog as
    // /catalog/<key>/, each list through SongList::path().
    xml += "  <TuneSite SiteName=\"sonavi-demo\" Title=\"" + attr(site.title) + "\" Url=\"" + attr(siteUrl) + "/\">\n";
    xml += "    <TuneCatalog>\n";
    for (const Catalog& c : site.catalogs) {
        xml +=
            "      <TuneCatalog Title=\"" + attr(c.title) + "\" Url=\"" + attr(siteUrl) + "/catalog/" + c.key + "/\"";
        // A catalog without lists becomes a self-closing element with no inner list wrapper.
        if (c.lists.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n        <TuneSongList>\n";
        for (const SongList& l : c.lists)
            xml +=
                "          <TuneSongList Title=\"" + attr(l.title) + "\" Url=\"" + attr(siteUrl + l.path()) + "\"/>\n";
        xml += "        </TuneSongList>\n      </TuneCatalog>\n";
    }
    xml += "    </TuneCatalog>\n  </TuneSite>\n</TuneEngine>\n";
    // GB2312 is a subset of GBK, so text that fits GB2312 is converted to the same bytes either
    // way and the declaration matches them.
    const char* charset = fitsGb2312(xml) ? "GB2312" : "GBK";
    return std::string("<?xml version=\"1.0\" encoding=\"") + charset + "\"?>\n" + toGbk(xml);
}

std::string writeEngineFile(const Site& site, const std::string& siteUrl, const std::string& path)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    // A failure to create the folder is ignored here; it shows up as the open error just below.
    if (target.has_parent_path())
        fs::create_directories(target.parent_path(), ec);
    const std::string tmp = path + ".tmp";
    const std::string text = engineFileText(site, siteUrl);
    // The bytes reach the disk before the name does, so a crash never
    // leaves an empty engine file in place of the old one.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return "cannot write " + tmp + ": " + std::strerror(errno);
    size_t done = 0;
    // Partial writes resume from done and EINTR retries; a zero or failing write leaves done
    // short, which makes ok false.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.c_str());
        return "cannot write " + tmp + ": " + std::strerror(error);
    }
    // The temporary file sits next to the target, so the rename stays on one file system and swaps
    // the name in one step.
    fs::rename(tmp, target, ec);
    if (ec) {
        ::unlink(tmp.c_str());
        return "cannot write " + path + ": " + ec.message();
    }
    return {};
}

}  // namespace sonavi::demo
