/*
 * Reads and checks a signed upgrade information file. ReadSignedUpgradeInfo cuts the bytes at the
 * first "[Signature]" line, verifies the Ed25519 detached signature over everything before it
 * against the trusted keys, and only then parses the [Upgrade] section of that body into version,
 * message and file entries. The helpers parse hex of an exact length, compare dotted versions of
 * up to four numbers, and build the trusted key list once.
 */
#include "EasySystem/Upgrader/UpgradeInfo.h"

#include <sodium.h>

#include <charconv>

#include "platform/rtl/SysUtils.h"

namespace {

constexpr std::string_view kSignatureHeader = "[Signature]";

// The offset of the "[Signature]" line, npos when there is none.
size_t FindSignatureLine(std::string_view bytes)
{
    // The search goes on from at + 1, so a header in the middle of a line is skipped; only one at
    // the start or right after a newline counts.
    for (size_t at = bytes.find(kSignatureHeader); at != std::string_view::npos;
         at = bytes.find(kSignatureHeader, at + 1)) {
        if (at == 0 || bytes[at - 1] == '\n')
            return at;
    }
    return std::string_view::npos;
}

std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    // One trailing "\r" per line is dropped; a final newline adds no empty line, and empty text
    // gives no lines.
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool ParseHex(std::string_view hex, unsigned char* out, size_t size)
{
    size_t written = 0;
    const char* end = nullptr;
    // Exactly 2 × size hex digits with nothing left over: 32 bytes need 64 characters, and
    // separators fail.
    return hex.size() == size * 2 && sodium_hex2bin(out, size, hex.data(), hex.size(), nullptr, &written, &end) == 0 &&
           written == size && end == hex.data() + hex.size();
}

bool ReadFileEntry(std::string_view value, TUpgradeFileEntry& entry)
{
    // The form is "size digest address", for example "1024 <64 hex digits> files/setup.run"; a, b
    // are the first two spaces, so a doubled space leaves an empty digest and fails.
    const size_t a = value.find(' ');
    const size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
    if (b == std::string_view::npos)
        return false;
    const std::string_view size = value.substr(0, a);
    const auto parsed = std::from_chars(size.data(), size.data() + size.size(), entry.Size);
    // The size must fill its whole field and lie between 0 and kMaxUpgradeFileBytes.
    if (parsed.ec != std::errc() || parsed.ptr != size.data() + size.size() || entry.Size < 0 ||
        entry.Size > kMaxUpgradeFileBytes)
        return false;
    if (!ParseHex(value.substr(a + 1, b - a - 1), entry.Sha256.data(), entry.Sha256.size()))
        return false;
    entry.Url = Trim(value.substr(b + 1));
    return !entry.Url.empty() && entry.Url.find_first_of(" \t") == std::string::npos;
}

}  // namespace

bool ParseHexKey(std::string_view hex, TUpgradePublicKey& key)
{
    return ParseHex(Trim(hex), key.data(), key.size());
}

std::string DigestToHex(const TSha256Digest& digest)
{
    // 64 hex digits plus the terminating null.
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
    return hex;
}

