#include "VidedOzuro/TuneSettings.h"

#include "rtl/CodePage.h"
#include "rtl/SysUtils.h"

#include <fstream>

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
            inSection = close != std::string::npos && SameText(Trim(line.substr(1, close - 1)), "MusicSite");
            continue;
        }
        if (!inSection)
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || !SameText(Trim(line.substr(0, eq)), "Root"))
            continue;
        const std::string value = Trim(line.substr(eq + 1));
        return value.empty() ? std::string(kDefaultMusicSiteRoot) : value;
    }
    return kDefaultMusicSiteRoot;
}
