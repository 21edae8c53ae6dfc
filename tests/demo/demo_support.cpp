/*
 * Runs the demo site binary and reads its pages the way the player does. DemoServer::start spawns
 * sonavi-demo-site from binDir() with a pipe on its stdout and takes the first line as the site
 * address; later lines come through readLine, and stop ends the process with SIGTERM, then SIGKILL
 * if needed. DemoServer::run instead captures stderr and the exit code of a short run. httpGet
 * wraps one libcurl request into an HttpResult, which scrapeList and playCalls search with the
 * player's PCRE2 patterns, and resolvePlay turns the result into a stream address. decodeUri runs
 * that address through a GStreamer pipeline to measure how long the decoded audio is.
 */
#include "tests/demo/demo_support.h"

#include "tests/common/TestSupport.h"

// Must be defined before pcre2.h so the plain pcre2_* names map to the 8-bit library.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <gst/gst.h>
#include <iconv.h>
#include <pcre2.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace demo_test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll blocks without limit on a negative timeout, while 0 returns at once.
int remainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd)
{
    // The caller's arguments follow the binary path.
    std::vector<std::string> argv{binDir() + "/sonavi-demo-site"};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::SpawnChild(std::move(argv), outFd, errFd);
}

// Waits for a child with a deadline through a pidfd, so no polling loop.
int waitChild(pid_t pid, std::chrono::milliseconds deadline)
{
    // A pidfd becomes readable when the child exits, which lets poll enforce the deadline. If
    // pidfd_open fails, the function falls through to a waitpid with no deadline.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(deadline.count()));
        close(pidfd);
        if (ready <= 0)
            return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    // Returns -1 on timeout, the exit code on a normal exit, or 128 plus the signal number
    // otherwise. For example, a SIGTERM kill gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Holds one compiled pattern. PCRE2_DOTALL lets .*? run across the line breaks in HTML pages.
struct Regex {
    pcre2_code* code = nullptr;
    explicit Regex(const char* pattern)
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, PCRE2_DOTALL, &err, &off,
                             nullptr);
        if (!code)
            throw std::runtime_error("bad pattern");
    }
    ~Regex() { pcre2_code_free(code); }

    // All matches, each as the named groups asked for (missing group: empty).
    std::vector<std::map<std::string, std::string>> all(const std::string& subject,
                                                        const std::vector<std::string>& names) const
    {
        std::vector<std::map<std::string, std::string>> out;
        std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
            pcre2_match_data_create_from_pattern(code, nullptr), &pcre2_match_data_free);
        PCRE2_SIZE start = 0;
        // Using <= allows one last empty match at the very end of the subject.
        while (start <= subject.size()) {
            const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                                       md.get(), nullptr);
            // A negative code, including no match, ends the search.
            if (rc < 0)
                break;
            std::map<std::string, std::string> groups;
            for (const std::string& n : names) {
                PCRE2_UCHAR* buf = nullptr;
                PCRE2_SIZE len = 0;
                // A nonzero result means the group is unset or absent from the pattern, and it is
                // stored as "". The MSL pattern, for example, has no SongArtist.
                if (pcre2_substring_get_byname(md.get(), reinterpret_cast<PCRE2_SPTR>(n.c_str()), &buf, &len) == 0) {
                    groups[n] = std::string(reinterpret_cast<char*>(buf), len);
                    pcre2_substring_free(buf);
                } else {
                    groups[n] = "";
                }
            }
            out.push_back(std::move(groups));
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
            // The next search starts at the end of this match. After an empty match it steps one
            // byte further, so the loop cannot stall.
            start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
        }
        return out;
    }
};

std::string iconvConvert(const std::string& in, const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    // Output space is four bytes per input byte plus 16. It is cut back to the bytes written, and
    // on input it cannot convert, iconv stops with what it converted so far.
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

size_t onBody(char* p, size_t s, size_t n, void* ud)
{
    // Returning the full size tells curl every byte was taken.
    static_cast<HttpResult*>(ud)->body.append(p, s * n);
    return s * n;
}

size_t onHeader(char* p, size_t s, size_t n, void* ud)
{
    auto* r = static_cast<HttpResult*>(ud);
    std::string line(p, s * n);
    // curl passes every response's status line on redirects. Clearing on "HTTP/" leaves only the
    // final response's headers.
    if (line.rfind("HTTP/", 0) == 0)
        r->headers.clear();  // keep the last response's headers
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // Names are lower-cased and values trimmed. For example, "Content-Length: 5000\r\n" is
        // stored as headers["content-length"] = "5000".
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        r->headers[name] = value;
    }
    return s * n;
}

}  // namespace

std::string binDir()
{
    const char* dir = std::getenv("SONAVI_BIN_DIR");
    // Without SONAVI_BIN_DIR, the relative "bin" directory is used.
    return dir ? dir : "bin";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened yields an empty string.
    ss << in.rdbuf();
    return ss.str();
}

