#pragma once
// THttpCli: an asynchronous HTTP client component over libcurl's multi
// interface, driven by the Qt event loop of the thread that created it (the
// main thread). GetASync returns at once; every event is called later on
// that thread from the event loop, never from inside a libcurl call, so a
// handler may call Abort or GetASync on the same client. Do not free the
// client from inside one of its own events.
//
// One request at a time. Each request ends with exactly one OnRequestDone:
// error code 0 when an HTTP answer arrived (whatever its status), else one
// of the httperr codes below. A socket failure (no connection, a dead or
// silent server) first raises OnSocketError, a refusal by the SOCKS server
// OnSocksError; OnSessionClosed follows once a connection of the request
// has been closed. The connection is never kept for a later request.
//
// A body sent gzip- or deflate-encoded is handed on decoded (the request
// does not ask for it: no Accept-Encoding goes out); another encoding ends
// the request as a protocol failure naming it.
//
// Texts (URL, agent, reason) are bytes in the process code page.

#include "platform/http/HttpHead.h"
#include "platform/rtl/Component.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum THttpRequest : uint8_t { httpABORT, httpGET };
SONAVI_ENUM_NAMES(THttpRequest, "httpABORT", "httpGET");

// Ready: no request. Connecting: looking up, connecting, sending. Then the
// answer's header and body. Aborting: Abort is ending the request.
enum THttpState : uint8_t { httpReady, httpConnecting, httpWaitingHeader, httpWaitingBody, httpAborting };
SONAVI_ENUM_NAMES(THttpState, "httpReady", "httpConnecting", "httpWaitingHeader", "httpWaitingBody", "httpAborting");

enum TSocksAuthentication : uint8_t { socksNoAuthentication, socksAuthenticateUsercode };
SONAVI_ENUM_NAMES(TSocksAuthentication, "socksNoAuthentication", "socksAuthenticateUsercode");

enum THttpCliOption : uint8_t { httpoBandwidthControl };
SONAVI_ENUM_NAMES(THttpCliOption, "httpoBandwidthControl");
using THttpCliOptions = TSet<THttpCliOption>;

// Error codes of OnRequestDone (16 bits).
enum : uint16_t {
    httperrNoError = 0,
    httperrAborted = 1,           // Abort, or a new request while busy
    httperrTimeout = 2,           // connect or idle time-out
    httperrSocket = 3,            // host not found, refused, reset, cut short
    httperrSocks = 4,             // the SOCKS server refused or failed
    httperrTooManyRedirects = 5,  // more changes of location than allowed
    httperrBodyTooLarge = 6,      // the body passed MaxBodySize
    httperrProtocol = 7,          // not HTTP, bad address, anything else
    httperrNotAPage = 8,          // PagesOnly, and the answer is not text
    httperrDeadline = 9,          // the whole request took longer than Deadline
};

// What a socket failure (httperrSocket, httperrTimeout) came from.
enum THttpSocketError : uint8_t { hseNone, hseHostNotFound, hseRefused, hseTimedOut, hseReset, hseOther };

using THttpNotifyEvent = std::function<void(TObject* sender)>;
using TDocDataEvent = std::function<void(TObject* sender, const char* buffer, int len)>;
using THttpRequestDone = std::function<void(TObject* sender, THttpRequest rqType, uint16_t errCode)>;
using TSocksErrorEvent = std::function<void(TObject* sender, int error, const std::string& msg)>;

class THttpCli : public TComponent {
    SONAVI_CLASS(THttpCli, TComponent)
public:
    explicit THttpCli(TComponent* owner = nullptr);
    ~THttpCli() override;

