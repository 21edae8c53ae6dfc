/*
 * Maps folder requests to XDG locations on this platform. Environment variables are read with Env.
 * XdgBase accepts an absolute value or falls back to a folder under $HOME, and XdgUserDir reads
 * user-dirs.dirs. Folder converts each result to the process code page and adds the trailing
 * delimiter. SystemDataFolders and AllUsersProfileDirectory return their folders without the
 * delimiter.
 */
#include "EasySystem/UltraDirectories.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "EasySystem/UltraSysUtils.h"
#include "platform/rtl/CodePage.h"

namespace {

// Folder names in the process code page with the trailing delimiter.
std::string Folder(const std::string& osPath)
{
    if (osPath.empty())
        return {};
    return TUltraSysUtils::IncludeTrailingBackslash(OsPathToAnsi(osPath));
}

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Home()
{
    std::string home = Env("HOME");
    // Empty when HOME is unset, and every fallback then yields empty too.
    return home;
}

// $VAR when set and absolute, else $HOME + fallback.
std::string XdgBase(const char* var, const char* fallback)
{
    std::string v = Env(var);
    // A relative value is ignored. For example, with XDG_CACHE_HOME unset and HOME=/home/u, the
    // cache folder is /home/u/.cache.
    if (!v.empty() && v.front() == '/')
        return v;
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/" + fallback;
}

// A user directory from ~/.config/user-dirs.dirs (XDG_DESKTOP_DIR="$HOME/Desktop").
std::string XdgUserDir(const char* key, const char* fallback)
{
    const std::string home = Home();
    std::ifstream in(XdgBase("XDG_CONFIG_HOME", ".config") + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=";
    while (std::getline(in, line)) {
        // The key must start the line, so indented or commented lines never match.
        if (line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = line.substr(prefix.size());
        // The quotes are stripped, then a leading $HOME is replaced. For example,
        // XDG_DESKTOP_DIR="$HOME/Desktop" becomes /home/u/Desktop.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        // A non-absolute value is skipped, and the search continues to later lines.
        if (!value.empty() && value.front() == '/')
            return value;
    }
    // Also reached when the file cannot be opened.
    return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace

const TClassInfo& TUltraDirectories::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraDirectories>("TUltraDirectories");
    return info;
}

std::string TUltraDirectories::CurrentDirectory() const
{
    char buf[PATH_MAX];
    // An empty string when getcwd fails, for example when the path is longer than PATH_MAX.
    return ::getcwd(buf, sizeof buf) ? Folder(buf) : std::string();
}

std::string TUltraDirectories::WindowsDirectory() const
{
    return Folder("/etc");
}

std::string TUltraDirectories::SystemDirectory() const
{
    return Folder("/usr/lib");
}

std::string TUltraDirectories::TempPath() const
{
    std::string tmp = Env("TMPDIR");
    // TMPDIR is used as given, without the absolute-path check XdgBase applies.
    return Folder(tmp.empty() ? "/tmp" : tmp);
}

std::string TUltraDirectories::ShellFolderPath(int index) const
{
    // Computed up front for the fonts and application cases. Both check for empty so that a
    // missing home does not yield "/fonts".
    const std::string dataHome = XdgBase("XDG_DATA_HOME", ".local/share");
    switch (index) {
    case sfApplicationData:
        return Folder(XdgBase("XDG_CONFIG_HOME", ".config"));
    case sfCache:
        return Folder(XdgBase("XDG_CACHE_HOME", ".cache"));
    case sfDesktop:
        return Folder(XdgUserDir("XDG_DESKTOP_DIR", "Desktop"));
    case sfFonts:
        return dataHome.empty() ? std::string() : Folder(dataHome + "/fonts");
    case sfHistory:
        return Folder(XdgBase("XDG_STATE_HOME", ".local/state"));
    case sfPersonal:
        return Folder(XdgUserDir("XDG_DOCUMENTS_DIR", "Documents"));
    case sfPrograms:
    case sfStartMenu:
        return dataHome.empty() ? std::string() : Folder(dataHome + "/applications");
    case sfStartup: {
        const std::string config = XdgBase("XDG_CONFIG_HOME", ".config");
        return config.empty() ? std::string() : Folder(config + "/autostart");
    }
    case sfTemplates:
        return Folder(XdgUserDir("XDG_TEMPLATES_DIR", "Templates"));
    default:
        // Indices with no case here, and any index outside the enum, give an empty string.
        return {};  // cookies, favourites, network places, recent, send-to: no counterpart
    }
}

std::string TUltraDirectories::ProgramFiles() const
{
    return Folder("/opt");
}

bool TUltraDirectories::AllUsersProfileDirectory(std::string& dir) const
{
    for (const std::string& candidate : SystemDataFolders()) {
        const std::string osPath = AnsiToOsPath(candidate);
        struct stat st {};
        // The folder must exist, be a directory and be writable by this process. The first one
        // that qualifies, in $XDG_DATA_DIRS order, wins.
        if (::stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(osPath.c_str(), W_OK) == 0) {
            // The folder is returned in the process code page, converted only for the system
            // calls.
            dir = candidate;
            return true;
        }
    }
    return false;
}

std::vector<std::string> TUltraDirectories::SystemDataFolders() const
{
    std::string dirs = Env("XDG_DATA_DIRS");
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::vector<std::string> folders;
    size_t start = 0;
    // Using <= lets a trailing colon produce a final empty piece, which is then skipped.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(start, end - start);
        // For example, "/usr/share::rel:/opt/share" gives /usr/share and /opt/share.
        if (!candidate.empty() && candidate.front() == '/')
            folders.push_back(OsPathToAnsi(candidate));
        start = end + 1;
    }
    return folders;
}

std::string TUltraDirectories::UserData() const
{
    return Folder(XdgBase("XDG_DATA_HOME", ".local/share"));
}
