#include "shell/MakerSites.h"

#include "EasySystem/UltraRegIniFile.h"
#include "platform/log/Log.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kDefaultHomePage = "http://www.sonavi.example/";
const char* const kDefaultSupportForum = "http://bbs.sonavi.example/forum-sonavi.html";
const char* const kDefaultUpgradeServer = "http://update.sonavi.example/";

bool IsWebAddress(const std::string& url)
{
    const std::string lower = LowerCase(url);
    const size_t start = lower.rfind("http://", 0) == 0 ? 7 : lower.rfind("https://", 0) == 0 ? 8 : 0;
    if (start == 0 || start >= url.size())
        return false;
    // The whole address is scanned, scheme included; bytes above 127 pass because the test is on
    // the unsigned value.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= ' ')
            return false;
    return true;
}

std::string Address(TUltraRegIniFile& settings, const char* key, const std::string& fallback)
{
    const std::string value = settings.ReadString(kMakerSection, key, "");
    if (value.empty())
        return fallback;
    if (IsWebAddress(value))
        return value;
    logging::Error(Format("[Maker] %s is not an http or https address; using %s", key, fallback.c_str()));
    return fallback;
}

}  // namespace

std::string OriginOf(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos)
        return {};
    const size_t path = url.find_first_of("/?#", scheme + 3);
    return url.substr(0, path);
}

std::string HostOf(const std::string& url)
{
    const std::string origin = OriginOf(url);
    // A non-empty origin always contains "://", so the find cannot miss here.
    return origin.empty() ? std::string() : origin.substr(origin.find("://") + 3);
}

TMakerSites ReadMakerSites(TUltraRegIniFile& settings)
{
    TMakerSites sites;
    sites.HomePage = Address(settings, "HomePage", kDefaultHomePage);
    sites.NoticePage = Address(settings, "NoticePage", OriginOf(sites.HomePage) + "/notice.htm");
    sites.SupportForum = Address(settings, "SupportForum", kDefaultSupportForum);
    sites.UpgradeServer = Address(settings, "UpgradeServer", kDefaultUpgradeServer);
    return sites;
}
