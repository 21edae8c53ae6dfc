// sonavi-demo-site: the bundled music site. Prints the address it serves as
// the first line on stdout, then serves until SIGINT or SIGTERM.
#include "demo/content.h"
#include "demo/engine_file.h"
#include "demo/routes.h"
#include "demo/server_context.h"
#include "demo/upgrade.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using namespace sonavi::demo;

namespace {

// Settings filled in by parseArgs. Each default here stays in force unless its option appears on
// the command line.
struct Options {
    int port = 8930;
    std::string bind = "127.0.0.1";
    std::string music;
    std::string content;
    std::string engineFile;
    bool engineOnly = false;
    int pageSize = 20;
    std::string log;
    std::string publicUrl;
    bool maker = false;
    std::string upgradeKey;
    int listenDelayMs = 0;
};

const char* kUsage = "usage: sonavi-demo-site [options]\n"
                     "  --port N               port to listen on (default 8930; 0 picks a free one)\n"
                     "  --bind ADDR            address to listen on (default 127.0.0.1)\n"
                     "  --music DIR            serve a folder of your own music instead of the demo songs\n"
                     "  --content DIR          where the generated demo songs are (default: next to the program)\n"
                     "  --write-engine PATH    write the engine file for this site, then serve\n"
                     "  --write-engine-only    with --write-engine: write it and exit\n"
                     "  --page-size N          songs per list page (default 20)\n"
                     "  --log FILE             request log (default stdout)\n"
                     "  --public-url URL       address written into the engine file (default http://BIND:PORT)\n"
                     "  --maker                also serve the maker's endpoints (notice page, upgrade offers)\n"
                     "  --upgrade-key FILE     with --maker: sign the upgrade offers with this secret key\n"
                     "  --listen-delay MS      wait MS after printing the address before serving (a slow start)\n";

// Accepts only a whole decimal string within lo..hi inclusive. An empty string fails, and so does
// trailing text: with "12x", end stops at 'x'. With lo 0 and hi 65535, "70000" fails the range
// check. On failure out keeps its old value, so the defaults in Options survive.
bool parseInt(const char* s, int lo, int hi, int& out)
{
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (!*s || *end || v < lo || v > hi)
        return false;
    out = static_cast<int>(v);
    return true;
}

// Returns 0 to go on, otherwise the exit code.
int parseArgs(int argc, char** argv, Options& o)
{
    // Returns -1 for --help, which main turns into exit code 0; a bad option gives 2. Options may
    // come in any order, and a later one overrides an earlier one of the same name.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value it returns, so the loop never reads that value again as an
        // option.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return -1;
        } else if (a == "--write-engine-only") {
            o.engineOnly = true;
        } else if (a == "--maker") {
            o.maker = true;
        } else if (!(v = value())) {
            ok = false;
        } else if (a == "--port") {
            ok = parseInt(v, 0, 65535, o.port);
        } else if (a == "--listen-delay") {
            ok = parseInt(v, 0, 60000, o.listenDelayMs);
        } else if (a == "--page-size") {
            ok = parseInt(v, 1, 10000, o.pageSize);
        } else if (a == "--bind") {
            o.bind = v;
        } else if (a == "--music") {
            o.music = v;
        } else if (a == "--content") {
            o.content = v;
        } else if (a == "--write-engine") {
            o.engineFile = v;
        } else if (a == "--log") {
            o.log = v;
        } else if (a == "--upgrade-key") {
            o.upgradeKey = v;
        } else if (a == "--public-url") {
            o.publicUrl = v;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "sonavi-demo-site: bad option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    // Checked after the loop because --write-engine may come after --write-engine-only.
    if (o.engineOnly && o.engineFile.empty()) {
        std::fprintf(stderr, "sonavi-demo-site: --write-engine-only needs --write-engine PATH\n");
        return 2;
    }
    return 0;
}

// The generated songs live in share/sonavi-demo beside the bin folder, both
// in the build tree and once installed.
fs::path defaultContentDir()
{
    char buf[PATH_MAX];
    // readlink does not end the string with a zero byte; the size minus one leaves room for the
    // one written below. For example, /opt/s/bin/sonavi-demo-site gives /opt/s/share/sonavi-demo.
    // If readlink fails, the relative path is resolved against the working directory.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return "share/sonavi-demo";
    buf[n] = '\0';
    return fs::path(buf).parent_path().parent_path() / "share" / "sonavi-demo";
}

std::string hostForUrl(const std::string& bind)
{
    // A wildcard bind is no address a client can use.
    if (bind == "0.0.0.0" || bind.empty())
        return "127.0.0.1";
    if (bind == "::")
        return "[::1]";
    // A literal that contains a colon is IPv6 and needs brackets inside a URL: "fe80::1" becomes
    // "[fe80::1]".
    if (bind.find(':') != std::string::npos)
        return "[" + bind + "]";
    return bind;
}

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    // A zero result means go on. The help case (-1) exits successfully; any other value is
    // returned as the exit code.
    if (const int rc = parseArgs(argc, argv, opt))
        return rc < 0 ? 0 : rc;

