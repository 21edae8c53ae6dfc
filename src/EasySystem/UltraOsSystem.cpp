/*
 * Reads a binary version resource, taken from a file or handed over as bytes, and turns its string
 * tables into "key=value" entries. Walker reads one block at a time in either the current layout
 * (6-byte header, UTF-16 keys) or the older one (4-byte header, byte keys), and checks every block
 * against the bounds of the block that encloses it. Parse checks the root block and its fixed-info
 * signature first, then walks the StringFileInfo tables, stopping at the first malformed block but
 * keeping what it has read. TUltraVersion reads FileVersion through such a reader and splits it
 * into four numbers.
 */
#include "EasySystem/UltraOsSystem.h"

#include <cstdio>
#include <cstring>

#include "EasySystem/UltraSysUtils.h"
#include "platform/os/VersionResource.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Order matters: GetVersionKey(n) answers entry n-1, so 4 is FileVersion.
constexpr const char* kStandardKeys[] = {"Comments",     "CompanyName",    "FileDescription", "FileVersion",
                                         "InternalName", "LegalCopyright", "LegalTradeMarks", "OriginalFilename",
                                         "ProductName",  "ProductVersion", "SpecialBuild",    "PrivateBuild"};

// One block of the version tree: header, key, value and the span of its
// children, all checked against the enclosing block.
struct Block {
    size_t start = 0, end = 0;  // [start, end) in the resource
    uint16_t valueLength = 0;
    uint16_t type = 1;  // 1 text, 0 binary; text in the older layout
    std::string key;    // process code page
    size_t valueAt = 0;
    size_t childrenAt = 0;
};

class Walker {
public:
    Walker(const std::string& raw, bool wide) : raw_(raw), wide_(wide) {}

    uint16_t Word(size_t at) const
    {
        return static_cast<uint16_t>(static_cast<uint8_t>(raw_[at]) | (static_cast<uint8_t>(raw_[at + 1]) << 8));
    }

    // Reads the block at `at`, which must lie within [at, limit).
    bool Read(size_t at, size_t limit, Block& b) const
    {
        const size_t header = wide_ ? 6 : 4;
        // Checking at > limit first keeps limit - at from wrapping around as an unsigned value.
        if (at > limit || limit - at < header)
            return false;
        const uint16_t length = Word(at);
        // A length shorter than the header could never move the walk forward, and one past limit
        // would leave the enclosing block, so both are refused.
        if (length < header || length > limit - at)
            return false;
        b.start = at;
        b.end = at + length;
        b.valueLength = Word(at + 2);
        b.type = wide_ ? Word(at + 4) : 1;
        size_t p = at + header;
        b.key.clear();
        if (wide_) {
            std::u16string key;
            for (;; p += 2) {
                if (b.end - p < 2)
                    return false;
                const char16_t c = Word(p);
                if (c == 0)
                    break;
                key.push_back(c);
            }
            p += 2;
            b.key = WideToAnsi(key);
        } else {
            for (;; ++p) {
                if (p >= b.end)
                    return false;
                if (raw_[p] == 0)
                    break;
                b.key.push_back(raw_[p]);
            }
            ++p;
        }
        // Rounds up to a 4-byte boundary, e.g. Align(13) = 16 and Align(16) = 16.
        b.valueAt = Align(p);
        // Text values count UTF-16 units in the current layout, bytes otherwise.
        const size_t valueBytes = (wide_ && b.type == 1) ? size_t{b.valueLength} * 2 : b.valueLength;
        // Example: a current-layout text block with valueLength 5 takes 10 bytes, so a value at 40
        // gives childrenAt Align(50) = 52. The result is capped at end, so children never start
        // outside the block.
        b.childrenAt = b.valueAt <= b.end ? Align(std::min(b.end, b.valueAt + valueBytes)) : b.end;
        // Clamping valueAt to end leaves Text and Binary zero bytes to read in place of bytes
        // outside the block.
        if (b.valueAt > b.end)
            b.valueAt = b.end;
        return true;
    }

