/*
 * Tests an asynchronous HTTP client that runs on a Qt event loop, plus the header line reader on
 * its own. Each fixture test sets the client up as the tune engine does and attaches a recorder
 * that journals its events in order. It starts a GET with GetASync and spins the event loop until
 * the done event arrives. The demo site runs as a child process for ordinary routes. RawServer, a
 * loopback listener on a background thread, covers fixed replies, silence, a SOCKS refusal and a
 * slow drip. RawGetBody fetches the same path over a blocking socket so bodies can be compared
 * byte for byte, and the log file is read back to check messages.
 */
#include "platform/http/HttpCli.h"
#include "platform/http/HttpHead.h"

#include "tests/common/TestSupport.h"

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// Sent verbatim as the User-Agent header; the request test looks for this exact string between
// "\r\n" boundaries.
const char* const kAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; GTB5; Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; "
    "SV1) ;  EmbeddedWB 14.52; .NET CLR 2.0.50727; .NET CLR 3.0.04506.648; .NET CLR 3.5.21022; .NET CLR 1.1.4322)";

// The settings the tune engine gives both of its clients.
void ConfigureAsTuneClient(THttpCli& c)
{
    // The request test expects the request line to end in "HTTP/1.0".
    c.SetRequestVer("1.0");
    c.SetFollowRelocation(true);
    // Five changes of location are allowed, so the FiveRedirects case succeeds and SixRedirects
    // fails with httperrTooManyRedirects.
    c.SetLocationChangeMaxCount(5);
    c.SetAgent(kAgent);
    c.SetAccept("*/*");
    c.SetNoCache(false);
    c.SetLocalAddr("0.0.0.0");
    // An empty proxy means a direct connection, even when http_proxy is set in the environment.
    c.SetProxy("");
    c.SetProxyPort("80");
    c.SetSocksLevel("5");
    c.SetSocksAuthentication(socksNoAuthentication);
    // An empty SOCKS server means no SOCKS until a test sets one.
    c.SetSocksServer("");
    c.SetBandwidthLimit(10000);
    c.SetBandwidthSampling(1000);
    c.SetOptions({});
    c.SetMultiThreaded(false);
}

// The statics make the application object be built once, on the first call, and keep argc and argv
// alive for as long as QCoreApplication holds on to them.
QCoreApplication& App()
{
    static int argc = 1;
    static char name[] = "test_platform_http";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until cond holds or the deadline passes.
template <class F>
bool WaitUntil(F cond, std::chrono::milliseconds deadline = 10s)
{
    // The single-shot timer is the deadline: once it fires, isActive turns false and the loop
    // ends; its expiry also wakes WaitForMoreEvents.
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(static_cast<int>(deadline.count()));
    while (!cond() && guard.isActive())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Checked again so a condition that became true in the last batch of events still counts.
    return cond();
}

int RemainingMs(TClock::time_point end)
{
    // Clamped at 0 so poll gets an immediate timeout rather than a negative value, which would
    // wait for ever.
    return static_cast<int>(
        std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(end - TClock::now()).count()));
}

// A listening socket on 127.0.0.1 with a port chosen by the system.
int ListenLoopback(int& port)
{
    // The zeroed address leaves port 0, so bind picks a free port and getsockname reads it back.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return -1;
    port = ntohs(addr.sin_port);
    return fd;
}

// The bundled demo site in a child process that dies with the test.
class DemoSite : public test_support::DemoSite {
public:
    bool Start() { return test_support::DemoSite::Start(10s); }
    int Port() const { return std::atoi(Address().substr(Address().rfind(':') + 1).c_str()); }
};

// A plain GET over a blocking socket: the bytes the server sends, to compare
// the client's reassembled chunks with.
std::string RawGetBody(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // HTTP/1.0 makes the server close after the body, so reading until end of stream gets it all.
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::write(fd, request.data(), request.size());
    std::string all;
    char buf[4096];
    const auto end = TClock::now() + 5s;
    // Reads until end of stream, an error, or 5 s in total across all polls.
    for (pollfd p{fd, POLLIN, 0}; ::poll(&p, 1, RemainingMs(end)) > 0;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0)
            break;
        all.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    const size_t head = all.find("\r\n\r\n");
    // Everything after the first blank line; empty when no header end arrived or the connect
    // failed.
    return head == std::string::npos ? std::string() : all.substr(head + 4);
}

