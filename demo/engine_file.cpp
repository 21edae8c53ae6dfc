#include "engine_file.h"

#include "gbk.h"
#include "markup.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace sonavi::demo {
namespace {

std::string attr(std::string_view s) { return escapeMarkup(s, true); }

}  // namespace

std::string engineFileText(const Site& site, const std::string& siteUrl) {
    std::string xml = "<TuneEngine>\n";
    xml += "  <TuneSite SiteName=\"sonavi-demo\" Title=\"" + attr(site.title) + "\" Url=\"" + attr(siteUrl) + "/\">\n";
    xml += "    <TuneCatalog>\n";
    for (const Catalog& c : site.catalogs) {
        xml += "      <TuneCatalog Title=\"" + attr(c.title) + "\" Url=\"" + attr(siteUrl) + "/catalog/" + c.key + "/\"";
        if (c.lists.empty()) {
            xml += "/>\n";
            continue;
        }
        xml += ">\n        <TuneSongList>\n";
        for (const SongList& l : c.lists)
            xml += "          <TuneSongList Title=\"" + attr(l.title) + "\" Url=\"" + attr(siteUrl + l.path()) + "\"/>\n";
        xml += "        </TuneSongList>\n      </TuneCatalog>\n";
    }
    xml += "    </TuneCatalog>\n  </TuneSite>\n</TuneEngine>\n";
    const char* charset = fitsGb2312(xml) ? "GB2312" : "GBK";
    return std::string("<?xml version=\"1.0\" encoding=\"") + charset + "\"?>\n" + toGbk(xml);
}

std::string writeEngineFile(const Site& site, const std::string& siteUrl, const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << engineFileText(site, siteUrl);
        if (!out.flush()) return "cannot write " + tmp;
    }
    fs::rename(tmp, target, ec);
    if (ec) return "cannot write " + path + ": " + ec.message();
    return {};
}

}  // namespace sonavi::demo
