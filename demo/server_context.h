// State shared by every request handler (they run on httplib's worker threads).
#pragma once

#include "demo/content.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace sonavi::demo {

// Lets handlers that wait on purpose (slow pages, stalled streams) end as
// soon as the server is asked to stop.
class Shutdown {
public:
    void trigger();
    bool requested() const;
    // Waits up to d; true when shutdown was requested meanwhile.
    bool waitFor(std::chrono::milliseconds d);

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool requested_ = false;
};

// One line per request: epoch milliseconds, method, path with query, status,
// bytes of body sent. Streams count what they really wrote, so a stalled or
// cut stream logs less than its Content-Length.
class RequestLog {
public:
    explicit RequestLog(std::FILE* out) : out_(out) {}
    std::shared_ptr<std::atomic<size_t>> counterFor(const httplib::Response& res);
    void write(const httplib::Request& req, const httplib::Response& res);

private:
    std::mutex mutex_;
    std::FILE* out_;
    std::unordered_map<const httplib::Response*, std::shared_ptr<std::atomic<size_t>>> counters_;
};

struct ServerContext {
    Site site;
    int pageSize = 20;
    std::string fallbackRoot;  // used when a request carries no Host header
    Shutdown* shutdown = nullptr;
    RequestLog* log = nullptr;
    std::string upgradeSecretKey;  // Ed25519, 64 bytes; empty: no upgrade offers

    std::string siteRoot(const httplib::Request& req) const;
};

}  // namespace sonavi::demo
