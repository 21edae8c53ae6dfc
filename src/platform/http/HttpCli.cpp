/*
 * Runs one HTTP GET at a time on libcurl's multi interface, with Qt socket notifiers and timers
 * doing the waiting that libcurl asks for. StartRequest configures an easy handle and adds it to
 * the multi handle. TDriver turns libcurl's socket and timer requests into notifiers and
 * single-shot timers; when one fires it calls curl_multi_socket_action and then Pump. The libcurl
 * callbacks only store bytes, read header lines and set flags in TRequest. Pump hands the stored
 * chunks to OnDocData and maps each finished transfer to an error code, and Finish ends every
 * request, whether it completed, was aborted, went idle or passed its deadline.
 */
#include "platform/http/HttpCli.h"

#include "platform/log/Log.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Exception.h"

#include <curl/curl.h>

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

namespace {

// Deleters that let unique_ptr release the easy handle, the multi handle and the header list.
struct TCurlEasyFree {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct TCurlMultiFree {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct TCurlSlistFree {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using TCurlEasy = std::unique_ptr<CURL, TCurlEasyFree>;
using TCurlMulti = std::unique_ptr<CURLM, TCurlMultiFree>;
using TCurlSlist = std::unique_ptr<curl_slist, TCurlSlistFree>;

// Notifiers and timers are often dropped from inside their own signal
// (libcurl closes a socket or resets its timer while we serve that socket
// or timer), so they are silenced at once and freed by the event loop.
struct TQtLater {
    void operator()(QObject* o) const
    {
        if (auto* n = qobject_cast<QSocketNotifier*>(o))
            n->setEnabled(false);
        else if (auto* t = qobject_cast<QTimer*>(o))
            t->stop();
        // Disconnecting before deleteLater means that, in the time until the event loop deletes
        // the object, any further signal from it reaches none of the lambdas that capture the
        // driver.
        o->disconnect();
        o->deleteLater();
    }
};
template <class T>
using TQtPtr = std::unique_ptr<T, TQtLater>;

using TClock = std::chrono::steady_clock;

// curl_global_init must run before the first handle is made; call_once runs it a single time
// however many clients are constructed.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

template <class E>
std::string EnumName(E value)
{
    const auto& names = TEnumTraits<E>::Names;
    const auto i = static_cast<size_t>(value);
    // A value past the name table prints as its number: with five names, value 7 gives "7".
    return i < std::size(names) ? names[i] : std::to_string(i);
}

}  // namespace

// The multi handle and what ties it to the event loop. Everything here runs
// on the client's thread: libcurl calls back only from inside the multi
// calls made here.
class THttpCli::TDriver {
public:
    // The callbacks get this as their user data, so the driver must stay at one address; it is
    // only ever held through a unique_ptr.
    explicit TDriver(THttpCli& cli) : FCli(cli), FHost(std::make_unique<QObject>()), FMulti(curl_multi_init())
    {
        if (!FMulti)
            throw Exception("HTTP component: libcurl multi handle not available");
        curl_multi_setopt(FMulti.get(), CURLMOPT_SOCKETFUNCTION, &TDriver::SocketCallback);
        curl_multi_setopt(FMulti.get(), CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(FMulti.get(), CURLMOPT_TIMERFUNCTION, &TDriver::TimerCallback);
        curl_multi_setopt(FMulti.get(), CURLMOPT_TIMERDATA, this);
    }

    ~TDriver()
    {
        // Timers and notifiers go first so that none of their signals reaches a driver being torn
        // down. The callbacks are then unset, so curl_multi_cleanup, run later by FMulti's
        // deleter, cannot call back into FWatches or FTimer after they are destroyed.
        FIdle.reset();
        FDeadline.reset();
        FTimer.reset();
        FWatches.clear();
        curl_multi_setopt(FMulti.get(), CURLMOPT_SOCKETFUNCTION, nullptr);
        curl_multi_setopt(FMulti.get(), CURLMOPT_TIMERFUNCTION, nullptr);
    }

    CURLM* Multi() const { return FMulti.get(); }

    // The idle watch: re-armed for the time left rather than restarted on
    // every chunk.
    void StartIdle(int32_t ms)
    {
        FIdleMs = ms;
        // Activity counts from the start, so a server that never sends a byte still times out
        // after ms.
        FLastActivity = TClock::now();
        FIdle.reset();
        // Zero or less turns the idle watch off.
        if (ms <= 0)
            return;
        FIdle.reset(new QTimer(FHost.get()));
        FIdle->setSingleShot(true);
        QObject::connect(FIdle.get(), &QTimer::timeout, FHost.get(), [this] { IdleCheck(); });
        FIdle->start(ms);
    }
    // Called per header line and per chunk: it only stores the time, and IdleCheck works out the
    // rest.
    void Touch() { FLastActivity = TClock::now(); }
    void StopIdle() { FIdle.reset(); }

    // The overall deadline: one shot from the start, never re-armed.
    void StartDeadline(int32_t ms)
    {
        FDeadline.reset();
        if (ms <= 0)
            return;
        FDeadline.reset(new QTimer(FHost.get()));
        FDeadline->setSingleShot(true);
        FDeadline->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5% early
        QObject::connect(FDeadline.get(), &QTimer::timeout, FHost.get(), [this, ms] {
            // The socket error is set before Finish so that SocketError reads hseTimedOut inside
            // the events.
            FCli.FSocketError = hseTimedOut;
            FCli.Finish(httperrDeadline, "No complete answer within " + std::to_string(ms) + " ms (overall deadline)",
                        true, false, 0);
        });
        FDeadline->start(ms);
    }
    void StopDeadline() { FDeadline.reset(); }

private:
    struct TWatch {
        TQtPtr<QSocketNotifier> Read;
        TQtPtr<QSocketNotifier> Write;
    };

    void IdleCheck()
    {
        // Example with 30000 ms: last byte at 20000 ms, timer fires at 30000, idle is 10000, so
        // re-arm for 20000; if nothing arrives, the next check finds 30000 and the request ends.
        const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - FLastActivity).count();
        if (idle < FIdleMs) {
            FIdle->start(static_cast<int>(FIdleMs - idle));
            return;
        }
        FCli.FSocketError = hseTimedOut;
        FCli.Finish(httperrTimeout, "No data for " + std::to_string(FIdleMs) + " ms (idle time-out)", true, false, 0);
    }

