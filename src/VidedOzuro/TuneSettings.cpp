#include "VidedOzuro/TuneSettings.h"

#include "rtl/CodePage.h"

#include <fstream>
#include <strings.h>

namespace {

std::string Trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string ReadMusicSiteRoot(const std::string& settingsFileName)
{
    if (settingsFileName.empty())
        return kDefaultMusicSiteRoot;
    std::ifstream in(AnsiToOsPath(settingsFileName), std::ios::binary);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[') {
            const auto close = line.find(']');
            inSection = close != std::string::npos && strcasecmp(Trim(line.substr(1, close - 1)).c_str(), "MusicSite") == 0;
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || strcasecmp(Trim(line.substr(0, eq)).c_str(), "Root") != 0)
            continue;
        const std::string value = Trim(line.substr(eq + 1));
        return value.empty() ? std::string(kDefaultMusicSiteRoot) : value;
    }
    return kDefaultMusicSiteRoot;
}