    std::string error;
    // --music takes precedence, and --content is then ignored. A failure is reported only through
    // error, not through the returned Site.
    Site site = opt.music.empty()
                    ? makeDemoSite(opt.content.empty() ? defaultContentDir() : fs::path(opt.content), error)
                    : makeFolderSite(opt.music, error);
    if (!error.empty()) {
        std::fprintf(stderr, "sonavi-demo-site: %s\n", error.c_str());
        return 1;
    }

    if (opt.engineOnly) {
        // Port 0 is resolved only by binding, and this path never binds, so the URL written into
        // the engine file would have no real port.
        if (opt.port == 0 && opt.publicUrl.empty()) {
            std::fprintf(stderr, "sonavi-demo-site: --write-engine-only needs a fixed --port or --public-url\n");
            return 2;
        }
        const std::string url =
            !opt.publicUrl.empty() ? opt.publicUrl : "http://" + hostForUrl(opt.bind) + ":" + std::to_string(opt.port);
        error = writeEngineFile(site, url, opt.engineFile);
        if (!error.empty())
            std::fprintf(stderr, "sonavi-demo-site: %s\n", error.c_str());
        return error.empty() ? 0 : 1;
    }

    // Signals go to one waiting thread; handlers elsewhere could not stop the
    // server safely.
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    // The mask is set before any thread exists, so the pool workers and the waiter thread inherit
    // it. SIGINT and SIGTERM then reach the process only through sigwait.
    pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::FILE* logOut = stdout;
    if (!opt.log.empty() && !(logOut = std::fopen(opt.log.c_str(), "a"))) {
        std::fprintf(stderr, "sonavi-demo-site: cannot open log %s: %s\n", opt.log.c_str(), std::strerror(errno));
        return 1;
    }
    Shutdown shutdown;
    RequestLog log(logOut);
    // ctx keeps pointers to shutdown and log. These are declared before the server, so they are
    // destroyed after it.
    ServerContext ctx;
    ctx.site = std::move(site);
    ctx.pageSize = opt.pageSize;
    ctx.shutdown = &shutdown;
    ctx.log = &log;
    if (!opt.upgradeKey.empty()) {
        error = loadUpgradeKey(opt.upgradeKey, ctx.upgradeSecretKey);
        if (!error.empty()) {
            std::fprintf(stderr, "sonavi-demo-site: %s\n", error.c_str());
            return 1;
        }
    }

    httplib::Server server;
    // Stalled streams and slow pages hold a worker each.
    server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server.set_logger([&log](const httplib::Request& req, const httplib::Response& res) { log.write(req, res); });
    // Fills in a bare status page only when the handler produced no body and no content-provider
    // length. Pages that handlers send themselves, such as the 404 page or the /fault/status
    // pages, pass through unchanged.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) -> httplib::Server::HandlerResponse {
            if (!res.body.empty() || res.content_length_ > 0)
                return httplib::Server::HandlerResponse::Unhandled;
            sendPage(res, "<html><body><h2>" + std::to_string(res.status) + "</h2></body></html>", res.status);
            return httplib::Server::HandlerResponse::Handled;
        }));
    installSiteRoutes(server, ctx);
    installFaultRoutes(server, ctx);
    if (opt.maker)
        installMakerRoutes(server, ctx);

    // With port 0, bind_to_any_port returns the port it picked. Any result that is not positive is
    // treated as a failure to bind.
    int port = opt.port;
    if (port == 0) {
        port = server.bind_to_any_port(opt.bind);
    } else if (!server.bind_to_port(opt.bind, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::fprintf(stderr, "sonavi-demo-site: cannot listen on %s:%d\n", opt.bind.c_str(), opt.port);
        return 1;
    }
    // Built from the bound port, so a caller who passed --port 0 learns the real port from this
    // first line of output.
    const std::string address = "http://" + hostForUrl(opt.bind) + ":" + std::to_string(port);
    ctx.fallbackRoot = opt.publicUrl.empty() ? address : opt.publicUrl;
    // Written after binding, so the engine file carries the actual port rather than 0.
    if (!opt.engineFile.empty()) {
        error = writeEngineFile(ctx.site, ctx.fallbackRoot, opt.engineFile);
        if (!error.empty()) {
            std::fprintf(stderr, "sonavi-demo-site: %s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%s\n", address.c_str());
    // When stdout is a pipe it is fully buffered, and a caller waiting for the first line would
    // otherwise see nothing.
    std::fflush(stdout);

    // Lets the waiter stop polling when listen_after_bind returned without the server ever
    // reporting that it was running.
    std::atomic<bool> listenEnded{false};
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&sigs, &sig);
        shutdown.trigger();
        // stop() does nothing before the server runs: a signal that came
        // right after the address was printed would be lost.
        while (!server.is_running() && !listenEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.stop();
    });
    // The socket is already bound while this delay runs, so the address printed above is already
    // taken.
    if (opt.listenDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(opt.listenDelayMs));
    // Blocks until server.stop() is called or listening fails.
    const bool ok = server.listen_after_bind();
    listenEnded = true;
    const bool asked = shutdown.requested();
    // The waiter uses shutdown and server, which end with this function:
    // wake it when the server stopped on its own, and wait for it.
    if (!asked)
        pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    // A stop caused by a signal counts as success, even when listen_after_bind reports false.
    return ok || asked ? 0 : 1;
}
