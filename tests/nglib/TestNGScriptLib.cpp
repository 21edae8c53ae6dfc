// The script library as scripts call it: converters, integer functions,
// pinyin initials, files, dofile through packages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "nglib/NGPackage.h"
#include "nglib/NGScript.h"
#include "nglib/NGScriptLib.h"
#include "platform/os/FpuControl.h"
#include "platform/rtl/CodePage.h"
#include "platform/xml/XmlDom.h"

namespace {

namespace fs = std::filesystem;

// Fixture shared by every test here: one script host whose reported texts are collected in out,
// plus a scratch folder that is made before each test and removed after it.
class NGScriptLibTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both WriteLog output and script error reports arrive through OnError, as the tests below
        // show, so out holds them in the order the host produced them.
        host.OnError = [this](const std::string& text) { out.push_back(text); };
        // The process id and the test name make the folder unique, so concurrent test processes
        // and separate tests never read each other's files.
        dir = fs::temp_directory_path() / ("sonavi-scriptlib-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(dir, ec);
    }
    // Runs a chunk on the shared host; globals it sets stay for later chunks of the same test.
    // ASSERT inside this helper returns only from the helper, so a failing chunk prints its error
    // and the caller goes on with whatever was collected.
    void Run(const std::string& chunk)
    {
        std::string error;
        ASSERT_TRUE(host.RunString(chunk, "test", &error)) << error;
    }
    // Output lines of a chunk.
    std::vector<std::string> Lines(const std::string& chunk)
    {
        // Cleared first so only this chunk's lines are returned, not those of earlier chunks.
        out.clear();
        Run(chunk);
        return out;
    }
    // A script-ready (process code page) path of a file in the scratch folder.
    std::string Path(const std::string& name) const { return OsPathToAnsi((dir / name).string()); }
    void Write(const std::string& name, const std::string& bytes) const
    {
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before any script reads it.
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }
    // Lua string literal of a byte string.
    static std::string Quote(const std::string& s)
    {
        std::string q = "\"";
        for (unsigned char c : s) {
            if (c == '"' || c == '\\')
                q += '\\';
            if (c == '\n') {
                q += "\\n";
                continue;
            }
            q += static_cast<char>(c);
        }
        return q + "\"";
    }

    // One host per test, so a global such as xml set by Run is visible to later Lines calls.
    TNGScript host;
    std::vector<std::string> out;
    fs::path dir;
};

// In unkeyed mode a child name resolves to the last child of that name while indexes keep document
// order; in keyed mode each child is stored under the value of its first attribute.
TEST_F(NGScriptLibTest, SameNamedChildrenByNameAndIndexOrByFirstAttribute)
{
    // Stored as a global so the two loads below parse the same text.
    Run(R"(xml = '<Root id="r"><Item Key="7" Name="first"/><Item Key="abc" Name="second"/></Root>')");
    // t.Item gives second because the later Item replaces the earlier one under the name; Key 7
    // becomes a number; t.id is nil because the root's attributes are not placed on the returned
    // table.
    EXPECT_EQ(Lines("local t = LoadXMLDataStr(xml, false)\n"
                    "WriteLog(t.Item.Name, t[1].Name, t[2].Name, t[1].Key, type(t[1].Key), t.id)"),
              (std::vector<std::string>{"second", "first", "second", "7", "number", "(nil)"}));
    // With keys, 7 is a number key and abc a string key, and neither t.Item nor t[1] exists.
    EXPECT_EQ(Lines("local t = LoadXMLDataStr(xml, true)\n"
                    "WriteLog(t[7].Name, t.abc.Name, t.Item, t[1])"),
              (std::vector<std::string>{"first", "second", "(nil)", "(nil)"}));
    // Keyed mode drops children without attributes and stops at the root's
    // children: deeper levels are unkeyed.
    EXPECT_EQ(Lines("local t = LoadXMLDataStr('<R><Bare><X/></Bare><K n=\"5\"><Sub a=\"1\"/></K></R>', true)\n"
                    "WriteLog(t.Bare, t[5].Sub.a, t[5][1].a, t[5].n)"),
              (std::vector<std::string>{"(nil)", "1", "1", "5"}));
}

