#include "platform/regex/PerlRegEx.h"

#include "platform/rtl/CodePage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

// The two song-list patterns, character for character as the scraper uses
// them.
const std::string kMslPattern =
    R"re(MSL\("(?P<SongTitle>.*?)".*?"(?P<SongId>.*?)".*?"(?P<ArtistTitle>.*?)".*?"(?P<ArtistId>.*?)")re";
const std::string kWlPattern =
    R"re(WL\("(?<Param1>.*?)".*?"(?<SongId>.*?)".*?"(?<SongTitle>.*?)".*?"(?<SongArtist>.*?)".*?"(?<Param3>.*?)".*?"(?<ArtistId>.*?)".*?"(?<ArtistTitle>.*?)".*?"(?<Param4>.*?)".*?"(?<Param5>.*?)"\);)re";

std::string ReadFixture(const std::string& name)
{
    const char* root = std::getenv("SONAVI_SOURCE_DIR");
    std::ifstream in(std::string(root ? root : ".") + "/tests/platform/regex/data/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Gbk(const char* utf8)
{
    return ConvertBytes(utf8, "UTF-8", "GBK");
}

// Every match of the page, each as the texts of the named groups.
std::vector<std::vector<std::string>> AllMatches(TPerlRegEx& re, const std::vector<std::string>& groups)
{
    std::vector<std::vector<std::string>> rows;
    for (bool found = re.Match(); found; found = re.MatchAgain()) {
        std::vector<std::string> row;
        for (const auto& g : groups)
            row.push_back(re.Groups(g));
        rows.push_back(std::move(row));
    }
    return rows;
}

struct TPageCase {
    const char* Name;
    const char* File;
    const std::string* Pattern;
    bool SingleLine;
    std::vector<std::string> Groups;
    std::vector<std::vector<const char*>> Rows;  // UTF-8 here, GBK on the page
};

const std::vector<std::string> kMslGroups = {"SongTitle", "SongId", "ArtistTitle", "ArtistId", "SongArtist"};
const std::vector<std::string> kWlGroups = {"SongTitle", "SongArtist", "SongId", "ArtistTitle", "ArtistId"};

void PrintTo(const TPageCase& c, std::ostream* os)
{
    *os << c.File;
}

class PageMatch : public testing::TestWithParam<TPageCase> {};

TEST_P(PageMatch, GivesEveryEntryWithItsGroups)
{
    const TPageCase& c = GetParam();
    TPerlRegEx re;
    re.SetRegEx(*c.Pattern);
    re.SetOptions(c.SingleLine ? TPerlRegExOptions{preSingleLine} : TPerlRegExOptions{});
    re.SetSubject(ReadFixture(c.File));
    ASSERT_FALSE(re.Subject().empty()) << c.File;

    std::vector<std::vector<std::string>> expected;
    for (const auto& row : c.Rows) {
        expected.emplace_back();
        for (const char* text : row)
            expected.back().push_back(Gbk(text));
    }
    EXPECT_EQ(AllMatches(re, c.Groups), expected);
    EXPECT_FALSE(re.MatchLimitExceeded());
}

INSTANTIATE_TEST_SUITE_P(SongListPages, PageMatch,
                         testing::Values(
                             // The second entry spans a line break; the third has empty ids.
                             // SongArtist is not in the pattern and reads as empty.
                             TPageCase{"MslPage",
                                       "msl_page.html",
                                       &kMslPattern,
                                       true,
                                       kMslGroups,
                                       {{"晨光", "1024", "清风", "77", ""},
                                        {"夜的钢琴曲（五）", "1025", "小雨·点滴", "78", ""},
                                        {"空白的歌", "", "无名", "", ""}}},
                             // Without the single-line option a dot stops at a line break, so
                             // the entry that spans lines is lost.
                             TPageCase{"MslPageWithoutSingleLine",
                                       "msl_page.html",
                                       &kMslPattern,
                                       false,
                                       kMslGroups,
                                       {{"晨光", "1024", "清风", "77", ""}, {"空白的歌", "", "无名", "", ""}}},
                             TPageCase{"WlPage",
                                       "wl_page.html",
                                       &kWlPattern,
                                       true,
                                       kWlGroups,
                                       {{"晨光", "林小雨", "1024", "清风", "77"},
                                        {"雨后", "", "1030", "路人甲", "80"},
                                        {"远方\n的信", "许嵩", "1031", "阿紫", "81"}}},
                             TPageCase{"MslPatternOnWlPage", "wl_page.html", &kMslPattern, true, kMslGroups, {}},
                             TPageCase{"WlPatternOnMslPage",
                                       "msl_page.html",
                                       &kWlPattern,
                                       true,
                                       kWlGroups,
                                       {{"不应被选中", "某人", "2001", "上传者", "90"}}}),
                         [](const testing::TestParamInfo<TPageCase>& info) { return std::string(info.param.Name); });

TEST(PerlRegEx, GroupsByNumberAndNameWithOffsets)
{
    TPerlRegEx re;
    re.SetRegEx(kMslPattern);
    re.SetOptions({preSingleLine});
    // A GBK title: the bytes are not valid UTF-8, which a UTF-mode matcher
    // would reject outright.
    const std::string title = Gbk("晨光");
    re.SetSubject("xx MSL(\"" + title + "\", \"1024\", \"u\", \"77\");");
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.GroupCount(), 4);
    EXPECT_EQ(re.MatchedOffset(), 3);
    EXPECT_EQ(re.MatchedText(), re.Subject().substr(3, re.Subject().size() - 3 - 2));
    EXPECT_EQ(re.MatchedLength(), static_cast<int>(re.MatchedText().size()));
    EXPECT_EQ(re.NamedGroup("SongTitle"), 1);
    EXPECT_EQ(re.NamedGroup("ArtistId"), 4);
    EXPECT_EQ(re.NamedGroup("SongArtist"), -1);
    EXPECT_EQ(re.Groups(1), title);
    EXPECT_EQ(re.GroupOffsets(1), 8);
    EXPECT_EQ(re.GroupLengths(1), 4);
    EXPECT_EQ(re.Groups(2), "1024");
    // Out of range either way reads as absent.
    EXPECT_EQ(re.Groups(5), "");
    EXPECT_EQ(re.Groups(-1), "");
    EXPECT_EQ(re.GroupOffsets(5), -1);

    // A group that did not take part is empty, not the text of an earlier match.
    re.SetRegEx("(?<a>x)|(?<b>y)");
    re.SetOptions({});
    re.SetSubject("xy");
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.Groups("a"), "x");
    EXPECT_EQ(re.GroupOffsets(re.NamedGroup("b")), -1);
    ASSERT_TRUE(re.MatchAgain());
    EXPECT_EQ(re.Groups("a"), "");
    EXPECT_EQ(re.Groups("b"), "y");
    EXPECT_FALSE(re.MatchAgain());
    EXPECT_FALSE(re.MatchAgain());  // stays at the end
}

