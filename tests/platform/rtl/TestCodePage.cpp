/*
 * Checks conversions between the process code page, UTF-8, UTF-16 and UCS-4, and between code-page
 * paths and the UTF-8 paths the OS receives. The tests assume the process code page is GBK at the
 * start. The one test that switches to UTF-8 switches back, so later tests still see GBK. Bad or
 * unmappable input must become U+FFFD in wide text and '?' in code-page bytes, never an exception;
 * only an unknown encoding name throws EConvertError. ConvertBytes is also run with a stateful
 * encoding and in rotation to show that reused converters carry no state from one call to the
 * next.
 */
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/QtText.h"

#include <gtest/gtest.h>

namespace {

// "中文歌曲" in GBK and UTF-8.
const std::string kGbk = "\xD6\xD0\xCE\xC4\xB8\xE8\xC7\xFA";
const std::string kUtf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xAD\x8C\xE6\x9B\xB2";
const std::u16string kWide = u"中文歌曲";

TEST(CodePage, ChineseRoundTripsThroughEveryForm)
{
    // ASSERT stops the test here, because every GBK literal below is meaningless under another
    // code page.
    ASSERT_EQ(ProcessCodePage(), "GBK");
    EXPECT_EQ(AnsiToWide(kGbk), kWide);
    EXPECT_EQ(WideToAnsi(kWide), kGbk);
    EXPECT_EQ(AnsiToUtf8(kGbk), kUtf8);
    EXPECT_EQ(Utf8ToAnsi(kUtf8), kGbk);
    EXPECT_EQ(Utf8ToWide(kUtf8), kWide);
    EXPECT_EQ(WideToUtf8(kWide), kUtf8);
    EXPECT_EQ(AnsiToUcs4(kGbk), U"中文歌曲");

    const std::string path = "/home/user/\xD2\xF4\xC0\xD6/a" + kGbk + ".mp3";  // 音乐
    // The folder and file names are converted while slashes and ASCII pass through unchanged, and
    // the trip back gives the original bytes.
    EXPECT_EQ(OsPathToAnsi(AnsiToOsPath(path)), path);
    EXPECT_EQ(AnsiToOsPath(path), "/home/user/\xE9\x9F\xB3\xE4\xB9\x90/a" + kUtf8 + ".mp3");
}

TEST(CodePage, QtStringsMeetTheCodePage)
{
    EXPECT_EQ(AnsiToQString(kGbk), QString::fromUtf8(kUtf8.c_str()));
    EXPECT_EQ(QStringToAnsi(QStringLiteral(u"中文歌曲")), kGbk);
    // A character outside the basic plane, held as a surrogate pair, must survive the trip through
    // QString.
    EXPECT_EQ(QStringToWide(WideToQString(u"\U0001F3B5")), u"\U0001F3B5");
}

TEST(CodePage, CharactersBeyondTheBasicPlaneSurvive)
{
    const std::u16string wide = u"\U0001F3B5x";  // a surrogate pair
    EXPECT_EQ(Utf8ToWide(WideToUtf8(wide)), wide);
}

TEST(CodePage, BadInputIsReplacedNotFatal)
{
    struct Case {
        const char* what;
        std::u16string got;
        std::u16string want;
    };
    // Each conversion runs while the table is built; the loop only compares the results and names
    // any case that fails.
    const Case cases[] = {
        {"lone GBK lead byte at end", AnsiToWide("a\xD6"), u"a\uFFFD"},
        {"GBK lead byte with bad trail", AnsiToWide("\xD6\x20z"), u"\uFFFD z"},
        {"invalid UTF-8",
         Utf8ToWide("\xFF"
                    "b"),
         u"\uFFFD"
         "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // Each unmappable character becomes one '?', and the mappable character next to it converts
    // normally.
    EXPECT_EQ(WideToAnsi(u"\u0E01\u4E2D"), "?\xD6\xD0") << "Thai is not in GBK";
    EXPECT_EQ(WideToAnsi(u"\U0001F3B5!"), "?!") << "a whole pair becomes one '?'";
    EXPECT_EQ(WideToAnsi(std::u16string(1, char16_t(0xD800)) + u"x"), "?x") << "lone surrogate";
    // A truncated UTF-8 sequence gives a single '?' in code-page output.
    EXPECT_EQ(Utf8ToAnsi("\xC3"), "?");
}

// Converters are kept per thread and reused: each conversion must start in
// the initial state, whatever the last one left.
TEST(CodePage, EveryConversionStartsAfresh)
{
    // This call ends in a shifted state having produced no character, so the next call must start
    // back in ASCII.
    EXPECT_EQ(ConvertBytes("\x1b$B", "ISO-2022-JP", "UTF-8"), "");  // shifts into JIS X 0208 and ends
    EXPECT_EQ(ConvertBytes("F|", "ISO-2022-JP", "UTF-8"), "F|");    // ASCII again, not a kanji
    EXPECT_EQ(ConvertBytes("\x1b$BF|", "ISO-2022-JP", "UTF-8"), "\xE6\x97\xA5");
    // More pairs than are kept, in turns.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(AnsiToWide(kGbk), kWide);
        EXPECT_EQ(ConvertBytes(kUtf8, "UTF-8", "BIG5"), "\xA4\xA4\xA4\xE5\xBA\x71\xA6\xB1");
        EXPECT_EQ(ConvertBytes(kGbk, "GBK", "UTF-8"), kUtf8);
        // UTF-16LE output for 'a' is two bytes, the second one zero, so the expected string states
        // its length.
        EXPECT_EQ(ConvertBytes("a", "UTF-8", "UTF-16LE"), std::string("a\0", 2));
        EXPECT_EQ(WideToAnsi(kWide), kGbk);
    }
    EXPECT_THROW(ConvertBytes("a", "NO-SUCH-CODE", "UTF-8"), EConvertError);
}

TEST(CodePage, LeadBytesFollowTheProcessCodePage)
{
    EXPECT_TRUE(IsLeadByte(0xD6));
    EXPECT_FALSE(IsLeadByte('A'));
    // 0x80 is a high byte, but it does not count as a lead byte under GBK.
    EXPECT_FALSE(IsLeadByte(0x80));

    // Under UTF-8 the same byte is no longer a lead byte, and the UTF-8 literals become the
    // code-page form.
    SetProcessCodePage("UTF-8");
    EXPECT_FALSE(IsLeadByte(0xD6));
    EXPECT_EQ(AnsiToWide(kUtf8), kWide);
    EXPECT_EQ(WideToAnsi(kWide), kUtf8);
    SetProcessCodePage("GBK");

    // An unknown code page throws and leaves GBK in force.
    EXPECT_THROW(SetProcessCodePage("NO-SUCH-CODEPAGE"), EConvertError);
    EXPECT_EQ(ProcessCodePage(), "GBK");
}

}  // namespace

// Checked eight bytes at a time: one high byte anywhere, at every length and
// offset around the word boundaries, makes the text non-ASCII.
TEST(CodePage, AsciiTextFindsAHighByteAnywhere)
{
    // An empty view counts as ASCII.
    EXPECT_TRUE(IsAsciiText(""));
    const std::string buffer(40, 'a');
    // Offsets 0 to 7 and lengths 1 to 24 put the start and end of the view at every position
    // within a word, crossing up to three word boundaries.
    for (size_t offset = 0; offset < 8; ++offset)
        for (size_t length = 1; length <= 24; ++length) {
            std::string text = buffer;
            const std::string_view clean(text.data() + offset, length);
            EXPECT_TRUE(IsAsciiText(clean)) << offset << "+" << length;
            for (size_t at = 0; at < length; ++at) {
                text = buffer;
                // Each byte of the view in turn is set to 0x80, the lowest high byte.
                text[offset + at] = static_cast<char>(0x80);
                EXPECT_FALSE(IsAsciiText(std::string_view(text.data() + offset, length)))
                    << offset << "+" << length << " high at " << at;
            }
            // A high byte just outside the view does not count.
            text = buffer;
            // Sets the byte just after the view high; the buffer is 40 bytes, so offset 7 plus
            // length 24 still indexes inside it.
            text[offset + length] = static_cast<char>(0xFF);
            EXPECT_TRUE(IsAsciiText(std::string_view(text.data() + offset, length))) << offset << "+" << length;
        }
}
