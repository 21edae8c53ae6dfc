/*
 * Checks the xml::Document wrapper against libxml2: loading from bytes, files and streams in GBK,
 * GB18030 and UTF-8, walking nodes and attributes, failing loads that keep the previous tree,
 * entity handling, saving in a chosen encoding, and leaving the library's process-wide settings
 * untouched. The sample kSite is checked the same way by ExpectSite after every load path, so the
 * paths can only differ in how bytes reach the parser. Temporary files carry the process id in
 * their names and are removed by the test that made them.
 */
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/encoding.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Streams.h"
#include "platform/xml/XmlDom.h"

namespace {

// DOM text is UTF-16, so UTF-8 literals are converted before being compared with it.
std::u16string U(const char* utf8)
{
    return Utf8ToWide(utf8);
}

// One element with two attributes, a text child holding an escaped ampersand, an empty element and
// a comment, with indentation whitespace between them.
const char* kSite = "<Sites>\n"
                    "  <TuneSite SiteName=\"demo\" Title=\"音乐站\">\n"
                    "    <Note>老歌 &amp; 新歌</Note>\n"
                    "    <Empty/>\n"
                    "    <!-- ignored -->\n"
                    "  </TuneSite>\n"
                    "</Sites>\n";

// The same document in GBK bytes with a GB2312 declaration, and in UTF-8.
std::string GbkDocument()
{
    // The declaration names GB2312 while the body is encoded as GBK, so the loader has to read a
    // GB2312 declaration with GBK's wider table.
    return "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n" + ConvertBytes(kSite, "UTF-8", "GBK");
}

// Each load path must yield this exact tree: whitespace-only text is dropped, attributes keep
// document order, a missing attribute gives an empty optional, the entity in the note is decoded,
// and the comment counts as a child of type Other.
void ExpectSite(const xml::Document& doc)
{
    xml::Node root = doc.DocumentElement();
    ASSERT_TRUE(root);
    EXPECT_EQ(root.Name(), u"Sites");
    auto sites = root.Children();
    ASSERT_EQ(sites.size(), 1u);  // indentation text is not reported
    xml::Node site = sites[0];
    EXPECT_EQ(site.Attribute(u"Title"), U("音乐站"));
    EXPECT_FALSE(site.Attribute(u"Url").has_value());
    ASSERT_EQ(site.Attributes().size(), 2u);
    EXPECT_EQ(site.Attributes()[0].Name(), u"SiteName");
    EXPECT_EQ(site.Attributes()[0].Text(), u"demo");
    // The same attributes walked without a list.
    std::vector<std::u16string> walked;
    for (xml::Node a = site.FirstAttribute(); a; a = a.NextSibling())
        walked.push_back(a.Name());
    EXPECT_EQ(walked, (std::vector<std::u16string>{u"SiteName", u"Title"}));
    // The first child of the site is the Note element, so its FirstAttribute is a null node.
    EXPECT_FALSE(sites[0].FirstChild().FirstAttribute()) << "an element without attributes";
    auto children = site.Children();
    ASSERT_EQ(children.size(), 3u);
    // Note holds only text and counts as a text element; Empty, with no content at all, does not.
    EXPECT_TRUE(children[0].IsTextElement());
    EXPECT_EQ(children[0].Text(), U("老歌 & 新歌"));
    EXPECT_FALSE(children[1].IsTextElement());
    EXPECT_TRUE(children[1].Children().empty());
    EXPECT_EQ(children[2].Type(), xml::NodeType::Other);
}

TEST(XmlDom, ReadsGbkWithGb2312DeclarationAndUtf8Alike)
{
    xml::Document gbk;
    gbk.LoadBytes(GbkDocument());
    ExpectSite(gbk);
    xml::Document utf8;
    utf8.LoadBytes(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + kSite);
    ExpectSite(utf8);
    // A character outside GB2312 but inside GBK (U+4E28) survives.
    xml::Document wide;
    // Encoded through GBK, not GB2312, so the load succeeds only if GBK's table is the one in use.
    wide.LoadBytes("<?xml version=\"1.0\" encoding=\"GB2312\"?><a>" + ConvertBytes("丨", "UTF-8", "GBK") + "</a>");
    EXPECT_EQ(wide.DocumentElement().Text(), U("丨"));
}

TEST(XmlDom, LoadsFromFileAndStream)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("sonavi-xml-站点-" + std::to_string(::getpid()) + ".xml");
    // The temporary ofstream is flushed and closed at the end of this statement, before anything
    // reads the file.
    std::ofstream(path, std::ios::binary) << GbkDocument();
    xml::Document fromFile;
    fromFile.LoadFile(path.string());
    ExpectSite(fromFile);
    TFileStream stream(OsPathToAnsi(path.string()), fmOpenRead);
    xml::Document fromStream;
    fromStream.LoadStream(stream);
    ExpectSite(fromStream);
    std::filesystem::remove(path);
    xml::Document missing;
    // The file was removed just before, so opening it must raise the file-open error.
    EXPECT_THROW(missing.LoadFile(path.string()), EFOpenError);
}