    // The text value, stopping at the first NUL and at the block's end.
    std::string Text(const Block& b) const
    {
        if (wide_) {
            std::u16string text;
            // n counts UTF-16 units up to valueLength, and the end check stops before a half unit.
            for (size_t p = b.valueAt, n = 0; n < b.valueLength && b.end - p >= 2; p += 2, ++n) {
                const char16_t c = Word(p);
                if (c == 0)
                    break;
                text.push_back(c);
            }
            return WideToAnsi(text);
        }
        std::string text;
        for (size_t p = b.valueAt, n = 0; n < b.valueLength && p < b.end; ++p, ++n) {
            if (raw_[p] == 0)
                break;
            text.push_back(raw_[p]);
        }
        return text;
    }

    // A binary value of 1 to 4 bytes as "$" + hex with two digits per byte;
    // anything else is empty.
    std::string Binary(const Block& b) const
    {
        const size_t n = b.valueLength;
        if (n < 1 || n > 4 || b.end - b.valueAt < n)
            return {};
        uint32_t word = 0;
        for (size_t i = 0; i < n; ++i)
            word |= uint32_t{static_cast<uint8_t>(raw_[b.valueAt + i])} << (8 * i);
        char buf[16];
        // Example: two bytes 09 04, read little-endian, give word 0x0409 and the text "$0409".
        std::snprintf(buf, sizeof buf, "$%.*x", static_cast<int>(n * 2), word);
        return buf;
    }

    size_t Align(size_t p) const { return (p + 3) & ~size_t{3}; }

private:
    const std::string& raw_;
    bool wide_;
};

}  // namespace

TUltraFileVersion::TUltraFileVersion(const std::string& fileName)
{
    if (auto block = os::ReadVersionResource(AnsiToOsPath(fileName))) {
        raw_ = std::move(*block);
        Parse();
    }
}

std::unique_ptr<TUltraFileVersion> TUltraFileVersion::FromBlock(const std::string& block)
{
    std::unique_ptr<TUltraFileVersion> v(new TUltraFileVersion());
    v->raw_ = block;
    v->Parse();
    return v;
}

void TUltraFileVersion::Parse()
{
    if (raw_.size() < 6)
        return;
    // In the current layout this word is the root's type, 0 or 1. In the older layout it holds the
    // first two key bytes, which for "VS_VERSION_INFO" give a word far above 1.
    const uint16_t thirdWord =
        static_cast<uint16_t>(static_cast<uint8_t>(raw_[4]) | (static_cast<uint8_t>(raw_[5]) << 8));
    const Walker w(raw_, thirdWord < 2);

    Block root;
    if (!w.Read(0, raw_.size(), root) || root.key != "VS_VERSION_INFO" || root.valueLength != 52)
        return;
    // Makes sure the whole 52-byte value lies inside the root block before the signature is copied
    // out of it.
    if (root.end - root.valueAt < 52)
        return;
    uint32_t signature = 0;
    std::memcpy(&signature, raw_.data() + root.valueAt, 4);
    if (signature != os::kFixedFileInfoSignature)
        return;
    fixedInfoAt_ = root.valueAt;

    for (size_t at = root.childrenAt; at < root.end;) {
        Block child;
        if (!w.Read(at, root.end, child))
            break;
        // Each block is at least a header long, so at always moves forward and the loop ends.
        at = w.Align(child.end);
        if (SameText(child.key, "VarFileInfo"))
            continue;
        if (!SameText(child.key, "StringFileInfo"))
            break;
        bool stop = false;
        for (size_t t = child.childrenAt; t < child.end && !stop;) {
            Block table;
            // A table key holds eight hex digits, e.g. "040904B0", which gives language 0x0409 and
            // code page 0x04B0.
            if (!w.Read(t, child.end, table) || table.key.size() != 8 || table.valueLength != 0) {
                stop = true;
                break;
            }
            t = w.Align(table.end);
            const unsigned long id = std::strtoul(table.key.c_str(), nullptr, 16);
            const auto language = static_cast<uint16_t>(id >> 16);
            const auto codePage = static_cast<uint16_t>(id & 0xFFFF);
            // The table's position, kept in each of its entries so that entries can be filtered by
            // table later.
            const int number = static_cast<int>(tables_.size());
            tables_.emplace_back(language, codePage);
            for (size_t s = table.childrenAt; s < table.end;) {
                Block str;
                if (!w.Read(s, table.end, str) || str.type > 1) {
                    stop = true;
                    break;
                }
                s = w.Align(str.end);
                // Binary values longer than 4 bytes end up as "key=" with an empty value.
                const std::string value = str.type == 1 ? w.Text(str) : w.Binary(str);
                entries_.push_back({str.key + "=" + value, number, language, codePage});
            }
        }
        if (stop)
            break;
    }
    // Only entries of table currentTable_ are searched by ValueOf.
    for (const Entry& e : entries_)
        if (e.table == currentTable_)
            current_.push_back(e);
}