// A server for what the demo site cannot do: answer with fixed bytes and
// keep the request, accept and stay silent, or refuse as a SOCKS 5 server.
class RawServer {
public:
    // Drip: answers with the reply's header, then one body byte every
    // dripMs until the client goes.
    enum class TMode { Reply, Silent, SocksRefuse, Drip };

    // The listener exists before the thread starts, so Run never sees FListen unset.
    explicit RawServer(TMode mode, std::string reply = {}, int dripMs = 0)
        : FMode(mode), FReply(std::move(reply)), FDripMs(dripMs)
    {
        FListen = ListenLoopback(FPort);
        FThread = std::thread([this] { Run(); });
    }
    // Run polls with a 20 ms timeout, so it notices FStop soon and the join does not hang; held
    // silent connections stay open until this point.
    ~RawServer()
    {
        FStop = true;
        FThread.join();
        for (int fd : FHeld)
            ::close(fd);
        ::close(FListen);
    }
    int Port() const { return FPort; }
    // Copied under the lock because the server thread writes FRequest.
    std::string Request()
    {
        std::lock_guard lock(FMutex);
        return FRequest;
    }

private:
    void Run()
    {
        while (!FStop) {
            pollfd p{FListen, POLLIN, 0};
            // The short timeout lets the loop re-check FStop.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            // Silent mode neither reads nor closes, so the client gets no answer and no end of
            // stream.
            if (FMode == TMode::Silent) {
                FHeld.push_back(fd);
                continue;
            }
            std::string in;
            char buf[4096];
            const auto end = TClock::now() + 5s;
            // A SOCKS 5 greeting is three bytes with no blank line, so reading stops at 3; with
            // npos only the header end stops it.
            const size_t want = FMode == TMode::SocksRefuse ? 3 : std::string::npos;
            for (pollfd q{fd, POLLIN, 0}; !FStop && ::poll(&q, 1, RemainingMs(end)) > 0;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
                if (in.size() >= want || in.find("\r\n\r\n") != std::string::npos)
                    break;
            }
            {
                std::lock_guard lock(FMutex);
                FRequest = in;
            }
            // SOCKS mode always sends the two-byte refusal; the other modes send the configured
            // reply.
            const std::string out = FMode == TMode::SocksRefuse ? std::string("\x05\xFF", 2) : FReply;
            (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
            // Drip keeps sending one byte per interval until send fails once the client has
            // closed; MSG_NOSIGNAL turns that into an error return instead of SIGPIPE.
            while (FMode == TMode::Drip && !FStop && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1)
                std::this_thread::sleep_for(std::chrono::milliseconds(FDripMs));
            ::close(fd);
        }
    }

    TMode FMode;
    std::string FReply;
    int FDripMs = 0;
    int FListen = -1;
    int FPort = 0;
    // Touched only by the server thread until the destructor has joined it.
    std::vector<int> FHeld;
    std::atomic<bool> FStop{false};
    std::mutex FMutex;
    // Only the last connection's bytes are kept; each accept overwrites it.
    std::string FRequest;
    std::thread FThread;
};

// What a client reported, in order. Chunks are reassembled in Body; a run
// of chunks is one "data" entry.
struct TRecorder {
    // Event names in arrival order; consecutive data chunks collapse into one "data" entry.
    std::vector<std::string> Journal;
    std::string Body;
    int Chunks = 0;
    int Done = 0;
    uint16_t Error = 0;
    // Starts as httpABORT so a test can see it change to httpGET on done.
    THttpRequest RqType = httpABORT;

