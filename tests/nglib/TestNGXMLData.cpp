/*
 * Tests the reflective XML data layer. Test record classes declare their properties through
 * TClassInfo and are registered under class names and XML element names. They are then filled
 * either by a TNGXMLLoader, whose ClassMap maps element names to classes and which can key the
 * resulting list, or directly by TNGXMLDocument plus LoadFromNode. The cases cover GBK and UTF-8
 * input, wrapper elements filling list properties, text-to-property conversions, list keys, the
 * element and class registries, saving only non-default properties and reading them back, and
 * custom value objects written as attributes. All registration happens once, through a
 * namespace-scope object built before any test runs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "nglib/NGLists.h"
#include "nglib/NGXMLData.h"
#include "platform/rtl/CodePage.h"

enum TTestMood { tmCalm, tmHappy, tmSad };
// Gives each enumerator its text name in declaration order. This is what lets the loader read
// "tmsad" case-insensitively, and "1" as the ordinal tmHappy, as PropertyTextConversions expects.
SONAVI_ENUM_NAMES(TTestMood, "tmCalm", "tmHappy", "tmSad");
using TTestMoods = TSet<TTestMood>;

namespace {

// Records in the shape of a music site description.
class TTestSongList : public TNGXMLData {
    SONAVI_CLASS(TTestSongList, TNGXMLData)
public:
    std::string Title, Url;
};

class TTestCatalog : public TNGXMLData {
    SONAVI_CLASS(TTestCatalog, TNGXMLData)
public:
    std::string Title, Url;
    // Created from a nested <TuneSongList> wrapper element; it stays null for a catalog with no
    // such child, such as "/c/empty" in kEngine.
    TNGXMLDataList* TuneSongList = nullptr;
};

class TTestSite : public TNGXMLData {
    SONAVI_CLASS(TTestSite, TNGXMLData)
public:
    std::string SiteName, Title, Url;
    // Every <TuneCatalog> wrapper inside one site appends to this one list, so kEngine's two
    // wrappers give three catalogs.
    TNGXMLDataList* TuneCatalog = nullptr;
    bool Enabled = false;
    // Starts at 7, the value registered with WithDefault. An unparsable Rank therefore leaves 7,
    // and SaveToNode leaves an unchanged Rank out.
    int32_t Rank = 7;
    T2SmallInt Pair;
    T4SmallInt Quad;
    T2Integer Wide;
    double Weight = 0;
    TTestMood Mood = tmCalm;
    TTestMoods Moods;
    // Filled by the direct LoadFromNode road but left empty by the loader road, as the "Note"
    // conversion case and DirectRoadReadsNodesAndRegistry show.
    std::u16string Note;
    std::string Text;  // what SetText received
    // Appends rather than replaces, so every piece of text handed to the record accumulates in
    // Text.
    void SetText(std::string_view t) override { Text += t; }
};

const TClassInfo& TTestSongList::StaticClassInfo()
{
    // Built once on first call; this property list is what matches attribute and child element
    // names to members.
    static const TClassInfo info = TClassInfo::Define<TTestSongList>(
        "TTestSongList", {Property("Title", &TTestSongList::Title), Property("Url", &TTestSongList::Url)});
    return info;
}
const TClassInfo& TTestCatalog::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TTestCatalog>(
        "TTestCatalog", {Property("Title", &TTestCatalog::Title), Property("Url", &TTestCatalog::Url),
                         Property("TuneSongList", &TTestCatalog::TuneSongList)});
    return info;
}
const TClassInfo& TTestSite::StaticClassInfo()
{
    // Enabled, Rank and Mood carry defaults equal to their member initialisers. The save test
    // relies on these to find no "Rank=" or "Mood=" in the output.
    static const TClassInfo info = TClassInfo::Define<TTestSite>(
        "TTestSite",
        {Property("SiteName", &TTestSite::SiteName), Property("Title", &TTestSite::Title),
         Property("Url", &TTestSite::Url), Property("TuneCatalog", &TTestSite::TuneCatalog),
         Property("Enabled", &TTestSite::Enabled).WithDefault(false), Property("Rank", &TTestSite::Rank).WithDefault(7),
         Property("Pair", &TTestSite::Pair), Property("Quad", &TTestSite::Quad), Property("Wide", &TTestSite::Wide),
         Property("Weight", &TTestSite::Weight), Property("Mood", &TTestSite::Mood).WithDefault(tmCalm),
         Property("Moods", &TTestSite::Moods), Property("Note", &TTestSite::Note)});
    return info;
}

struct Registered {
    Registered()
    {
        // Class registration backs name lookups such as ClassMap entries and LookupDataClass. The
        // element registration below backs the direct LoadFromNode road, which has no ClassMap.
        RegisterDataClass(TTestSite::StaticClassInfo());
        RegisterDataClass(TTestCatalog::StaticClassInfo());
        RegisterDataClass(TTestSongList::StaticClassInfo());
        RegisterXMLElement(u"TuneSite", TTestSite::StaticClassInfo());
        RegisterXMLElement(u"TuneCatalog", TTestCatalog::StaticClassInfo());
        RegisterXMLElement(u"TuneSongList", TTestSongList::StaticClassInfo());
    }
};
// Constructed during static initialisation, so the registries are filled before the first test.
const Registered registered;

// Each call builds a fresh loader mapping the three element names to the test classes. keyType
// decides how its lists key their items; with ktOrdinal the test expects integer keys taken from
// Rank.
std::unique_ptr<TNGXMLLoader> Loader(TNGKeyType keyType = ktNone)
{
    auto l = std::make_unique<TNGXMLLoader>();
    l->ClassMap().Add("TuneSite=TTestSite");
    l->ClassMap().Add("TuneCatalog=TTestCatalog");
    l->ClassMap().Add("TuneSongList=TTestSongList");
    l->SetKeyType(keyType);
    return l;
}

// One site under an ignored root element. It holds an element-form Url, two <TuneCatalog>
// wrappers, a catalog without songs, and an unknown element and an empty one that must yield
// nothing; the non-ASCII titles exercise code page conversion.
const char* kEngine = "<Engine ignored=\"1\">\n"
                      "  <TuneSite SiteName=\"demo\" Title=\"示例站\">\n"
                      "    <Url>http://127.0.0.1/</Url>\n"
                      "    <TuneCatalog>\n"
                      "      <TuneCatalog Title=\"热门\" Url=\"/c/hot\">\n"
                      "        <TuneSongList>\n"
                      "          <TuneSongList Title=\"本周\" Url=\"/list/week\"/>\n"
                      "          <TuneSongList Title=\"全部\" Url=\"/list/all\"/>\n"
                      "        </TuneSongList>\n"
                      "      </TuneCatalog>\n"
                      "      <TuneCatalog Title=\"空\" Url=\"/c/empty\"/>\n"
                      "    </TuneCatalog>\n"
                      "    <TuneCatalog><TuneCatalog Title=\"第二个容器\"/></TuneCatalog>\n"
                      "    <Unknown Title=\"x\"><TuneSongList Title=\"lost\"/></Unknown>\n"
                      "    <Empty/>\n"
                      "  </TuneSite>\n"
                      "</Engine>\n";

// Yields null both for an out-of-range index and for an item that is not a TTestSite.
TTestSite* Site(TNGXMLDataList& list, int i)
{
    return dynamic_cast<TTestSite*>(list.Items(i));
}

// Checks shared by every encoding of kEngine. Titles are compared after Utf8ToAnsi because string
// properties hold process code page text, and an index of -1 or Count must give null rather than
// throw.
void ExpectEngine(TNGXMLDataList& sites)
{
    ASSERT_EQ(sites.Count(), 1);
    TTestSite* site = Site(sites, 0);
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->Title, Utf8ToAnsi("示例站"));
    EXPECT_EQ(site->Url, "http://127.0.0.1/");  // a text element sets a property too
    ASSERT_NE(site->TuneCatalog, nullptr);
    // Two wrappers fill the same list.
    ASSERT_EQ(site->TuneCatalog->Count(), 3);
    auto* hot = dynamic_cast<TTestCatalog*>(site->TuneCatalog->Items(0));
    ASSERT_NE(hot, nullptr);
    EXPECT_EQ(hot->Title, Utf8ToAnsi("热门"));
    ASSERT_NE(hot->TuneSongList, nullptr);
    ASSERT_EQ(hot->TuneSongList->Count(), 2);
    EXPECT_EQ(dynamic_cast<TTestSongList*>(hot->TuneSongList->Items(1))->Url, "/list/all");
    // The "/c/empty" catalog had no <TuneSongList> child, so its list property was never created.
    EXPECT_EQ(dynamic_cast<TTestCatalog*>(site->TuneCatalog->Items(1))->TuneSongList, nullptr);
    // The third catalog comes from the second wrapper, which appended to the same list.
    EXPECT_EQ(dynamic_cast<TTestCatalog*>(site->TuneCatalog->Items(2))->Title, Utf8ToAnsi("第二个容器"));
    // The "lost" song list inside <Unknown> never reaches any list.
    EXPECT_EQ(sites.Items(-1), nullptr);
    EXPECT_EQ(sites.Items(sites.Count()), nullptr);
}

TEST(NGXMLLoader, GbkAndUtf8EngineFilesLoadAlike)
{
    // The process id keeps concurrent runs of this binary from sharing one folder.
    const auto dir = std::filesystem::temp_directory_path() / ("sonavi-ngxml-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The GBK file is the same text re-encoded under a GB2312 declaration, and must load to the
    // same records as the UTF-8 file.
    std::ofstream(dir / "gbk.xml", std::ios::binary) << "<?xml version=\"1.0\" encoding=\"GB2312\"?>\n"
                                                     << ConvertBytes(kEngine, "UTF-8", "GBK");
    std::ofstream(dir / "utf8.xml", std::ios::binary) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << kEngine;
    for (const char* name : {"gbk.xml", "utf8.xml"}) {
        SCOPED_TRACE(name);
        auto list = Loader()->Load(Utf8ToWide((dir / name).string()));
        ASSERT_NE(list, nullptr);
        ExpectEngine(*list);
    }
    // A missing file yields null instead of throwing, and so does a folder.
    EXPECT_EQ(Loader()->Load(Utf8ToWide((dir / "missing.xml").string())), nullptr);
    EXPECT_EQ(Loader()->Load(Utf8ToWide(dir.string())), nullptr);  // a folder is no file
    std::ofstream(dir / "bad.xml") << "<Engine><TuneSite></Engine>";
    // Malformed XML, unlike a missing file, surfaces as an exception from the parser.
    EXPECT_THROW(Loader()->Load(Utf8ToWide((dir / "bad.xml").string())), xml::EXmlParseError);
    auto unknown = Loader();
    unknown->ClassMap().Add("Other=TNoSuchClass");
    // A mapping to an unregistered class fails the whole load with null, even though no element
    // named Other appears.
    EXPECT_EQ(unknown->Load(Utf8ToWide((dir / "utf8.xml").string())), nullptr);
    std::filesystem::remove_all(dir);
}

TEST(NGXMLLoader, CatalogsWithoutWrapperAreNotCatalogs)
{
    // A <TuneCatalog> directly under the site, with no wrapper, is itself taken as the list
    // wrapper. Its <TuneSongList> child therefore becomes the list's one item.
    auto list = Loader()->LoadFromBytes(
        "<E><TuneSite Title=\"s\"><TuneCatalog Title=\"c\"><TuneSongList Title=\"l\"/></TuneCatalog></TuneSite></E>");
    ASSERT_EQ(list->Count(), 1);
    TTestSite* site = Site(*list, 0);
    ASSERT_NE(site->TuneCatalog, nullptr);
    ASSERT_EQ(site->TuneCatalog->Count(), 1);
    EXPECT_NE(dynamic_cast<TTestSongList*>(site->TuneCatalog->Items(0)), nullptr);
}

// The entries stand on their own: names, texts and class names stay when
// the document and the loader are gone.
TEST(NGXMLLoader, EntriesKeepTheirTextsWithoutTheDocument)
{
    // Declared outside the block so that it outlives both the loader and the document.
    TNGXMLEntries entries;
    {
        auto loader = Loader();
        xml::Document doc;
        doc.LoadBytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                      "<TuneSite Title=\"示例站\" Url=\"http://127.0.0.1/a/long/enough/address\">"
                      "<Url>text</Url><TuneCatalog><TuneCatalog Title=\"c\"/></TuneCatalog>loose</TuneSite>");
        // Five entries: two attributes, the Url element's text, the wrapper named by its class
        // through ClassMap, and the loose text.
        entries = loader->NodeToEntries(doc.DocumentElement());
    }
    ASSERT_EQ(entries->Count(), 5);
    const auto entry = [&](int i) {
        const TNameValueItem* item = entries->Item(i);
        return std::string(item->Name()) + "=" + std::string(item->Value());
    };
    EXPECT_EQ(entry(0), "Title=" + Utf8ToAnsi("示例站"));
    EXPECT_EQ(entry(1), "Url=http://127.0.0.1/a/long/enough/address");
    EXPECT_EQ(entry(2), "Url=text");
    EXPECT_EQ(entry(3), "TuneCatalog=TTestCatalog");
    // Loose text under an element becomes an entry with an empty name.
    EXPECT_EQ(entry(4), "=loose");
    // A wrapper entry carries its children as nested name/value lists in Data, one level per
    // element.
    auto* wrapper = dynamic_cast<TNGNameValueStrings*>(entries->Item(3)->Data);
    ASSERT_NE(wrapper, nullptr);
    ASSERT_EQ(wrapper->Count(), 1);
    auto* catalog = dynamic_cast<TNGNameValueStrings*>(wrapper->Item(0)->Data);
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->Item(0)->Value(), "c");
}

// One attribute text, fed through the loader, and a predicate on the resulting site.
struct TextCase {
    const char* attr;
    const char* text;
    std::function<bool(const TTestSite&)> check;
};

TEST(NGXMLLoader, PropertyTextConversions)
{
    // Worked cases: " -$1F" is trimmed and read as hex, giving -31, while "12abc" fails and leaves
    // the default 7. For Pair, "3" sets the whole packed Value and "3,x" gives 0. For Quad, a
    // fifth item is ignored but too few items give 0. An unknown Mood name keeps tmCalm.
    const TextCase cases[] = {
        {"Enabled", "1", [](const TTestSite& s) { return s.Enabled; }},
        {"Enabled", "True", [](const TTestSite& s) { return s.Enabled; }},
        {"Enabled", "yes", [](const TTestSite& s) { return !s.Enabled; }},
        {"Rank", " -$1F", [](const TTestSite& s) { return s.Rank == -31; }},
        {"Rank", "12abc", [](const TTestSite& s) { return s.Rank == 7; }},
        {"Pair", "3,-2", [](const TTestSite& s) { return s.Pair.Item(0) == 3 && s.Pair.Item(1) == -2; }},
        {"Pair", "3", [](const TTestSite& s) { return s.Pair.Value == 3; }},
        {"Pair", "3,x", [](const TTestSite& s) { return s.Pair.Value == 0; }},
        {"Quad", "1,2,3,4,5", [](const TTestSite& s) { return s.Quad == T4SmallInt::Make(1, 2, 3, 4); }},
        {"Quad", "1,2,3", [](const TTestSite& s) { return s.Quad.Value == 0; }},
        {"Wide", "-1,7", [](const TTestSite& s) { return s.Wide == T2Integer::Make(-1, 7); }},
        {"Weight", "2.5", [](const TTestSite& s) { return s.Weight == 2.5; }},
        {"Mood", "tmsad", [](const TTestSite& s) { return s.Mood == tmSad; }},
        {"Mood", "1", [](const TTestSite& s) { return s.Mood == tmHappy; }},
        {"Mood", "tmAngry", [](const TTestSite& s) { return s.Mood == tmCalm; }},
        {"Moods", "[tmCalm,tmSad]",
         [](const TTestSite& s) {
             return s.Moods == TTestMoods{tmCalm, tmSad};
         }},
        {"Note", "wide", [](const TTestSite& s) { return s.Note.empty(); }},  // not on this road
    };
    for (const auto& c : cases) {
        // A fresh loader and document per case, so no value carries over between cases.
        auto list = Loader()->LoadFromBytes(std::string("<E><TuneSite ") + c.attr + "=\"" + c.text + "\"/></E>");
        ASSERT_EQ(list->Count(), 1) << c.attr << "=" << c.text;
        EXPECT_TRUE(c.check(*Site(*list, 0))) << c.attr << "=" << c.text;
    }
}

TEST(NGXMLDataList, KeysDropOnlyTheBadItems)
{
    // Keys come from Rank. "x" has no integer key and the second Rank 1 is a duplicate, so only
    // those two sites are dropped and "a" and "b" remain.
    auto list =
        Loader(ktOrdinal)->LoadFromBytes("<E><TuneSite Rank=\"1\" Title=\"a\"/><TuneSite Rank=\"x\" Title=\"bad\"/>"
                                         "<TuneSite Rank=\"1\" Title=\"dup\"/><TuneSite Rank=\"2\" Title=\"b\"/></E>");
    ASSERT_EQ(list->Count(), 2);
    EXPECT_EQ(Site(*list, 0)->Title, "a");
    EXPECT_EQ(Site(*list, 1)->Title, "b");
    EXPECT_EQ(list->FindIntKey(2), list->Items(1));

    // ktDual keys on both Rank and Title, and titles compare without case. "A" is dropped as a
    // repeat of "a", and the Rank 2 it had claimed is released, so "c" can take it.
    auto dual = Loader(ktDual)->LoadFromBytes("<E><TuneSite Rank=\"1\" Title=\"a\"/><TuneSite Rank=\"2\" "
                                              "Title=\"A\"/><TuneSite Rank=\"2\" Title=\"c\"/></E>");
    ASSERT_EQ(dual->Count(), 2);  // "A" repeats "a"; its integer key is taken back, so "c" keeps 2
    EXPECT_EQ(Site(*dual, 1)->Title, "c");
    EXPECT_EQ(dual->FindStrKey("A"), dual->Items(0));

    // A list built without a key type refuses integer keys.
    TNGXMLDataList plain;
    auto* rec = new TTestSite;
    plain.Add(rec);
    try {
        plain.AddIntKey(1, rec);
        FAIL();
    } catch (const EXMLDataListError& e) {
        EXPECT_EQ(e.Message(), "No Integer Key");
    }
    // String keys ignore case. The error names the new key's spelling, "K".
    TNGXMLDataList strs(ktString);
    strs.AddStrKey("k", rec);
    try {
        strs.AddStrKey("K", rec);
        FAIL();
    } catch (const EXMLDataListError& e) {
        EXPECT_EQ(e.Message(), "Duplicate StrKey K");
    }
}

TEST(NGXMLData, DirectRoadReadsNodesAndRegistry)
{
    TNGXMLDocument doc;
    // Text in the process code page, no declaration needed.
    ASSERT_TRUE(doc.LoadFromXML(Utf8ToAnsi(
        "<Root><TuneSite Title=\"站\" Note=\"宽\" Rank=\"0x10\">"
        "<Weight>1.5</Weight><Url>  </Url><TuneCatalog><TuneCatalog Title=\"c\"/><Nope/></TuneCatalog></TuneSite>"
        "<Unregistered a=\"1\"/></Root>")));
    // This road reports malformed input by returning false rather than throwing.
    EXPECT_FALSE(doc.LoadFromXML("<broken"));
    TNGXMLDataList list;
    // Elements are matched through the registered XML element names, so <Unregistered> and <Nope>
    // produce no items.
    list.LoadFromNode(doc.DocumentElement());
    ASSERT_EQ(list.Count(), 1);
    TTestSite* site = Site(list, 0);
    EXPECT_EQ(site->Title, Utf8ToAnsi("站"));
    EXPECT_EQ(site->Url, "");  // white space alone is an empty element, as on the loader road
    EXPECT_EQ(site->Note, Utf8ToWide("宽"));
    // "0x10" is read as hex on this road, giving 16.
    EXPECT_EQ(site->Rank, 16);
    EXPECT_EQ(site->Weight, 1.5);
    ASSERT_NE(site->TuneCatalog, nullptr);
    ASSERT_EQ(site->TuneCatalog->Count(), 1);

    // Element name lookup ignores case; LoadFile is registered before this test runs.
    EXPECT_EQ(FindXMLElementClass(u"loadfile"), &TNGXMLLoadFile::StaticClassInfo());
    EXPECT_EQ(FindXMLElementName(TNGXMLLoadFile::StaticClassInfo()), u"LoadFile");
    // Registering a name that is already present, in any case, keeps the first class.
    RegisterXMLElement(u"LOADFILE", TTestSite::StaticClassInfo());  // present: not replaced
    EXPECT_EQ(FindXMLElementClass(u"LoadFile"), &TNGXMLLoadFile::StaticClassInfo());
    EXPECT_EQ(LookupDataClass("tngxmldatalist"), &TNGXMLDataList::StaticClassInfo());
    EXPECT_EQ(LookupDataClass("TNoSuch"), nullptr);
    // LookupDataClass answers null for an unknown class, while RequireDataClass throws instead.
    EXPECT_THROW(RequireDataClass("TNoSuch"), EXMLDataListError);
}

TEST(NGXMLData, SavesNonDefaultPropertiesAndReadsThemBack)
{
    auto list = Loader()->LoadFromBytes(kEngine);
    TTestSite* site = Site(*list, 0);
    site->Enabled = true;
    site->Moods = {tmHappy};
    site->Weight = 0.25;
    xml::Document doc;
    xml::Node root = doc.CreateRoot(u"NGXML");
    // Only properties that differ from their registered defaults are written. Booleans are written
    // as "True", and a one-member set without brackets.
    list->SaveToNode(root);
    const std::string text = doc.SaveToBytes("UTF-8");
    EXPECT_EQ(text.find("Rank="), std::string::npos) << text;  // default
    EXPECT_EQ(text.find("Mood="), std::string::npos) << text;  // default
    EXPECT_NE(text.find("Enabled=\"True\""), std::string::npos) << text;
    EXPECT_NE(text.find("Moods=\"tmHappy\""), std::string::npos) << text;

    TNGXMLDataList again;
    TNGXMLDocument reread;
    // The saved UTF-8 text is converted to the code page that LoadFromXML expects before being
    // read back by the direct road.
    ASSERT_TRUE(reread.LoadFromXML(Utf8ToAnsi(text)));
    again.LoadFromNode(reread.DocumentElement());
    ASSERT_EQ(again.Count(), 1);
    TTestSite* copy = Site(again, 0);
    EXPECT_EQ(copy->Title, site->Title);
    EXPECT_TRUE(copy->Enabled);
    EXPECT_EQ(copy->Weight, 0.25);
    ASSERT_NE(copy->TuneCatalog, nullptr);
    ASSERT_EQ(copy->TuneCatalog->Count(), 3);
    EXPECT_EQ(dynamic_cast<TTestCatalog*>(copy->TuneCatalog->Items(0))->TuneSongList->Count(), 2);
}

}  // namespace

namespace {

TEST(NGXMLData, DirectRoadBooleansTakeNumbersAndNamesInAnyCase)
{
    // Each text is tried both as an attribute and as a child element. "maybe" is not a boolean and
    // leaves the previous value, so before true gives after true.
    const struct {
        const char* text;
        bool before, after;
    } cases[] = {
        {"1", false, true}, {"0", true, false}, {"True", false, true}, {"false", true, false}, {"maybe", true, true},
    };
    for (const auto& c : cases) {
        for (bool asElement : {false, true}) {
            TNGXMLDocument doc;
            const std::string body = asElement ? std::string("<Enabled>") + c.text + "</Enabled>"
                                               : std::string("<Enabled Enabled=\"") + c.text + "\"/>";
            TTestSite site;
            site.Enabled = c.before;
            if (asElement) {
                // Element form: the value comes from the text of a child <Enabled>.
                ASSERT_TRUE(doc.LoadFromXML("<TuneSite>" + body + "</TuneSite>"));
            } else {
                ASSERT_TRUE(doc.LoadFromXML(std::string("<TuneSite Enabled=\"") + c.text + "\"/>"));
            }
            // Loads into an existing record, changing only the properties present in the node.
            site.LoadFromNode(doc.DocumentElement());
            EXPECT_EQ(site.Enabled, c.after) << c.text << (asElement ? " as element" : " as attribute");
        }
    }
}

// A value written as one attribute, kept in an object property.
class TTestStamp : public TNGXMLCustomValue {
    SONAVI_CLASS(TTestStamp, TNGXMLCustomValue)
public:
    using TNGXMLCustomValue::TNGXMLCustomValue;
    void SetValue(const TVariant& v) override { Text = v.AsString(); }
    // Worked case: Text "2024" yields "@2024". An empty Text yields a null variant, which saves no
    // attribute.
    TVariant GetValue() const override { return Text.empty() ? TVariant() : TVariant(AnsiToWide("@" + Text)); }
    std::string Text;
};

class TStampedRecord : public TNGXMLData {
    SONAVI_CLASS(TStampedRecord, TNGXMLData)
public:
    // Created through TTestStamp's class info when the Stamp attribute is read, with this record
    // as its owner.
    TTestStamp* Stamp = nullptr;
};

}  // namespace

const TClassInfo& TTestStamp::StaticClassInfo()
{
    // Registers no properties; the value travels only through SetValue and GetValue.
    static const TClassInfo info = TClassInfo::Define<TTestStamp>("TTestStamp");
    return info;
}

const TClassInfo& TStampedRecord::StaticClassInfo()
{
    static const TClassInfo info =
        TClassInfo::Define<TStampedRecord>("TStampedRecord", {Property("Stamp", &TStampedRecord::Stamp)});
    return info;
}

namespace {

TEST(NGXMLData, CustomValuesAreMadeByTheirClassAndWrittenAsAttributes)
{
    // The loader can only construct the Stamp itself if its class can be created.
    ASSERT_TRUE(TTestStamp::StaticClassInfo().CanCreate());
    TNGXMLDocument doc;
    ASSERT_TRUE(doc.LoadFromXML("<R Stamp=\"2024\"/>"));
    TStampedRecord record;
    record.LoadFromNode(doc.DocumentElement());
    ASSERT_NE(record.Stamp, nullptr);
    EXPECT_EQ(record.Stamp->Owner(), &record);
    EXPECT_EQ(record.Stamp->Text, "2024");

    xml::Document out;
    record.SaveToNode(out.CreateRoot(u"R"));
    // The saved attribute comes from GetValue, not from the text that was read.
    EXPECT_EQ(out.DocumentElement().Attribute(u"Stamp"), u"@2024");
    record.Stamp->Text.clear();  // a null value writes nothing
    xml::Document empty;
    record.SaveToNode(empty.CreateRoot(u"R"));
    EXPECT_FALSE(empty.DocumentElement().HasAttributes());
}

}  // namespace
