/*
 * Checks how TSkinData reads a skin's INI text. LoadFromText and LoadFromFile parse sections and
 * keys with letter case ignored, and ReadString returns the given fallback for an absent section
 * or key. Malformed text, a missing file, or a file larger than kMaxFileSize makes the load return
 * false. It also leaves the set empty even when an earlier load had filled it, and sets LastError.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/rtl/CodePage.h"
#include "platform/skin/SkinData.h"

namespace {

TEST(SkinData, ReadsSectionsAndKeysIgnoringLetterCase)
{
    TSkinData skin;
    // A comment line, CRLF and LF endings, blank lines and spaces around "=" are all accepted, and
    // the value comes back trimmed.
    ASSERT_TRUE(
        skin.LoadFromText("\xEF\xBB\xBF; comment\r\n[Skin]\r\nName = 默认\r\n\r\n[Button.Play]\nRect=0,0,32,32\n"));
    EXPECT_FALSE(skin.Empty());
    ASSERT_EQ(skin.Sections().size(), 2u);
    EXPECT_TRUE(skin.SectionExists("SKIN"));
    EXPECT_EQ(skin.ReadString("skin", "NAME", ""), "默认");
    EXPECT_EQ(skin.ReadString("Button.Play", "Rect", ""), "0,0,32,32");
    EXPECT_EQ(skin.ReadString("Button.Play", "Missing", "def"), "def");
    EXPECT_EQ(skin.ReadString("Missing", "Rect", "def"), "def");
}

TEST(SkinData, UnusableInputLeavesTheSetEmpty)
{
    struct Case {
        const char* what;
        std::string text;
    } const cases[] = {
        {"empty file", ""},
        {"only comments", "; nothing\n# here\n"},
        {"key before any section", "Name=x\n[Skin]\n"},
        {"unclosed section header", "[Skin\nName=x\n"},
        {"empty section name", "[]\nName=x\n"},
        {"line without '='", "[Skin]\nName\n"},
        {"key without name", "[Skin]\n=x\n"},
        {"binary junk", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const Case& c : cases) {
        TSkinData skin;
        // A good set is loaded first, so the test can see the failed load discard it.
        ASSERT_TRUE(skin.LoadFromText("[Old]\nA=1\n"));
        EXPECT_FALSE(skin.LoadFromText(c.text)) << c.what;
        EXPECT_TRUE(skin.Empty()) << c.what << ": an earlier set must not survive";
        EXPECT_FALSE(skin.LastError().empty()) << c.what;
    }
}

TEST(SkinData, FilesThatAreMissingOrTooLargeLeaveTheSetEmpty)
{
    // The process id keeps the folders of parallel runs apart.
    const auto dir = std::filesystem::temp_directory_path() / ("skin-皮肤-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Names are in the process code page; the folder name is Chinese.
    TSkinData skin;
    EXPECT_FALSE(skin.LoadFromFile(OsPathToAnsi((dir / "Missing.ini").string())));
    EXPECT_TRUE(skin.Empty());

    const auto good = dir / "Skin.ini";
    std::ofstream(good) << "[Skin]\nName=x\n";
    EXPECT_TRUE(skin.LoadFromFile(OsPathToAnsi(good.string())));
    EXPECT_EQ(skin.ReadString("Skin", "Name", ""), "x");

    const auto big = dir / "Big.ini";
    {
        std::ofstream out(big);
        out << "[Skin]\n";
        const std::string line = "Key=" + std::string(1000, 'v') + "\n";
        // With lines of 1001 bytes, a line is written while n times 1001 is at most kMaxFileSize,
        // so the last write takes the file past the limit.
        for (size_t n = 0; n * line.size() <= TSkinData::kMaxFileSize; ++n)
            out << line;
    }
    EXPECT_FALSE(skin.LoadFromFile(OsPathToAnsi(big.string())));
    EXPECT_TRUE(skin.Empty());
    std::filesystem::remove_all(dir);
}

}  // namespace
