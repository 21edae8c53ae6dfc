#include "demo/upgrade.h"

#include "demo/pages.h"
#include "demo/routes.h"

#include <sodium.h>

#include <fstream>
#include <iterator>

namespace sonavi::demo {
namespace {

const char* const kOfferedVersion = "2.1.0.38";
const char* const kInfoPath = "/upgrade/zelk/zelk_upgrade.inf";

// The demo setup: a self-extracting installer in name only. It records that
// it ran (with its arguments and its process id, which the restarted program
// keeps), waits for the old program to end and starts it again with the
// restart parameter, as docs/upgrade.md asks of a setup.
// The "build" line differs in the tampered copy, which would record and
// restart just the same if it were ever run.
std::string setupScript(char build)
{
    return std::string("#!/bin/sh\n"
                       "# Sonavi 2.1.0.38 demo setup, build ") +
           build +
           "\n"
           "marker=\"${SONAVI_SETUP_MARKER:-${XDG_STATE_HOME:-$HOME/.local/state}/sonavi-demo-setup.log}\"\n"
           "mkdir -p \"$(dirname \"$marker\")\"\n"
           "echo \"setup 2.1.0.38 ran: $*\" >> \"$marker\"\n"
           "echo \"pid: $$\" >> \"$marker\"\n"
           "echo \"restart: $SONAVI_RESTART_COMMAND $SONAVI_RESTART_PARAMS\" >> \"$marker\"\n"
           "if [ -n \"$SONAVI_UPGRADE_PID\" ]; then\n"
           "  i=0\n"
           "  while kill -0 \"$SONAVI_UPGRADE_PID\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done\n"
           "fi\n"
           "[ -n \"$SONAVI_RESTART_COMMAND\" ] || exit 0\n"
           "exec \"$SONAVI_RESTART_COMMAND\" \"$SONAVI_RESTART_PARAMS\" </dev/null\n";
}

const std::string& archiveBytes()
{
    static const std::string bytes = std::string("PK\x05\x06", 4) + std::string(18, '\0');  // an empty zip
    return bytes;
}

std::string hex(const unsigned char* data, size_t size)
{
    std::string out(size * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), data, size);
    out.pop_back();
    return out;
}

std::string fileLine(const std::string& bytes, const std::string& address)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return "File=" + std::to_string(bytes.size()) + " " + hex(digest, sizeof digest) + " " + address + "\n";
}

std::string signedInfo(const std::string& body, const std::string& secretKey)
{
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                         reinterpret_cast<const unsigned char*>(secretKey.data()));
    return body + "[Signature]\nEd25519=" + hex(sig, sizeof sig) + "\n";
}

std::string offerBody(const char* version, const std::string& files)
{
    return std::string("[Upgrade]\nVersion=") + version +
           "\n"
           "Message=Sonavi " +
           version +
           " 已经发布。\n"
           "Message=新版本改进了播放的稳定性。\n" +
           files;
}

struct Offer {
    const char* prefix;
    std::string (*info)(const std::string& secretKey);
};

const std::string kSetupPath = "/upgrade/files/sonavi-2.1.0.38-setup.run";
const std::string kTamperedSetupPath = "/upgrade/files/sonavi-2.1.0.38-setup-b.run";
const std::string kArchivePath = "/upgrade/files/sonavi-2.1.0.38.zip";

const Offer kOffers[] = {
    // A newer version with its setup.
    {"",
     [](const std::string& key) {
         return signedInfo(offerBody(kOfferedVersion, fileLine(setupScript('A'), kSetupPath)), key);
     }},
    // A newer version without a setup: the user is sent to the download page.
    {"/nosetup",
     [](const std::string& key) {
         return signedInfo(offerBody(kOfferedVersion, fileLine(archiveBytes(), kArchivePath)), key);
     }},
    // The version this build carries: no update.
    {"/current",
     [](const std::string& key) {
         return signedInfo(offerBody("2.1.0.37", fileLine(setupScript('A'), kSetupPath)), key);
     }},
    // Signed, then changed: its files are genuine, but the message is not.
    {"/tampered-info",
     [](const std::string& key) {
         std::string info = signedInfo(offerBody(kOfferedVersion, fileLine(setupScript('A'), kSetupPath)), key);
         info.insert(info.find("Message="), "Message=请立即安装！\n");
         return info;
     }},
    // Signed with the genuine setup's size and digest; the server sends a
    // changed setup of the same size.
    {"/tampered-setup",
     [](const std::string& key) {
         std::string files = fileLine(setupScript('A'), kSetupPath);
         files.replace(files.find(kSetupPath), kSetupPath.size(), kTamperedSetupPath);
         return signedInfo(offerBody(kOfferedVersion, files), key);
     }},
};

void sendBytes(httplib::Response& res, const std::string& bytes, const char* type)
{
    res.set_content(bytes, type);
}

}  // namespace

std::string loadUpgradeKey(const std::string& path, std::string& secretKey)
{
    if (sodium_init() < 0)
        return "libsodium cannot start";
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    size_t written = 0;
    if (!in.good() && !in.eof())
        return "cannot read upgrade key " + path;
    if (sodium_hex2bin(sk, sizeof sk, text.c_str(), text.size(), " \r\n", &written, nullptr) != 0 ||
        written != sizeof sk)
        return "no upgrade secret key in " + path;
    secretKey.assign(reinterpret_cast<const char*>(sk), sizeof sk);
    sodium_memzero(sk, sizeof sk);
    return {};
}

void installUpgradeRoutes(httplib::Server& server, const ServerContext& ctx)
{
    if (ctx.upgradeSecretKey.empty())
        return;
    for (const Offer& offer : kOffers) {
        const std::string prefix = offer.prefix;
        server.Get(prefix + kInfoPath, [&ctx, &offer](const httplib::Request&, httplib::Response& res) {
            sendBytes(res, offer.info(ctx.upgradeSecretKey), "text/plain; charset=utf-8");
        });
        server.Get(prefix + "/download.html", [](const httplib::Request&, httplib::Response& res) {
            sendPage(res, messagePage("下载 Sonavi", std::string("Sonavi ") + kOfferedVersion + " 的下载页。"));
        });
    }
    server.Get(kSetupPath, [](const httplib::Request&, httplib::Response& res) {
        sendBytes(res, setupScript('A'), "application/octet-stream");
    });
    server.Get(kTamperedSetupPath, [](const httplib::Request&, httplib::Response& res) {
        sendBytes(res, setupScript('B'), "application/octet-stream");
    });
    server.Get(kArchivePath, [](const httplib::Request&, httplib::Response& res) {
        sendBytes(res, archiveBytes(), "application/zip");
    });
}

}  // namespace sonavi::demo
