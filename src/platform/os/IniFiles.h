#pragma once
// INI files with the private-profile semantics the settings store relies on,
// and the INI file classes over them.
//
// Sections and keys are found without regard to ASCII letter case, the first
// section of a name wins, values are trimmed and lose one pair of enclosing
// quotes. Every read goes to the file and every write replaces it: the new
// text is written to a temporary file in the same folder, flushed to disk
// and renamed over the old one, so a crash at any moment leaves the old file
// or the new one, never a torn one. Lines the writer does not touch
// (comments, unknown lines, other sections) keep their bytes and order.
// Text is in the process code page; file names too. No Qt; any thread, but
// two writers of one file race (the last rename wins).

#include <string>
#include <string_view>

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysTime.h"

SONAVI_EXCEPTION(EIniFileException, Exception);

namespace os {

// The value of key in section, or fallback when the file, the section or
// the key is missing. A file larger than kMaxIniFileSize reads as empty.
std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& fileName);
// Sets key in section (both created when missing) and replaces the file.
// False with error set when the file cannot be written; the old file is
// then left as it was. Line breaks in the value become blanks.
bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& fileName, std::string& error);

// The edit itself on a file's text, for tests and for callers that hold the
// text already.
std::string ProfileLookup(std::string_view text, std::string_view section, std::string_view key, bool& found);
std::string ProfileSet(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// Writes contents to osPath through a temporary file in the same folder,
// fsync and rename (a symbolic link is followed, so the link stays). False
// with error set on failure; the old file is then untouched.
bool ReplaceFileAtomically(const std::string& osPath, std::string_view contents, std::string& error);

inline constexpr size_t kMaxIniFileSize = 16u << 20;

// Date-times as text: "yyyy-mm-dd hh:nn:ss" (the short date and long time
// of the Chinese locale, fixed so a file moves between machines). Reading
// also takes '/' in the date and a date without time.
std::string DateTimeToIniText(TDateTime value);
bool TryIniTextToDateTime(std::string_view text, TDateTime& value);

}  // namespace os

// The typed reads and writes over a store of strings. A missing, empty or
// unparsable value reads as the default.
class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    TCustomIniFile(const TCustomIniFile&) = delete;
    TCustomIniFile& operator=(const TCustomIniFile&) = delete;

    const std::string& FileName() const { return FFileName; }

    virtual std::string ReadString(const std::string& section, const std::string& ident,
                                   const std::string& fallback) = 0;
    virtual void WriteString(const std::string& section, const std::string& ident, const std::string& value) = 0;

    // Decimal, or hexadecimal after "0x" / "$".
    int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t fallback);
    void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
    // Written "1" or "0"; read as an integer, anything but 0 is true.
    bool ReadBool(const std::string& section, const std::string& ident, bool fallback);
    void WriteBool(const std::string& section, const std::string& ident, bool value);
    TDateTime ReadDateTime(const std::string& section, const std::string& ident, TDateTime fallback);
    void WriteDateTime(const std::string& section, const std::string& ident, TDateTime value);

private:
    std::string FFileName;
};

// An INI file read and written straight through on every call. A refused
// write raises EIniFileException "Unable to write to <file>".
class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

    std::string ReadString(const std::string& section, const std::string& ident, const std::string& fallback) override;
    void WriteString(const std::string& section, const std::string& ident, const std::string& value) override;
};