    // Replaces the client's handlers with lambdas that capture this; the recorder must outlive any
    // request the client still reports on.
    void Attach(THttpCli& c)
    {
        c.OnDocData = [this](TObject*, const char* buffer, int len) {
            ++Chunks;
            Body.append(buffer, static_cast<size_t>(len));
            if (Journal.empty() || Journal.back() != "data")
                Journal.push_back("data");
        };
        c.OnSocketError = [this](TObject*) { Journal.push_back("socket"); };
        c.OnSocksError = [this](TObject*, int, const std::string&) { Journal.push_back("socks"); };
        c.OnSessionClosed = [this](TObject*) { Journal.push_back("closed"); };
        c.OnRequestDone = [this](TObject*, THttpRequest rq, uint16_t err) {
            Journal.push_back("done " + std::to_string(err));
            ++Done;
            Error = err;
            RqType = rq;
        };
    }
};

class HttpCli : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        App();
        // The directory is per process id, so concurrent runs do not share a log file.
        FLogDir = std::filesystem::temp_directory_path() / ("sonavi-http-test-" + std::to_string(::getpid()));
        logging::Open(FLogDir.string(), "http");
        FSite = new DemoSite;
        ASSERT_TRUE(FSite->Start()) << "sonavi-demo-site did not start";
    }
    static void TearDownTestSuite()
    {
        delete FSite;
        FSite = nullptr;
        std::filesystem::remove_all(FLogDir);
    }

    // The name shows up in log messages, such as the busy message that the busy test searches for.
    void SetUp() override
    {
        ASSERT_NE(FSite, nullptr);
        Client.SetName("hcSongItemsHtml");
        ConfigureAsTuneClient(Client);
        Rec.Attach(Client);
    }

    bool Get(const std::string& url, std::chrono::milliseconds deadline = 10s)
    {
        Client.SetURL(url);
        Client.GetASync();
        // False when no done event arrives before the deadline.
        return WaitUntil([&] { return Rec.Done > 0; }, deadline);
    }

    static std::string LogText()
    {
        // Flushes first so entries still buffered reach the file before it is read.
        logging::Flush();
        std::ifstream in(FLogDir / "http.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static inline DemoSite* FSite = nullptr;
    static inline std::filesystem::path FLogDir;
    // Declared before Client, so it is built before the client that is created with it as owner.
    TComponent Module;  // the data module that owns the client
    THttpCli& Client = *new THttpCli(&Module);
    TRecorder Rec;
};

// One demo-site route with its expected done error, status code, number of location changes and
// body checks.
struct TRouteCase {
    const char* Name;
    const char* Path;
    uint16_t Error;
    int Status;
    int Redirects;
    const char* SameBodyAs;  // path whose raw bytes the body must equal; "" for none
    const char* GbkText;     // UTF-8 text whose GBK bytes the body holds; "" for none
};

// gtest prints a failing parameter as its path instead of its raw bytes.
void PrintTo(const TRouteCase& c, std::ostream* os)
{
    *os << c.Path;
}

class HttpCliRoutes : public HttpCli, public testing::WithParamInterface<TRouteCase> {};

TEST_P(HttpCliRoutes, EndsWithStatusErrorAndBody)
{
    const TRouteCase& c = GetParam();
    ASSERT_TRUE(Get(FSite->Url(c.Path)));
    EXPECT_EQ(Rec.Error, c.Error) << Client.RequestDoneErrorText();
    EXPECT_EQ(Client.StatusCode(), c.Status);
    EXPECT_EQ(Client.LocationChangeCurCount(), c.Redirects);
    EXPECT_EQ(Rec.RqType, httpGET);
    EXPECT_EQ(Client.State(), httpReady);
    // For redirect routes the raw fetch is of the final page, e.g. FiveRedirects compares with
    // /list/hot.
    if (*c.SameBodyAs) {
        const std::string raw = RawGetBody(FSite->Port(), c.SameBodyAs);
        ASSERT_FALSE(raw.empty());
        EXPECT_EQ(Rec.Body, raw);
        EXPECT_EQ(Client.RcvdCount(), static_cast<int64_t>(raw.size()));
        // One connection, closed before the request is reported done.
        EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"data", "closed", "done 0"}));
    }
    if (*c.GbkText) {
        // The expected text is converted from UTF-8 to GBK, and the body is searched for those
        // bytes.
        EXPECT_NE(Rec.Body.find(ConvertBytes(c.GbkText, "UTF-8", "GBK")), std::string::npos);
    }
    // Exactly one end, and nothing after it.
    EXPECT_EQ(Rec.Done, 1);
    // rfind with position 0 is a prefix test: the last entry must start with "done".
    EXPECT_EQ(Rec.Journal.back().rfind("done", 0), 0u);
}

