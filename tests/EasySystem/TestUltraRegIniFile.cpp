// The settings store: the INI file's private-profile rules, the text forms,
// the lazy reopen, registry mode on its INI stand-in, refused writes, and
// atomic replacement under kill -9.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "EasySystem/UltraRegIniFile.h"
#include "tests/common/SanitizedBuild.h"
#include "tests/common/TestSupport.h"
#include "platform/os/IniFiles.h"
#include "platform/os/Registry.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysTime.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary);
    out << text;
}

class RegIniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::path(test_support::TempDir()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "设置.ini").string();
        ansi_ = OsPathToAnsi(file_);
    }
    // Paths for the file system (UTF-8) and for the store (process code page).
    static std::string Ansi(const fs::path& p) { return OsPathToAnsi(p.string()); }
    fs::path dir_;
    std::string file_;
    std::string ansi_;
};

TEST(PrivateProfile, LooksUpAsTheProfileFunctionsDo)
{
    const std::string text = "Orphan=before any section\n"
                             "; Key=commented out\n"
                             "[MusicSite]\r\n"
                             "  Root  =  http://a  \r\n"
                             "Quoted=\"  spaced  \"\n"
                             "Single='x'\n"
                             "Lone\"=\"\n"
                             "Empty=\n"
                             "[musicsite]\n"
                             "Root=second section loses\n"
                             "Only=in second\n"
                             "[ Spaced ]\n"
                             "k=v\n";
    struct Case {
        const char* section;
        const char* key;
        bool found;
        const char* value;
    } const cases[] = {
        {"MusicSite", "Root", true, "http://a"},      // trimmed, CR dropped
        {"MUSICSITE", "root", true, "http://a"},      // letter case ignored
        {"MusicSite", "Quoted", true, "  spaced  "},  // one pair of quotes goes
        {"MusicSite", "Single", true, "x"},
        {"MusicSite", "Lone\"", true, "\""},  // a lone quote stays
        {"MusicSite", "Empty", true, ""},
        {"MusicSite", "Only", false, ""},   // the first section wins
        {"MusicSite", "; Key", false, ""},  // comments are no keys
        {"", "Orphan", false, ""},          // keys outside sections
        {"Spaced", "k", true, "v"},
        {"Missing", "k", false, ""},
    };
    for (const Case& c : cases) {
        bool found = true;
        EXPECT_EQ(os::ProfileLookup(text, c.section, c.key, found), c.value) << c.section << "/" << c.key;
        EXPECT_EQ(found, c.found) << c.section << "/" << c.key;
    }
}

