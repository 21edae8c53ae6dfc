/*
 * Keeps a settings store of sections and values in either an INI file or a registry adapter,
 * chosen by the path type. The location setters only mark the store for reopening when a value
 * really changes. Every read and write first calls EnsureOpen, which builds the backing object
 * with defaults filled in. So the object is made on first use and rebuilt on the next use after a
 * location change.
 */
#include "EasySystem/UltraRegIniFile.h"

#include <unistd.h>

#include "EasySystem/UltraCommandLine.h"
#include "EasySystem/UltraDirectories.h"
#include "platform/os/Registry.h"
#include "platform/rtl/CodePage.h"

const TClassInfo& TUltraRegIniFile::StaticClassInfo()
{
    // Built once, on the first call, and shared by every later call.
    static const TClassInfo info = TClassInfo::Define<TUltraRegIniFile>("TUltraRegIniFile");
    return info;
}

uint32_t RegAccessMask(TRzRegAccess access)
{
    // Indexed in TRzRegAccessKey order, and the mask is the OR over the set's members, so
    // {keyQueryValue, keySetValue} gives 0x1 | 0x2 = 0x3.
    static constexpr uint32_t kMasks[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x20019, 0x20006, 0x20019, 0xF003F};
    uint32_t mask = 0;
    for (int i = 0; i <= keyAllAccess; ++i)
        if (access.Contains(static_cast<TRzRegAccessKey>(i)))
            mask |= kMasks[i];
    return mask;
}

const char* RegKeyName(TRzRegKey key)
{
    static constexpr const char* kNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER",     "HKEY_LOCAL_MACHINE",
                                             "HKEY_USERS",        "HKEY_PERFORMANCE_DATA", "HKEY_CURRENT_CONFIG",
                                             "HKEY_DYN_DATA"};
    return kNames[key];
}

namespace {

std::string ProgramBaseName()
{
    std::string name = TUltraCommandLine::ProgramStartName();
    // Only the part from the last dot on is removed, and a leading dot is kept: "tool.bin" gives
    // "tool", while ".tool" stays ".tool".
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

}  // namespace

TUltraRegIniFile::TUltraRegIniFile(TComponent* owner) : TComponent(owner) {}

TUltraRegIniFile::~TUltraRegIniFile() = default;

void TUltraRegIniFile::SetPath(const std::string& value)
{
    // An equal value leaves the open store in place; only a change makes EnsureOpen rebuild it.
    if (value == FPath)
        return;
    FPath = value;
    FReopen = true;
}

void TUltraRegIniFile::SetPathType(TRzPathType value)
{
    if (value == FPathType)
        return;
    FPathType = value;
    FReopen = true;
}

void TUltraRegIniFile::SetRegKey(TRzRegKey value)
{
    if (value == FRegKey)
        return;
    FRegKey = value;
    FReopen = true;
}

void TUltraRegIniFile::SetRegAccess(TRzRegAccess value)
{
    if (value.Bits() == FRegAccess.Bits())
        return;
    FRegAccess = value;
    FReopen = true;
}

std::string TUltraRegIniFile::RegistryFolder()
{
    const std::string appData = TUltraDirectories().ApplicationData();
    // Without an application data folder the result is empty rather than a relative folder.
    return appData.empty() ? std::string() : appData + ProgramBaseName() + "/Registry/";
}

std::string TUltraRegIniFile::DefaultIniPath()
{
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink does not end its text with a zero, so only its n bytes are taken; on failure exe
    // stays empty.
    const std::string exe = n > 0 ? OsPathToAnsi(std::string(buf, static_cast<size_t>(n))) : std::string();
    // "/opt/tool/tool" gives "/opt/tool/tool.ini"; with exe empty, rfind gives npos, npos + 1
    // wraps to 0, and the result is the bare "tool.ini".
    return exe.substr(0, exe.rfind('/') + 1) + ProgramBaseName() + ".ini";
}

std::string TUltraRegIniFile::DefaultRegistryPath()
{
    return "\\Software\\Temp\\" + ProgramBaseName();
}

void TUltraRegIniFile::EnsureOpen()
{
    if (!FReopen)
        return;
    // The old object goes before the new one is made, so if construction throws, FIni is null,
    // FReopen stays true and the next call tries again.
    FIni.reset();
    std::string path = FPath;
    if (FPathType == ptRegistry) {
        if (path.empty())
            path = DefaultRegistryPath();
        auto registry =
            std::make_unique<TRegistryIniFile>(RegistryFolder(), RegKeyName(FRegKey), RegAccessMask(FRegAccess));
        // As with a real key, a key that cannot be made leaves the store usable:
        // reads give defaults and writes report their failure.
        registry->OpenKey(path, true);
        FIni = std::move(registry);
    } else {
        if (path.empty())
            path = DefaultIniPath();
        FIni = std::make_unique<TIniFile>(path);
    }
    // Storing the chosen default makes Path() report it; writing the field directly bypasses
    // SetPath, so it does not mark the store for reopening again.
    FPath = path;
    FReopen = false;
}

bool TUltraRegIniFile::ReadBool(const std::string& section, const std::string& ident, bool fallback)
{
    EnsureOpen();
    return FIni->ReadBool(section, ident, fallback);
}

void TUltraRegIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    EnsureOpen();
    FIni->WriteBool(section, ident, value);
}

int32_t TUltraRegIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t fallback)
{
    EnsureOpen();
    return FIni->ReadInteger(section, ident, fallback);
}

void TUltraRegIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value)
{
    EnsureOpen();
    FIni->WriteInteger(section, ident, value);
}

TDateTime TUltraRegIniFile::ReadDateTime(const std::string& section, const std::string& ident, TDateTime fallback)
{
    EnsureOpen();
    return FIni->ReadDateTime(section, ident, fallback);
}

void TUltraRegIniFile::WriteDateTime(const std::string& section, const std::string& ident, TDateTime value)
{
    EnsureOpen();
    FIni->WriteDateTime(section, ident, value);
}

std::string TUltraRegIniFile::ReadString(const std::string& section, const std::string& ident,
                                         const std::string& fallback)
{
    EnsureOpen();
    return FIni->ReadString(section, ident, fallback);
}

void TUltraRegIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    EnsureOpen();
    // Like every write here, this lands in whichever object EnsureOpen last built, so a location
    // change made before it sends the value to the new place.
    FIni->WriteString(section, ident, value);
}