// The naming lambda makes each test name its Name field, e.g.
// HttpCliRoutes.EndsWithStatusErrorAndBody/ListPage.
INSTANTIATE_TEST_SUITE_P(
    DemoSite, HttpCliRoutes,
    testing::Values(TRouteCase{"ListPage", "/list/hot", httperrNoError, 200, 0, "/list/hot", "晨光"},
                    TRouteCase{"ThreePagesList", "/list/all/", httperrNoError, 200, 0, "/list/all/", ""},
                    // A failure status still delivers its body.
                    TRouteCase{"Status404WithBody", "/fault/status/404", httperrNoError, 404, 0, "/fault/status/404",
                               ""},
                    TRouteCase{"Status500", "/fault/status/500", httperrNoError, 500, 0, "", ""},
                    TRouteCase{"FiveRedirects", "/fault/redirect/5", httperrNoError, 200, 5, "/list/hot", ""},
                    // One change of location too many: a failure, never the page.
                    TRouteCase{"SixRedirects", "/fault/redirect/6", httperrTooManyRedirects, 302, 5, "", ""},
                    // The client passes bytes on untouched, zero bytes included.
                    TRouteCase{"ZeroByteInBody", "/fault/zero", httperrNoError, 200, 0, "/fault/zero", ""}),
    [](const testing::TestParamInfo<TRouteCase>& info) { return std::string(info.param.Name); });

TEST_F(HttpCli, EmptyBodyGivesNoDataAndContentHeadersAreKept)
{
    ASSERT_TRUE(Get(FSite->Url("/fault/empty")));
    EXPECT_EQ(Rec.Error, httperrNoError);
    EXPECT_EQ(Client.StatusCode(), 200);
    EXPECT_EQ(Rec.Chunks, 0);
    EXPECT_EQ(Client.RcvdCount(), 0);

    // The recorder is reset and attached again before each further request on the same client.
    Rec = {};
    Rec.Attach(Client);
    ASSERT_TRUE(Get(FSite->Url("/list/hot")));
    // The demo list page declares a gb2312 charset, and the declared length must match the bytes
    // delivered.
    EXPECT_NE(Client.ContentType().find("gb2312"), std::string::npos) << Client.ContentType();
    EXPECT_EQ(Client.ContentLength(), static_cast<int64_t>(Rec.Body.size()));
    EXPECT_EQ(Client.ReasonPhrase(), "OK");
}

TEST_F(HttpCli, RequestGoesOutAsHttp10WithTheExactAgentAndNoProxy)
{
    // A proxy from the environment must not be used: the client has none.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    // Replies with a fixed two-byte body and keeps the request text for the checks below.
    RawServer server(RawServer::TMode::Reply, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/list/hot/2"));
    ::unsetenv("http_proxy");
    EXPECT_EQ(Rec.Error, httperrNoError) << Client.RequestDoneErrorText();
    EXPECT_EQ(Rec.Body, "ok");
    const std::string request = server.Request();
    EXPECT_EQ(request.rfind("GET /list/hot/2 HTTP/1.0\r\n", 0), 0u) << request;
    EXPECT_NE(request.find(std::string("\r\nUser-Agent: ") + kAgent + "\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos) << request;
    EXPECT_EQ(request.find("Pragma"), std::string::npos) << request;
}

TEST_F(HttpCli, AbortEndsAsFailedWith404AndTheClientIsReusable)
{
    // Abort from inside the data event of a stream that stalls after 1000
    // bytes: the handler runs outside libcurl, so it may end the request.
    Client.OnDocData = [this](TObject*, const char*, int len) {
        // Replaces the recorder's data handler, which is why the journal below has no "data"
        // entry; the body is filled with 'x' only so it is not empty.
        Rec.Body.append(std::string(static_cast<size_t>(len), 'x'));
        Client.Abort();
    };
    ASSERT_TRUE(Get(FSite->Url("/fault/stream/stall/1000/1024.mp3")));
    EXPECT_EQ(Rec.Error, httperrAborted);
    EXPECT_EQ(Client.StatusCode(), 404);
    EXPECT_EQ(Client.ReasonPhrase(), "Connection aborted on request");
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"closed", "done 1"}));
    EXPECT_FALSE(Rec.Body.empty());

    // Aborting before anything arrived; then a normal request on the same client.
    Rec = {};
    Rec.Attach(Client);
    // The slow route answers after a delay, so the request is still running when Abort is called.
    Client.SetURL(FSite->Url("/fault/slow/3000"));
    Client.GetASync();
    EXPECT_TRUE(Client.Busy());
    Client.Abort();
    // Checked without waiting, so the done event fires inside Abort itself.
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"done 1"}));
    EXPECT_EQ(Client.StatusCode(), 404);
    EXPECT_EQ(Client.State(), httpReady);
    Client.Abort();  // nothing running: nothing happens
    EXPECT_EQ(Rec.Done, 1);

    Rec = {};
    Rec.Attach(Client);
    ASSERT_TRUE(Get(FSite->Url("/list/hot")));
    EXPECT_EQ(Rec.Error, httperrNoError);
    EXPECT_EQ(Client.StatusCode(), 200);
    EXPECT_EQ(Client.ReasonPhrase(), "OK");
}

