// sonavi-upgrade-keygen: makes the demo upgrade key pair at build time and
// signs information files with a secret key.
//
//   sonavi-upgrade-keygen keys DIR      demo-upgrade.key (secret, 0600),
//                                       demo-upgrade.pub and UpgradeDemoKey.inc;
//                                       an existing pair is kept, so rebuilds
//                                       do not invalidate signed files
//   sonavi-upgrade-keygen sign KEY IN OUT
//                                       IN with its signature section appended
//
// Keys are hex text: 64 bytes secret, 32 bytes public (libsodium Ed25519).
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/rtl/Streams.h"

namespace fs = std::filesystem;

namespace {

// Returns the hex text of size bytes. sodium_bin2hex needs room for two digits per byte plus a
// terminating zero, so the string is made one longer and that zero is dropped afterwards: 32 bytes
// give a 65-char buffer and a 64-digit result.
std::string ToHex(const unsigned char* data, size_t size)
{
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), data, size);
    hex.pop_back();
    return hex;
}

// Reads the whole file as raw bytes into out. It returns false only when the file cannot be
// opened.
bool ReadFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

// The file is made with its final mode, so a secret is never readable by
// others, not even for a moment; flushed before the rename.
bool WriteFile(const fs::path& path, const std::string& text, fs::perms perms)
{
    // Writes to path + ".new" and then renames that over path, so path holds either its old
    // content or the complete new one. A .new left from an earlier run is removed first, because
    // O_EXCL would otherwise make the open fail.
    const fs::path tmp = path.string() + ".new";
    ::unlink(tmp.c_str());
    TFileHandle fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(perms)));
    if (!fd.Valid())
        return false;
    size_t done = 0;
    // write may take fewer bytes than asked. The loop carries on from where it stopped and gives
    // up on an error or a zero return.
    while (done < text.size()) {
        const ssize_t n = ::write(fd.Get(), text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // Success needs every byte written and fsync done. On any failure the temporary file is
    // removed and path is left as it was.
    const bool ok = done == text.size() && ::fsync(fd.Get()) == 0;
    fd.Close();
    std::error_code ec;
    if (ok)
        fs::rename(tmp, path, ec);
    if (!ok || ec)
        ::unlink(tmp.c_str());
    return ok && !ec;
}

// Reuses an existing secret key when its file parses as hex, deriving the public half from it.
// Otherwise it makes a fresh pair and writes the secret before anything else. Returns 0 or 1 as
// the process exit status.
int MakeKeys(const fs::path& dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    // The directory is limited to its owner. Errors of both calls are ignored here; a failing
    // write below reports the problem.
    fs::permissions(dir, fs::perms::owner_all, ec);
    const fs::path secretPath = dir / "demo-upgrade.key";
    std::string secretHex;
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (ReadFile(secretPath, secretHex) &&
        sodium_hex2bin(sk, sizeof sk, secretHex.c_str(), secretHex.size(), " \r\n", nullptr, nullptr) == 0) {
        crypto_sign_ed25519_sk_to_pk(pk, sk);
    } else {
        crypto_sign_keypair(pk, sk);
        if (!WriteFile(secretPath, ToHex(sk, sizeof sk) + "\n", fs::perms::owner_read | fs::perms::owner_write)) {
            std::fprintf(stderr, "sonavi-upgrade-keygen: cannot write %s\n", secretPath.c_str());
            return 1;
        }
    }
    const std::string pub = ToHex(pk, sizeof pk);
    const auto readable =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    // The .pub and .inc files are rewritten on every run from pk, readable by all (0644). The .inc
    // holds the hex key as a quoted string followed by a comma, ready to be included into a list
    // in source.
    if (!WriteFile(dir / "demo-upgrade.pub", pub + "\n", readable) ||
        !WriteFile(dir / "UpgradeDemoKey.inc",
                   "// Made at build time by sonavi-upgrade-keygen; never committed.\n\"" + pub + "\",\n", readable)) {
        std::fprintf(stderr, "sonavi-upgrade-keygen: cannot write into %s\n", dir.c_str());
        return 1;
    }
    sodium_memzero(sk, sizeof sk);
    return 0;
}

// Appends a "[Signature]" section with an Ed25519 detached signature over the input. Returns 0, or
// 1 after a message on stderr.
int Sign(const fs::path& keyPath, const fs::path& in, const fs::path& out)
{
    std::string secretHex, body;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    if (!ReadFile(keyPath, secretHex) ||
        sodium_hex2bin(sk, sizeof sk, secretHex.c_str(), secretHex.size(), " \r\n", nullptr, nullptr) != 0) {
        std::fprintf(stderr, "sonavi-upgrade-keygen: %s holds no secret key\n", keyPath.c_str());
        return 1;
    }
    if (!ReadFile(in, body)) {
        std::fprintf(stderr, "sonavi-upgrade-keygen: cannot read %s\n", in.c_str());
        return 1;
    }
    // A body not ending in a newline gets one, so "[Signature]" starts its own line. The signature
    // is made after this, so it covers the added newline too. An empty body stays empty.
    if (!body.empty() && body.back() != '\n')
        body += '\n';
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk);
    sodium_memzero(sk, sizeof sk);
    // crypto_sign_BYTES is 64, so the line carries 128 hex digits after "Ed25519=", the layout the
    // reader of information files expects.
    body += "[Signature]\nEd25519=" + ToHex(sig, sizeof sig) + "\n";
    if (!WriteFile(out, body,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)) {
        std::fprintf(stderr, "sonavi-upgrade-keygen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// The exit status is 0 on success and 1 on failure, including when libsodium cannot start. A wrong
// command or argument count gives 64.
int main(int argc, char** argv)
{
    if (sodium_init() < 0)
        return 1;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "keys" && argc == 3)
        return MakeKeys(argv[2]);
    if (command == "sign" && argc == 5)
        return Sign(argv[2], argv[3], argv[4]);
    std::fputs("usage: sonavi-upgrade-keygen keys DIR\n"
               "       sonavi-upgrade-keygen sign SECRETKEY IN OUT\n",
               stderr);
    return 64;
}