// The parser reads a large document piece by piece: the superset chosen
// for a GBK declaration must hold to the end, for bytes, file and stream.
TEST(XmlDom, ChosenEncodingHoldsPastTheFirstPiece)
{
    // 5000 items make the input big enough to reach the parser in several pieces; only the last
    // item needs GB18030, so a loader that switched encodings after the first piece would fail on
    // the final title.
    std::string utf8 = "<?xml version=\"1.0\" encoding=\"GBK\"?>\n<list>\n";
    for (int i = 0; i < 5000; ++i)
        utf8 += "  <item Title=\"老歌 " + std::to_string(i) + "\"/>\n";
    utf8 += "  <item Title=\"€\"/>\n</list>\n";  // in GB18030, not in GBK
    const std::string bytes = ConvertBytes(utf8, "UTF-8", "GB18030");
    // Guards that the generated input really is large, so the test exercises more than one piece.
    ASSERT_GT(bytes.size(), 100000u);
    const auto path =
        std::filesystem::temp_directory_path() / ("sonavi-xml-big-" + std::to_string(::getpid()) + ".xml");
    std::ofstream(path, std::ios::binary) << bytes;
    TFileStream stream(OsPathToAnsi(path.string()), fmOpenRead);
    xml::Document fromBytes, fromFile, fromStream;
    fromBytes.LoadBytes(bytes);
    fromFile.LoadFile(path.string());
    fromStream.LoadStream(stream);
    std::filesystem::remove(path);
    // The same checks run for all three load paths.
    for (const xml::Document* doc : {&fromBytes, &fromFile, &fromStream}) {
        const auto items = doc->DocumentElement().Children();
        ASSERT_EQ(items.size(), 5001u);
        EXPECT_EQ(items.front().Attribute(u"Title"), U("老歌 0"));
        EXPECT_EQ(items.back().Attribute(u"Title"), U("€"));
    }
}

// A stream that ends before the size it gave is a read error, not a
// document cut short; the old content stays.
TEST(XmlDom, StreamEndingEarlyRaisesReadError)
{
    // Says it holds 1000 bytes more than it gives.
    class TShortStream : public TStream {
    public:
        // An unclosed list padded with spaces; Size reports 1000 bytes more than Read will ever
        // deliver, so the loader must notice the shortfall and raise EReadError instead of parsing
        // what arrived.
        std::string Data = "<list>" + std::string(5000, ' ') + "<item/>";
        size_t At = 0;
        int64_t Read(void* buffer, int64_t count) override
        {
            // n is clamped to what remains, so once At reaches the end every further Read returns
            // 0.
            const size_t n = std::min(Data.size() - At, static_cast<size_t>(count));
            std::memcpy(buffer, Data.data() + At, n);
            At += n;
            return static_cast<int64_t>(n);
        }
        int64_t Write(const void*, int64_t) override { return 0; }
        // Any seek reports the current read position without moving it.
        int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(At); }
        int64_t Size() override { return static_cast<int64_t>(Data.size()) + 1000; }
        void SetSize(int64_t) override {}
    } stream;
    xml::Document doc;
    // A valid tree is loaded first so the failed load can be shown to leave it in place.
    doc.LoadBytes("<ok/>");
    EXPECT_THROW(doc.LoadStream(stream), EReadError);
    EXPECT_EQ(doc.DocumentElement().Name(), u"ok");
}

TEST(XmlDom, ParseErrorsRaiseAndKeepTheOldContent)
{
    xml::Document doc;
    doc.LoadBytes("<ok/>");
    // An empty input, a mismatched end tag, an unterminated tag, text with no root element and an
    // undefined entity must each raise EXmlParseError.
    for (const char* bad : {"", "<a><b></a>", "<a", "text only", "<a>&undefined;</a>"}) {
        EXPECT_THROW(doc.LoadBytes(bad), xml::EXmlParseError) << bad;
    }
    EXPECT_EQ(doc.DocumentElement().Name(), u"ok");
    try {
        doc.LoadBytes("<a>\n<b></a>");
    } catch (const xml::EXmlParseError& e) {
        EXPECT_NE(e.Message().find("line 2"), std::string::npos) << e.Message();
    }
}

TEST(XmlDom, ExternalEntitiesAreNotLoadedAndExpansionIsBounded)
{
    // The file holds a marker string that must never appear in the parsed text.
    const auto secret = std::filesystem::temp_directory_path() / ("sonavi-secret-" + std::to_string(::getpid()));
    std::ofstream(secret) << "TOPSECRET";
    xml::Document doc;
    const std::string xxe = "<!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + secret.string() + "\">]><a>&x;</a>";
    // The external entity may be refused with a parse error or left unexpanded; either outcome
    // passes, but the file's content must not appear.
    try {
        doc.LoadBytes(xxe);
        EXPECT_EQ(doc.DocumentElement().Text().find(u"TOPSECRET"), std::u16string::npos);
    } catch (const xml::EXmlParseError&) {
    }
    std::filesystem::remove(secret);

    // l0 is 30 characters and each of the nine further levels repeats the one below ten times, so
    // l9 would expand to 30 × 10^9 characters; the load must either fail or stay under ten
    // million.
    std::string laughs = "<!DOCTYPE l [<!ENTITY l0 \"lollollollollollollollollollol\">";
    for (int i = 1; i <= 9; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j)
            laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><l>&l9;</l>";
    try {
        doc.LoadBytes(laughs);
        EXPECT_LT(doc.DocumentElement().Text().size(), 10'000'000u);
    } catch (const xml::EXmlParseError&) {
    }
}

