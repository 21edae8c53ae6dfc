/*
 * Turns the outcome of a finished music-site request, an empty page, a page without songs or an
 * address that would not open into a failure kind with a status-line message. Messages are
 * composed in UTF-8, with texts taken from the client first converted from the process code page.
 * Site and the other builders then convert the result back with Utf8ToAnsi.
 */
#include "VidedOzuro/TuneFailure.h"

#include "platform/http/HttpCli.h"
#include "platform/rtl/CodePage.h"

namespace {

TTuneFailure Site(const std::string& utf8)
{
    return {TTuneFailureKind::Site, Utf8ToAnsi(utf8)};
}

// Refused, host-not-found, timed-out and reset errors each get a fixed text. Any other socket
// error uses the client's own error text.
std::string SocketCause(const THttpCli& client)
{
    switch (client.SocketError()) {
    case hseRefused:
        return "无法连接音乐站点 (连接被拒绝)";
    case hseHostNotFound:
        return "无法连接音乐站点 (找不到主机)";
    case hseTimedOut:
        return "音乐站点没有响应 (超时)";
    case hseReset:
        return "与音乐站点的连接中断";
    default:
        return "无法连接音乐站点 (" + AnsiToUtf8(client.RequestDoneErrorText()) + ")";
    }
}

}  // namespace

TTuneFailure DescribeSiteFailure(const THttpCli& client, uint16_t errCode, bool bodyEmpty)
{
    // Only httperrNoError falls through to the status and body checks. Every other code returns a
    // Site failure here.
    switch (errCode) {
    case httperrNoError:
        break;
    case httperrSocket:
    case httperrTimeout:
        return Site(SocketCause(client));
    case httperrDeadline:
        // Deadline is in milliseconds and is shown in whole seconds, so 30500 shows as 30.
        return Site("音乐站点响应太慢 (" + std::to_string(client.Deadline() / 1000) + " 秒内没有传完)");
    case httperrSocks:
        return Site("代理服务器拒绝了连接");
    case httperrNotAPage:
        return Site("音乐站点返回的不是网页 (" + AnsiToUtf8(client.ContentType()) + ")");
    case httperrBodyTooLarge:
        return Site("音乐站点返回的网页太大");
    case httperrTooManyRedirects:
        return Site("音乐站点的跳转太多");
    default:
        return Site("音乐站点请求失败 (" + AnsiToUtf8(client.RequestDoneErrorText()) + ")");
    }
    // A request without error still fails on any status other than 200, then on an empty body.
    // None is returned only when both checks pass.
    if (client.StatusCode() != 200)
        return Site("HTTP " + std::to_string(client.StatusCode()));
    if (bodyEmpty)
        return Site("音乐站点返回了空页面");
    return {};
}

std::string GaveUpText(int failures)
{
    return Utf8ToAnsi("连续 " + std::to_string(failures) +
                      " 首歌曲无法播放，已停止。请检查网络连接，或设置文件中 [MusicSite] Root 的站点地址");
}

TTuneFailure NoSongsFailure()
{
    return {TTuneFailureKind::NoSongs, Utf8ToAnsi("此页没有歌曲")};
}

TTuneFailure CannotOpenFailure(const std::string& address)
{
    // The address is appended without conversion, so it must already be in the process code page.
    return {TTuneFailureKind::CannotOpen, Utf8ToAnsi("无法打开 ") + address};
}
