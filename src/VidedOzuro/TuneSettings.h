#pragma once
// The tune engine's one setting. Until the program's settings store exists,
// a small reader of the settings file (INI) stands in; only this function
// changes when the store arrives.

#include <string>

inline constexpr const char* kDefaultMusicSiteRoot = "http://127.0.0.1:8930";

// Key "Root" of section "MusicSite" (names without letter case), the
// default when the file, the section or the key is missing or the value is
// empty. Path in the process code page.
std::string ReadMusicSiteRoot(const std::string& settingsFileName);