    // --- request settings (read when a request starts) ------------------
    const std::string& URL() const { return FURL; }
    void SetURL(const std::string& v) { FURL = v; }
    // HTTP proxy host; empty for none (the environment's proxy variables
    // are not used either).
    const std::string& Proxy() const { return FProxy; }
    void SetProxy(const std::string& v) { FProxy = v; }
    const std::string& ProxyPort() const { return FProxyPort; }
    void SetProxyPort(const std::string& v) { FProxyPort = v; }
    // SOCKS server; when set it is used instead of the HTTP proxy. Level
    // "5" (host names resolved by the server), "4A" or "4".
    const std::string& SocksServer() const { return FSocksServer; }
    void SetSocksServer(const std::string& v) { FSocksServer = v; }
    const std::string& SocksPort() const { return FSocksPort; }
    void SetSocksPort(const std::string& v) { FSocksPort = v; }
    const std::string& SocksLevel() const { return FSocksLevel; }
    void SetSocksLevel(const std::string& v) { FSocksLevel = v; }
    TSocksAuthentication SocksAuthentication() const { return FSocksAuthentication; }
    void SetSocksAuthentication(TSocksAuthentication v) { FSocksAuthentication = v; }
    const std::string& SocksUsercode() const { return FSocksUsercode; }
    void SetSocksUsercode(const std::string& v) { FSocksUsercode = v; }
    const std::string& SocksPassword() const { return FSocksPassword; }
    void SetSocksPassword(const std::string& v) { FSocksPassword = v; }
    // User-Agent and Accept headers, sent as given.
    const std::string& Agent() const { return FAgent; }
    void SetAgent(const std::string& v) { FAgent = v; }
    const std::string& Accept() const { return FAccept; }
    void SetAccept(const std::string& v) { FAccept = v; }
    bool NoCache() const { return FNoCache; }
    void SetNoCache(bool v) { FNoCache = v; }
    // "1.0" or "1.1".
    const std::string& RequestVer() const { return FRequestVer; }
    void SetRequestVer(const std::string& v) { FRequestVer = v; }
    bool FollowRelocation() const { return FFollowRelocation; }
    void SetFollowRelocation(bool v) { FFollowRelocation = v; }
    int32_t LocationChangeMaxCount() const { return FLocationChangeMaxCount; }
    void SetLocationChangeMaxCount(int32_t v) { FLocationChangeMaxCount = v; }
    // Address of the local end; "0.0.0.0" or empty for any.
    const std::string& LocalAddr() const { return FLocalAddr; }
    void SetLocalAddr(const std::string& v) { FLocalAddr = v; }
    // Bytes per second, applied only with httpoBandwidthControl in Options.
    int32_t BandwidthLimit() const { return FBandwidthLimit; }
    void SetBandwidthLimit(int32_t v) { FBandwidthLimit = v; }
    int32_t BandwidthSampling() const { return FBandwidthSampling; }
    void SetBandwidthSampling(int32_t v) { FBandwidthSampling = v; }
    THttpCliOptions Options() const { return FOptions; }
    void SetOptions(THttpCliOptions v) { FOptions = v; }
    // Kept for the form description; events always come on the creating
    // thread's event loop.
    bool MultiThreaded() const { return FMultiThreaded; }
    void SetMultiThreaded(bool v) { FMultiThreaded = v; }

    // Milliseconds. Connect: until the connection (and SOCKS handshake) is
    // up. Idle: longest wait for the next byte of the answer, counted from
    // the start. A time-out ends the request as a socket failure.
    int32_t ConnectTimeout() const { return FConnectTimeout; }
    void SetConnectTimeout(int32_t ms) { FConnectTimeout = ms; }
    int32_t IdleTimeout() const { return FIdleTimeout; }
    void SetIdleTimeout(int32_t ms) { FIdleTimeout = ms; }
    // Longest time for the whole request, however steadily bytes arrive;
    // 0 for none. Ends the request with httperrDeadline.
    int32_t Deadline() const { return FDeadline; }
    void SetDeadline(int32_t ms) { FDeadline = ms; }
    // For page requests: a successful answer whose Content-Type is not text
    // (an audio stream behind a page address) ends the request at its
    // header with httperrNotAPage, "not a web page: <type>". An answer
    // without a Content-Type is taken.
    bool PagesOnly() const { return FPagesOnly; }
    void SetPagesOnly(bool v) { FPagesOnly = v; }
    // A body past this many bytes ends the request with httperrBodyTooLarge.
    int64_t MaxBodySize() const { return FMaxBodySize; }
    void SetMaxBodySize(int64_t bytes) { FMaxBodySize = bytes; }