TEST(PrivateProfile, WritesKeepEverythingElseInPlace)
{
    const std::string text = "; settings\n"
                             "[A]\r\n"
                             "  Key = old\r\n"
                             "Other=1\n"
                             "\n"
                             "# not a key\n"
                             "[B]\n"
                             "x=1\n";
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* expected;
    } const cases[] = {
        // The key keeps its spelling, indentation and line end.
        {"a", "KEY", "new", "; settings\n[A]\r\n  Key =new\r\nOther=1\n\n# not a key\n[B]\nx=1\n"},
        // A new key goes after the section's last non-blank line.
        {"A", "Added", "2", "; settings\n[A]\r\n  Key = old\r\nOther=1\n\n# not a key\nAdded=2\n[B]\nx=1\n"},
        // A new section goes to the end.
        {"C", "y", "3", "; settings\n[A]\r\n  Key = old\r\nOther=1\n\n# not a key\n[B]\nx=1\n[C]\ny=3\n"},
        // A line break cannot start a key of its own.
        {"B", "x", "a\nEvil=1", "; settings\n[A]\r\n  Key = old\r\nOther=1\n\n# not a key\n[B]\nx=a Evil=1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::ProfileSet(text, c.section, c.key, c.value), c.expected) << c.key;
    EXPECT_EQ(os::ProfileSet("", "S", "k", "v"), "[S]\nk=v\n");
    EXPECT_EQ(os::ProfileSet("[S]", "S", "k", "v"), "[S]\nk=v\n");
}

TEST_F(RegIniFileTest, TextFormsAndDefaults)
{
    WriteFile(file_, "[T]\nhex=0x1F\nHEX=0X10\ndollar=$10\nbare0x=0x\nword=abc\nempty=\nneg= -7\nbig=99999999999\n"
                     "bool2=2\nbool0=0\nboolx=yes\ndate=2026-12-13 08:30:05\nslash=2026/1/2\nbaddate=2026-13-01\n");
    TUltraRegIniFile store;
    store.SetPath(ansi_);
    struct IntCase {
        const char* key;
        int32_t expected;
    } const ints[] = {{"hex", 31},   {"dollar", 16}, {"bare0x", -1}, {"word", -1},
                      {"empty", -1}, {"neg", -7},    {"big", -1},    {"missing", -1}};
    for (const IntCase& c : ints)
        EXPECT_EQ(store.ReadInteger("T", c.key, -1), c.expected) << c.key;
    EXPECT_TRUE(store.ReadBool("T", "bool2", false));
    EXPECT_FALSE(store.ReadBool("T", "bool0", true));
    EXPECT_TRUE(store.ReadBool("T", "boolx", true));
    EXPECT_FALSE(store.ReadBool("T", "boolx", false));
    EXPECT_DOUBLE_EQ(store.ReadDateTime("T", "date", 0), EncodeDate(2026, 12, 13) + EncodeTime(8, 30, 5, 0));
    EXPECT_DOUBLE_EQ(store.ReadDateTime("T", "slash", 0), EncodeDate(2026, 1, 2));
    EXPECT_DOUBLE_EQ(store.ReadDateTime("T", "baddate", 1.5), 1.5);
    EXPECT_DOUBLE_EQ(store.ReadDateTime("T", "word", 1.5), 1.5);

    store.WriteBool("W", "b", true);
    store.WriteInteger("W", "i", -2147483647 - 1);
    const TDateTime when = EncodeDate(1999, 2, 3) + EncodeTime(4, 5, 6, 0);
    store.WriteDateTime("W", "d", when);
    store.WriteDateTime("W", "zero", 0);
    const std::string text = ReadFile(file_);
    EXPECT_NE(text.find("[W]\nb=1\ni=-2147483648\nd=1999-02-03 04:05:06\nzero=1899-12-30 00:00:00\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(store.ReadInteger("W", "i", 0), -2147483647 - 1);
    EXPECT_DOUBLE_EQ(store.ReadDateTime("W", "d", 0), when);
    EXPECT_DOUBLE_EQ(store.ReadDateTime("W", "zero", 5), 0);
    // The rest of the file is as it was.
    EXPECT_EQ(text.rfind("[T]\nhex=0x1F\n", 0), 0u);
}

TEST_F(RegIniFileTest, OpensLazilyAndReopensOnlyOnAChangedLocation)
{
    const fs::path other = dir_ / "other.ini";
    WriteFile(file_, "[S]\nv=1\n");
    WriteFile(other, "[S]\nv=2\n");
    TUltraRegIniFile store;
    EXPECT_FALSE(store.IsOpen());
    store.SetPath(ansi_);
    EXPECT_EQ(store.ReadInteger("S", "v", 0), 1);
    EXPECT_TRUE(store.IsOpen());
    store.SetPath(ansi_);
    store.SetPathType(ptIniFile);
    store.SetRegKey(hkeyCurrentUser);
    store.SetRegAccess({keyAllAccess});
    EXPECT_TRUE(store.IsOpen()) << "the same values reopen nothing";
    store.SetPath(Ansi(other));
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.ReadInteger("S", "v", 0), 2);
    store.SetRegAccess({keyRead});
    EXPECT_FALSE(store.IsOpen());
    // Values go straight through the file: another writer is seen at once.
    WriteFile(other, "[S]\nv=3\n");
    EXPECT_EQ(store.ReadInteger("S", "v", 0), 3);
}

TEST(RegIniFile, EmptyPathUsesTheProgramsNameBesideIt)
{
    TUltraRegIniFile store;
    store.SetPath("");
    EXPECT_EQ(store.ReadInteger("S", "v", 7), 7);
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(store.Path(), exe.substr(0, exe.rfind('/') + 1) + "test_easysystem.ini");
    EXPECT_TRUE(store.IsOpen());
}

TEST_F(RegIniFileTest, RefusedWriteRaisesAndKeepsTheOldFile)
{
    TUltraRegIniFile store;
    const std::string missing = Ansi(dir_ / "no-such-folder" / "x.ini");
    store.SetPath(missing);
    try {
        store.WriteInteger("S", "v", 1);
        FAIL() << "no error";
    } catch (const EIniFileException& e) {
        EXPECT_EQ(e.Message(), "Unable to write to " + missing);
    }
    EXPECT_FALSE(fs::exists(dir_ / "no-such-folder")) << "the store never makes the folder";

    // A file it cannot read is not rewritten from nothing.
    fs::create_directories(dir_ / "dir.ini");
    store.SetPath(Ansi(dir_ / "dir.ini"));
    EXPECT_THROW(store.WriteBool("S", "b", true), EIniFileException);
    EXPECT_TRUE(fs::is_directory(dir_ / "dir.ini"));
    EXPECT_EQ(store.ReadInteger("S", "v", 9), 9);
}

TEST_F(RegIniFileTest, WritesFollowASymbolicLinkAndKeepTheFileMode)
{
    const fs::path real = dir_ / "real.ini";
    WriteFile(real, "[S]\nv=1\n");
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink(real, dir_ / "link.ini");
    TUltraRegIniFile store;
    store.SetPath(Ansi(dir_ / "link.ini"));
    store.WriteInteger("S", "v", 2);
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.ini"));
    EXPECT_EQ(ReadFile(real), "[S]\nv=2\n");
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST(RegAccess, MasksAreOredTogether)
{
    struct Case {
        TRzRegAccess access;
        uint32_t mask;
    } const cases[] = {
        {{}, 0},
        {{keyQueryValue}, 0x1},
        {{keyQueryValue, keySetValue, keyCreateSubKey, keyEnumerateSubKeys}, 0xF},
        {{keyNotify, keyCreateLink}, 0x30},
        {{keyRead}, 0x20019},
        {{keyWrite}, 0x20006},
        {{keyExecute}, 0x20019},
        {{keyRead, keyWrite}, 0x2001F},
        {{keyAllAccess}, 0xF003F},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RegAccessMask(c.access), c.mask) << c.access.Bits();
}

TEST_F(RegIniFileTest, RegistryModeKeepsAFilePerRootKey)
{
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    const fs::path folder = dir_ / "test_easysystem" / "Registry";
    {
        TUltraRegIniFile store;
        store.SetPathType(ptRegistry);
        store.WriteInteger("MainFormState", "Left", 12);
        EXPECT_EQ(store.Path(), "\\Software\\Temp\\test_easysystem");
        EXPECT_EQ(store.ReadInteger("mainformstate", "left", 0), 12);
        EXPECT_EQ(ReadFile(folder / "HKEY_CURRENT_USER.ini"),
                  "[Software\\Temp\\test_easysystem]\n[Software\\Temp\\test_easysystem\\MainFormState]\nLeft=12\n");

        store.SetRegKey(hkeyLocalMachine);
        store.SetPath("Software/Sonavi/");
        store.WriteBool("Sub/Key", "On", true);
        EXPECT_EQ(ReadFile(folder / "HKEY_LOCAL_MACHINE.ini"),
                  "[Software\\Sonavi]\n[Software\\Sonavi\\Sub\\Key]\nOn=1\n");
        EXPECT_EQ(store.ReadInteger("MainFormState", "Left", -1), -1) << "another root key, another file";

        // A key opened for reading refuses writes, as a real key does.
        store.SetRegAccess({keyRead});
        EXPECT_TRUE(store.ReadBool("Sub\\Key", "On", false));
        try {
            store.WriteBool("Sub/Key", "On", false);
            FAIL() << "no error";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), "Failed to set data for 'On'");
        }
        store.SetRegAccess({keySetValue});
        EXPECT_FALSE(store.ReadBool("Sub\\Key", "On", false)) << "no query right, the default";
    }
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A writer killed at random moments: every file left behind parses and
// holds, for each of its keys, the value of the last write or of the one
// before, in the order the writer writes them. SONAVI_KILL_ROUNDS=1000 for
// the full run.
TEST_F(RegIniFileTest, KillNineNeverLeavesATornFile)
{
    const char* env = std::getenv("SONAVI_KILL_ROUNDS");
    const int rounds = env ? std::atoi(env) : 150;
    // A large comment makes a torn write likely if the file were rewritten
    // in place.
    std::string comment;
    for (int i = 0; i < 4000; ++i)
        comment += "; padding line " + std::to_string(i) + "\n";
    const char* const keys[] = {"A", "B", "C", "D"};
    {
        std::string initial = comment + "[Counter]\n";
        for (const char* k : keys)
            initial += std::string(k) + "=0\n";
        WriteFile(file_, initial);
    }
    // Kill moments spread over the first few writes of each writer, however
    // fast the disk is today (each write waits for it).
    auto perWrite = std::chrono::steady_clock::now();
    {
        TUltraRegIniFile store;
        store.SetPath(ansi_);
        for (int i = 0; i < 4; ++i)
            store.WriteInteger("Counter", keys[i], 0);
    }
    const auto writeUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - perWrite).count() / 4;
    const long windowUs = std::clamp<long>(10 * writeUs, 5000, 100000);
    std::mt19937 random(12345);
    int last = 0;
    int previous[4] = {0, 0, 0, 0};
    int observed = 0;  // writes seen to have landed
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < rounds; ++round) {
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a dead test
            TUltraRegIniFile store;
            store.SetPath(ansi_);
            (void)!::write(started[1], "s", 1);
            for (int n = last + 1;; ++n)
                for (const char* k : keys)
                    store.WriteInteger("Counter", k, n);
        }
        // The kill window starts when the writer does, however long a busy
        // machine takes to run it.
        ::close(started[1]);
        char byte;
        ASSERT_EQ(::read(started[0], &byte, 1), 1);
        ::close(started[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % windowUs));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        const std::string text = ReadFile(file_);
        ASSERT_EQ(text.rfind(comment, 0), 0u) << "round " << round << ": the comment was cut";
        TUltraRegIniFile check;
        check.SetPath(ansi_);
        // Keys written so far in this pass hold n, the rest n - 1.
        const int first = check.ReadInteger("Counter", keys[0], -1);
        ASSERT_GE(first, last) << "round " << round;
        bool older = false;
        for (int i = 0; i < 4; ++i) {
            const char* k = keys[i];
            const int v = check.ReadInteger("Counter", k, -1);
            if (v != previous[i])
                ++observed;
            previous[i] = v;
            if (v == first - 1 && first > last)
                older = true;
            else
                ASSERT_TRUE(v == first && !older) << "round " << round << " key " << k << " = " << v << "\n" << text;
        }
        last = check.ReadInteger("Counter", keys[3], -1);
    }
    // The writers did write (each write waits for the disk, ~15 ms here): the
    // test saw many files, not one.
    EXPECT_GT(observed, rounds / 4);
    std::printf("%d rounds, %d writes seen, %ld us a write\n", rounds, observed, static_cast<long>(writeUs));
    // A writer killed between naming its temporary file and the rename leaves
    // that one name, which the next write reuses; nothing else piles up.
    for (const auto& entry : fs::directory_iterator(dir_))
        EXPECT_TRUE(entry.path() == fs::path(file_) || entry.path() == fs::path(file_ + ".saving")) << entry.path();
    // A sanitizer build forks and parses several times slower.
    EXPECT_LT(std::chrono::steady_clock::now() - start, test_support::Scaled(std::chrono::seconds(rounds / 5 + 10)));
}

}  // namespace