// Builds a tree, saves it, and reads it back: the text containing angle brackets must be escaped
// on output and come back unchanged.
TEST(XmlDom, WritesIndentedInTheChosenEncoding)
{
    xml::Document doc;
    xml::Node root = doc.CreateRoot(u"NGXML");
    root.SetAttribute(u"Title", U("歌单"));
    xml::Node child = root.AppendElement(u"Item");
    child.AppendText(U("第一首 <1>"));
    const std::string gbk = doc.SaveToBytes("GBK");
    // The GBK output carries its own encoding declaration, the attribute as GBK bytes, and the
    // child indented by two spaces.
    EXPECT_NE(gbk.find("encoding=\"GBK\""), std::string::npos);
    EXPECT_NE(gbk.find(ConvertBytes("歌单", "UTF-8", "GBK")), std::string::npos);
    EXPECT_NE(gbk.find("\n  <Item>"), std::string::npos) << gbk;

    xml::Document again;
    again.LoadBytes(gbk);
    EXPECT_EQ(again.DocumentElement().Attribute(u"Title"), U("歌单"));
    EXPECT_EQ(again.DocumentElement().Children()[0].Text(), U("第一首 <1>"));

    const auto path = std::filesystem::temp_directory_path() / ("sonavi-save-" + std::to_string(::getpid()) + ".xml");
    doc.SaveToFile(path.string(), "UTF-8");
    xml::Document fromDisk;
    fromDisk.LoadFile(path.string());
    EXPECT_EQ(fromDisk.DocumentElement().Attribute(u"Title"), U("歌单"));
    std::filesystem::remove(path);
    // Without an encoding argument, saving to a directory that does not exist must raise the
    // file-create error.
    EXPECT_THROW(doc.SaveToFile("/nonexistent-dir/x.xml"), EFCreateError);
}

// Other libxml2 users in the process keep their settings: no hook, alias or
// output flag of the library is changed, and its messages reach our log
// rather than stderr.
TEST(XmlDom, LeavesLibxml2sProcessWideSettingsAloneAndLogsItsMessages)
{
    // The global entity loader and indentation flag are recorded so they can be compared once the
    // document has been used.
    const xmlExternalEntityLoader loader = xmlGetExternalEntityLoader();
    const int indent = xmlIndentTreeOutput;
    const auto dir = std::filesystem::temp_directory_path() / ("sonavi-xmllog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(logging::Open(OsPathToAnsi(dir.string()), "xmltest"));

    // stderr is flushed, its descriptor saved, and descriptor 2 pointed at a file, so anything
    // libxml2 writes there can be inspected; the saved descriptor is restored and closed
    // afterwards.
    std::fflush(stderr);
    const int savedErr = ::dup(2);
    const auto errPath = dir / "stderr.txt";
    std::FILE* errFile = std::fopen(errPath.c_str(), "w");
    ::dup2(::fileno(errFile), 2);
    xml::Document doc;
    doc.LoadBytes(GbkDocument());
    ExpectSite(doc);
    EXPECT_THROW(doc.LoadBytes("<a>\n<b></a>"), xml::EXmlParseError);
    // An unknown encoding name must raise a write error.
    EXPECT_THROW(doc.SaveToBytes("NO-SUCH-ENCODING"), EWriteError);
    doc.SaveToBytes("GBK", false);
    std::fflush(stderr);
    ::dup2(savedErr, 2);
    ::close(savedErr);
    std::fclose(errFile);

    EXPECT_EQ(xmlGetExternalEntityLoader(), loader);
    EXPECT_EQ(xmlIndentTreeOutput, indent);
    // No GB2312 alias is registered in the library, so the GBK reading seen above is done without
    // touching libxml2's alias table.
    EXPECT_EQ(xmlGetEncodingAlias("GB2312"), nullptr);
    logging::Flush();
    std::ifstream logFile(logging::FilePath());
    std::stringstream logText;
    logText << logFile.rdbuf();
    // The line-2 parse error has to show up in the log, while the stderr file must not contain
    // libxml2's parser error text.
    EXPECT_NE(logText.str().find("XML error = 'line 2:"), std::string::npos) << logText.str();
    std::ifstream errIn(errPath);
    std::stringstream errText;
    errText << errIn.rdbuf();
    EXPECT_EQ(errText.str().find("parser error"), std::string::npos) << errText.str();
    std::filesystem::remove_all(dir);
}

}  // namespace