TEST_F(HttpCli, NewRequestWhileBusyLogsAbortsAndRunsTheNewOne)
{
    std::vector<int> statusAtDone;
    // Records the status at each done event, because the client's status changes once the second
    // request runs.
    Client.OnRequestDone = [&](TObject*, THttpRequest, uint16_t err) {
        Rec.Journal.push_back("done " + std::to_string(err));
        statusAtDone.push_back(Client.StatusCode());
        ++Rec.Done;
    };
    // Only log text written after this point is examined.
    const size_t logStart = LogText().size();
    Client.SetURL(FSite->Url("/fault/slow/3000"));
    Client.GetASync();
    Client.SetURL(FSite->Url("/list/hot"));
    // A second GetASync while the first is connecting must log the busy state, abort the first
    // (done 1, status 404) and then run the new request.
    Client.GetASync();
    ASSERT_TRUE(WaitUntil([&] { return Rec.Done == 2; }));
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"done 1", "data", "closed", "done 0"}));
    EXPECT_EQ(statusAtDone, (std::vector<int>{404, 200}));
    EXPECT_EQ(Rec.Body, RawGetBody(FSite->Port(), "/list/hot"));

    const std::string log = LogText().substr(logStart);
    const size_t busy = log.find("HTTP component hcSongItemsHtml is busy");
    const size_t abort = log.find("Call abort!");
    ASSERT_NE(busy, std::string::npos) << log;
    ASSERT_NE(abort, std::string::npos) << log;
    EXPECT_LT(busy, abort);
    EXPECT_NE(log.find("State = 'httpConnecting'"), std::string::npos) << log;
    EXPECT_NE(log.find("RequestType = 'httpGET'"), std::string::npos) << log;
}

TEST_F(HttpCli, SilentServerEndsAsSocketFailureAfterTheIdleTimeOut)
{
    RawServer server(RawServer::TMode::Silent);
    // The silent server never answers, so only the 300 ms idle time-out can end the request; the
    // 250 ms floor allows for timer slack.
    Client.SetIdleTimeout(300);
    const auto start = TClock::now();
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", 10s));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    EXPECT_GE(ms, 250);
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"socket", "closed", "done 2"}));
    EXPECT_NE(Client.StatusCode(), 200);
    EXPECT_NE(Client.RequestDoneErrorText().find("idle time-out"), std::string::npos) << Client.RequestDoneErrorText();
}

