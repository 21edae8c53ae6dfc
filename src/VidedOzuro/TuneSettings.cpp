/*
 * Reads the music site root from the settings file. It falls back to kDefaultMusicSiteRoot when no
 * file name is given or the stored value is empty.
 */
#include "VidedOzuro/TuneSettings.h"

#include "EasySystem/UltraRegIniFile.h"

std::string ReadMusicSiteRoot(const std::string& settingsFileName)
{
    if (settingsFileName.empty())
        return kDefaultMusicSiteRoot;
    TUltraRegIniFile store;
    store.SetPath(settingsFileName);
    const std::string root = store.ReadString("MusicSite", "Root", "");
    return root.empty() ? std::string(kDefaultMusicSiteRoot) : root;
}
