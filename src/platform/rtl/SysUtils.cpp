/*
 * Parses and formats numbers, and compares, case-maps and trims strings in the process code page.
 * Integer parsing goes through ParseInteger, which accepts decimal or '$', 'x' and '0x' hex and
 * bounds the magnitude while building it. Case-insensitive comparison takes a byte path for pure
 * ASCII; otherwise it converts both sides to UCS-4 and folds each character through a C.UTF-8
 * locale. The byte-level helpers skip the byte after a lead byte, so double-byte characters are
 * not altered.
 */
#include "platform/rtl/SysUtils.h"

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"

#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads the magnitude as an unsigned number; hexMax/decMax bound it.
bool ParseInteger(std::string_view s, uint64_t hexMax, uint64_t decMaxPos, uint64_t decMaxNeg, int64_t& out,
                  bool wrap32)
{
    size_t i = 0;
    // Only spaces and tabs may lead; a trailing character of any kind fails the digit loop.
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    } else if (i < s.size() && (s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // A sign or prefix with no digits after it fails.
    if (i == s.size())
        return false;
    uint64_t magnitude = 0;
    const uint64_t limit = hex ? hexMax : (negative ? decMaxNeg : decMaxPos);
    for (; i < s.size(); ++i) {
        int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (d < 0)
            return false;
        const unsigned base = hex ? 16 : 10;
        // Checks that magnitude*base+d stays within limit without overflowing: with limit
        // 2147483647, 214748364 followed by 8 fails, since (2147483647-8)/10 is 214748363.
        if (magnitude > (limit - d) / base)
            return false;
        magnitude = magnitude * base + d;
    }
    // Negation is done in unsigned arithmetic, and for 32-bit results the low 32 bits are
    // reinterpreted, so "-2147483648" gives INT32_MIN and "$FFFFFFFF" gives -1.
    uint64_t bits = negative ? 0 - magnitude : magnitude;
    out = wrap32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits))) : static_cast<int64_t>(bits);
    return true;
}

// One UTF-32 fold table lookup per character; C.UTF-8 knows every script's
// case pairs. Created once, never changed.
locale_t FoldLocale()
{
    // The locale is built once, on the first call; if it comes back null, Fold leaves non-ASCII
    // characters unfolded.
    static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

char32_t Fold(char32_t c)
{
    // ASCII is folded inline, without the locale.
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t loc = FoldLocale();
    return loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc)) : c;
}