TEST_F(HttpCli, DrippingServerIsCutOffAtTheOverallDeadline)
{
    // A byte every 100 ms keeps the idle watch content for ever.
    RawServer server(RawServer::TMode::Drip, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n", 100);
    Client.SetIdleTimeout(1000);
    Client.SetDeadline(1500);
    const auto start = TClock::now();
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/", 10s));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
    EXPECT_GE(ms, 1450);
    EXPECT_LT(ms, 3000);
    EXPECT_EQ(Rec.Error, httperrDeadline);
    EXPECT_GT(Rec.Body.size(), 5u) << "bytes kept arriving";
    EXPECT_NE(Client.RequestDoneErrorText().find("overall deadline"), std::string::npos)
        << Client.RequestDoneErrorText();
    EXPECT_EQ(Client.SocketError(), hseTimedOut);
    // A default-constructed client is built only to read the default deadline.
    EXPECT_EQ(THttpCli().Deadline(), 60000) << "the default";
}

TEST_F(HttpCli, PageRequestForAnAudioStreamFailsAtItsHeader)
{
    // With pages only, an audio/mpeg response is refused as soon as its header is read, long
    // before the stream stalls.
    Client.SetPagesOnly(true);
    const auto start = TClock::now();
    ASSERT_TRUE(Get(FSite->Url("/fault/stream/stall/100000/1024.mp3")));
    EXPECT_LT(TClock::now() - start, 2s);
    EXPECT_EQ(Rec.Error, httperrNotAPage);
    EXPECT_EQ(Client.RequestDoneErrorText(), "not a web page: audio/mpeg");
    EXPECT_EQ(Rec.Chunks, 0);

    // Pages still come through.
    Rec = {};
    Rec.Attach(Client);
    ASSERT_TRUE(Get(FSite->Url("/list/hot")));
    EXPECT_EQ(Rec.Error, httperrNoError);
    EXPECT_FALSE(Rec.Body.empty());
}

TEST_F(HttpCli, CompressedBodiesAreDecodedWithoutBeingAskedFor)
{
    const std::string page = "<html>MSL(\"a\", \"1\", \"b\", \"2\");</html>";
    // The length excludes the literal's terminating zero; std::string with a length keeps any
    // embedded zero bytes.
    static const char gzip[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\xf3\x0d\xf6\xd1\x50"
                               "\x4a\x54\xd2\x51\x50\x32\x04\x11\x49\x20\xc2\x48\x49\xd3\xda\x46\x1f\x2c\x0d\x00"
                               "\xeb\x9d\xe2\x85\x25\x00\x00\x00";
    static const char deflate[] = "\x78\x9c\xb3\xc9\x28\xc9\xcd\xb1\xf3\x0d\xf6\xd1\x50\x4a\x54\xd2\x51\x50\x32"
                                  "\x04\x11\x49\x20\xc2\x48\x49\xd3\xda\x46\x1f\x2c\x0d\x00\xb2\x11\x09\x20";
    struct {
        const char* Encoding;
        std::string Body;
        uint16_t Error;
    } const cases[] = {
        {"gzip", std::string(gzip, sizeof gzip - 1), httperrNoError},
        {"deflate", std::string(deflate, sizeof deflate - 1), httperrNoError},
        {"x-squeeze", "???", httperrProtocol},
    };
    // Each case gets a fresh server on a new port, destroyed at the end of the iteration.
    for (const auto& c : cases) {
        Rec = {};
        Rec.Attach(Client);
        // The unknown encoding must end as httperrProtocol with an error text that names the
        // encoding.
        RawServer server(RawServer::TMode::Reply, std::string("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n") +
                                                      "Content-Encoding: " + c.Encoding + "\r\n\r\n" + c.Body);
        ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/")) << c.Encoding;
        EXPECT_EQ(Rec.Error, c.Error) << c.Encoding << ": " << Client.RequestDoneErrorText();
        if (c.Error == httperrNoError)
            EXPECT_EQ(Rec.Body, page) << c.Encoding;
        else
            EXPECT_EQ(Client.RequestDoneErrorText(), std::string("unknown content encoding: ") + c.Encoding);
        // The request itself asks for nothing of the kind.
        EXPECT_EQ(server.Request().find("Accept-Encoding"), std::string::npos) << server.Request();
    }
}

TEST_F(HttpCli, ClosedPortAndRefusingSocksServerRaiseTheirErrors)
{
    int port = 0;
    ::close(ListenLoopback(port));  // a port nobody listens on any more
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(port) + "/"));
    // No connection was made, so no session closes and the status stays 0.
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"socket", "done 3"}));
    EXPECT_EQ(Client.StatusCode(), 0);
    EXPECT_EQ(Client.SocketError(), hseRefused);

    Rec = {};
    Rec.Attach(Client);
    RawServer socks(RawServer::TMode::SocksRefuse);
    Client.SetSocksServer("127.0.0.1");
    Client.SetSocksPort(std::to_string(socks.Port()));
    ASSERT_TRUE(Get(FSite->Url("/list/hot")));
    // The connection never got through to the site: no session to close.
    EXPECT_EQ(Rec.Journal, (std::vector<std::string>{"socks", "done 4"}));
    // The SOCKS 5 greeting: version 5, one method, "no authentication".
    EXPECT_EQ(socks.Request(), std::string("\x05\x01\x00", 3));
}

