// The site's routes: pages, media and the fault routes the test suite relies on.
#pragma once

#include "demo/server_context.h"

namespace sonavi::demo {

void installSiteRoutes(httplib::Server& server, const ServerContext& ctx);
void installFaultRoutes(httplib::Server& server, const ServerContext& ctx);

// The maker's own endpoints (notice page; later upgrade information and the
// download page), served only when asked for.
void installMakerRoutes(httplib::Server& server, const ServerContext& ctx);

// Sends UTF-8 html as the site did: GBK bytes labelled gb2312.
void sendPage(httplib::Response& res, const std::string& utf8Html, int status = 200);

}  // namespace sonavi::demo