TEST(PerlRegEx, EmptyMatchesAdvanceAndEnd)
{
    TPerlRegEx re;
    re.SetRegEx("x*");
    re.SetSubject("abxxc");
    std::vector<std::pair<int, int>> seen;
    for (bool found = re.Match(); found && seen.size() < 20; found = re.MatchAgain())
        seen.emplace_back(re.MatchedOffset(), re.MatchedLength());
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 2}, {4, 0}, {5, 0}}));

    re.SetSubject("");
    EXPECT_TRUE(re.Match());
    EXPECT_FALSE(re.MatchAgain());
}

TEST(PerlRegEx, NewSubjectStartsOverAndMatchAgainNeedsAMatch)
{
    TPerlRegEx re;
    re.SetRegEx("\\d+");
    re.SetSubject("a1b22");
    EXPECT_FALSE(re.MatchAgain());
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.MatchedText(), "1");
    re.SetSubject("333");
    EXPECT_FALSE(re.FoundMatch());
    EXPECT_EQ(re.MatchedText(), "");
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.MatchedText(), "333");
}

TEST(PerlRegEx, LentSubjectIsMatchedInPlace)
{
    TPerlRegEx re;
    re.SetRegEx("(?<n>\\d+)");
    const std::string page = "a1b22";
    re.LendSubject(page);
    EXPECT_EQ(re.Subject().data(), page.data());  // no copy
    ASSERT_TRUE(re.Match());
    ASSERT_TRUE(re.MatchAgain());
    const std::string_view group = re.GroupView(re.NamedGroup("n"));
    EXPECT_EQ(group, "22");
    EXPECT_EQ(group.data(), page.data() + 3);
    EXPECT_EQ(re.GroupView(7), "");
    // Setting a subject takes a copy again and forgets the lent bytes.
    re.SetSubject("333");
    EXPECT_NE(re.Subject().data(), page.data());
    ASSERT_TRUE(re.Match());
    EXPECT_EQ(re.MatchedText(), "333");
    re.LendSubject({});
    EXPECT_TRUE(re.Subject().empty());
    EXPECT_FALSE(re.Match());
}

