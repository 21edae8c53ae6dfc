/*
 * Holds the state that request handlers share: a shutdown flag that waiting handlers can sleep on,
 * a request log, and a site root taken from the Host header. A streaming handler registers a byte
 * counter with counterFor before it writes. Later, write finds that counter by the same response
 * address, logs its count and removes it. Responses without a counter fall back to Content-Length
 * or the body size.
 */
#include "demo/server_context.h"

namespace sonavi::demo {

void Shutdown::trigger()
{
    {
        std::lock_guard lock(mutex_);
        requested_ = true;
    }
    cv_.notify_all();
}

bool Shutdown::requested() const
{
    std::lock_guard lock(mutex_);
    return requested_;
}

bool Shutdown::waitFor(std::chrono::milliseconds d)
{
    std::unique_lock lock(mutex_);
    // Returns at once if trigger already ran. The predicate also absorbs spurious wake-ups, so
    // false means the full time passed without a shutdown request.
    return cv_.wait_for(lock, d, [this] { return requested_; });
}

std::shared_ptr<std::atomic<size_t>> RequestLog::counterFor(const httplib::Response& res)
{
    auto c = std::make_shared<std::atomic<size_t>>(0);
    std::lock_guard lock(mutex_);
    counters_[&res] = c;
    return c;
}

void RequestLog::write(const httplib::Request& req, const httplib::Response& res)
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::lock_guard lock(mutex_);
    size_t bytes = 0;
    // A registered counter wins over the header, so a stalled stream logs only what it wrote.
    // Erasing the counter keeps the map small and stops a later response at the same address from
    // matching it.
    if (auto it = counters_.find(&res); it != counters_.end()) {
        bytes = it->second->load();
        counters_.erase(it);
    } else if (res.has_header("Content-Length")) {
        bytes = std::stoull(res.get_header_value("Content-Length"));
    } else {
        bytes = res.body.size();
    }
    const std::string target = req.target.empty() ? req.path : req.target;
    std::fprintf(out_, "%lld %s %s %d %zu\n", static_cast<long long>(ms), req.method.c_str(), target.c_str(),
                 res.status, bytes);
    std::fflush(out_);
}

std::string ServerContext::siteRoot(const httplib::Request& req) const
{
    const std::string host = req.get_header_value("Host");
    return host.empty() ? fallbackRoot : "http://" + host;
}

}  // namespace sonavi::demo
