/*
 * Checks the general helpers through tables of inputs and expected results: duration text with
 * half-to-even rounding, splitting at a separator, path text, nested folder creation through the
 * process code page, integer parsing, version parsing and symbol lookup in shared libraries. The
 * tests share no state. The folder test builds its own scratch folder under the system temporary
 * directory and removes it at the end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "EasySystem/UltraOsSystem.h"
#include "EasySystem/UltraShell.h"
#include "EasySystem/UltraSysUtils.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"

namespace {

struct DurationCase {
    bool alwaysHours;
    int unit;
    int divisor;
    int64_t value;
    const char* expected;
};

// Unit 0 counts milliseconds, and unit 1 counts ticks of the divisor, where a divisor of zero or
// less means 18. Any other unit gives an empty string. Seconds round half to even: 59500 ms is
// 59.5 s, which becomes 60 and prints "01:00", while 58500 becomes 58. Values that round to zero
// or below print nothing. Hours show only when they are nonzero or alwaysHours is set, and they
// may exceed two digits: 360000000 ms prints "100:00:00".
TEST(FormatDuration, RoundsHalvesToEvenAndOmitsHours)
{
    const DurationCase cases[] = {
        {false, 0, 0, 0, ""},
        {false, 0, 0, -5000, ""},
        {false, 0, 0, 499, ""},  // 0.499 s rounds to nothing
        {false, 0, 0, 59499, "00:59"},
        {false, 0, 0, 59500, "01:00"},  // 59.5 -> 60 (even)
        {false, 0, 0, 58500, "00:58"},  // 58.5 -> 58 (even)
        {false, 0, 0, 65000, "01:05"},
        {false, 0, 0, 3725000, "01:02:05"},
        {true, 0, 0, 65000, "00:01:05"},
        {false, 1, 18, 18 * 65, "01:05"},
        {false, 1, 0, 18 * 65, "01:05"},  // non-positive divisor means 18
        {false, 1, 10, 655, "01:06"},     // 65.5 -> 66 (even)
        {false, 2, 1, 65000, ""},         // unknown unit
        {false, 0, 0, 360000000, "100:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TUltraSysUtils::FormatDuration(c.alwaysHours, c.unit, c.divisor, c.value), c.expected)
            << "value " << c.value << " unit " << c.unit;
    }
}

// SplitFirst moves the text before the first separator into head and keeps the rest after it. With
// no separator, all of the text goes to head and text becomes empty. With a leading separator,
// head comes out empty.
TEST(SysUtils, SplitFirstTakesTheHeadOrEverything)
{
    std::string text = "1.22.3", head;
    TUltraSysUtils::SplitFirst(".", text, head);
    EXPECT_EQ(head, "1");
    EXPECT_EQ(text, "22.3");

    text = "abc";
    TUltraSysUtils::SplitFirst(".", text, head);
    EXPECT_EQ(head, "abc");
    EXPECT_EQ(text, "");

    text = ".x";
    TUltraSysUtils::SplitFirst(".", text, head);
    EXPECT_EQ(head, "");
    EXPECT_EQ(text, "x");
}

TEST(SysUtils, PathHelpers)
{
    // The separator added is '/', and an empty path gets none.
    EXPECT_EQ(TUltraSysUtils::IncludeTrailingBackslash("/tmp"), "/tmp/");
    EXPECT_EQ(TUltraSysUtils::IncludeTrailingBackslash("/tmp/"), "/tmp/");
    EXPECT_EQ(TUltraSysUtils::IncludeTrailingBackslash(""), "");
    // The characters ? * " < > each become a blank, while '/', '\' and ':' are kept.
    EXPECT_EQ(TUltraSysUtils::ReplacePathChars("C:/a?b*c\"d<e>f\\g"), "C:/a b c d e f\\g");
}

TEST(SysUtils, ForceDirectoriesExCreatesNestedChineseFolders)
{
    // The process id in the name keeps concurrent runs apart.
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("sonavi-force-" + std::to_string(::getpid()));
    std::filesystem::remove_all(base);
    // "音乐/歌单" in the process code page.
    const std::string nested = OsPathToAnsi(base.string()) + "/" + Utf8ToAnsi("音乐/歌单?") + "/x/";
    EXPECT_TRUE(TUltraSysUtils::ForceDirectoriesEx(nested));
    EXPECT_TRUE(std::filesystem::is_directory(base / "音乐" / "歌单 " / "x"));
    EXPECT_TRUE(TUltraSysUtils::ForceDirectoriesEx(nested));  // already there
    EXPECT_FALSE(TUltraSysUtils::ForceDirectoriesEx(""));
    // A folder under a file cannot exist: failure is reported.
    std::filesystem::create_directories(base);
    {
        // A plain file is made here so that a folder beneath it cannot be created. The same file
        // then shows that FileCanOpen succeeds for a file and fails for a folder.
        FILE* f = std::fopen((base / "file").c_str(), "w");
        std::fclose(f);
    }
    EXPECT_FALSE(TUltraSysUtils::ForceDirectoriesEx(OsPathToAnsi((base / "file" / "sub").string())));
    EXPECT_TRUE(TUltraSysUtils::FileCanOpen(OsPathToAnsi((base / "file").string())));
    EXPECT_FALSE(TUltraSysUtils::FileCanOpen(OsPathToAnsi(base.string())));
    std::filesystem::remove_all(base);
}

TEST(UltraText, StrToIntDefAndPCharOrNil)
{
    EXPECT_EQ(TUltraText::StrToIntDef("42", 7), 42);
    // A leading blank is accepted, but "4x" is rejected as a whole and yields the default.
    EXPECT_EQ(TUltraText::StrToIntDef(" -3", 7), -3);
    EXPECT_EQ(TUltraText::StrToIntDef("", 7), 7);
    EXPECT_EQ(TUltraText::StrToIntDef("4x", 7), 7);
    // An empty string gives nullptr; any other string gives its own buffer, not a copy.
    EXPECT_EQ(TUltraText::PCharOrNil(""), nullptr);
    std::string s = "a";
    EXPECT_EQ(TUltraText::PCharOrNil(s), s.c_str());
}

struct VersionCase {
    const char* text;
    int main, sub, index, build;
};

TEST(UltraVersion, ParseVersionSeparators)
{
    const VersionCase cases[] = {
        {"1.2", 1, 2, -1, -1}, {"3,4,5,6", 3, 4, 5, 6}, {"2.1.0.37", 2, 1, 0, 37}, {"2.1.0.37 beta", 2, 1, 0, 37},
        {"", -1, -1, -1, -1},  {"7", 7, -1, -1, -1},    {"1..3", 1, -1, 3, -1},    {"5-6-7-8-9", 5, 6, 7, 8},
    };
    TUltraVersion v;
    for (const auto& c : cases) {
        v.ParseVersion(c.text);
        EXPECT_EQ(v.MainVersion(), c.main) << c.text;
        EXPECT_EQ(v.SubVersion(), c.sub) << c.text;
        EXPECT_EQ(v.SubVersionIndex(), c.index) << c.text;
        EXPECT_EQ(v.BuildNumber(), c.build) << c.text;
    }
}

TEST(UltraShell, LoadProcAddressFillsOnceAndNamesWhatIsMissing)
{
    // A null slot is filled from the named library. A slot that is already filled is left alone
    // even when the name does not exist. A missing function or library raises an Exception that
    // names it, and the slot stays null.
    void* slot = nullptr;
    LoadProcAddress(slot, "libm.so.6", "cos");
    ASSERT_NE(slot, nullptr);
    void* const first = slot;
    LoadProcAddress(slot, "libm.so.6", "no_such_function_here");  // filled: untouched
    EXPECT_EQ(slot, first);

    void* empty = nullptr;
    try {
        LoadProcAddress(empty, "libm.so.6", "no_such_function_here");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Function not found: libm.so.6.no_such_function_here");
    }
    try {
        LoadProcAddress(empty, "libsonavi-missing.so", "f");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Library not found: libsonavi-missing.so");
    }
    EXPECT_EQ(empty, nullptr);
}

}  // namespace
