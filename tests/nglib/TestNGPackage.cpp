/*
 * Checks the proxy stream and package layer through its public calls. OpenProxyStream opens a name
 * either from disk or from an entry in a .npk package registered with the NGPackageManager
 * singleton, which looks for packages in the program's base folder. The fixture routes the library
 * log into g_log so tests can check lines such as LoadFail and File Error. It builds packages with
 * BuildPackage into the base folder and removes them, and its scratch folder, in TearDown. Several
 * tests rewrite package bytes on disk before OpenPackage, to show how damaged CRCs, deflate data,
 * index keys and truncations are handled.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "nglib/NGPackage.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Shared by the log hook and the tests; SetUp clears it, so each test sees only its own lines.
std::vector<std::string> g_log;
// Log hook installed by SetUp; it appends each line and ignores the sender.
void Capture(TObject*, const std::string& text)
{
    g_log.push_back(text);
}

bool Logged(const std::string& text)
{
    // Matches a whole log line exactly, not a substring.
    return std::find(g_log.begin(), g_log.end(), text) != g_log.end();
}

// Scratch files beside the test executable: the package manager looks for
// packages in the program's folder.
class NGPackageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        // Installed before any package call, so LoadPack and error lines are caught; TearDown
        // removes it.
        SetNGLogHook(Capture);
        // The process id and test name keep file names and package stems apart across tests and
        // concurrent runs, since built packages share the base folder.
        tag_ = "t" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir_ = std::filesystem::path(AnsiToOsPath(NGPackageManager().BaseFolder())) / ("pkgtest-" + tag_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override
    {
        SetNGLogHook(nullptr);
        std::filesystem::remove_all(dir_);
        for (const auto& p : cleanup_)
            std::filesystem::remove(p);
    }
    // Writes the bytes to a file in the scratch folder and returns its path converted by
    // OsPathToAnsi, the form passed to the library calls.
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const auto p = dir_ / name;
        // The temporary ofstream flushes and closes at the end of the statement, before anything
        // reads the file.
        std::ofstream(p, std::ios::binary) << bytes;
        return OsPathToAnsi(p.string());
    }
    // A package built into the program folder, removed after the test.
    std::string Package(const std::string& stem, const std::vector<TNGPackSource>& sources)
    {
        const auto path = std::filesystem::path(AnsiToOsPath(NGPackageManager().BaseFolder())) / (stem + ".npk");
        // Recorded for cleanup before the build, so a build that throws still has its partial file
        // removed.
        cleanup_.push_back(path);
        BuildPackage(OsPathToAnsi(path.string()), stem, sources);
        return OsPathToAnsi(path.string());
    }

    std::string tag_;
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> cleanup_;
};

// Sizes the buffer from DataSize and rewinds first, since the stream may already have been read;
// an empty stream skips ReadBuffer.
std::string ReadAll(TNGProxyStream& s)
{
    std::string out(static_cast<size_t>(s.DataSize()), '\0');
    s.SetPosition(0);
    if (!out.empty())
        s.ReadBuffer(out.data(), static_cast<int64_t>(out.size()));
    return out;
}

TEST_F(NGPackageTest, NamesWithEitherSlashOrDoubledDelimitersOpenTheSameFile)
{
    // One file, opened under four spellings: as written, with a doubled slash, with a backslash,
    // and with a doubled backslash.
    const std::string file = Write("歌词.txt", "hello");
    const std::string dir = OsPathToAnsi(dir_.string());
    for (const std::string& name :
         {file, dir + "//歌词.txt", dir + "\\" + Utf8ToAnsi("歌词.txt"), dir + "\\\\" + Utf8ToAnsi("歌词.txt")}) {
        std::unique_ptr<TNGProxyStream> s;
        // Names that contain a backslash were already converted to the code page; the
        // doubled-slash name is UTF-8 from the literal, so it is converted here.
        const std::string cpName =
            name == file ? name : (name.find('\\') != std::string::npos ? name : Utf8ToAnsi(name));
        ASSERT_TRUE(OpenProxyStream(cpName, false, s)) << name;
        EXPECT_EQ(ReadAll(*s), "hello");
        // The second argument false asks for no memory copy, so a plain file is read where it
        // lies.
        EXPECT_EQ(s->Memory(), nullptr);  // on disk, not copied
    }
    // Each stream from the loop is released when its unique_ptr is replaced or leaves scope, so
    // the manager counts none open.
    EXPECT_EQ(NGProxyStreamManager().OpenCount(), 0);
}

TEST_F(NGPackageTest, MissingNamesFailWithLoadFail)
{
    std::unique_ptr<TNGProxyStream> s;
    // On failure the out pointer stays null, and the requested name is logged followed by "
    // LoadFail".
    EXPECT_FALSE(OpenProxyStream("no/such/file.xml", true, s));
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(Logged("no/such/file.xml LoadFail"));
    // The wide-name variant fails the same way on a missing name.
    EXPECT_FALSE(OpenProxyStreamW(u"no\\such\\file.xml", false, s));
}

TEST_F(NGPackageTest, MemoryCopiesEndWithAZeroByte)
{
    std::unique_ptr<TNGProxyStream> s;
    // With true the data is copied to memory with one zero byte past DataSize, so Memory()[10] is
    // that extra byte and Memory() reads as a C string.
    ASSERT_TRUE(OpenProxyStream(Write("ten", "0123456789"), true, s));
    EXPECT_EQ(s->DataSize(), 10);
    ASSERT_NE(s->Memory(), nullptr);
    EXPECT_EQ(s->Memory()[10], '\0');
    EXPECT_EQ(std::string(s->Memory()), "0123456789");

    // Even an empty file gets a buffer holding that zero byte.
    ASSERT_TRUE(OpenProxyStream(Write("empty", ""), true, s));
    EXPECT_EQ(s->DataSize(), 0);
    EXPECT_EQ(s->Memory()[0], '\0');
}

TEST_F(NGPackageTest, PackageNeedsTheMagicAndNinetyThreeBytes)
{
    TNGPackageManager& m = NGPackageManager();
    // The 5-byte magic plus 87 zeros makes 92 bytes and fails, while 88 zeros make 93 and pass; a
    // wrong fifth byte fails, and a folder is never a package.
    EXPECT_FALSE(m.IsPackage(Write("short.npk", "NGPKG" + std::string(87, '\0'))));
    EXPECT_TRUE(m.IsPackage(Write("exact.npk", "NGPKG" + std::string(88, '\0'))));
    EXPECT_FALSE(m.IsPackage(Write("wrong.npk", "NGPKX" + std::string(88, '\0'))));
    EXPECT_FALSE(m.IsPackage(OsPathToAnsi(dir_.string())));
}

TEST_F(NGPackageTest, EntriesResolvePlainAndCompressedAndPackagesOpenOnce)
{
    const std::string big(5000, 'x');
    // Each source is a key, a source file and a compress flag; the second key uses a backslash yet
    // is later found with forward slashes.
    Package(tag_, {{"data/a.xml", Write("a", "<a/>"), false}, {"data\\big.txt", Write("big", big), true}});
    TNGPackageManager& m = NGPackageManager();
    ASSERT_TRUE(m.OpenPackage(tag_));
    // Opening the same stem again, even with another extension, does not load the package twice:
    // the log holds exactly one LoadPack line with the lowercased name.
    ASSERT_TRUE(m.OpenPackage(tag_ + ".xyz"));  // the extension is replaced: same file
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "LoadPack: " + LowerCase(tag_) + ".npk"), 1);

    std::unique_ptr<TNGProxyStream> s;
    ASSERT_TRUE(OpenProxyStream("DATA//A.XML", false, s));  // key compared without case
    // An uncompressed entry comes back as a TNGPackFileProxyStream reading inside the package
    // file.
    EXPECT_NE(dynamic_cast<TNGPackFileProxyStream*>(s.get()), nullptr);
    EXPECT_EQ(ReadAll(*s), "<a/>");
    s.reset();
    ASSERT_TRUE(OpenProxyStream("data/big.txt", false, s));  // compressed: always a memory copy
    ASSERT_NE(s->Memory(), nullptr);
    EXPECT_EQ(s->DataSize(), 5000);
    EXPECT_EQ(std::string(s->Memory()), big);
    // A sound package produces no CRC complaint.
    EXPECT_FALSE(Logged("File Error."));
    s.reset();
    // HasFile answers a lookup without opening a stream.
    EXPECT_FALSE(m.HasFile("data/none.txt"));
}

TEST_F(NGPackageTest, AFailedBuildKeepsTheOldPackageWhole)
{
    const std::string path = Package(tag_, {{"a.txt", Write("a", "first"), false}});
    const auto before = std::filesystem::file_size(AnsiToOsPath(path));
    const std::string missing = OsPathToAnsi((dir_ / "missing").string());
    // A missing source aborts with EStreamError and a 200-character package name with
    // EConvertError; after both, the file keeps its size and no ".saving" file remains, so the old
    // package still opens and serves "first".
    EXPECT_THROW(BuildPackage(path, tag_, {{"b.txt", Write("b", "second"), false}, {"c.txt", missing, false}}),
                 EStreamError);
    EXPECT_THROW(BuildPackage(path, std::string(200, 'n'), {{"b.txt", Write("b", "second"), false}}), EConvertError);
    EXPECT_EQ(std::filesystem::file_size(AnsiToOsPath(path)), before);
    EXPECT_FALSE(std::filesystem::exists(AnsiToOsPath(path) + ".saving"));
    TNGPackageManager& m = NGPackageManager();
    ASSERT_TRUE(m.OpenPackage(tag_));
    std::unique_ptr<TNGProxyStream> s;
    ASSERT_TRUE(OpenProxyStream("a.txt", false, s));
    EXPECT_EQ(ReadAll(*s), "first");
}

TEST_F(NGPackageTest, BadCrcIsLoggedAndCorruptCompressionFails)
{
    const std::string path = Package(
        tag_, {{"plain.txt", Write("p", "abcdef"), false}, {"packed.txt", Write("z", std::string(300, 'q')), true}});
    // Corrupt one stored byte of each entry.
    std::string bytes;
    {
        std::ifstream in(AnsiToOsPath(path), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bytes[93] = 'X';            // first byte of "abcdef"
    bytes[93 + 6 + 4] ^= 0x55;  // inside the deflate data
    std::ofstream(AnsiToOsPath(path), std::ios::binary | std::ios::trunc) << bytes;
    // Opening succeeds despite the damage; the checks happen only when an entry is read.
    ASSERT_TRUE(NGPackageManager().OpenPackage(tag_));

    std::unique_ptr<TNGProxyStream> s;
    ASSERT_TRUE(OpenProxyStream("plain.txt", true, s));
    // A CRC mismatch on a plain entry is only logged, and the altered bytes are still returned.
    EXPECT_TRUE(Logged("File Error."));
    EXPECT_EQ(std::string(s->Memory()), "Xbcdef");  // the data goes on
    s.reset();
    g_log.clear();
    // Damaged deflate data makes the open fail with LoadFail rather than return partial data.
    EXPECT_FALSE(OpenProxyStream("packed.txt", false, s));
    EXPECT_TRUE(Logged("packed.txt LoadFail"));
}

TEST_F(NGPackageTest, CompressedEntryWithAWrongCrcStillInflates)
{
    const std::string path = Package(tag_, {{"packed.txt", Write("z", std::string(300, 'q')), true}});
    std::string bytes;
    {
        std::ifstream in(AnsiToOsPath(path), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The only index entry is the last 183 bytes; its CRC sits at offset 163.
    bytes[bytes.size() - kNGIndexEntrySize + 163] ^= 0x01;
    std::ofstream(AnsiToOsPath(path), std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(NGPackageManager().OpenPackage(tag_));
    std::unique_ptr<TNGProxyStream> s;
    ASSERT_TRUE(OpenProxyStream("packed.txt", false, s));
    // The flipped CRC bit is logged, but inflation still succeeds and all 300 bytes come back.
    EXPECT_TRUE(Logged("File Error."));
    EXPECT_EQ(std::string(s->Memory()), std::string(300, 'q'));
}

TEST_F(NGPackageTest, HostilePackagesNeverCrashOrOverread)
{
    const std::string path = Package(
        tag_, {{"one.txt", Write("1", "first entry"), false}, {"two.txt", Write("2", std::string(200, 'w')), true}});
    std::string good;
    {
        std::ifstream in(AnsiToOsPath(path), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A fixed seed makes the 300 damaged variants the same on every run.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        // Every third round truncates to a random length; the other rounds overwrite four random
        // bytes.
        if (round % 3 == 0) {
            bad.resize(rng() % bad.size());
        } else {
            for (int i = 0; i < 4; ++i)
                bad[rng() % bad.size()] = static_cast<char>(rng());
        }
        const std::string stem = tag_ + "h" + std::to_string(round);
        const auto p = std::filesystem::path(AnsiToOsPath(NGPackageManager().BaseFolder())) / (stem + ".npk");
        cleanup_.push_back(p);
        std::ofstream(p, std::ios::binary) << bad;
        // The result is ignored: this only requires that opening a damaged file neither crashes
        // nor reads past it.
        NGPackageManager().OpenPackage(stem);
    }
    // Whatever was indexed reads within its package.
    for (const char* key : {"one.txt", "two.txt"}) {
        std::unique_ptr<TNGProxyStream> s;
        if (OpenProxyStream(key, true, s)) {
            // Any key that some damaged copy did index must report a bounded size.
            EXPECT_LE(s->DataSize(), 256 * 1024 * 1024);
        }
    }
}

TEST(NGProxyNames, EachPairOfDelimitersBecomesOne)
{
    // Each delimiter pair, slash or backslash in any mix, becomes one slash and a leftover single
    // becomes one too, so three in a row give two and four give two.
    const struct {
        const char* in;
        const char* out;
    } cases[] =
        {
            {"a\\b", "a/b"},           {"a\\\\b", "a/b"},  {"a\\\\\\b", "a//b"},     {"a\\\\\\\\b", "a//b"},
            {"a//b", "a/b"},           {"a/\\/b", "a//b"}, {"\\\\srv\\x", "/srv/x"}, {"plain", "plain"},
            {"\x81\\\\x", "\x81\\/x"},  // a GBK character whose second byte is 0x5C, then a delimiter
        };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeProxyName(c.in), c.out) << c.in;
}

TEST_F(NGPackageTest, IndexKeysWrittenWithBackslashesAreFound)
{
    // The package is built with the key in forward-slash form, then rewritten below.
    const std::string path = Package(tag_, {{"dir/sub/k.txt", Write("k", "keyed"), false}});
    std::string bytes;
    {
        std::ifstream in(AnsiToOsPath(path), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // As another writer would store it.
    const size_t at = bytes.rfind("dir/sub/k.txt");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 13, "dir\\sub\\k.txt");
    std::ofstream(AnsiToOsPath(path), std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_TRUE(NGPackageManager().OpenPackage(tag_));
    // All three spellings normalize to the same key, and letter case is ignored.
    for (const char* name : {"dir/sub/k.txt", "dir\\sub\\k.txt", "DIR\\\\SUB/K.TXT"}) {
        std::unique_ptr<TNGProxyStream> s;
        ASSERT_TRUE(OpenProxyStream(name, true, s)) << name;
        EXPECT_EQ(std::string(s->Memory()), "keyed");
    }
}

TEST_F(NGPackageTest, CreatePackageAndTheOnDemandOptions)
{
    TNGPackageManager& m = NGPackageManager();
    const std::string made = tag_ + "made";
    const auto path = std::filesystem::path(AnsiToOsPath(m.BaseFolder())) / (made + ".npk");
    cleanup_.push_back(path);
    // CreatePackage writes a file holding only the header and registers it under both its stem and
    // its name; the lookup by name ignores case.
    ASSERT_TRUE(m.CreatePackage(made, made + "-name"));
    EXPECT_EQ(std::filesystem::file_size(path), kNGPackageHeaderSize);
    EXPECT_TRUE(m.IsPackage(OsPathToAnsi(path.string())));
    EXPECT_NE(m.FindPackageByName(made + "-NAME"), nullptr);
    EXPECT_FALSE(m.CreatePackage(made, "other"));               // the path is registered
    EXPECT_FALSE(m.CreatePackage(made + "2", made + "-name"));  // so is the name
    // The refused create leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(AnsiToOsPath(m.BaseFolder())) / (made + "2.npk")));

    // An entry may name a package nobody registered: bit 0 opens it, bit 1
    // makes it.
    const std::string lazy = tag_ + "lazy";
    Package(lazy, {{"x.txt", Write("x", "x"), false}});
    const std::string fresh = tag_ + "fresh";
    cleanup_.push_back(std::filesystem::path(AnsiToOsPath(m.BaseFolder())) / (fresh + ".npk"));
    // Options is state on the shared manager, so it is saved here and restored at the end.
    const uint32_t saved = m.Options;
    m.Options = 0;
    // With no option bits set, a name nobody registered is not found, even though lazy.npk exists.
    EXPECT_EQ(m.FindPackageByName(lazy), nullptr);
    EXPECT_EQ(m.FindPackageByName(fresh), nullptr);
    m.Options = 1;
    EXPECT_NE(m.FindPackageByName(lazy), nullptr);
    // Bit 0 alone does not create a package that has no file.
    EXPECT_EQ(m.FindPackageByName(fresh), nullptr);
    m.Options = 2;
    // Bit 1 creates fresh.npk, which was put on the cleanup list above.
    EXPECT_NE(m.FindPackageByName(fresh), nullptr);
    m.Options = saved;
}

// A stream whose holder never frees it.
class TLeakedStream : public TNGProxyStream {
public:
    // Constructing one is enough to raise the manager's OpenCount; the destructor sets the flag so
    // the test can see that it ran.
    explicit TLeakedStream(bool* freed) : TNGProxyStream("leaked", -1), freed_(freed) {}
    ~TLeakedStream() override { *freed_ = true; }

private:
    bool* freed_;
};

TEST_F(NGPackageTest, StreamsStillOpenAreFreedByTheManager)
{
    bool freed = false;
    const int before = NGProxyStreamManager().OpenCount();
    // The pointer is dropped on purpose, so only the manager can free it.
    new TLeakedStream(&freed);
    EXPECT_EQ(NGProxyStreamManager().OpenCount(), before + 1);
    // CloseAll deletes each stream still open, running its destructor.
    NGProxyStreamManager().CloseAll();
    EXPECT_TRUE(freed);
    EXPECT_EQ(NGProxyStreamManager().OpenCount(), 0);
}

}  // namespace
