/*
 * Converts text between the process code page, UTF-8, UTF-16 and UTF-32 through iconv, with an
 * ASCII shortcut in front of each public conversion. The code page name and its double-byte flag
 * live in one shared setting built on first use. SetProcessCodePage probes a name before storing
 * it, and each conversion reads the name afresh. ConvertBytes takes a per-thread cached converter
 * and loops over iconv: it grows the output on E2BIG and writes one replacement for each bad unit
 * it skips. UTF-16 and UTF-32 use native byte order, so their bytes copy straight into char16_t
 * and char32_t strings.
 */
#include "platform/rtl/CodePage.h"

#include "platform/rtl/Exception.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <bit>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <utility>

namespace {

// Native byte order lets FromBytes memcpy iconv's output into char16_t or char32_t strings, and
// lets Bytes() pass a u16string's memory as input without swapping.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
constexpr const char* kUcs4 = std::endian::native == std::endian::little ? "UTF-32LE" : "UTF-32BE";

class TIconv {
public:
    // iconv_open takes the target first, hence the swapped order. On failure the handle holds the
    // invalid value, which Valid() reports.
    TIconv(const char* from, const char* to) : FHandle(iconv_open(to, from)) {}
    TIconv(TIconv&& other) noexcept : FHandle(std::exchange(other.FHandle, Invalid())) {}
    TIconv& operator=(TIconv&&) = delete;
    TIconv(const TIconv&) = delete;
    ~TIconv()
    {
        if (Valid())
            iconv_close(FHandle);
    }
    bool Valid() const { return FHandle != Invalid(); }
    iconv_t Get() const { return FHandle; }

private:
    static iconv_t Invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t FHandle;
};

// Setting() builds this once, on first use. Lock guards Name, while DoubleByte is atomic. The
// defaults agree, since GBK is in IsDoubleByteName's list.
struct TCodePageSetting {
    std::mutex Lock;
    std::string Name = "GBK";
    // Read without the lock: text comparisons ask per character.
    std::atomic<bool> DoubleByte{true};
};

TCodePageSetting& Setting()
{
    static TCodePageSetting setting;
    return setting;
}

bool IsDoubleByteName(std::string name)
{
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    for (const char* dbcs :
         {"GBK", "GB2312", "GB18030", "CP936", "BIG5", "CP950", "EUC-CN", "EUC-TW", "EUC-KR", "CP949"})
        if (name == dbcs)
            return true;
    return false;
}

bool IsAscii(std::string_view text)
{
    return IsAsciiText(text);
}

// Width in bytes of one unit of the source encoding, so that a bad one is
// skipped whole.
size_t UnitSize(const char* encoding)
{
    // The prefix match covers the LE and BE forms. For example, "UTF-16LE" gives 2, while "GBK" or
    // "UTF-8" gives 1, so a bad GBK byte is skipped alone.
    if (std::strncmp(encoding, "UTF-16", 6) == 0)
        return 2;
    if (std::strncmp(encoding, "UTF-32", 6) == 0)
        return 4;
    return 1;
}

// Replacement in the target encoding.
std::string Replacement(const char* to)
{
    // U+FFFD as UTF-8 bytes. The UTF-16 and UTF-32 forms below are its native-order code unit,
    // matching kUtf16 and kUcs4. Any other target, such as a code page, gets '?'.
    if (std::strcmp(to, "UTF-8") == 0)
        return "\xEF\xBF\xBD";
    if (std::strcmp(to, kUtf16) == 0) {
        char16_t c = u'\uFFFD';
        return std::string(reinterpret_cast<const char*>(&c), 2);
    }
    if (std::strcmp(to, kUcs4) == 0) {
        char32_t c = U'\uFFFD';
        return std::string(reinterpret_cast<const char*>(&c), 4);
    }
    return "?";
}

// iconv_open loads the character set tables every time, which costs more
// than converting a short value; loaders convert one value per attribute.
// So each thread keeps its last few converters, reset before each use.
class TConverterCache {
public:
    // A hit is reset to the initial shift state, so state left by an earlier conversion does not
    // carry over. Names are compared by content, so equal names from different buffers still
    // match.
    iconv_t Get(const char* from, const char* to)
    {
        for (TEntry& e : FEntries)
            if (e.Cd && e.From == from && e.To == to) {
                iconv(e.Cd->Get(), nullptr, nullptr, nullptr, nullptr);
                return e.Cd->Get();
            }
        auto cd = std::make_unique<TIconv>(from, to);
        if (!cd->Valid())
            return reinterpret_cast<iconv_t>(-1);
        // Slots are replaced in insertion order, whether or not they were recently used; for
        // example, a fifth pair replaces slot 0. Assigning the entry destroys the old TIconv,
        // which closes its descriptor.
        TEntry& slot = FEntries[FNext];
        FNext = (FNext + 1) % kSize;
        slot = TEntry{from, to, std::move(cd)};
        return slot.Cd->Get();
    }

private:
    struct TEntry {
        std::string From, To;
        std::unique_ptr<TIconv> Cd;
    };
    static constexpr size_t kSize = 4;
    TEntry FEntries[kSize];
    size_t FNext = 0;
};

iconv_t CachedConverter(const char* from, const char* to)
{
    // thread_local gives each thread its own descriptors, so no lock is needed around the iconv
    // calls.
    thread_local TConverterCache cache;
    return cache.Get(from, to);
}

}  // namespace