bool IsAscii(std::string_view s)
{
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

int Sign(long long v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

int CompareUcs4(std::u32string_view a, std::u32string_view b, bool fold)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char32_t x = fold ? Fold(a[i]) : a[i];
        char32_t y = fold ? Fold(b[i]) : b[i];
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one string is a prefix of the other, the shorter one is smaller.
    return Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

template <class F>
std::string MapAscii(std::string_view text, F map)
{
    std::string out(text);
    for (size_t i = 0; i < out.size(); ++i) {
        // A lead byte and the byte after it are copied unchanged.
        if (IsLeadByte(static_cast<unsigned char>(out[i]))) {
            ++i;
            continue;
        }
        out[i] = map(out[i]);
    }
    return out;
}

}  // namespace

bool TryStrToInt(std::string_view text, int32_t& value)
{
    int64_t v;
    // Hex may use all 32 bits; decimal allows up to 2147483647 when positive and 2147483648 when
    // negative.
    if (!ParseInteger(text, 0xFFFFFFFFull, 0x7FFFFFFFull, 0x80000000ull, v, true))
        return false;
    value = static_cast<int32_t>(v);
    return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value)
{
    return ParseInteger(text, std::numeric_limits<uint64_t>::max(), 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, value,
                        false);
}

int32_t StrToInt(std::string_view text)
{
    int32_t v;
    if (!TryStrToInt(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

int64_t StrToInt64(std::string_view text)
{
    int64_t v;
    if (!TryStrToInt64(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
    return v;
}

int32_t StrToIntDef(std::string_view text, int32_t fallback)
{
    int32_t v;
    return TryStrToInt(text, v) ? v : fallback;
}

int64_t StrToInt64Def(std::string_view text, int64_t fallback)
{
    int64_t v;
    return TryStrToInt64(text, v) ? v : fallback;
}

bool TryStrToFloat(std::string_view text, double& value)
{
    std::string t = Trim(text);
    const char* first = t.data();
    const char* last = t.data() + t.size();
    // One '+' is skipped because from_chars accepts only '-'.
    if (first != last && *first == '+')
        ++first;
    if (first == last)
        return false;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole trimmed text must be consumed, and out-of-range values also fail; from_chars
    // always reads '.' as the decimal point, whatever the locale.
    return ec == std::errc() && ptr == last;
}

double StrToFloat(std::string_view text)
{
    double v;
    if (!TryStrToFloat(text, v))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return v;
}

std::string FloatToStr(double value)
{
    return Format("%.15g", value);
}

std::string IntToStr(int64_t value)
{
    return std::to_string(value);
}

std::string IntToHex(uint64_t value, int digits)
{
    // Prints upper-case hex, zero-padded to at least digits characters.
    return Format("%0*llX", digits, static_cast<unsigned long long>(value));
}

std::string UpperCase(std::string_view text)
{
    return MapAscii(text, [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
}

std::string LowerCase(std::string_view text)
{
    return MapAscii(text, AsciiLower);
}

int CompareText(std::string_view a, std::string_view b)
{
    const size_t n = std::min(a.size(), b.size());
    bool trail = false;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = a[i], y = b[i];
        if (!trail) {
            // Lowering applies only to bytes that do not follow a lead byte; trail bytes are
            // compared raw.
            x = AsciiLower(x);
            y = AsciiLower(y);
        }
        if (x != y)
            return x < y ? -1 : 1;
        // A lead byte (IsLeadByte, from 0x81 up) marks the next byte as its trail.
        trail = !trail && x >= 0x81 && IsLeadByte(x);
    }
    return Sign(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
}

bool SameText(std::string_view a, std::string_view b)
{
    // Names looked up by name mostly come spelled as they were declared:
    // equal bytes need no folding.
    return a.size() == b.size() && (a == b || CompareText(a, b) == 0);
}

int AnsiCompareText(std::string_view a, std::string_view b)
{
    // Pure ASCII uses the byte comparison; otherwise code points are compared after folding.
    if (IsAscii(a) && IsAscii(b))
        return CompareText(a, b);
    return CompareUcs4(AnsiToUcs4(a), AnsiToUcs4(b), true);
}

int AnsiCompareStr(std::string_view a, std::string_view b)
{
    // Sign turns compare's result into -1, 0 or 1.
    if (IsAscii(a) && IsAscii(b))
        return Sign(a.compare(b));
    return CompareUcs4(AnsiToUcs4(a), AnsiToUcs4(b), false);
}

bool AnsiSameText(std::string_view a, std::string_view b)
{
    return AnsiCompareText(a, b) == 0;
}

std::string Trim(std::string_view text)
{
    return TrimRight(TrimLeft(text));
}

std::string TrimLeft(std::string_view text)
{
    size_t i = 0;
    // Every byte up to and including space counts as blank, control characters too.
    while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ')
        ++i;
    return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text)
{
    size_t n = text.size();
    while (n > 0 && static_cast<unsigned char>(text[n - 1]) <= ' ')
        --n;
    return std::string(text.substr(0, n));
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // The first call measures the length on a copy, since a va_list cannot be reused once
    // consumed.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    // An empty result or a formatting error yields an empty string.
    if (n > 0) {
        // One extra byte holds the terminator that vsnprintf writes; it is cut off afterwards.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(n));
    }
    va_end(args);
    return out;
}

bool IsValidIdent(std::string_view text)
{
    // Accepts only ASCII letters, digits and underscore, with no leading digit.
    if (text.empty() || (text[0] >= '0' && text[0] <= '9'))
        return false;
    for (char c : text) {
        bool ok = c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok)
            return false;
    }
    return true;
}
