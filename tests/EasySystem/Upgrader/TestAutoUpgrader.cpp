// The upgrader against the demo site's signed offers, and the information
// file's reader with keys made by the test.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "EasySystem/Upgrader/AutoUpgrader.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;
using namespace test_support;

namespace {

// The setup must be started with exactly these parameters; a later test looks for them verbatim
// after the setup's version in the marker file.
const char* const kRestartParams = "/VERYSILENT /SUPPRESSMSGBOXES /LOG /NOCANCEL /NORESTART /RESTARTEXITCODE=0";
// Tests put a prefix such as /nothing, /current or /tampered-info in front of this path to choose
// a site scenario.
const char* const kInfoPath = "/upgrade/zelk/zelk_upgrade.inf";

// Gives an empty string when the file is missing, so a test can read a marker that may not have
// been written yet.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Each instance makes a fresh Ed25519 key pair, so a test key cannot be one the program already
// trusts.
struct KeyPair {
    TUpgradePublicKey pk;
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    KeyPair()
    {
        // libsodium must be initialised before any key is made; sodium_init returns -1 only on
        // failure.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pk.data(), sk);
    }
    // Appends a [Signature] section holding the 64-byte detached signature as 128 lower-case hex
    // digits, computed over exactly the body bytes before that section.
    std::string Sign(const std::string& body) const
    {
        unsigned char sig[crypto_sign_BYTES];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(), sk);
        char hex[sizeof sig * 2 + 1];
        sodium_bin2hex(hex, sizeof hex, sig, sizeof sig);
        return body + "[Signature]\nEd25519=" + hex + "\n";
    }
};

// Sixty-four hex digits, the length of a SHA-256 digest in hex.
const std::string kDigest(64, 'a');
// The body uses CRLF line ends and two Message keys. A File line holds a size, a digest and a
// relative address.
const std::string kBody =
    "[Upgrade]\r\nVersion=2.1.0.38\r\nMessage=第一行\r\nMessage=second\r\nFile=10 " + kDigest + " files/a.run\r\n";

TEST(UpgradeInfo, OnlyASignatureOfATrustedKeyOverTheExactBytesIsTaken)
{
    const KeyPair maker, stranger;
    struct Case {
        const char* name;
        std::string file;
        std::vector<TUpgradePublicKey> keys;
        bool ok;
    } cases[] = {
        {"signed by a trusted key", maker.Sign(kBody), {stranger.pk, maker.pk}, true},
        {"signed by another key", stranger.Sign(kBody), {maker.pk}, false},
        {"no key trusted", maker.Sign(kBody), {}, false},
        {"one byte changed after signing",
         [&] {
             auto f = maker.Sign(kBody);
             // Index 20 falls on the dot after the first digit of the version, so flipping its
             // lowest bit changes a signed byte and the signature no longer matches.
             f[20] ^= 1;
             return f;
         }(),
         {maker.pk},
         false},
        {"a line added after signing", "Version=9.9.9.9\n" + maker.Sign(kBody), {maker.pk}, false},
        {"not signed", kBody, {maker.pk}, false},
        {"signature cut short", maker.Sign(kBody).substr(0, kBody.size() + 40), {maker.pk}, false},
        {"signed but a file entry is malformed",
         maker.Sign("[Upgrade]\nVersion=2.1\nFile=10 abc a.run\n"),
         {maker.pk},
         false},
        {"signed but the version is no number", maker.Sign("[Upgrade]\nVersion=2.x\n"), {maker.pk}, false},
        {"signed but too large", maker.Sign(kBody + std::string(70000, ';')), {maker.pk}, false},
    };
    // Key order does not matter: the first case trusts the stranger's key first. A signature cut
    // to kBody.size()+40 keeps the 20-character section header and only 20 hex digits.
    for (const Case& c : cases) {
        TUpgradeInfo info;
        std::string why;
        // A rejected file must always give a reason in why, and an accepted one must leave it
        // empty.
        EXPECT_EQ(ReadSignedUpgradeInfo(c.file, c.keys, info, why), c.ok) << c.name;
        EXPECT_EQ(why.empty(), c.ok) << c.name << ": " << why;
    }
    TUpgradeInfo info;
    std::string why;
    ASSERT_TRUE(ReadSignedUpgradeInfo(maker.Sign(kBody), {maker.pk}, info, why));
    EXPECT_EQ(info.Version, "2.1.0.38");
    // Repeated Message lines are joined with CRLF in file order.
    EXPECT_EQ(info.Message, "第一行\r\nsecond");
    ASSERT_EQ(info.Files.size(), 1u);
    EXPECT_EQ(info.Files[0].Url, "files/a.run");
    EXPECT_EQ(info.Files[0].Size, 10);
    // The digest is parsed into bytes and written back as hex to compare.
    EXPECT_EQ(DigestToHex(info.Files[0].Sha256), kDigest);
}