bool CompareVersionNumbers(std::string_view a, std::string_view b, int& result)
{
    // Takes one to four parts of 1–9 digits, and missing parts stay 0: "1.2" gives {1,2,0,0},
    // while "1..2", "v1" and "1.2.3.4.5" fail.
    auto split = [](std::string_view text, std::array<long, 4>& parts) {
        parts.fill(0);
        size_t index = 0;
        while (true) {
            const size_t dot = text.find('.');
            const std::string_view part = text.substr(0, dot);
            if (index >= parts.size() || part.empty() || part.size() > 9 ||
                part.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            const auto parsed = std::from_chars(part.data(), part.data() + part.size(), parts[index]);
            if (parsed.ec != std::errc() || parsed.ptr != part.data() + part.size())
                return false;
            ++index;
            if (dot == std::string_view::npos)
                return true;
            text.remove_prefix(dot + 1);
        }
    };
    std::array<long, 4> x{}, y{};
    if (!split(Trim(a), x) || !split(Trim(b), y))
        return false;
    // std::array compares part by part, so {1,2,0,0} is less than {1,10,0,0}.
    result = x < y ? -1 : x > y ? 1 : 0;
    return true;
}

bool ReadSignedUpgradeInfo(std::string_view bytes, const std::vector<TUpgradePublicKey>& keys, TUpgradeInfo& info,
                           std::string& why)
{
    // info is reset first, so a failure leaves it empty.
    info = {};
    if (sodium_init() < 0) {
        why = "libsodium cannot start";
        return false;
    }
    if (bytes.size() > static_cast<size_t>(kMaxUpgradeInfoBytes)) {
        why = "the information file is larger than " + IntToStr(kMaxUpgradeInfoBytes) + " bytes";
        return false;
    }
    const size_t signatureAt = FindSignatureLine(bytes);
    if (signatureAt == std::string_view::npos) {
        why = "the information file is not signed";
        return false;
    }
    const std::string_view body = bytes.substr(0, signatureAt);
    std::string signatureHex;
    // Only lines after the header are read, and the last "Ed25519=" line among them wins.
    for (std::string_view line : Lines(bytes.substr(signatureAt + kSignatureHeader.size()))) {
        const std::string text = Trim(line);
        if (text.rfind("Ed25519=", 0) == 0)
            signatureHex = text.substr(8);
    }
    unsigned char signature[crypto_sign_BYTES];
    if (!ParseHex(signatureHex, signature, sizeof signature)) {
        why = "the information file's signature is malformed";
        return false;
    }
    bool trusted = false;
    // Verifying with any one key is enough.
    for (const TUpgradePublicKey& key : keys) {
        if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                                        key.data()) == 0) {
            trusted = true;
            break;
        }
    }
    if (!trusted) {
        why = keys.empty() ? "this build trusts no upgrade key"
                           : "the information file's signature does not match any trusted key";
        return false;
    }

    bool inUpgrade = false;
    // This runs only after the signature check. Keys and section names ignore letter case, a later
    // Version replaces an earlier one, and Message lines are joined with CRLF.
    for (std::string_view raw : Lines(body)) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            inUpgrade = SameText(line, "[Upgrade]");
            continue;
        }
        const size_t eq = line.find('=');
        if (!inUpgrade || eq == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(line).substr(0, eq));
        const std::string value = TrimLeft(std::string_view(line).substr(eq + 1));
        if (SameText(key, "Version")) {
            info.Version = value;
        } else if (SameText(key, "Message")) {
            info.Message += (info.Message.empty() ? "" : "\r\n") + value;
        } else if (SameText(key, "File")) {
            TUpgradeFileEntry entry;
            // A single malformed File line rejects the whole file.
            if (!ReadFileEntry(value, entry)) {
                why = "the information file names a file badly: " + value;
                return false;
            }
            info.Files.push_back(std::move(entry));
        }
    }
    int ignored = 0;
    // Comparing with "0" only checks that Version parses; an empty or missing Version fails.
    if (!CompareVersionNumbers(info.Version, "0", ignored)) {
        why = "the information file's version \"" + info.Version + "\" is not a version number";
        return false;
    }
    return true;
}

const std::vector<TUpgradePublicKey>& TrustedUpgradeKeys()
{
    // The list is built once, on the first call; strings that do not parse as keys are skipped,
    // and nullptr ends the list.
    static const std::vector<TUpgradePublicKey> keys = [] {
        static const char* const listed[] = {
#include "UpgradeReleaseKeys.inc"
#ifdef SONAVI_TRUST_DEMO_UPGRADE_KEY
#include "UpgradeDemoKey.inc"
#endif
            nullptr};
        std::vector<TUpgradePublicKey> result;
        for (const char* const* hex = listed; *hex; ++hex) {
            TUpgradePublicKey key;
            if (ParseHexKey(*hex, key))
                result.push_back(key);
        }
        return result;
    }();
    return keys;
}
