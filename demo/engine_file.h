// Writes the engine file that points the player at this site.
#pragma once

#include "demo/content.h"

#include <string>

namespace sonavi::demo {

// The XML text, already encoded (GB2312 when every title fits, else GBK; the
// declaration says which). siteUrl is "http://host:port" without a slash.
std::string engineFileText(const Site& site, const std::string& siteUrl);

// Writes through a temporary file, flushed to disk, and a rename. Empty
// string on success.
std::string writeEngineFile(const Site& site, const std::string& siteUrl, const std::string& path);

}  // namespace sonavi::demo