    void Action(curl_socket_t socket, int flags)
    {
        int running = 0;
        // The running count is not used; finished transfers are found through curl_multi_info_read
        // in Pump.
        curl_multi_socket_action(FMulti.get(), socket, flags, &running);
        // The callbacks only queue data, so Pump runs after every multi call to deliver it.
        FCli.Pump();
    }

    TQtPtr<QSocketNotifier> Watch(curl_socket_t socket, QSocketNotifier::Type type, int flags)
    {
        // The flags captured here tell libcurl which direction became ready when the notifier
        // fires.
        TQtPtr<QSocketNotifier> n(new QSocketNotifier(socket, type, FHost.get()));
        QObject::connect(n.get(), &QSocketNotifier::activated, FHost.get(),
                         [this, socket, flags] { Action(socket, flags); });
        return n;
    }

    // Inside libcurl: only bookkeeping, no user code, no multi calls.
    static int SocketCallback(CURL*, curl_socket_t socket, int what, void* userp, void*)
    {
        auto* self = static_cast<TDriver*>(userp);
        if (what == CURL_POLL_REMOVE) {
            // Erasing the entry hands both notifiers to TQtLater, which disables them at once;
            // this may happen during their own activated signal.
            self->FWatches.erase(socket);
            return 0;
        }
        // operator[] makes an empty watch for a new socket. Each direction keeps its notifier
        // while libcurl asks for it: CURL_POLL_INOUT then CURL_POLL_IN keeps Read and drops Write.
        TWatch& w = self->FWatches[socket];
        if (what & CURL_POLL_IN) {
            if (!w.Read)
                w.Read = self->Watch(socket, QSocketNotifier::Read, CURL_CSELECT_IN);
        } else {
            w.Read.reset();
        }
        if (what & CURL_POLL_OUT) {
            if (!w.Write)
                w.Write = self->Watch(socket, QSocketNotifier::Write, CURL_CSELECT_OUT);
        } else {
            w.Write.reset();
        }
        return 0;
    }