TEST_F(NGScriptLibTest, TextValuesConvert)
{
    // Covers leading white space, hex with 0x or $, case-blind booleans, and text that only starts
    // like a number and so stays a string.
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"42", "number 42"},      {" -0x10", "number -16"},   {"$ff", "number 255"}, {"2.5", "number 2.5"},
        {"tRuE", "boolean true"}, {"FALSE", "boolean false"}, {"yes", "string yes"}, {"12abc", "string 12abc"},
    };
    for (const auto& c : cases) {
        const auto lines = Lines(std::string("local v = LoadXMLDataStr('<R><V>") + c.text +
                                 "</V></R>', false).V\nWriteLog(type(v) .. ' ' .. tostring(v))");
        EXPECT_EQ(lines, std::vector<std::string>{c.shown}) << c.text;
    }
    // White space alone makes an empty element: a table, not a blank text.
    EXPECT_EQ(Lines("WriteLog(type(LoadXMLDataStr('<R><V>  </V><E/></R>', false).V))"),
              std::vector<std::string>{"table"});
    // Text in the process code page, with or without a declaration.
    const std::string chinese = Utf8ToAnsi("热门推荐");
    EXPECT_EQ(Lines("WriteLog(LoadXMLDataStr(" + Quote("<R><T>" + chinese + "</T></R>") + ", false).T)"),
              std::vector<std::string>{chinese});
    EXPECT_EQ(Lines("WriteLog(LoadXMLDataStr(" +
                    Quote("<?xml version=\"1.0\" encoding=\"UTF-8\"?><R T=\"x\"><T>" + chinese + "</T></R>") +
                    ", false).T)"),
              std::vector<std::string>{chinese});
}

TEST_F(NGScriptLibTest, GbkEngineFileRoundTripsThroughSaveTable)
{
    const std::string engine =
        "<TuneEngine><TuneSite SiteName=\"demo\" Title=\"示例音乐站\" Url=\"http://127.0.0.1/\">"
        "<TuneCatalog><TuneCatalog Title=\"热门推荐\" Url=\"/catalog/hot/\"><TuneSongList>"
        "<TuneSongList Title=\"本周热门\" Url=\"/list/hot\"/></TuneSongList></TuneCatalog>"
        "<TuneCatalog Title=\"原创专区\" Url=\"/catalog/original/\"/></TuneCatalog></TuneSite></TuneEngine>";
    // The declaration says GB2312 while the bytes are GBK; the loader has to return them in the
    // process code page.
    Write("engine.xml", "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n" + ConvertBytes(engine, "UTF-8", "GBK"));
    // site[1] is the outer TuneCatalog, site[1][1] and site[1][2] its two inner catalogs, and
    // site[1][1][1][1] the inner TuneSongList of the first.
    const auto lines = Lines("local e = LoadXMLData(" + Quote(Path("engine.xml")) +
                             ", false)\n"
                             "local site = e.TuneSite\n"
                             "WriteLog(site.Title, site[1][1].Title, site[1][2].Title, site[1][1][1][1].Title)\n"
                             "SaveTable(" +
                             Quote(Path("saved.xml")) +
                             ", e)\n"
                             "local again = LoadXMLData(" +
                             Quote(Path("saved.xml")) +
                             ", false)\n"
                             "local s2 = again.TuneSite\n"
                             "WriteLog(s2.Title, s2.Url, s2.TuneCatalog.TuneCatalog.Title, s2.SiteName)");
    // Four titles from the first load, then title, URL, last catalog and site name after the
    // SaveTable round trip.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], Utf8ToAnsi("示例音乐站"));
    EXPECT_EQ(lines[1], Utf8ToAnsi("热门推荐"));
    EXPECT_EQ(lines[2], Utf8ToAnsi("原创专区"));
    EXPECT_EQ(lines[3], Utf8ToAnsi("本周热门"));
    EXPECT_EQ(lines[4], Utf8ToAnsi("示例音乐站"));
    EXPECT_EQ(lines[5], "http://127.0.0.1/");
    EXPECT_EQ(lines[6], Utf8ToAnsi("原创专区"));  // the last catalog of that name
    EXPECT_EQ(lines[7], "demo");
    // A missing file loads as an empty table.
    EXPECT_EQ(Lines("WriteLog(next(LoadXMLData(" + Quote(Path("none.xml")) + ", true)))"),
              std::vector<std::string>{"(nil)"});
}

