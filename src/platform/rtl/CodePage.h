#pragma once
// Text in this program is held as byte strings (std::string) in the process
// code page, GBK unless changed at start-up. UTF-16 (std::u16string) is used
// at the XML parser, wide-string properties and Qt; the OS takes UTF-8 file
// names. Every boundary converts here.
//
// Bad input never throws: a byte sequence that is not valid in the source
// becomes U+FFFD (towards UTF-16/UTF-8) or '?' (towards the code page), one
// replacement per bad byte (per bad code unit for UTF-16); a character the
// code page cannot hold becomes '?'.

#include <string>
#include <string_view>

// Sets the code page of byte strings by its iconv name ("GBK", "UTF-8",
// "GB18030"...). Call once at start-up, before other threads run.
// Raises EConvertError for a name iconv does not know.
void SetProcessCodePage(const std::string& iconvName);
std::string ProcessCodePage();

// True when the process code page is a double-byte one (GBK, Big5...) and c
// opens a two-byte character: the next byte belongs to it and may look like
// an ASCII letter.
bool IsLeadByte(unsigned char c);

// True when every byte is below 0x80: such text needs no conversion between
// UTF-8 and the code pages we run in.
bool IsAsciiText(std::string_view text);

std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::u32string AnsiToUcs4(std::string_view text);

// File names: the OS takes UTF-8 bytes. A name from the OS that is not valid
// UTF-8 gets '?' for its bad bytes, so it cannot be opened again by the
// converted name.
inline std::string AnsiToOsPath(std::string_view path)
{
    return AnsiToUtf8(path);
}
inline std::string OsPathToAnsi(std::string_view path)
{
    return Utf8ToAnsi(path);
}

// Any two iconv encodings; the replacement rules above apply.
std::string ConvertBytes(std::string_view text, const char* from, const char* to);