    // -1: no timer; 0: call back soon, from the event loop (never from here).
    static int TimerCallback(CURLM*, long timeoutMs, void* userp)
    {
        auto* self = static_cast<TDriver*>(userp);
        // Every call replaces the previous timer, and -1 leaves none.
        self->FTimer.reset();
        if (timeoutMs >= 0) {
            self->FTimer.reset(new QTimer(self->FHost.get()));
            self->FTimer->setSingleShot(true);
            QObject::connect(self->FTimer.get(), &QTimer::timeout, self->FHost.get(),
                             [self] { self->Action(CURL_SOCKET_TIMEOUT, 0); });
            // A timeout of 0 still goes through a zero-length single shot, so the action runs from
            // the event loop; QTimer takes an int, hence the clamp.
            self->FTimer->start(static_cast<int>(std::min<long>(timeoutMs, INT32_MAX)));
        }
        return 0;
    }

    THttpCli& FCli;
    // Destroyed after FMulti, so its child objects outlive the multi cleanup.
    std::unique_ptr<QObject> FHost;  // parent of the notifiers and timers below
    TCurlMulti FMulti;
    std::map<curl_socket_t, TWatch> FWatches;
    // libcurl's own timer, as set by TimerCallback.
    TQtPtr<QTimer> FTimer;
    TQtPtr<QTimer> FIdle;
    TQtPtr<QTimer> FDeadline;
    // 64-bit so it compares directly with the millisecond count in IdleCheck.
    int64_t FIdleMs = 0;
    TClock::time_point FLastActivity;
};

// One transfer's state. Its address is the write and header user data and CURLOPT_PRIVATE, so it
// must stay in place until the easy handle leaves the multi handle.
struct THttpCli::TRequest {
    THttpCli* Cli = nullptr;
    TCurlSlist Headers;  // freed after the easy handle that points to it
    TCurlEasy Easy;
    std::deque<std::string> Chunks;  // received, not yet handed to OnDocData
    int64_t Received = 0;
    int64_t MaxBody = 0;
    bool TooLarge = false;
    bool NotAPage = false;
    char ErrorBuffer[CURL_ERROR_SIZE] = {};

    // Inside libcurl: keep the bytes for Pump.
    static size_t WriteCallback(char* data, size_t size, size_t count, void* userp)
    {
        auto* self = static_cast<TRequest*>(userp);
        const size_t len = size * count;
        // With MaxBody 100 and 60 received, a 50-byte chunk makes 110 and stops the transfer; a
        // body of exactly MaxBody is accepted.
        if (self->Received + static_cast<int64_t>(len) > self->MaxBody) {
            self->TooLarge = true;
            return 0;  // makes libcurl end the transfer with a write error
        }
        self->Received += static_cast<int64_t>(len);
        self->Chunks.emplace_back(data, len);
        // The first body byte moves the state on from waiting for the header.
        self->Cli->FState = httpWaitingBody;
        self->Cli->FDriver->Touch();
        return len;
    }

