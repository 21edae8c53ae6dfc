/*
 * Path and text helpers: testing for and creating folders with their parents, H:MM:SS duration
 * text, a trailing '/', a check that a file opens, a split at the first separator, blanking
 * characters that cannot stand in file names, and returning free heap memory to the system.
 */
#include "EasySystem/UltraSysUtils.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SysTime.h"

namespace {

bool IsFolder(const std::string& osPath)
{
    struct stat st {};
    return ::stat(osPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p on an OS path.
void CreateWithParents(const std::string& osPath)
{
    // Starting at 1 skips the root slash, so "/a/b" tries "/a" and then "/a/b"; mkdir failures are
    // left for the caller's final folder test.
    for (size_t pos = 1; pos <= osPath.size(); ++pos) {
        if (pos == osPath.size() || osPath[pos] == '/') {
            const std::string part = osPath.substr(0, pos);
            if (!IsFolder(part))
                ::mkdir(part.c_str(), 0777);
        }
    }
}

std::string TwoDigits(int64_t v)
{
    char buf[24];
    // At least two digits, more when needed: 5 gives "05" and 123 gives "123".
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(v));
    return buf;
}

}  // namespace

int TUltraText::StrToIntDef(const std::string& text, int def)
{
    int value = 0;
    return TryStrToInt(text, value) ? value : def;
}

const char* TUltraText::PCharOrNil(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

std::string TUltraSysUtils::FormatDuration(bool alwaysHours, int unit, int divisor, int64_t value)
{
    int64_t seconds = 0;
    if (value > 0) {
        if (unit == 0) {
            // 3725000 ms is 3725 s and gives "01:02:05"; with unit 1 and divisor 0, 1800 / 18 is
            // 100 s and gives "01:40", or "00:01:40" with alwaysHours.
            seconds = Round(static_cast<double>(value) / 1000.0);
        } else if (unit == 1) {
            seconds = Round(static_cast<double>(value) / static_cast<double>(divisor > 0 ? divisor : 18));
        }
    }
    if (seconds <= 0)
        return {};
    std::string out;
    const int64_t hours = seconds / 3600;
    if (hours > 0)
        out += TwoDigits(hours) + ":";
    else if (alwaysHours)
        out += "00:";
    out += TwoDigits((seconds % 3600) / 60) + ":" + TwoDigits(seconds % 60);
    return out;
}

std::string TUltraSysUtils::IncludeTrailingBackslash(const std::string& path)
{
    if (path.empty() || path.back() == '/')
        return path;
    return path + '/';
}

bool TUltraSysUtils::FileCanOpen(const std::string& fileName)
{
    if (fileName.empty())
        return false;
    const std::string osName = AnsiToOsPath(fileName);
    // A folder can be opened for reading on this platform, so it is rejected before the stream
    // test.
    if (IsFolder(osName))
        return false;
    std::ifstream in(osName, std::ios::binary);
    return static_cast<bool>(in);
}

void TUltraSysUtils::SplitFirst(const std::string& separator, std::string& text, std::string& head)
{
    // An empty separator counts as not found; "k=v=w" split at "=" gives head "k" and text "v=w".
    const size_t at = separator.empty() ? std::string::npos : text.find(separator);
    if (at == std::string::npos) {
        head = text;
        text.clear();
        return;
    }
    head = text.substr(0, at);
    text = text.substr(at + separator.size());
}

std::string TUltraSysUtils::ReplacePathChars(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        switch (c) {
        case '"':
        case '*':
        case '<':
        case '>':
        case '?':
            c = ' ';
            break;
        default:
            break;
        }
    }
    return out;
}

bool TUltraSysUtils::ForceDirectoriesEx(const std::string& path)
{
    const std::string cleaned = ReplacePathChars(path);
    if (cleaned.empty())
        return false;
    std::string osPath = AnsiToOsPath(cleaned);
    // With trailing slashes removed, "a/b/" and "a/b" name the same folder; a lone "/" is kept.
    while (osPath.size() > 1 && osPath.back() == '/')
        osPath.pop_back();
    if (!IsFolder(osPath))
        CreateWithParents(osPath);
    // The result rests on the folder existing, so a folder that was already there also gives true.
    return IsFolder(osPath);
}

void TUltraSysUtils::TrimWorkingSet()
{
    // A padding of zero hands back as much free heap as possible and keeps none spare at the top.
    malloc_trim(0);
}