void SetProcessCodePage(const std::string& iconvName)
{
    // Probes the name by opening a conversion to UTF-8. The throw comes before the lock, so an
    // unknown name leaves the current setting as it was.
    TIconv probe(iconvName.c_str(), "UTF-8");
    if (!probe.Valid())
        throw EConvertError("Unknown code page '" + iconvName + "'");
    auto& setting = Setting();
    std::lock_guard lock(setting.Lock);
    setting.Name = iconvName;
    setting.DoubleByte.store(IsDoubleByteName(iconvName), std::memory_order_relaxed);
}

std::string ProcessCodePage()
{
    auto& setting = Setting();
    std::lock_guard lock(setting.Lock);
    return setting.Name;
}

bool IsAsciiText(std::string_view text)
{
    // Eight bytes at a time: every name and value of a loaded file passes here.
    const char* p = text.data();
    size_t n = text.size();
    // seen collects the OR of all bytes. A byte of 0x80 or more sets its top bit, and the mask
    // tests that bit in every byte lane. For example, "ab\xC4" leaves 0xC4 in seen, so the result
    // is false; empty text gives true.
    uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        seen |= word;
    }
    for (; n > 0; ++p, --n)
        seen |= static_cast<unsigned char>(*p);
    return (seen & 0x8080808080808080ULL) == 0;
}

bool IsLeadByte(unsigned char c)
{
    // Bytes below 0x81, and 0xFF, never open a character, whatever the code page. For any other
    // byte the answer is the code page's flag, read without the lock.
    if (c < 0x81 || c == 0xFF)
        return false;
    return Setting().DoubleByte.load(std::memory_order_relaxed);
}