    // Inside libcurl: one header line at a time, of every response on the
    // way (changes of location included).
    static size_t HeaderCallback(char* data, size_t size, size_t count, void* userp)
    {
        auto* self = static_cast<TRequest*>(userp);
        THttpCli& cli = *self->Cli;
        const size_t len = size * count;
        cli.FDriver->Touch();
        // Every header line passes through FHead, including those of responses that only change
        // the location.
        const THttpHead::TLine kind = cli.FHead.Read(std::string_view(data, len));
        if (kind == THttpHead::TLine::Status) {
            cli.FState = httpWaitingHeader;
        } else if (kind == THttpHead::TLine::End && cli.FPagesOnly && cli.FHead.StatusCode / 100 == 2 &&
                   !IsTextType(cli.FHead.ContentType)) {
            // The end of a successful answer's header: no body is read.
            self->NotAPage = true;
            // Returning less than the length ends the transfer with a write error; Pump tells this
            // case apart by NotAPage.
            return 0;
        }
        return len;
    }
};

const TClassInfo& THttpCli::StaticClassInfo()
{
    // Built once, on first use, and names the properties the component exposes.
    static const TClassInfo info = TClassInfo::Define<THttpCli>(
        "THttpCli",
        {
            Property("URL", &THttpCli::URL, &THttpCli::SetURL),
            Property("Proxy", &THttpCli::Proxy, &THttpCli::SetProxy),
            Property("ProxyPort", &THttpCli::ProxyPort, &THttpCli::SetProxyPort),
            Property("SocksServer", &THttpCli::SocksServer, &THttpCli::SetSocksServer),
            Property("SocksPort", &THttpCli::SocksPort, &THttpCli::SetSocksPort),
            Property("SocksLevel", &THttpCli::SocksLevel, &THttpCli::SetSocksLevel),
            Property("SocksAuthentication", &THttpCli::SocksAuthentication, &THttpCli::SetSocksAuthentication),
            Property("SocksUsercode", &THttpCli::SocksUsercode, &THttpCli::SetSocksUsercode),
            Property("SocksPassword", &THttpCli::SocksPassword, &THttpCli::SetSocksPassword),
            Property("Agent", &THttpCli::Agent, &THttpCli::SetAgent),
            Property("Accept", &THttpCli::Accept, &THttpCli::SetAccept),
            Property("NoCache", &THttpCli::NoCache, &THttpCli::SetNoCache),
            Property("RequestVer", &THttpCli::RequestVer, &THttpCli::SetRequestVer),
            Property("FollowRelocation", &THttpCli::FollowRelocation, &THttpCli::SetFollowRelocation),
            Property("LocationChangeMaxCount", &THttpCli::LocationChangeMaxCount, &THttpCli::SetLocationChangeMaxCount),
            Property("LocalAddr", &THttpCli::LocalAddr, &THttpCli::SetLocalAddr),
            Property("BandwidthLimit", &THttpCli::BandwidthLimit, &THttpCli::SetBandwidthLimit),
            Property("BandwidthSampling", &THttpCli::BandwidthSampling, &THttpCli::SetBandwidthSampling),
            Property("Options", &THttpCli::Options, &THttpCli::SetOptions),
            Property("MultiThreaded", &THttpCli::MultiThreaded, &THttpCli::SetMultiThreaded),
            Property("ConnectTimeout", &THttpCli::ConnectTimeout, &THttpCli::SetConnectTimeout),
            Property("IdleTimeout", &THttpCli::IdleTimeout, &THttpCli::SetIdleTimeout),
            Property("MaxBodySize", &THttpCli::MaxBodySize, &THttpCli::SetMaxBodySize),
            Property("Deadline", &THttpCli::Deadline, &THttpCli::SetDeadline),
            Property("PagesOnly", &THttpCli::PagesOnly, &THttpCli::SetPagesOnly),
        });
    return info;
}

THttpCli::THttpCli(TComponent* owner) : TComponent(owner)
{
    // Must come before the driver creates its multi handle.
    GlobalInit();
    FDriver = std::make_unique<TDriver>(*this);
}

THttpCli::~THttpCli()
{
    // Freed mid-request: the request just ends, no events.
    if (FRequest) {
        // The easy handle leaves the multi handle before TRequest, which owns it, is freed. Finish
        // is not called, so no event is raised.
        curl_multi_remove_handle(FDriver->Multi(), FRequest->Easy.get());
        FRequest.reset();
    }
    FDriver.reset();
}

void THttpCli::GetASync()
{
    if (Busy()) {
        logging::Error("HTTP component " + Name() + " is busy");
        logging::NameValue("State", EnumName(FState));
        logging::NameValue("RequestType", EnumName(FRequestType));
        logging::Message("Call abort!");
        Abort();
        // An OnRequestDone handler of the aborted request may itself have
        // started one; this call still wins.
        if (Busy())
            Abort();
    }
    // Set after any abort, so the aborted request's OnRequestDone still reports its own type.
    FRequestType = httpGET;
    StartRequest();
}

void THttpCli::Abort()
{
    if (!FRequest)
        return;
    FState = httpAborting;
    // Set before Finish so that OnRequestDone reads them; no socket or SOCKS event is raised.
    FHead.StatusCode = 404;
    FHead.ReasonPhrase = "Connection aborted on request";
    Finish(httperrAborted, "Connection aborted on request", false, false, 0);
}

void THttpCli::StartRequest()
{
    // The answer fields are reset first, so the getters read fresh values during the new request's
    // events.
    FHead = THttpHead();
    FRcvdCount = 0;
    FLocationChangeCurCount = 0;
    FRequestDoneError = httperrNoError;
    FRequestDoneErrorText.clear();
    FSocketError = hseNone;

    auto req = std::make_unique<TRequest>();
    req->Cli = this;
    req->MaxBody = FMaxBodySize;
    req->Easy.reset(curl_easy_init());
    // Throws before the client is marked busy or gets a request.
    if (!req->Easy)
        throw Exception("HTTP component " + Name() + ": libcurl easy handle not available");
    CURL* easy = req->Easy.get();
    curl_easy_setopt(easy, CURLOPT_URL, FURL.c_str());
    // Lets Pump map a finished handle back to its TRequest.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, req.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, req->ErrorBuffer);
    // Keeps libcurl from using signals for its time-outs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TRequest::WriteCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, req.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TRequest::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, req.get());
    // Any value other than "1.0" asks for 1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, FRequestVer == "1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, FFollowRelocation ? 1L : 0L);
    // Negative settings clamp to 0. To libcurl, a redirect limit of 0 refuses every change of
    // location, and a connect time-out of 0 means its default.
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(FLocationChangeMaxCount, 0)));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max(FConnectTimeout, 0)));
    // One connection per request, closed at its end (OnSessionClosed).
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    if (!FAgent.empty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, FAgent.c_str());

    std::string proxy;  // "" also keeps libcurl from reading proxy variables
    if (!FSocksServer.empty()) {
        const char* scheme = FSocksLevel == "4"                             ? "socks4://"
                             : (FSocksLevel == "4A" || FSocksLevel == "4a") ? "socks4a://"
                                                                            : "socks5h://";
        proxy = scheme + FSocksServer + ":" + FSocksPort;
        // Only the methods asked for are offered (libcurl would add GSS-API).
        if (FSocksAuthentication == socksAuthenticateUsercode) {
            curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
            curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, FSocksUsercode.c_str());
            curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, FSocksPassword.c_str());
        } else {
            curl_easy_setopt(easy, CURLOPT_SOCKS5_AUTH, static_cast<unsigned long>(CURLAUTH_NONE));
        }
    } else if (!FProxy.empty()) {
        // The HTTP proxy is only used when no SOCKS server is set.
        proxy = "http://" + FProxy + ":" + FProxyPort;
    }
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());

    // Decodes what a server compresses unasked; the empty custom header
    // keeps libcurl from announcing the encodings it knows.
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_slist* headers = curl_slist_append(nullptr, ("Accept: " + FAccept).c_str());
    headers = curl_slist_append(headers, "Accept-Encoding:");
    if (FNoCache) {
        headers = curl_slist_append(headers, "Pragma: no-cache");
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
    }
    // The request owns the list, which libcurl reads until the transfer ends.
    req->Headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    // "0.0.0.0" is any local address: binding to it would only rule out IPv6.
    if (!FLocalAddr.empty() && FLocalAddr != "0.0.0.0")
        curl_easy_setopt(easy, CURLOPT_INTERFACE, ("host!" + FLocalAddr).c_str());
    if (FOptions.Contains(httpoBandwidthControl) && FBandwidthLimit > 0)
        curl_easy_setopt(easy, CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(FBandwidthLimit));

    // FRequest and the timers are set before the add, so a failed add can end the request through
    // Finish like any other.
    FState = httpConnecting;
    FRequest = std::move(req);
    FDriver->StartIdle(FIdleTimeout);
    FDriver->StartDeadline(FDeadline);
    if (const CURLMcode rc = curl_multi_add_handle(FDriver->Multi(), easy); rc != CURLM_OK)
        Finish(httperrProtocol, curl_multi_strerror(rc), false, false, 0);
}

