// The site's HTML, written as UTF-8; routes convert it to GBK on the way out.
#pragma once

#include "demo/content.h"

#include <string>

namespace sonavi::demo {

// Ways a play page (or the stream it points to) can be broken on purpose.
enum class PlayFault { None, EmptyFirst, UnknownType, NoCall, Stall, Short, CutOnce, NotAudio };

struct PlayVariant {
    PlayFault fault = PlayFault::None;
    long bytes = 0;  // for Stall, Short and CutOnce: how much of the stream is sent
};

// siteRoot is "http://host:port" as the client addressed us.
std::string listPage(const Site& site, const SongList& list, int page, int pageSize);
std::string songPage(const Song& song, const std::string& siteRoot, const PlayVariant& variant);
std::string userPage(const Site& site, const std::string& userId);
std::string indexPage(const Site& site);
std::string catalogPage(const Catalog& catalog);
std::string messagePage(const std::string& title, const std::string& text);
// The maker's notice page (--maker).
std::string noticePage();

// A list page written in MSL entries, from given songs (the fault routes use it).
std::string mslPage(const Site& site, const std::string& title, const std::vector<std::string>& songIds);

}  // namespace sonavi::demo