TEST_F(NGScriptLibTest, SaveTableWritesStringKeyedFieldsOnly)
{
    const std::string file = Path("table.xml");
    Write("table.xml", "old");
    ::chmod((dir / "table.xml").c_str(), 0444);  // read-only files are replaced all the same
    // SaveTable returns the very table it was given.
    EXPECT_EQ(Lines("local t = {Name = 'x', Ratio = -2.7, Flag = true, [1] = 'skipped', Child = {Deep = 3}}\n"
                    "WriteLog(SaveTable(" +
                    Quote(file) + ", t) == t)"),
              std::vector<std::string>{"(true)"});
    // Read back with the DOM, not LoadXMLData, so the written markup itself is checked.
    xml::Document doc;
    doc.LoadFile((dir / "table.xml").string());
    xml::Node root = doc.DocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root.Name(), u"NGXML");
    // Only Name and Ratio become attributes: the boolean Flag and the integer key [1] are left
    // out, and the table Child becomes an element.
    EXPECT_EQ(root.Attributes().size(), 2u);
    EXPECT_EQ(root.Attribute(u"Name"), u"x");
    // -2.7 is written as -2, truncated toward zero rather than rounded to -3.
    EXPECT_EQ(root.Attribute(u"Ratio"), u"-2");
    EXPECT_FALSE(root.Attribute(u"Flag"));
    const auto children = root.Children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].Name(), u"Child");
    EXPECT_EQ(children[0].Attribute(u"Deep"), u"3");

    // A table that holds itself, or a key that is no XML name, cannot be saved.
    for (const char* table : {"local t = {} t.again = t", "local t = {['bad name'] = 1}", "local t = {['1x'] = 1}"}) {
        out.clear();
        // Each failure stops the chunk and reports exactly one line with the error text.
        EXPECT_FALSE(host.RunString(std::string(table) + "\nSaveTable(" + Quote(Path("bad.xml")) + ", t)", "bad"));
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0].find("Save Table Error"), std::string::npos) << out[0];
    }
    // None of the three failed saves left a file behind.
    EXPECT_FALSE(fs::exists(dir / "bad.xml"));
}

TEST_F(NGScriptLibTest, IntegerFunctions)
{
    // DivMod truncates both arguments and divides toward zero: 7.9 and -2.2 become 7 and -2,
    // giving -3 remainder 1. -2147483648 divided by -1 gives back -2147483648 instead of trapping,
    // and Trunc keeps the low 32 bits, so 2^32 + 5 gives 5 and NaN gives 0.
    const struct {
        const char* call;
        const char* results;
    } cases[] = {
        {"DivMod(7, 2)", "3 1"},
        {"DivMod(-7, 2)", "-3 -1"},
        {"DivMod(7.9, -2.2)", "-3 1"},
        {"DivMod(-2147483648, -1)", "-2147483648 0"},
        {"Trunc(-2.7)", "-2"},
        {"Trunc(2^32 + 5)", "5"},
        {"Trunc(0/0)", "0"},
        {"OR(12, 3)", "15"},
        {"AND(12, 6)", "4"},
        {"XOR(12, 6)", "10"},
        {"AND(-1, 2^31)", "-2147483648"},
        {"SetPoint(-1, 2)", "196607"},
        {"BreakPoint(196607)", "-1 2"},
        {"BreakPoint(SetPoint(5, -3))", "5 -3"},
        {"GetGameMoney(123456, 1)", "12 34 56"},
        {"GetGameMoney(100000, 100000)", "1000000 0 0"},
        {"GetMoney(12, 34, 56)", "123456"},
    };
    // SetPoint(-1, 2) is 2 * 65536 + 65535 = 196607, and BreakPoint sign-extends the low word back
    // to -1. GetGameMoney splits a product by 10000 and 100: 100000 * 100000 = 10^10 gives 1000000
    // 0 0, and GetMoney(12, 34, 56) rebuilds 12 * 10000 + 34 * 100 + 56.
    for (const auto& c : cases) {
        const auto lines = Lines(std::string("WriteLog(table.concat({") + c.call + "}, ' '))");
        EXPECT_EQ(lines, std::vector<std::string>{c.results}) << c.call;
    }
}