// From the event loop after each multi call: hand over the bytes received,
// then end the requests libcurl has finished. Handlers may abort or start a
// request, so the running request is looked up afresh each time.
void THttpCli::Pump()
{
    // Body bytes are delivered before any completion is handled, so OnDocData gets them all before
    // OnRequestDone. A handler may abort, which frees the request and its chunks, hence the check
    // on each pass.
    while (FRequest && !FRequest->Chunks.empty()) {
        std::string chunk = std::move(FRequest->Chunks.front());
        FRequest->Chunks.pop_front();
        FRcvdCount += static_cast<int64_t>(chunk.size());
        if (OnDocData)
            OnDocData(this, chunk.data(), static_cast<int>(chunk.size()));
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(FDriver->Multi(), &left)) {
        if (msg->msg != CURLMSG_DONE)
            continue;
        // The message belongs to the easy handle: read it before removing.
        CURL* easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        TRequest* req = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &req);
        // A message for a handle other than the running request's easy handle is ignored.
        if (!FRequest || req != FRequest.get() || easy != FRequest->Easy.get())
            continue;
        // libcurl's detailed text is preferred to the generic one for its code.
        const std::string text = req->ErrorBuffer[0] ? req->ErrorBuffer : curl_easy_strerror(result);
        switch (result) {
        case CURLE_OK:
            Finish(httperrNoError, {}, false, false, 0);
            break;
        case CURLE_WRITE_ERROR:
            // Both the header and the write callbacks stop a transfer by returning 0, so their
            // flags decide the cause.
            if (req->NotAPage)
                Finish(httperrNotAPage, "not a web page: " + FHead.ContentType, false, false, 0);
            else if (req->TooLarge)
                Finish(httperrBodyTooLarge, "Body larger than " + std::to_string(FMaxBodySize) + " bytes", false, false,
                       0);
            else
                Finish(httperrProtocol, text, false, false, 0);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // libcurl's connect time-out arrives here and is reported as a socket failure.
            FSocketError = hseTimedOut;
            Finish(httperrTimeout, text, true, false, 0);
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            FSocketError = hseHostNotFound;
            Finish(httperrSocket, text, true, false, 0);
            break;
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: {
            long osError = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
            // ECONNREFUSED gives hseRefused. CURLE_GOT_NOTHING with errno 0 gives hseReset, and
            // CURLE_COULDNT_CONNECT with errno 0 gives hseOther.
            FSocketError = osError == ECONNREFUSED ? hseRefused
                           : osError == ETIMEDOUT  ? hseTimedOut
                           : osError == ECONNRESET || osError == EPIPE || result == CURLE_PARTIAL_FILE ||
                                   result == CURLE_GOT_NOTHING
                               ? hseReset
                               : hseOther;
            Finish(httperrSocket, text, true, false, 0);
            break;
        }
        case CURLE_BAD_CONTENT_ENCODING:
            Finish(httperrProtocol, "unknown content encoding: " + FHead.ContentEncoding, false, false, 0);
            break;
        case CURLE_PROXY: {
            long proxyError = 0;
            curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError);
            // The proxy error code is passed on as the SOCKS code; only OnSocksError is raised,
            // not OnSocketError.
            Finish(httperrSocks, text, false, true, static_cast<int>(proxyError));
            break;
        }
        case CURLE_TOO_MANY_REDIRECTS:
            Finish(httperrTooManyRedirects, text, false, false, 0);
            break;
        default:
            Finish(httperrProtocol, text, false, false, 0);
            break;
        }
    }
}

