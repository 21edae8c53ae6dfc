#pragma once
// Text and number helpers over byte strings in the process code page.

#include <cstdint>
#include <string>
#include <string_view>

// Integer text rule: leading blanks (space, tab) and one sign are allowed;
// "$", "x" or "0x" (either case) introduces hexadecimal digits; anything
// else, trailing blanks included, fails. Hexadecimal text may use the full
// unsigned range and wraps ("$FFFFFFFF" is -1); decimal text must fit.
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
int32_t StrToInt(std::string_view text);    // EConvertError on failure
int64_t StrToInt64(std::string_view text);  // EConvertError on failure
int32_t StrToIntDef(std::string_view text, int32_t fallback);
int64_t StrToInt64Def(std::string_view text, int64_t fallback);

// Floats use '.' whatever the C locale says (Qt sets the user's locale);
// surrounding blanks are allowed.
bool TryStrToFloat(std::string_view text, double& value);
double StrToFloat(std::string_view text);  // EConvertError on failure
// Up to 15 significant digits, like "%.15g".
std::string FloatToStr(double value);

std::string IntToStr(int64_t value);
std::string IntToHex(uint64_t value, int digits);

// ASCII letters only; the second byte of a double-byte character is left
// alone (in GBK it may look like a letter).
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
int CompareText(std::string_view a, std::string_view b);
bool SameText(std::string_view a, std::string_view b);

// Locale comparison: the bytes are read as characters of the process code
// page and compared by code point after a simple case fold (towlower of
// C.UTF-8), so every letter with a lower case matches it. Chinese sorts by
// code point. Used by TStringList.
int AnsiCompareText(std::string_view a, std::string_view b);
int AnsiCompareStr(std::string_view a, std::string_view b);
bool AnsiSameText(std::string_view a, std::string_view b);

// Removes bytes <= ' ' (blanks and control characters).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// printf-style; pass std::string as .c_str().
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Letters, digits and '_', not starting with a digit.
bool IsValidIdent(std::string_view text);