// Pages built to make the WL pattern backtrack: an opening call followed by
// many quotes, and a ");" that never follows a quote (it must be there, or
// PCRE2 sees at once that the required ';' is missing). Without a limit the
// search runs for a very long time.
std::vector<std::pair<std::string, std::string>> HostilePages()
{
    std::vector<std::pair<std::string, std::string>> pages;
    for (int n : {200, 2000, 20000}) {
        std::string quotes;
        for (int i = 0; i < n; ++i)
            quotes += "\"a";
        pages.emplace_back("one call, " + std::to_string(n) + " quotes", "WL(\"" + quotes + "a);");
    }
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "WL(\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"";
    many += "a);";
    pages.emplace_back("2000 calls of 18 quotes", many);
    return pages;
}

TEST(PerlRegEx, HostilePageGivesNoMatchWithinTheLimit)
{
    TPerlRegEx re;
    re.SetRegEx(kWlPattern);
    re.SetOptions({preSingleLine});
    double worstMs = 0;
    std::string worst;
    bool anyLimitHit = false;
    for (const auto& [name, page] : HostilePages()) {
        re.SetSubject(page);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(re.Match()) << name;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        anyLimitHit = anyLimitHit || re.MatchLimitExceeded();
        std::cout << "[ hostile  ] " << name << ": " << ms << " ms" << (re.MatchLimitExceeded() ? " (match limit)" : "")
                  << "\n";
        if (ms > worstMs) {
            worstMs = ms;
            worst = name;
        }
    }
    std::cout << "[ hostile  ] worst case " << worstMs << " ms (" << worst << ")\n";
    EXPECT_TRUE(anyLimitHit);

    // The object is still good for an honest page.
    re.SetSubject(ReadFixture("wl_page.html"));
    EXPECT_TRUE(re.Match());
    EXPECT_FALSE(re.MatchLimitExceeded());
}

TEST(PerlRegEx, InvalidPatternRaisesWithMessageAndOffset)
{
    TPerlRegEx re;
    re.SetRegEx("MSL\\((?P<SongTitle>.*?\"");
    re.SetSubject("MSL(\"x\"");
    try {
        re.Match();
        FAIL() << "no exception";
    } catch (const EPerlRegExError& e) {
        EXPECT_NE(e.Message().find("missing closing parenthesis"), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("offset 23"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(re.Compiled());
    // A corrected pattern compiles on the next match.
    re.SetRegEx("MSL\\((?P<SongTitle>.*?\")");
    EXPECT_TRUE(re.Match());
}

}  // namespace