void THttpCli::Finish(uint16_t error, std::string errorText, bool socketError, bool socksError, int socksCode)
{
    // Taking the request first makes any later call a no-op, so a deadline or abort during a
    // handler ends nothing twice, and the events see the client as not running this request.
    std::unique_ptr<TRequest> req = std::move(FRequest);
    if (!req)
        return;
    CURL* easy = req->Easy.get();
    long redirects = 0;
    // Both values are read before the handle is removed and freed.
    curl_easy_getinfo(easy, CURLINFO_REDIRECT_COUNT, &redirects);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    curl_multi_remove_handle(FDriver->Multi(), easy);
    req.reset();
    FDriver->StopIdle();
    FDriver->StopDeadline();

    // Copied before the events, since a handler may start another request.
    const THttpRequest rqType = FRequestType;
    FLocationChangeCurCount = static_cast<int32_t>(redirects);
    FState = httpReady;
    FRequestDoneError = error;
    FRequestDoneErrorText = std::move(errorText);
    // Successes and aborts are not logged.
    if (error != httperrNoError && error != httperrAborted)
        logging::Error("request failed: " + FURL + ": " + FRequestDoneErrorText);

    // Every event of this request is delivered, even when a handler has
    // already started the next one.
    if (socksError && OnSocksError)
        OnSocksError(this, socksCode, FRequestDoneErrorText);
    if (socketError && OnSocketError)
        OnSocketError(this);
    // A connection was only made when libcurl reports a connect time; requests that never
    // connected raise no OnSessionClosed.
    if (connectTime > 0 && OnSessionClosed)
        OnSessionClosed(this);
    if (OnRequestDone)
        OnRequestDone(this, rqType, error);
}