TEST_F(HttpCli, BodyPastTheCapEndsTheRequest)
{
    // Stops the request once the body would pass 1000 bytes; no more than the cap is delivered.
    Client.SetMaxBodySize(1000);
    ASSERT_TRUE(Get(FSite->Url("/list/all/")));
    EXPECT_EQ(Rec.Error, httperrBodyTooLarge);
    EXPECT_LE(Rec.Body.size(), 1000u);
}

TEST_F(HttpCli, FreeingABusyClientRaisesNothing)
{
    // A second client under the same module, with its own recorder, deleted while its request is
    // still running.
    auto* other = new THttpCli(&Module);
    TRecorder rec;
    rec.Attach(*other);
    other->SetURL(FSite->Url("/fault/slow/500"));
    other->GetASync();
    delete other;
    // The request is gone with its client: nothing arrives later.
    WaitUntil([] { return false; }, 800ms);
    EXPECT_TRUE(rec.Journal.empty());
}

}  // namespace

// The header reader alone, on the lines servers really send and on broken ones.
TEST(HttpHead, ReadsStatusTypeLengthAndEncodingLineByLine)
{
    // ranges and rangeTotal default to false and -1 for cases that do not set them.
    struct TCase {
        const char* lines;
        int32_t status;
        const char* reason;
        const char* type;
        int64_t length;
        bool ranges = false;
        int64_t rangeTotal = -1;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=gbk\r\nContent-Length: 12\r\n", 200, "OK",
         "text/html; charset=gbk", 12},
        // After a change of location only the final response counts.
        {"HTTP/1.1 302 Found\r\nContent-Length: 5\r\nAccept-Ranges: bytes\r\nHTTP/1.0 404 Not Found\r\n", 404,
         "Not Found", "", -1},
        {"HTTP/2 200\r\nCONTENT-LENGTH:   7 \r\n", 200, "", "", 7},
        // Numbers that do not fit or are not numbers count as missing.
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n", 200, "OK", "", -1},
        {"HTTP/1.1 abc\r\nContent-Length: -5\r\n", 0, "", "", -1},
        {"HTTP/1.1\r\n", 0, "", "", -1},
        // Ranges: what the audio feed needs to resume a lost stream.
        {"HTTP/1.1 200 OK\r\nAccept-Ranges: Bytes\r\nContent-Length: 1000\r\n", 200, "OK", "", 1000, true},
        {"HTTP/1.1 200 OK\r\nAccept-Ranges: none\r\n", 200, "OK", "", -1, false},
        {"HTTP/1.1 200 OK\r\nAccept-Ranges: bytesize\r\n", 200, "OK", "", -1, false},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 100-999/1000\r\nContent-Length: 900\r\n", 206,
         "Partial Content", "", 900, true, 1000},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/*\r\n", 206, "Partial Content", "", -1, true},
        {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */0\r\n", 416, "Range Not Satisfiable", "", -1,
         true},
        {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/99999999999999999999999\r\n", 206, "Partial Content",
         "", -1, true},
        {"HTTP/1.1 200 OK\r\nContent-Range: garbage\r\n", 200, "OK", "", -1, false},
    };
    // Feeds the header one line at a time, each with its "\r\n"; no line may end the header until
    // the blank line at the end.
    for (const TCase& c : cases) {
        THttpHead head;
        std::string_view rest = c.lines;
        while (!rest.empty()) {
            // Every case line ends in "\n", so len covers exactly one line.
            const size_t len = rest.find('\n') + 1;
            EXPECT_NE(head.Read(rest.substr(0, len)), THttpHead::TLine::End) << c.lines;
            rest.remove_prefix(len);
        }
        EXPECT_EQ(head.StatusCode, c.status) << c.lines;
        EXPECT_EQ(head.ReasonPhrase, c.reason) << c.lines;
        EXPECT_EQ(head.ContentType, c.type) << c.lines;
        EXPECT_EQ(head.ContentLength, c.length) << c.lines;
        EXPECT_EQ(head.RangesAccepted, c.ranges) << c.lines;
        EXPECT_EQ(head.RangeTotal, c.rangeTotal) << c.lines;
        // A bare blank line ends the header; e.g. "Content-Range: bytes 100-999/1000" gave
        // RangesAccepted true and RangeTotal 1000 without any Accept-Ranges line.
        EXPECT_EQ(head.Read("\r\n"), THttpHead::TLine::End);
    }
}