TEST_F(NGScriptLibTest, PhoneticInitialsOfGb2312Characters)
{
    // 中 D6D0, 国 B9FA, 音 D2F4, 乐 C0D6; E5A3 is the one second-level code
    // given a letter; a lone lead byte at the end stays.
    const std::string text = Utf8ToAnsi("a中b国 音乐") + "\xE5\xA3" + "!" + "\xB0";
    // ASCII letters, the space and ! pass through unchanged, each two-byte character becomes one
    // capital, and the trailing lone B0 is copied as is.
    EXPECT_EQ(PhoneticInitials(text), "aZbG YLT!\xB0");
    // The script-facing GetPhonetic gives the same letters and keeps Latin text and digits.
    EXPECT_EQ(Lines("WriteLog(GetPhonetic(" + Quote(Utf8ToAnsi("热门推荐 Top10")) + "))"),
              std::vector<std::string>{"RMTJ Top10"});
    EXPECT_EQ(PhoneticInitials(Utf8ToAnsi("啊座")), "AZ");  // the first and last codes
}

TEST_F(NGScriptLibTest, FilesFpuAndRandom)
{
    Write("there.txt", "x");
    // A folder and a missing path both make FileExists return no values at all, not false, so
    // select('#') counts 0.
    EXPECT_EQ(Lines("WriteLog(FileExists(" + Quote(Path("there.txt")) + "), select('#', FileExists(" +
                    Quote(OsPathToAnsi(dir.string())) + ")), select('#', FileExists(" + Quote(Path("none")) + ")))"),
              (std::vector<std::string>{"(true)", "0", "0"}));

    const uint16_t saved = os::Get8087CW();
    // The precision setting lives in bits 8 and 9 of the control word (mask 0x0300), which is why
    // only those bits may differ below.
    EXPECT_EQ(Lines("SetFPUPrecision(2) local a = GetFPUPrecision() SetFPUPrecision(3) WriteLog(a, GetFPUPrecision())"),
              (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(os::Get8087CW() & ~0x0300, saved & ~0x0300);  // the other fields stay
    // Restored so later tests run with the control word they started with.
    os::Set8087CW(saved);

    // One seed, one number: two calls within a millisecond agree.
    EXPECT_EQ(RandomFromSeed(123456, 1000), RandomFromSeed(123456, 1000));
    // A range of 0 yields 0 instead of dividing by zero.
    EXPECT_EQ(RandomFromSeed(1, 0), 0);
    // Every seed and range must give a value in [0, n).
    for (uint32_t seed : {0u, 1u, 86399999u})
        for (int32_t n : {1, 7, 1000000}) {
            const int32_t r = RandomFromSeed(seed, n);
            EXPECT_TRUE(r >= 0 && r < n) << seed << " " << n << " " << r;
        }
    EXPECT_EQ(Lines("local r = RANDOM(10) WriteLog(r >= 0 and r < 10)"), std::vector<std::string>{"(true)"});
}

TEST_F(NGScriptLibTest, DofileReportsErrorsAsOutputAndGoesOn)
{
    Write("broken.lua", "this is not lua");
    Write("fails.lua", "error('late failure')");
    Write("fine.lua", "loaded = (loaded or 0) + 1");
    // Four dofile calls in one chunk: a syntax error, a runtime error, a good file and a missing
    // file.
    const auto lines = Lines("dofile(" + Quote(Path("broken.lua")) +
                             ")\n"
                             "dofile(" +
                             Quote(Path("fails.lua")) +
                             ")\n"
                             "dofile(" +
                             Quote(Path("fine.lua")) +
                             ")\n"
                             "dofile(" +
                             Quote(Path("missing.lua")) +
                             ")\n"
                             "WriteLog('after', loaded)");
    // Two lines each for the broken and failing files, none for the good and missing files, then
    // after and 1, showing the chunk ran past every failure.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Script open error on \"" + Path("broken.lua") + "\"");
    EXPECT_NE(lines[1].find("broken.lua:1:"), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], "Script open error on \"" + Path("fails.lua") + "\"");
    EXPECT_NE(lines[3].find("late failure"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("stack traceback:"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "after");
    EXPECT_EQ(lines[5], "1");
    // Failed loads and runs leave nothing on the Lua stack.
    EXPECT_EQ(lua_gettop(host.State()), 0);
}

TEST_F(NGScriptLibTest, DofileRunsAScriptStoredInAPackage)
{
    Write("hello.lua", "WriteLog('from the package', ...)\nfrom_package = true");
    // The process id keeps concurrent runs from sharing a package in the common base folder.
    const std::string stem = "scriptpack" + std::to_string(::getpid());
    // The package goes into the package manager's base folder, where LoadPack finds it by stem
    // alone.
    const fs::path package = fs::path(AnsiToOsPath(NGPackageManager().BaseFolder())) / (stem + ".npk");
    BuildPackage(OsPathToAnsi(package.string()), stem, {{"scripts/hello.lua", Path("hello.lua"), true}});
    // The Lua literal holds one backslash, so dofile finds scripts\hello.lua under the entry
    // stored as scripts/hello.lua. No extra arguments are passed, so the package script logs only
    // its text.
    const auto lines = Lines("WriteLog(LoadPack(" + Quote(stem) +
                             "), LoadPack('no-such-pack'))\n"
                             "dofile('scripts\\\\hello.lua')\nWriteLog(from_package)");
    // Removed before the checks, so the shared base folder is cleared even when an expectation
    // fails.
    fs::remove(package);
    EXPECT_EQ(lines, (std::vector<std::string>{"(true)", "(false)", "from the package", "(true)"}));
}

// Every LoadFile entry is loaded keyed and merged into one table: a missing file is skipped, a
// later file overrides an equal key (2 becomes TWO), and a missing list gives an empty table.
TEST_F(NGScriptLibTest, LoadXMLFilesMergesEveryListedFileKeyed)
{
    Write("a.xml", "<R><Song Id=\"1\" Title=\"one\"/><Song Id=\"2\" Title=\"two\"/></R>");
    Write("b.xml", "<R><Song Id=\"2\" Title=\"TWO\"/><Song Id=\"x\" Title=\"named\"/></R>");
    Write("list.xml", "<Files><LoadFile FileName=" + std::string("\"") + Path("a.xml") + "\"/><LoadFile FileName=\"" +
                          Path("missing.xml") + "\"/><LoadFile FileName=\"" + Path("b.xml") + "\"/></Files>");
    EXPECT_EQ(Lines("local t = LoadXMLFiles(" + Quote(Path("list.xml")) +
                    ")\n"
                    "WriteLog(t[1].Title, t[2].Title, t.x.Title)"),
              (std::vector<std::string>{"one", "TWO", "named"}));
    EXPECT_EQ(Lines("WriteLog(next(LoadXMLFiles(" + Quote(Path("nolist.xml")) + ")))"),
              std::vector<std::string>{"(nil)"});
}

}  // namespace