TEST(UpgradeInfo, VersionsCompareAsNumbers)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<int> order;
    } cases[] = {
        {"2.1.0.38", "2.1.0.37", 1},
        {"2.1.0.9", "2.1.0.38", -1},
        {"2.1.0.37", "2.1.0.37", 0},
        {"2.1", "2.1.0.0", 0},
        {"10.0", "9.99.99.99", 1},
        {"2.1.0.38 ", " 2.1.0.38", 0},
        {"2.1.0.38.1", "2", {}},
        {"2..1", "2", {}},
        {"", "2", {}},
        {"2.1b", "2", {}},
        {"-1", "2", {}},
        {"1234567890", "2", {}},
    };
    for (const Case& c : cases) {
        // Starts at 99, which no comparison yields; order is only checked when the call succeeds.
        int order = 99;
        const bool ok = CompareVersionNumbers(c.a, c.b, order);
        EXPECT_EQ(ok, c.order.has_value()) << c.a << " vs " << c.b;
        if (ok && c.order) {
            EXPECT_EQ(order, *c.order) << c.a << " vs " << c.b;
        }
    }
}

TEST(UpgradeInfo, TheSetupIsTheFirstFileWhenItIsASetupOfThisPlatform)
{
    struct Case {
        const char* name;
        TSetupKind kind;
    } cases[] = {{"http://h/sonavi-setup.run", skRun},
                 {"C:\\dl\\SETUP.RUN", skRun},
                 {"setup.EXE", skExe},
                 {"sonavi.zip", skNone},
                 {"run", skNone},
                 {".run.txt", skNone},
                 {"", skNone}};
    // The kind comes from the name's final extension, matched without case in a URL, a path or a
    // bare name. Only a .run setup counts as a setup of this platform, while .exe is recognised
    // but refused.
    for (const Case& c : cases) {
        EXPECT_EQ(SetupKindOf(c.name), c.kind) << c.name;
        EXPECT_EQ(IsSetupOfThisPlatform(c.name), c.kind == skRun) << c.name;
    }
}

TEST(UpgradeInfo, TheDeveloperBuildTrustsItsDemoKey)
{
    // The developer public key is stored as hex text in an upgrade-keys folder next to the
    // binaries folder.
    const std::string pub = ReadAll(fs::path(BinDir()).parent_path() / "upgrade-keys" / "demo-upgrade.pub");
    TUpgradePublicKey key;
    ASSERT_TRUE(ParseHexKey(pub, key)) << pub;
    const auto& trusted = TrustedUpgradeKeys();
    EXPECT_NE(std::find(trusted.begin(), trusted.end(), key), trusted.end());
}

TEST(AutoUpgrader, TheRestartParameterIsTheFirstArgument)
{
    struct Case {
        std::vector<std::string> args;
        bool restarted;
    } cases[] = {{{"/afterupgrade"}, true},
                 {{"/AfterUpgrade", "-DEBUG"}, true},
                 {{"-DEBUG", "/afterupgrade"}, false},
                 {{"/afterupgrade2"}, false},
                 {{}, false}};
    for (const Case& c : cases) {
        TauAutoUpgrader upgrader;
        int raised = 0;
        upgrader.OnAfterRestart = [&](TObject*) { ++raised; };
        // Only an exact first argument, matched without case, counts as a restart. The event fires
        // once when it does and not at all otherwise.
        EXPECT_EQ(upgrader.DetectRestart(c.args), c.restarted);
        EXPECT_EQ(raised, c.restarted ? 1 : 0);
    }
}