bool DemoServer::start(const std::vector<std::string>& args, std::chrono::milliseconds deadline)
{
    int fds[2];
    // Both pipe ends close on exec. The parent then closes the write end, so a read on out_ sees
    // end-of-file once the child exits.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    pid_ = spawn(args, fds[1], -1);
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0)
        return false;
    auto line = readLine(deadline);
    if (!line)
        return false;
    address_ = *line;
    return address_.rfind("http://", 0) == 0;
}

int DemoServer::run(const std::vector<std::string>& args, std::string* stderrText)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    // Only stderr goes into the pipe. Output on the child's stdout is not captured.
    const pid_t pid = spawn(args, -1, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    // A binary that starts serving instead of exiting must not hang the test.
    const auto end = Clock::now() + 10s;
    std::string err;
    char buf[4096];
    // Collects stderr until end-of-file, a read error or the end of the 10 s budget. Whatever
    // remains of that same budget is then used to wait for the exit.
    for (pollfd p{fds[0], POLLIN, 0}; poll(&p, 1, remainingMs(end)) > 0;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        err.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (stderrText)
        *stderrText = err;
    int status = waitChild(pid, std::chrono::milliseconds(remainingMs(end)));
    // If the child did not end in time, it is killed and reaped, and run returns -1.
    if (status == -1) {
        kill(pid, SIGKILL);
        waitChild(pid, 5s);
    }
    return status;
}

// Buffers reads in pending_, so a chunk holding several lines hands them out one per call without
// the newline. Returns nullopt on deadline, end-of-file, or when no pipe is open.
std::optional<std::string> DemoServer::readLine(std::chrono::milliseconds deadline)
{
    const auto end = Clock::now() + deadline;
    for (;;) {
        if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        if (out_ < 0)
            return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, remainingMs(end)) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

int DemoServer::stop(std::chrono::milliseconds deadline)
{
    int status = 0;
    // Returns 0 when no process is running, so a second stop after the first also returns 0. A
    // process that had to be killed gives -1.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        status = waitChild(pid_, deadline);
        if (status == -1) {
            kill(pid_, SIGKILL);
            waitChild(pid_, 5s);
        }
        pid_ = -1;
    }
    if (out_ >= 0) {
        close(out_);
        out_ = -1;
    }
    return status;
}

int DemoServer::port() const
{
    return std::stoi(address_.substr(address_.rfind(':') + 1));
}

HttpResult httpGet(const std::string& url, const std::vector<std::string>& headers, std::chrono::milliseconds timeout,
                   bool follow)
{
    HttpResult r;
    CURL* c = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &r);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &r);
    // The timeout covers the whole transfer, not just the connect.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // CURLOPT_NOSIGNAL keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (follow) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        // With a limit of five redirects, a sixth ends the request with CURLE_TOO_MANY_REDIRECTS.
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    }
    r.curlCode = curl_easy_perform(c);
    // These are read even when the request failed. status stays 0 if no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &r.redirects);
    curl_easy_getinfo(c, CURLINFO_STARTTRANSFER_TIME, &r.firstByteSeconds);
    curl_slist_free_all(list);
    curl_easy_cleanup(c);
    return r;
}

std::string pageAddress(const std::string& listUrl, int page)
{
    if (page <= 1)
        return listUrl;
    // Adds "/" only when the list URL does not already end in one. For example, "/list/hot" page 2
    // gives "/list/hot/2", and "/list/all/" page 2 gives "/list/all/2".
    return listUrl + (listUrl.empty() || listUrl.back() != '/' ? "/" : "") + std::to_string(page);
}

std::vector<ScrapedSong> scrapeList(const std::string& page, const std::string& siteRoot)
{
    // Compiled once, on first use.
    static const Regex msl(
        R"RE(MSL\("(?P<SongTitle>.*?)".*?"(?P<SongId>.*?)".*?"(?P<ArtistTitle>.*?)".*?"(?P<ArtistId>.*?)")RE");
    static const Regex wl(
        R"RE(WL\("(?<Param1>.*?)".*?"(?<SongId>.*?)".*?"(?<SongTitle>.*?)".*?"(?<SongArtist>.*?)".*?"(?<Param3>.*?)".*?"(?<ArtistId>.*?)".*?"(?<ArtistTitle>.*?)".*?"(?<Param4>.*?)".*?"(?<Param5>.*?)"\);)RE");
    const std::vector<std::string> names{"SongTitle", "SongArtist", "SongId", "ArtistTitle", "ArtistId"};
    // WL is tried only when no MSL call matches. A page with both kinds yields only its MSL
    // entries.
    auto matches = msl.all(page, names);
    if (matches.empty())
        matches = wl.all(page, names);
    std::vector<ScrapedSong> songs;
    for (auto& g : matches) {
        ScrapedSong s;
        s.songTitle = g["SongTitle"];
        // WL entries carry the singer separately. "晨光" with "林小雨" becomes "晨光 - 林小雨".
        if (!g["SongArtist"].empty())
            s.songTitle += " - " + g["SongArtist"];
        // An empty id leaves the URL empty rather than building "/song//".
        if (!g["SongId"].empty())
            s.songUrl = siteRoot + "/song/" + g["SongId"] + "/";
        s.artistTitle = g["ArtistTitle"];
        if (!g["ArtistId"].empty())
            s.artistUrl = siteRoot + "/user/" + g["ArtistId"] + "/";
        songs.push_back(std::move(s));
    }
    return songs;
}