std::string TUltraFileVersion::ValueOf(const std::string& key) const
{
    for (const Entry& e : current_) {
        // Splits at the first '=', so a value may contain '=' but a key cannot.
        const size_t eq = e.text.find('=');
        if (eq != std::string::npos && SameText(e.text.substr(0, eq), key))
            return e.text.substr(eq + 1);
    }
    return {};
}

std::string TUltraFileVersion::GetVersionKey(int keyNumber) const
{
    // Numbers outside 1 to 12 would index past kStandardKeys.
    if (keyNumber < 1 || keyNumber > 12)
        return {};
    return ValueOf(kStandardKeys[keyNumber - 1]);
}

const TClassInfo& TUltraVersion::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraVersion>("TUltraVersion");
    return info;
}

// Until SetFileName succeeds, the reader holds the version of the running executable.
TUltraVersion::TUltraVersion(TComponent* owner)
    : TComponent(owner), reader_(std::make_unique<TUltraFileVersion>(OsPathToAnsi("/proc/self/exe")))
{
}

TUltraVersion::~TUltraVersion() = default;

void TUltraVersion::SetFileName(const std::string& fileName)
{
    fileName_ = fileName;
    // A file that cannot be opened changes fileName_ but keeps the previous reader and numbers.
    if (TUltraSysUtils::FileCanOpen(fileName)) {
        reader_ = std::make_unique<TUltraFileVersion>(fileName);
        ParseVersion(reader_->GetVersionKey(4));
    }
}

void TUltraVersion::ParseVersion(const std::string& input)
{
    std::string text = input;
    std::string separator = ".";
    for (char c : text) {
        if (c < '0' || c > '9') {
            separator = std::string(1, c);
            break;
        }
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Cuts the text at the first character that is neither a digit nor the separator, so "2.0
        // beta" becomes "2.0".
        if ((text[i] < '0' || text[i] > '9') && text[i] != separator[0]) {
            text.resize(i);
            break;
        }
    }
    // After the cut, spaces can remain only when a space is itself the separator.
    std::string compact;
    for (char c : text)
        if (c != ' ')
            compact.push_back(c);
    text = compact;

    int* targets[] = {&main_, &sub_, &subIndex_, &build_};
    // Each of the four numbers takes the next piece split off at the separator, with -1 passed as
    // the default.
    for (int* target : targets) {
        std::string head;
        TUltraSysUtils::SplitFirst(separator, text, head);
        *target = TUltraText::StrToIntDef(head, -1);
    }
}

std::string TUltraVersion::Numbers()
{
    // Parsed again on every call. Example: 1, 2, 3 and 4 with both options set give "1.2.3 Build
    // 4".
    ParseVersion(reader_->GetVersionKey(4));
    std::string out = IntToStr(main_) + "." + IntToStr(sub_);
    if (Options.count(voSubVersionIndex))
        out += "." + IntToStr(subIndex_);
    if (Options.count(voBuildNumber))
        out += " Build " + IntToStr(build_);
    return out;
}

std::string TUltraVersion::Title()
{
    // Example: ProgramName "Tool" with numbers "1.2" gives "Tool v1.2".
    return ProgramName + " v" + Numbers();
}

std::string TUltraVersion::VersionTitle()
{
    return Numbers();
}
