#pragma once
// The tune engine's one setting, read through the program's settings store.

#include <string>

inline constexpr const char* kDefaultMusicSiteRoot = "http://127.0.0.1:8930";

// Key "Root" of section "MusicSite" (names without letter case), the
// default when the file, the section or the key is missing or the value is
// empty. Path in the process code page.
std::string ReadMusicSiteRoot(const std::string& settingsFileName);