// One check of an upgrader against the demo site, with everything it
// raised recorded.
class UpgraderRun : public ::testing::Test {
protected:
    // One site serves the whole suite, started so that it signs its offers with the demo key.
    static void SetUpTestSuite()
    {
        EnsureApplication();
        site_ = new DemoSite;
        ASSERT_TRUE(site_->Start({"--maker", "--upgrade-key", SONAVI_UPGRADE_DEMO_KEY}));
    }
    static void TearDownTestSuite()
    {
        delete site_;
        site_ = nullptr;
    }

    void SetUp() override
    {
        // A folder per test name, so a marker left by one test cannot satisfy another.
        dir_ = fs::path(TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(dir_);
        marker_ = dir_ / "setup-ran.log";
        // The setup started by the upgrader learns from this variable where to write its marker
        // lines.
        setenv("SONAVI_SETUP_MARKER", marker_.c_str(), 1);
        up_.VersionNumber = "2.1.0.37";
        up_.RestartParams = kRestartParams;
        up_.RestartCommand = "/usr/bin/sonavi-restarted";
        // Records what was offered and answers with approve_. outcome_ holds the last terminal
        // event raised.
        up_.OnBeginUpgrade = [this](TObject*, const std::string& msg, const std::vector<std::string>& files,
                                    TUpgradeMethod, bool& upgrade) {
            offered_ = files;
            message_ = msg;
            upgrade = approve_;
            outcome_ = "begin";
        };
        up_.OnProgress = [this](TObject*, const std::string&, int64_t read, int64_t size) {
            lastRead_ = read;
            lastSize_ = size;
        };
        up_.OnFileDone = [this](TObject*, const std::string& name) { done_.push_back(name); };
        up_.OnEndUpgrade = [this](TObject*) { outcome_ = "end"; };
        up_.OnNoUpdateAvailable = [this](TObject*) { outcome_ = "noupdate"; };
        up_.OnNoInfoFile = [this](TObject*) { outcome_ = "noinfo"; };
        up_.OnHostUnreachable = [this](TObject*) { outcome_ = "unreachable"; };
        up_.OnQuitApplication = [this](TObject*) { quit_ = true; };
    }

    // Runs one check until its last event (an offer declined raises none
    // after OnBeginUpgrade).
    void Check(const std::string& address)
    {
        // Waits, at most 10 s, until the upgrader is idle and has raised an outcome. A begin
        // outcome ends the wait only if the offer was declined, since an approved offer goes on to
        // end.
        up_.InfoFileURL = address;
        up_.CheckUpdate();
        ASSERT_TRUE(
            PumpUntil([&] { return !up_.Busy() && !outcome_.empty() && (outcome_ != "begin" || !approve_); }, 10s))
            << outcome_;
    }

    static DemoSite* site_;
    fs::path dir_, marker_;
    TauAutoUpgrader up_;
    bool approve_ = true;
    std::string outcome_, message_;
    std::vector<std::string> offered_, done_;
    // Stays -1 until the first progress event arrives.
    int64_t lastRead_ = -1, lastSize_ = -1;
    bool quit_ = false;
};
DemoSite* UpgraderRun::site_ = nullptr;

TEST_F(UpgraderRun, EveryWayWithoutAnUpgradeEndsInItsOwnEvent)
{
    struct Case {
        std::string address;
        const char* outcome;
        bool offered;
    } cases[] = {
        {site_->Url("/nothing" + std::string(kInfoPath)), "noinfo", false},
        {DeadAddress(kInfoPath), "unreachable", false},
        {site_->Url("/current" + std::string(kInfoPath)), "noupdate", false},
        {site_->Url(kInfoPath), "noupdate", true},  // declined
    };
    // Every case declines, so even the genuine offer downloads nothing.
    approve_ = false;
    for (const Case& c : cases) {
        outcome_.clear();
        offered_.clear();
        Check(c.address);
        // A declined offer leaves begin as the last event; the noupdate given in its table row is
        // not checked.
        EXPECT_EQ(outcome_, c.offered ? "begin" : c.outcome) << c.address;
        EXPECT_EQ(!offered_.empty(), c.offered) << c.address;
        EXPECT_EQ(up_.State(), usIdle);
    }
    // Nothing was downloaded in any case, so the upgrader reports no download folder.
    EXPECT_TRUE(up_.DownloadFolder().empty());
}

TEST_F(UpgraderRun, AVerifiedSetupRunsWithTheRestartParametersAndTheProgramIsAskedToEnd)
{
    Check(site_->Url(kInfoPath));
    EXPECT_EQ(outcome_, "end");
    ASSERT_EQ(offered_, std::vector<std::string>{site_->Url("/upgrade/files/sonavi-2.1.0.38-setup.run")});
    EXPECT_NE(message_.find("2.1.0.38"), std::string::npos);
    // The last progress report has read equal to size.
    EXPECT_EQ(lastRead_, lastSize_);
    EXPECT_GT(lastSize_, 0);
    ASSERT_EQ(done_.size(), 1u);
    struct stat st {};
    ASSERT_EQ(stat(up_.DownloadFolder().c_str(), &st), 0);
    // The download folder is accessible to its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::path(done_[0]).parent_path(), fs::path(up_.DownloadFolder()));

    // The hidden wizard finishes at its next tick: the setup runs.
    ASSERT_TRUE(PumpUntil([&] { return quit_; }, 5s));
    // A started setup leaves a positive process id.
    EXPECT_GT(up_.SetupProcessId(), 0);
    // The setup writes its run line and later a restart line, so seeing restart: means both lines
    // are there.
    ASSERT_TRUE(PumpUntil([&] { return ReadAll(marker_).find("restart:") != std::string::npos; }, 10s));
    const std::string ran = ReadAll(marker_);
    EXPECT_NE(ran.find(std::string("setup 2.1.0.38 ran: ") + kRestartParams), std::string::npos) << ran;
    // The restart command is given the restart parameter as its first argument, the form
    // DetectRestart accepts.
    EXPECT_NE(ran.find("restart: /usr/bin/sonavi-restarted /afterupgrade"), std::string::npos) << ran;
}

TEST_F(UpgraderRun, ATamperedInformationFileOrSetupIsNeverRun)
{
    struct Case {
        const char* prefix;
        bool downloads;
    } cases[] = {{"/tampered-info", false}, {"/tampered-setup", true}};
    // A tampered information file is refused before any offer. A tampered setup is offered and
    // fetched but fails its check. Either way no file is reported done and no download folder
    // remains.
    for (const Case& c : cases) {
        outcome_.clear();
        offered_.clear();
        done_.clear();
        Check(site_->Url(c.prefix + std::string(kInfoPath)));
        EXPECT_EQ(outcome_, "noupdate") << c.prefix;
        EXPECT_EQ(!offered_.empty(), c.downloads) << c.prefix;
        EXPECT_TRUE(done_.empty()) << c.prefix;
        EXPECT_TRUE(up_.DownloadFolder().empty()) << c.prefix;
    }
    // Give a wrongly started setup every chance to show itself: the genuine
    // setup writes its marker well within this time (previous test).
    up_.WizardFinish();
    // The condition is never true, so this pumps the full 1.5 s.
    PumpUntil([] { return false; }, 1500ms);
    EXPECT_FALSE(quit_);
    // No setup process was started.
    EXPECT_EQ(up_.SetupProcessId(), 0);
    EXPECT_FALSE(fs::exists(marker_)) << ReadAll(marker_);
}

TEST_F(UpgraderRun, AnOfferWithoutASetupDownloadsButRunsNothing)
{
    // The only file offered is a zip, not a setup of this platform, so the upgrade downloads it
    // and ends but raises no quit request.
    Check(site_->Url("/nosetup" + std::string(kInfoPath)));
    EXPECT_EQ(outcome_, "end");
    ASSERT_EQ(offered_, std::vector<std::string>{site_->Url("/upgrade/files/sonavi-2.1.0.38.zip")});
    PumpUntil([&] { return quit_; }, 500ms);
    EXPECT_FALSE(quit_);
    EXPECT_EQ(up_.SetupProcessId(), 0);
}

}  // namespace