std::vector<PlayCall> playCalls(const std::string& page)
{
    // Each play call yields five quoted strings. They are stored in the PlayCall in the same order
    // they are captured.
    static const Regex play(
        R"RE(playmedia1\('playicon'.*?'player'.*?'(?<SongUrl>.*?)'.*?'(?<param1>.*?)'.*?'(?<param2>.*?)'.*?'(?<SongType>.*?)'.*?'(?<UrlRoot>.*?)'.*?\))RE");
    std::vector<PlayCall> calls;
    for (auto& g : play.all(page, {"SongUrl", "param1", "param2", "SongType", "UrlRoot"}))
        calls.push_back({g["SongUrl"], g["param1"], g["param2"], g["SongType"], g["UrlRoot"]});
    return calls;
}

std::string extensionForType(const std::string& typeCode)
{
    static const std::pair<const char*, const char*> kTable[] = {
        {"7d99bb4c7bd4602c342e2bb826ee8777", ".wma"}, {"25e4f07f5123910814d9b8f3958385ba", ".Wma"},
        {"51bbd020689d1ce1c845a484995c0cce", ".WMA"}, {"b3a7a4e64bcd8aabe4cabe0e55b57af5", ".mp3"},
        {"d82029f73bcaf052be8930f6f4247184", ".MP3"}, {"5fd91d90d9618feca4740ac1f2e7948f", ".Mp3"}};
    // The code is lower-cased before lookup, so any case of a listed code matches. Any other code
    // falls back to ".mp3".
    std::string lower = typeCode;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [code, ext] : kTable)
        if (lower == code)
            return ext;
    return ".mp3";
}

std::optional<std::string> resolvePlay(const std::string& page)
{
    // Uses the first call that has both a song URL and a root. The address is root + song URL +
    // extension.
    for (const PlayCall& c : playCalls(page))
        if (!c.songUrl.empty() && !c.urlRoot.empty())
            return c.urlRoot + c.songUrl + extensionForType(c.songType);
    return std::nullopt;
}

std::string gbkToUtf8(const std::string& gbk)
{
    return iconvConvert(gbk, "UTF-8", "GBK");
}
std::string utf8ToGbk(const std::string& utf8)
{
    return iconvConvert(utf8, "GBK", "UTF-8");
}

namespace {

// Runs on the streaming thread; the test reads the count only after the
// pipeline went to NULL, which joins that thread.
GstPadProbeReturn countSamples(GstPad*, GstPadProbeInfo* info, gpointer ud)
{
    // Adds the byte size of each buffer that reaches the sink.
    if (GstBuffer* buf = GST_PAD_PROBE_INFO_BUFFER(info))
        *static_cast<guint64*>(ud) += gst_buffer_get_size(buf);
    return GST_PAD_PROBE_OK;
}

}  // namespace

Decoded decodeUri(const std::string& uri, std::chrono::seconds deadline)
{
    // gst_init may be called more than once.
    gst_init(nullptr, nullptr);
    Decoded d;
    constexpr int kRate = 44100;
    // The caps force 16-bit mono at 44100 Hz, so 2 bytes are one sample. sync=false lets the sink
    // take data as fast as it is decoded.
    const std::string desc =
        "uridecodebin uri=\"" + uri +
        "\" ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=" + std::to_string(kRate) +
        " ! fakesink name=sink sync=false";
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
    if (!pipe) {
        // Parse failure is reported with GStreamer's message when it gives one.
        d.error = err ? err->message : "pipeline";
        if (err)
            g_error_free(err);
        return d;
    }
    guint64 bytes = 0;
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipe), "sink");
    GstPad* pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, countSamples, &bytes, nullptr);
    gst_object_unref(pad);
    gst_object_unref(sink);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipe);
    // Waits for end of stream or an error, up to the deadline. Only end of stream sets ok.
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(deadline.count()) * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!msg) {
        d.error = "timed out";
    } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        d.error = e->message;
        g_error_free(e);
    } else {
        d.ok = true;
    }
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipe, GST_STATE_NULL);  // joins the streaming threads
    gst_object_unref(pipe);
    // Computed even after an error, from whatever reached the sink. For example, 441000 bytes →
    // 220500 samples → 5.0 s.
    d.seconds = static_cast<double>(bytes / 2) / kRate;
    return d;
}

}  // namespace demo_test
