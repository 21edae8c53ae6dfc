// The site speaks GBK, as Chinese sites of its time did; the program's own
// text is UTF-8, so every page and the engine file pass through here.
#pragma once

#include <string>
#include <string_view>

namespace sonavi::demo {

// Characters GBK cannot hold become '?', so a strange file name never stops a
// page from being served.
std::string toGbk(std::string_view utf8);

// True when every character also exists in GB2312, the charset the pages and
// the engine file declare.
bool fitsGb2312(std::string_view utf8);

}  // namespace sonavi::demo
