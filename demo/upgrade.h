// The maker's upgrade offers: signed information files, the demo setup and
// the download page, each offer under a path prefix of its own.
#pragma once

#include "demo/server_context.h"

#include <string>

namespace sonavi::demo {

// Reads the hex secret key (as sonavi-upgrade-keygen writes it). Empty
// error on success.
std::string loadUpgradeKey(const std::string& path, std::string& secretKey);

// Serves nothing without a key: an unsigned offer would be refused anyway.
void installUpgradeRoutes(httplib::Server& server, const ServerContext& ctx);

}  // namespace sonavi::demo