std::string ConvertBytes(std::string_view text, const char* from, const char* to)
{
    std::string out;
    if (text.empty())
        return out;
    const iconv_t cd = CachedConverter(from, to);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw EConvertError(std::string("No conversion from ") + from + " to " + to);

    const size_t unit = UnitSize(from);
    const std::string replacement = Replacement(to);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    // Four output bytes per input byte, plus slack, is the first guess; for example, 10 input
    // bytes give 56. E2BIG below doubles the buffer when that is not enough.
    out.resize(text.size() * 4 + 16);
    size_t used = 0;
    while (true) {
        char* dst = out.data() + used;
        size_t dstLeft = out.size() - used;
        size_t rc = inLeft ? iconv(cd, &in, &inLeft, &dst, &dstLeft) : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        used = out.size() - dstLeft;
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        // EILSEQ: invalid input or a character the target cannot hold.
        // EINVAL: a sequence cut short at the end.
        size_t skip = unit;
        // A UTF-16 surrogate pair whose character the target cannot hold is skipped as one
        // four-byte unit, so it gives one replacement rather than two.
        if (errno == EILSEQ && unit == 2 && inLeft >= 4) {
            char16_t c;
            std::memcpy(&c, in, 2);
            if (c >= 0xD800 && c < 0xDC00) {
                char16_t d;
                std::memcpy(&d, in + 2, 2);
                if (d >= 0xDC00 && d < 0xE000)
                    skip = 4;  // a whole pair the target cannot hold
            }
        }
        if (errno != EILSEQ && errno != EINVAL)
            skip = inLeft;
        // Clamps the skip to what is left. For example, a lone trailing byte of UTF-16 input
        // (EINVAL, unit 2, inLeft 1) skips 1.
        skip = std::min(skip, inLeft);
        in += skip;
        inLeft -= skip;
        if (out.size() - used < replacement.size())
            out.resize(out.size() * 2 + replacement.size());
        std::memcpy(out.data() + used, replacement.data(), replacement.size());
        used += replacement.size();
        if (inLeft == 0) {
            // Flush any shift state of the target.
            char* flushDst = out.data() + used;
            size_t flushLeft = out.size() - used;
            iconv(cd, nullptr, nullptr, &flushDst, &flushLeft);
            used = out.size() - flushLeft;
            break;
        }
    }
    out.resize(used);
    return out;
}

namespace {

template <class Char>
std::basic_string<Char> FromBytes(const std::string& bytes)
{
    // The length is the whole number of Char units, so a trailing odd byte is dropped; for
    // example, 7 bytes give 3 char16_t.
    std::basic_string<Char> s(bytes.size() / sizeof(Char), Char());
    std::memcpy(s.data(), bytes.data(), s.size() * sizeof(Char));
    return s;
}

template <class Char>
std::basic_string<Char> AsciiWiden(std::string_view text)
{
    return std::basic_string<Char>(text.begin(), text.end());
}

std::string_view Bytes(std::u16string_view text)
{
    return {reinterpret_cast<const char*>(text.data()), text.size() * 2};
}

bool IsAscii16(std::u16string_view text)
{
    // Surrogates and every other non-ASCII unit are 0x80 or more, so any one of them sends the
    // text through iconv.
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

}  // namespace

// Both code pages we expect (GBK, UTF-8) keep ASCII as is, so pure ASCII
// skips iconv. A code page that does not (UTF-16 as a process code page)
// is not supported.

std::u16string AnsiToWide(std::string_view text)
{
    if (IsAscii(text))
        return AsciiWiden<char16_t>(text);
    return FromBytes<char16_t>(ConvertBytes(text, ProcessCodePage().c_str(), kUtf16));
}

std::string WideToAnsi(std::u16string_view text)
{
    if (IsAscii16(text))
        return std::string(text.begin(), text.end());
    return ConvertBytes(Bytes(text), kUtf16, ProcessCodePage().c_str());
}

std::string AnsiToUtf8(std::string_view text)
{
    if (IsAscii(text))
        return std::string(text);
    return ConvertBytes(text, ProcessCodePage().c_str(), "UTF-8");
}

std::string Utf8ToAnsi(std::string_view text)
{
    if (IsAscii(text))
        return std::string(text);
    return ConvertBytes(text, "UTF-8", ProcessCodePage().c_str());
}

std::u16string Utf8ToWide(std::string_view text)
{
    if (IsAscii(text))
        return AsciiWiden<char16_t>(text);
    return FromBytes<char16_t>(ConvertBytes(text, "UTF-8", kUtf16));
}

std::string WideToUtf8(std::u16string_view text)
{
    if (IsAscii16(text))
        return std::string(text.begin(), text.end());
    return ConvertBytes(Bytes(text), kUtf16, "UTF-8");
}

std::u32string AnsiToUcs4(std::string_view text)
{
    if (IsAscii(text))
        return AsciiWiden<char32_t>(text);
    return FromBytes<char32_t>(ConvertBytes(text, ProcessCodePage().c_str(), kUcs4));
}
