/*
 * Maps registry-style keys onto one INI file named <folder><rootKeyName>.ini. Key paths become
 * backslash-separated section names, and OpenKey selects the key that later section arguments are
 * appended to. Reads and writes go through an inner TIniFile and are gated by the access flags
 * given at construction.
 */
#include "platform/os/Registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Backslashes, no leading or trailing one, no doubled one.
std::string NormalKeyPath(const std::string& path)
{
    std::string out;
    // Trace: "/A//B/" gives "A\B": slashes become backslashes, leading and doubled ones are
    // skipped, and the last is dropped.
    for (char c : path) {
        if (c == '/')
            c = '\\';
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out.push_back(c);
    }
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

bool MakeFolders(const std::string& osFolder)
{
    std::string path;
    size_t pos = 0;
    while (pos < osFolder.size()) {
        // Each pass creates one longer prefix, mode 0700, and an existing folder is accepted:
        // "/a/b/" makes "/a", then "/a/b", then "/a/b/".
        const size_t next = osFolder.find('/', pos + 1);
        path = osFolder.substr(0, next);
        if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (next == std::string::npos)
            break;
        pos = next;
    }
    return true;
}

}  // namespace

TRegistryIniFile::TRegistryIniFile(const std::string& folder, const std::string& rootKeyName, uint32_t access)
    : TCustomIniFile(folder + rootKeyName + ".ini"), FFolder(folder), FAccess(access),
      FFile(folder + rootKeyName + ".ini")
{
}

bool TRegistryIniFile::OpenKey(const std::string& keyPath, bool canCreate)
{
    const std::string key = NormalKeyPath(keyPath);
    const std::string osFile = AnsiToOsPath(FileName());
    std::string text;
    if (FILE* f = std::fopen(osFile.c_str(), "rb")) {
        char buf[16384];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() <= os::kMaxIniFileSize)
            text.append(buf, n);
        std::fclose(f);
    }
    // A key exists when its section, or a subkey's, is in the file.
    bool known = key.empty();
    const std::string lower = LowerCase(text);
    const std::string header = LowerCase("[" + key);
    // Compared in lower case, the header must be followed by ']' or '\': key "X\Y" matches "[x\y]"
    // and "[x\y\z]" but not "[x\yz]".
    for (size_t at = lower.find(header); at != std::string::npos && !known; at = lower.find(header, at + 1)) {
        const char after = at + header.size() < lower.size() ? lower[at + header.size()] : 0;
        known = after == ']' || after == '\\';
    }
    if (!known && !canCreate)
        return false;
    // With canCreate the folder chain is made before any write, since the file may not exist yet.
    if (canCreate && !MakeFolders(AnsiToOsPath(FFolder)))
        return false;
    if (!known) {
        std::string error;
        // A new key is appended as an empty section header, with a line break added first when the
        // file does not end in one.
        const std::string sep = text.empty() || text.back() == '\n' ? "" : "\n";
        if (!os::ReplaceFileAtomically(osFile, text + sep + "[" + key + "]\n", error))
            return false;
    }
    FKeyPath = key;
    return true;
}

std::string TRegistryIniFile::SectionName(const std::string& section) const
{
    const std::string sub = NormalKeyPath(section);
    if (FKeyPath.empty())
        return sub;
    // With key "Software\X" open, section "Opts" becomes "Software\X\Opts", and an empty section
    // names the key itself.
    return sub.empty() ? FKeyPath : FKeyPath + "\\" + sub;
}

std::string TRegistryIniFile::ReadString(const std::string& section, const std::string& ident,
                                         const std::string& fallback)
{
    // Without query access every read returns fallback rather than failing.
    if (!(FAccess & os::KEY_QUERY_VALUE))
        return fallback;
    return FFile.ReadString(SectionName(section), ident, fallback);
}

void TRegistryIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    if (!(FAccess & os::KEY_SET_VALUE))
        throw ERegistryException(Format("Failed to set data for '%s'", ident.c_str()));
    // A failed file write resurfaces as the registry exception naming the value.
    try {
        FFile.WriteString(SectionName(section), ident, value);
    } catch (const EIniFileException&) {
        throw ERegistryException(Format("Failed to set data for '%s'", ident.c_str()));
    }
}
