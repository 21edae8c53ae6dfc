#pragma once
// The registry as a settings backend: one INI file per root key in a folder
// the caller gives (the program uses UserDataPath + "Registry/"). An opened
// key is a path below its root; a section of the INI interface is a subkey
// of it, kept as the INI section "<key path>\<section>", and an identifier is
// a value under that subkey, held as text. No Qt.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/IniFiles.h"

SONAVI_EXCEPTION(ERegistryException, Exception);

namespace os {

// The access rights that reading and writing need.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x1;
inline constexpr uint32_t KEY_SET_VALUE = 0x2;

}  // namespace os

// The registry-as-INI adapter. Reads without KEY_QUERY_VALUE in the access
// mask give the default; writes without KEY_SET_VALUE raise
// ERegistryException "Failed to set data for '<ident>'", as a key opened
// without that right refuses them.
class TRegistryIniFile : public TCustomIniFile {
public:
    // folder: where the root keys' files live (trailing '/'); rootKeyName:
    // "HKEY_CURRENT_USER" and the like, the file's base name.
    TRegistryIniFile(const std::string& folder, const std::string& rootKeyName, uint32_t access);

    // Opens keyPath below the root ("\Software\Temp\x" or "Software/Temp/x");
    // with canCreate the root key's file and folder are made when missing.
    // False when the key does not exist (and may not be created).
    bool OpenKey(const std::string& keyPath, bool canCreate);
    const std::string& CurrentPath() const { return FKeyPath; }
    uint32_t Access() const { return FAccess; }

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) override;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;

private:
    std::string SectionName(const std::string& section) const;

    std::string FFolder;
    uint32_t FAccess;
    std::string FKeyPath;
    TIniFile FFile;
};
