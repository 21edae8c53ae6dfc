// Serves audio files with Range support, and the broken streams of the fault routes.
#pragma once

#include "demo/server_context.h"

namespace sonavi::demo {

enum class StreamMode {
    Whole,
    Stall,  // sends `limit` bytes, then keeps the connection open without sending more
    Short,  // sends `limit` bytes, then closes although Content-Length promised more
};

void serveSongFile(const ServerContext& ctx, const Song& song, const httplib::Request& req, httplib::Response& res,
                   StreamMode mode = StreamMode::Whole, size_t limit = 0);

}  // namespace sonavi::demo
