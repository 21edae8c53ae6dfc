#pragma once
// The upgrade information file: what a newer version offers, signed by the
// maker. Layout (docs/upgrade.md): an INI-like text in UTF-8,
//
//   [Upgrade]
//   Version=2.1.0.38
//   Message=one line of the offer's text (repeated for more lines)
//   File=<size> <sha256 hex> <address, absolute or relative to the file's>
//   [Signature]
//   Ed25519=<128 hex digits>
//
// The signature covers every byte before the "[Signature]" line. Nothing of
// a file is believed before its signature checks out against a trusted key.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TUpgradePublicKey = std::array<unsigned char, 32>;
using TSha256Digest = std::array<unsigned char, 32>;

struct TUpgradeFileEntry {
    std::string Url;  // as written (resolved by the upgrader)
    int64_t Size = 0;
    TSha256Digest Sha256{};
};

struct TUpgradeInfo {
    std::string Version;
    std::string Message;  // UTF-8, lines joined with "\r\n"
    std::vector<TUpgradeFileEntry> Files;
};

// Largest information file and largest offered file taken.
inline constexpr int64_t kMaxUpgradeInfoBytes = 64 * 1024;
inline constexpr int64_t kMaxUpgradeFileBytes = 512LL * 1024 * 1024;

// Checks the signature against keys, then reads the file. False with a
// readable reason (for the log) when the signature is missing or wrong or
// the content is malformed.
bool ReadSignedUpgradeInfo(std::string_view bytes, const std::vector<TUpgradePublicKey>& keys, TUpgradeInfo& info,
                           std::string& why);

// Compares dotted version numbers part by part as numbers ("2.1.0.38" >
// "2.1.0.9"); a missing part counts as 0. False when either text is not a
// version number (up to four parts of at most nine digits each).
bool CompareVersionNumbers(std::string_view a, std::string_view b, int& result);

// Hex text of 32 bytes, as keys are written in the source tree.
bool ParseHexKey(std::string_view hex, TUpgradePublicKey& key);
std::string DigestToHex(const TSha256Digest& digest);

// The keys this build trusts: the release keys listed in the source tree,
// and the build's demo key when the build was configured to trust it.
const std::vector<TUpgradePublicKey>& TrustedUpgradeKeys();
