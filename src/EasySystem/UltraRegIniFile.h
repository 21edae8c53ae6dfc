#pragma once
// TUltraRegIniFile: a settings store of sections and named values, kept in
// an INI file or under a registry key (our registry is an INI file per root
// key, see os/Registry.h). The backing object is opened on the first read
// or write and again after a location property changed. No Qt; main thread
// only.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/IniFiles.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/SysTime.h"

enum TRzPathType { ptIniFile, ptRegistry };
SONAVI_ENUM_NAMES(TRzPathType, "ptIniFile", "ptRegistry");

enum TRzRegKey {
    hkeyClassesRoot,
    hkeyCurrentUser,
    hkeyLocalMachine,
    hkeyUsers,
    hkeyPerformanceData,
    hkeyCurrentConfig,
    hkeyDynData
};
SONAVI_ENUM_NAMES(TRzRegKey, "hkeyClassesRoot", "hkeyCurrentUser", "hkeyLocalMachine", "hkeyUsers",
                  "hkeyPerformanceData", "hkeyCurrentConfig", "hkeyDynData");

enum TRzRegAccessKey {
    keyQueryValue,
    keySetValue,
    keyCreateSubKey,
    keyEnumerateSubKeys,
    keyNotify,
    keyCreateLink,
    keyRead,
    keyWrite,
    keyExecute,
    keyAllAccess
};
SONAVI_ENUM_NAMES(TRzRegAccessKey, "keyQueryValue", "keySetValue", "keyCreateSubKey", "keyEnumerateSubKeys",
                  "keyNotify", "keyCreateLink", "keyRead", "keyWrite", "keyExecute", "keyAllAccess");
using TRzRegAccess = TSet<TRzRegAccessKey>;

// The OR of the members' masks (keyRead 0x20019, keyAllAccess 0xF003F, ...).
uint32_t RegAccessMask(TRzRegAccess access);
// "HKEY_CURRENT_USER" and the like.
const char* RegKeyName(TRzRegKey key);

class TUltraRegIniFile : public TComponent {
    SONAVI_CLASS(TUltraRegIniFile, TComponent)

public:
    explicit TUltraRegIniFile(TComponent* owner = nullptr);
    ~TUltraRegIniFile() override;

    // INI mode: the file's full path. Registry mode: the key below the root.
    // Empty: a default is chosen on first use and stored back here.
    const std::string& Path() const { return FPath; }
    virtual void SetPath(const std::string& value);
    TRzPathType PathType() const { return FPathType; }
    virtual void SetPathType(TRzPathType value);
    TRzRegKey RegKey() const { return FRegKey; }
    virtual void SetRegKey(TRzRegKey value);
    TRzRegAccess RegAccess() const { return FRegAccess; }
    virtual void SetRegAccess(TRzRegAccess value);
    // Carried for the caller; no operation of the store reads it.
    const std::string& Section() const { return FSection; }
    void SetSection(const std::string& value) { FSection = value; }

    bool ReadBool(const std::string& section, const std::string& ident, bool fallback);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t fallback);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    TDateTime ReadDateTime(const std::string& section, const std::string& ident, TDateTime fallback);
    void WriteDateTime(const std::string& section, const std::string& ident, TDateTime value);

    // Beyond the six: text values, for the sections of our own that hold
    // addresses and names. Same rules as the other reads and writes.
    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback);
    void WriteString(const std::string& section, const std::string& ident, const std::string& value);

    // The folder of the registry's files: the user's configuration folder +
    // the program's name + "/Registry/" (UserDataPath + "Registry/").
    static std::string RegistryFolder();
    // The INI file a store without Path uses: beside the program, named after
    // it with ".ini".
    static std::string DefaultIniPath();
    // The key a registry store without Path uses: "\Software\Temp\<program>".
    static std::string DefaultRegistryPath();

    // True once a backing object is open and no location change is pending.
    bool IsOpen() const { return FIni && !FReopen; }

protected:
    void EnsureOpen();

private:
    std::string FPath;
    TRzPathType FPathType = ptIniFile;
    TRzRegKey FRegKey = hkeyCurrentUser;
    TRzRegAccess FRegAccess{keyAllAccess};
    std::string FSection;
    bool FReopen = true;
    // The INI file or the registry adapter, whichever PathType asks for.
    std::unique_ptr<TCustomIniFile> FIni;
};
