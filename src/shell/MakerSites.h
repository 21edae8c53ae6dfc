#pragma once
// The maker's addresses, from one place: the "[Maker]" section of the
// settings file, each key with a built-in default. Only http and https
// addresses are taken; anything else falls back to the default (the
// addresses go to a browser's command line).

#include <string>

class TUltraRegIniFile;

struct TMakerSites {
    std::string HomePage;       // "HomePage"
    std::string NoticePage;     // "NoticePage", default: the home page's server + "/notice.htm"
    std::string SupportForum;   // "SupportForum"
    std::string UpgradeServer;  // "UpgradeServer"
};

inline constexpr const char* kMakerSection = "Maker";

TMakerSites ReadMakerSites(TUltraRegIniFile& settings);
// "http://host:port/path" -> "host:port"; empty when the address has none.
std::string HostOf(const std::string& url);
// "http://host:port/path" -> "http://host:port".
std::string OriginOf(const std::string& url);
