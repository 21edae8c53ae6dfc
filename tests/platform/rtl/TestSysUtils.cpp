/*
 * Checks the parsers that turn text into numbers, and the string helpers. TryStrToInt accepts
 * leading whitespace, a sign, and hex written with '$', 'x' or '0x', but nothing after the digits.
 * Hex may fill all 32 bits and wrap to a negative value, while decimal must fit in int32.
 * StrToIntDef must agree with TryStrToInt and give the default wherever parsing fails. The text
 * tests cover ASCII-only case folding that leaves double-byte characters intact, locale folding
 * across scripts, trimming, formatting, and float parsing that accepts only '.'.
 */
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

namespace {

TEST(IntegerText, FollowsTheEngineRule)
{
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // $FFFFFFFF fits in 32 bits and wraps to -1, while $100000000 needs 33 bits and fails.
    const Case cases[] = {
        {"42", true, 42},
        {"  -7", true, -7},
        {"\t+8", true, 8},
        {"$1F", true, 31},
        {"x1f", true, 31},
        {"0x10", true, 16},
        {"0X10", true, 16},
        {"-$10", true, -16},
        {"$FFFFFFFF", true, -1},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"  ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"12 ", false, 0},
        {"1,2", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"--1", false, 0},
        {"$G", false, 0},
    };
    for (const auto& c : cases) {
        // v starts at a marker value, so a successful parse is seen to overwrite it.
        int32_t v = 12345;
        EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
        // Every case also goes through StrToIntDef, which must return the parsed value or the
        // default -99.
        EXPECT_EQ(StrToIntDef(c.text, -99), c.ok ? c.value : -99) << '"' << c.text << '"';
    }
    // StrToInt throws where TryStrToInt would return false.
    EXPECT_THROW(StrToInt("12a"), EConvertError);

    int64_t v64;
    ASSERT_TRUE(TryStrToInt64(" 9223372036854775807", v64));
    EXPECT_EQ(v64, INT64_MAX);
    ASSERT_TRUE(TryStrToInt64("-9223372036854775808", v64));
    EXPECT_EQ(v64, INT64_MIN);
    EXPECT_FALSE(TryStrToInt64("9223372036854775808", v64));
    // 64-bit hex wraps the same way: all 64 bits set gives -1.
    ASSERT_TRUE(TryStrToInt64("$FFFFFFFFFFFFFFFF", v64));
    EXPECT_EQ(v64, -1);
    // A value just past 32 bits parses in the 64-bit version.
    ASSERT_TRUE(TryStrToInt64("4294967296", v64));
    EXPECT_EQ(v64, 4294967296LL);
}

TEST(Text, AsciiCaseLeavesDoubleByteCharactersAlone)
{
    // GBK 0x81 0x41 and 0x81 0x61 are two different characters whose second
    // bytes look like 'A' and 'a'.
    const std::string upperTrail = "\x81"
                                   "A",
                      lowerTrail = "\x81"
                                   "a";
    // The second bytes differ only in ASCII case, but as trail bytes of double-byte characters
    // they must not be folded.
    EXPECT_FALSE(SameText(upperTrail, lowerTrail));
    EXPECT_EQ(UpperCase("ab" + lowerTrail + "c"), "AB" + lowerTrail + "C");
    EXPECT_EQ(LowerCase("AB" + upperTrail + "C"), "ab" + upperTrail + "c");
    EXPECT_TRUE(SameText("TuneSite", "tunesITE"));
    EXPECT_FALSE(SameText("Tune", "Tunes"));
    EXPECT_LT(CompareText("abc", "ABD"), 0);
    // When one text is a prefix of the other, the longer one sorts after.
    EXPECT_GT(CompareText("abcd", "ABC"), 0);
}

TEST(Text, LocaleComparisonFoldsEveryScript)
{
    // Cyrillic and Greek letters in GBK: "ДЕ" vs "де", "Ω" vs "ω".
    EXPECT_TRUE(AnsiSameText("\xA7\xA5\xA7\xA6", "\xA7\xD5\xA7\xD6"));
    EXPECT_TRUE(AnsiSameText("\xA6\xB8", "\xA6\xD8"));
    // AnsiCompareStr is case-sensitive, so the Greek pair differs there.
    EXPECT_NE(AnsiCompareStr("\xA6\xB8", "\xA6\xD8"), 0);
    // Chinese by code point: 中 U+4E2D < 文 U+6587, whatever the GBK bytes.
    EXPECT_LT(AnsiCompareText("\xD6\xD0", "\xCE\xC4"), 0);
    // ASCII sorts before Chinese.
    EXPECT_LT(AnsiCompareText("a", "\xD6\xD0"), 0);
}

TEST(Text, TrimFormatAndFloats)
{
    // Spaces, tabs, CR and LF are all trimmed from both ends.
    EXPECT_EQ(Trim(" \t\r\nab c\n "), "ab c");
    EXPECT_EQ(TrimLeft("  a "), "a ");
    EXPECT_EQ(TrimRight("  a "), "  a");
    EXPECT_EQ(Format("%s = '%s'", "Key", "v"), "Key = 'v'");
    // 255 in hex, padded with zeros to four digits.
    EXPECT_EQ(IntToHex(255, 4), "00FF");

    double d;
    ASSERT_TRUE(TryStrToFloat(" 2.5 ", d));
    EXPECT_EQ(d, 2.5);
    ASSERT_TRUE(TryStrToFloat("-1e3", d));
    EXPECT_EQ(d, -1000.0);
    // Only '.' is accepted as the decimal separator.
    EXPECT_FALSE(TryStrToFloat("2,5", d));
    EXPECT_FALSE(TryStrToFloat("", d));
    EXPECT_EQ(FloatToStr(0.1), "0.1");
    EXPECT_TRUE(IsValidIdent("btnPlay_2"));
    EXPECT_FALSE(IsValidIdent("2btn"));
    EXPECT_FALSE(IsValidIdent("a-b"));
}

}  // namespace
