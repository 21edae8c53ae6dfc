// Helpers for the demo site tests: the real server binary in a child process,
// a libcurl client, the player's two list patterns and play-call rule, and a
// GStreamer decode to measure what a stream really holds.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace demo_test {

using namespace std::chrono_literals;

class DemoServer {
public:
    DemoServer() = default;
    DemoServer(const DemoServer&) = delete;
    DemoServer& operator=(const DemoServer&) = delete;
    ~DemoServer() { stop(); }

    // Starts build/bin/sonavi-demo-site with args and waits for the address line.
    bool start(const std::vector<std::string>& args, std::chrono::milliseconds deadline = 5s);
    // Runs the binary to completion (for --write-engine-only and bad options).
    static int run(const std::vector<std::string>& args, std::string* stderrText = nullptr);
    // Next stdout line (the request log), or none when the deadline passes.
    std::optional<std::string> readLine(std::chrono::milliseconds deadline = 5s);
    // SIGTERM and wait; the exit status, or -1 when it did not end in time.
    int stop(std::chrono::milliseconds deadline = 5s);

    const std::string& address() const { return address_; }
    int port() const;
    std::string url(const std::string& path) const { return address_ + path; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string address_;
};

struct HttpResult {
    int curlCode = -1;
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names, last response
    long redirects = 0;
    double firstByteSeconds = 0;
};

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers = {},
                   std::chrono::milliseconds timeout = 10s, bool follow = false);

// Page address of page n of a song list, by the player's rule.
std::string pageAddress(const std::string& listUrl, int page);

struct ScrapedSong {
    std::string songTitle;  // as the page gives it: GBK bytes
    std::string artistTitle;
    std::string songUrl;
    std::string artistUrl;
};

// The player's scraper: MSL entries, or WL entries when there is no MSL entry.
std::vector<ScrapedSong> scrapeList(const std::string& page, const std::string& siteRoot);

// Every playmedia1 call of a page, groups in pattern order.
struct PlayCall {
    std::string songUrl, param1, param2, songType, urlRoot;
};
std::vector<PlayCall> playCalls(const std::string& page);
// The stream address by the player's rule, or none.
std::optional<std::string> resolvePlay(const std::string& page);
std::string extensionForType(const std::string& typeCode);

std::string gbkToUtf8(const std::string& gbk);
std::string utf8ToGbk(const std::string& utf8);

struct Decoded {
    bool ok = false;  // reached end of stream without error
    std::string error;
    double seconds = 0;  // decoded audio, counted in samples
};
Decoded decodeUri(const std::string& uri, std::chrono::seconds deadline = 30s);

std::string readFile(const std::string& path);
std::string binDir();

}  // namespace demo_test