    // --- the request ------------------------------------------------------
    // Starts a GET of URL. While busy: logs, aborts the running request
    // (which ends as aborted) and starts this one.
    void GetASync();
    // Ends the running request: OnRequestDone with httperrAborted, status
    // 404, reason "Connection aborted on request". Nothing when ready.
    void Abort();

    THttpState State() const { return FState; }
    bool Busy() const { return FState != httpReady; }
    THttpRequest RequestType() const { return FRequestType; }

    // --- the answer (of the final response after changes of location) -----
    int32_t StatusCode() const { return FHead.StatusCode; }
    const std::string& ReasonPhrase() const { return FHead.ReasonPhrase; }
    const std::string& ContentType() const { return FHead.ContentType; }
    int64_t ContentLength() const { return FHead.ContentLength; }  // -1 when not sent
    int64_t RcvdCount() const { return FRcvdCount; }               // body bytes so far
    int32_t LocationChangeCurCount() const { return FLocationChangeCurCount; }
    // The error code of the last OnRequestDone and a readable cause.
    uint16_t RequestDoneError() const { return FRequestDoneError; }
    const std::string& RequestDoneErrorText() const { return FRequestDoneErrorText; }
    // The cause of the last socket failure or time-out; hseNone otherwise.
    THttpSocketError SocketError() const { return FSocketError; }

    // --- events -----------------------------------------------------------
    TDocDataEvent OnDocData;
    THttpRequestDone OnRequestDone;
    THttpNotifyEvent OnSocketError;
    TSocksErrorEvent OnSocksError;
    THttpNotifyEvent OnSessionClosed;

private:
    class TDriver;
    struct TRequest;
    friend class TDriver;

    void StartRequest();
    void Finish(uint16_t error, std::string errorText, bool socketError, bool socksError, int socksCode);
    void Pump();

    std::string FURL;
    std::string FProxy;
    std::string FProxyPort = "80";
    std::string FSocksServer;
    std::string FSocksPort = "1080";
    std::string FSocksLevel = "5";
    TSocksAuthentication FSocksAuthentication = socksNoAuthentication;
    std::string FSocksUsercode;
    std::string FSocksPassword;
    std::string FAgent;
    std::string FAccept = "*/*";
    bool FNoCache = false;
    std::string FRequestVer = "1.1";
    bool FFollowRelocation = true;
    int32_t FLocationChangeMaxCount = 5;
    std::string FLocalAddr = "0.0.0.0";
    int32_t FBandwidthLimit = 10000;
    int32_t FBandwidthSampling = 1000;
    THttpCliOptions FOptions;
    bool FMultiThreaded = false;
    int32_t FConnectTimeout = 15000;
    int32_t FIdleTimeout = 30000;
    int32_t FDeadline = 60000;
    bool FPagesOnly = false;
    int64_t FMaxBodySize = 16 * 1024 * 1024;

    THttpState FState = httpReady;
    THttpRequest FRequestType = httpGET;
    THttpHead FHead;
    int64_t FRcvdCount = 0;
    int32_t FLocationChangeCurCount = 0;
    uint16_t FRequestDoneError = 0;
    std::string FRequestDoneErrorText;
    THttpSocketError FSocketError = hseNone;

    std::unique_ptr<TDriver> FDriver;    // the multi handle and its Qt watchers
    std::unique_ptr<TRequest> FRequest;  // the running request, if any
};
