/*
 * Tests a tree of link objects: children kept sorted or in insertion order, each with a link
 * number, and a class registry that creates children from case-insensitive names. It also tests a
 * binary record format whose loader checks lengths, counts and depth, saves to files that must not
 * be left damaged by a failed write, and the web proxy record. Small subclasses plug into the
 * framework: one supplies index keys, one throws in the middle of a write, and one records its
 * set-up hooks. Rec writes raw little-endian records, so tests can feed made-up or damaged bytes
 * through LoadBytes. Describe flattens a tree to a string, so two trees compare for equality.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "EasySystem/UltraLinkObjects.h"
#include "EasySystem/UltraWebProxy.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

namespace fs = std::filesystem;

// Indexes its children by their text, as a real module would.
class TKeyedModule : public TUltraLinkModule {
    SONAVI_CLASS(TKeyedModule, TUltraLinkModule)
public:
    using TUltraLinkModule::TUltraLinkModule;
    // Gives the module's text index a key for each child. A text index item gives its Id and Text;
    // any other child gives 0 and an empty text.
    void GetIndexKey(TUltraLinkObject* child, uint32_t& id, std::string& text) const override
    {
        auto* e = dynamic_cast<TUltraLinkTextIndexItem*>(child);
        id = e ? e->Id : 0;
        text = e ? e->Text : "";
    }
};

// Writes half a record and fails, like a full disk.
class TFailingSave : public TUltraLinkObject {
    SONAVI_CLASS(TFailingSave, TUltraLinkObject)
public:
    using TUltraLinkObject::TUltraLinkObject;
    // An integer is written before the throw, so the output is part-written when the error leaves
    // SaveToFile. FailedSaveKeepsThePreviousFile relies on this.
    void SaveToStream(TStream& stream) override
    {
        TUltraStream::WriteInt32(stream, 1);
        throw EWriteError("disk full");
    }
};

}  // namespace

const TClassInfo& TKeyedModule::StaticClassInfo()
{
    // The static local is built on the first call, and every later call returns the same object.
    // Tests compare FindClass results with these addresses.
    static const TClassInfo info = TClassInfo::Define<TKeyedModule>("TKeyedModule");
    return info;
}

const TClassInfo& TFailingSave::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TFailingSave>("TFailingSave");
    return info;
}

namespace {

// Records the set-up hooks it ran, in order.
class TSetUpItem : public TUltraItemObject {
    SONAVI_CLASS(TSetUpItem, TUltraItemObject)
public:
    using TUltraItemObject::TUltraItemObject;
    std::string Ran;

protected:
    // The expected "module;item;" puts this hook before InitItem. Enabling the index here only
    // works because the index already exists at that point.
    void InitModule() override
    {
        Ran += "module;";
        SetIndexDisabled(0);  // the index exists by now
    }
    void InitItem() override { Ran += "item;"; }
};

}  // namespace

const TClassInfo& TSetUpItem::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSetUpItem>("TSetUpItem");
    return info;
}

namespace {

// Made without an owner, so the list it is added to takes it. When an add rejects it, the caller
// keeps it.
TUltraLinkTextIndexItem* Entry(const std::string& text, uint32_t id = 0)
{
    auto* e = new TUltraLinkTextIndexItem(nullptr);
    e->Text = text;
    e->Id = id;
    return e;
}

// A child that is not an index item shows as "?", so lists with mixed kinds can still be compared.
std::vector<std::string> Texts(const TUltraLinkObject& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.Count(); ++i) {
        auto* e = dynamic_cast<TUltraLinkTextIndexItem*>(list.Items(i));
        out.push_back(e ? e->Text : "?");
    }
    return out;
}

std::vector<int> LinkIds(const TUltraLinkObject& list)
{
    std::vector<int> out;
    for (int i = 0; i < list.Count(); ++i)
        out.push_back(list.Items(i)->LinkId());
    return out;
}

// Class, numbers, text and children of a tree, for comparing two trees.
std::string Describe(const TUltraLinkObject& o)
{
    // For example, a plain link object with number 3, last number 5 and no children gives
    // "TUltraLinkObject#3/5{}".
    std::string s = o.ClassName() + "#" + std::to_string(o.LinkId()) + "/" + std::to_string(o.LastLinkId());
    if (auto* e = dynamic_cast<const TUltraLinkTextIndexItem*>(&o))
        s += "[" + e->Text + ":" + std::to_string(e->Id) + "]";
    if (auto* m = dynamic_cast<const TUltraLinkModule*>(&o))
        s += "<" + std::to_string(m->IndexDisabled()) + ">";
    s += "{";
    for (int i = 0; i < o.Count(); ++i)
        s += Describe(*o.Items(i)) + ",";
    return s + "}";
}

std::string Bytes(TUltraComponent& o)
{
    TMemoryStream m;
    o.SaveToStream(m);
    // Copies every byte the stream holds, from its start, into the string.
    return std::string(m.Memory(), static_cast<size_t>(m.Size()));
}

void LoadBytes(TUltraComponent& o, const std::string& bytes)
{
    TMemoryStream m;
    m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Rewinds the stream after writing; otherwise the load would start at the end and find no
    // data.
    m.SetPosition(0);
    o.LoadFromStream(m);
}

// Builds records by hand.
struct Rec {
    std::string b;
    // Low byte first: Int(1024) appends the bytes 00 04 00 00.
    Rec& Int(int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            b += static_cast<char>((u >> (8 * i)) & 0xFF);
        return *this;
    }
    Rec& Text(const std::string& s)
    {
        // A text is a 32-bit length followed by its raw bytes, with no terminator.
        Int(static_cast<int32_t>(s.size()));
        b += s;
        return *this;
    }
    // A link record: the version 1, the link number, the last number given out, then the number of
    // child records that follow.
    Rec& Link(int32_t id, int32_t last, int32_t count) { return Int(1).Int(id).Int(last).Int(count); }
};

class LinkFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is per process, and its last part is not ASCII, so paths go through
        // OsPathToAnsi. The parent folder is removed before and after each test.
        root_ = fs::temp_directory_path() / ("sonavi-links-" + std::to_string(::getpid())) / "歌单";
        fs::remove_all(root_.parent_path());
    }
    void TearDown() override { fs::remove_all(root_.parent_path()); }
    std::string Path(const std::string& rel) { return OsPathToAnsi((root_ / rel).string()); }
    fs::path root_;
};

// --- ordering and numbering -------------------------------------------------

TEST(LinkObject, SortedAddPlacesItemsAndRejectsEqualOnes)
{
    TUltraLinkTextIndex list;
    ASSERT_TRUE(list.Sorted());
    // AddItem returns where the item landed. After "b" and "d", "c" goes to 1, "a" to 0 and "e" to
    // 4, at the end of five.
    EXPECT_EQ(list.AddItem(1, "b"), 0);
    EXPECT_EQ(list.AddItem(2, "d"), 1);
    EXPECT_EQ(list.AddItem(3, "c"), 1);
    EXPECT_EQ(list.AddItem(4, "a"), 0);
    EXPECT_EQ(list.AddItem(5, "e"), 4);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

    // Equal by the comparison, letter case ignored: the existing index, and
    // the caller still owns the rejected item.
    std::unique_ptr<TUltraLinkTextIndexItem> again(Entry("C"));
    EXPECT_EQ(list.Add(again.get()), 2);
    EXPECT_EQ(list.Count(), 5);
    EXPECT_EQ(list.IndexOf("D"), 3);
    EXPECT_LT(list.IndexOf("bb"), 0);
    EXPECT_EQ(list.LastLinkId(), 5);  // the rejected item took no number
}

TEST(LinkObject, SortedAddKeepsAnyInsertionOrderSorted)
{
    // A fixed seed makes the run repeatable. Drawing 400 words from 300 choices, in random letter
    // case, is sure to bring repeats. Each add must return the slot of an entry whose text matches
    // ignoring case, and the count may only grow for a new word.
    std::mt19937 rng(7);
    TUltraLinkTextIndex list;
    std::set<std::string> seen;
    for (int i = 0; i < 400; ++i) {
        std::string word = "w" + std::to_string(rng() % 300);
        if (rng() % 2)
            word = UpperCase(word);
        const bool known = seen.count(LowerCase(word)) > 0;
        const int before = list.Count();
        const int at = list.AddItem(static_cast<uint32_t>(i), word);
        ASSERT_TRUE(SameText(list.Entry(at)->Text, word)) << word;
        ASSERT_EQ(list.Count(), before + (known ? 0 : 1)) << word;
        seen.insert(LowerCase(word));
    }
    // Strictly ascending under CompareText means no two entries are equal ignoring case.
    for (int i = 0; i + 1 < list.Count(); ++i)
        ASSERT_LT(CompareText(list.Entry(i)->Text, list.Entry(i + 1)->Text), 0) << i;
}

TEST(LinkObject, NumbersChildrenAndRaisesThoseAfterADeletedOne)
{
    TUltraLinkObject list;
    list.SetSorted(false);
    std::vector<int> deleted;
    list.OnItemDelete = [&](TObject* sender, int index) {
        EXPECT_EQ(sender, &list);
        deleted.push_back(index);
    };
    for (int i = 0; i < 3; ++i)
        list.Add(new TUltraLinkObject(nullptr));
    // Children are numbered 1, 2, 3 as they are added.
    EXPECT_EQ(LinkIds(list), (std::vector<int>{1, 2, 3}));

    list.Delete(0);
    // Deleting index 0 raises each child after it by one (2 and 3 become 3 and 4), while
    // LastLinkId stays 3. The next add therefore gets 4 again.
    EXPECT_EQ(LinkIds(list), (std::vector<int>{3, 4}));
    EXPECT_EQ(deleted, (std::vector<int>{0}));
    EXPECT_EQ(list.LastLinkId(), 3);
    list.Add(new TUltraLinkObject(nullptr));
    EXPECT_EQ(LinkIds(list), (std::vector<int>{3, 4, 4}));  // numbers may repeat

    list.Delete(3);  // out of range: nothing
    list.Delete(-1);
    EXPECT_EQ(list.Count(), 3);

    deleted.clear();
    list.Clear();
    // Clear reports deletions from the last index down to 0, and it resets LastLinkId, so the next
    // child is numbered 1.
    EXPECT_EQ(deleted, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.LastLinkId(), 0);
    list.Add(new TUltraLinkObject(nullptr));
    EXPECT_EQ(list.Items(0)->LinkId(), 1);
}

TEST(LinkObject, InsertExtractAndInheritedEvents)
{
    TUltraLinkObject list;
    list.SetSorted(false);
    int added = 0;
    list.OnItemAdd = [&](TObject*, TUltraLinkObject*) { ++added; };
    list.Add(Entry("x"));
    list.Insert(0, Entry("first"));
    list.Insert(-1, Entry("last"));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "x", "last"}));
    // Each child is numbered in the order it arrives, not by position: "x" got 1, the front insert
    // 2, and the append through index -1 got 3.
    EXPECT_EQ(LinkIds(list), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(added, 1);  // Insert into an unsorted list does not announce
    // The child carries the list's OnItemAdd handler.
    EXPECT_TRUE(static_cast<bool>(list.Items(0)->OnItemAdd));
    std::unique_ptr<TUltraLinkTextIndexItem> past(Entry("past"));
    // An index past the end throws. The unique_ptr still frees the item.
    EXPECT_THROW(list.Insert(9, past.get()), EListError);

    // Extract hands the child back without freeing it. An index out of range gives nullptr.
    std::unique_ptr<TUltraLinkObject> taken(list.Extract(1));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(static_cast<TUltraLinkTextIndexItem*>(taken.get())->Text, "x");
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"first", "last"}));
    EXPECT_EQ(list.Extract(2), nullptr);
    EXPECT_EQ(list.Items(2), nullptr);
    EXPECT_EQ(list.Items(-1), nullptr);

    // A sorted container ignores the index.
    TUltraLinkTextIndex sorted;
    sorted.AddItem(0, "m");
    sorted.InsertItem(0, 0, "z");
    EXPECT_EQ(Texts(sorted), (std::vector<std::string>{"m", "z"}));
}

TEST(LinkObject, SetItemCopiesAndSortsAgain)
{
    TUltraLinkTextIndex list;
    for (const char* t : {"a", "b", "c"})
        list.AddItem(0, t);
    int changedAt = -9;
    list.OnItemChange = [&](TObject*, int index, TUltraLinkObject*) { changedAt = index; };
    std::unique_ptr<TUltraLinkTextIndexItem> source(Entry("z", 42));
    source->SetLinkId(77);
    // The source's text and Id are copied into entry 0, then the list sorts again, so "z" ends up
    // last and "a" is gone.
    list.SetItem(0, source.get());
    EXPECT_EQ(changedAt, 0);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"b", "c", "z"}));
    EXPECT_EQ(list.Entry(2)->Id, 42u);
    EXPECT_NE(list.Entry(2)->LinkId(), 77);  // an index entry copies only text and id

    // An index out of range changes nothing, but OnItemChange is still called with that index.
    list.SetItem(5, source.get());  // out of range: the event only
    EXPECT_EQ(changedAt, 5);
    EXPECT_EQ(list.Count(), 3);
}

TEST(LinkObject, SortingChildrenThatHaveNoOrderEnds)
{
    // A sorted container of modules: every comparison answers "incomparable".
    TUltraLinkObject list;
    std::set<TUltraLinkObject*> children;
    for (int i = 0; i < 9; ++i) {
        auto* m = new TUltraLinkModule(nullptr);
        children.insert(m);
        // Modules cannot be ordered, so each new one goes in at index 0.
        EXPECT_EQ(list.Add(m), 0);  // goes before the first incomparable child
    }
    TUltraLinkModule source;
    list.SetItem(4, &source);
    list.Sort();
    std::set<TUltraLinkObject*> after;
    for (int i = 0; i < list.Count(); ++i)
        after.insert(list.Items(i));
    // SetItem and Sort must finish with exactly the same set of child objects, no matter what the
    // comparison answers.
    EXPECT_EQ(after, children);
}

TEST(LinkObject, ModuleKeepsItsTextIndexWhileEnabled)
{
    TKeyedModule m;
    // The index starts disabled (1). The child added next is not indexed until enabling indexes
    // the children already there.
    EXPECT_EQ(m.IndexDisabled(), 1);
    m.Add(Entry("甲", 1));
    EXPECT_EQ(m.TextIndex().Count(), 0);
    m.SetIndexDisabled(0);  // enabling indexes the children already there
    m.Add(Entry("乙", 2));
    m.Add(Entry("丙", 3));
    ASSERT_EQ(m.TextIndex().Count(), 3);
    EXPECT_EQ(m.TextIndex().Entry(m.TextIndex().IndexOf("乙"))->Id, 2u);

    m.Delete(0);
    EXPECT_EQ(m.TextIndex().Count(), 2);

    TKeyedModule copy;
    // The saved record carries the enabled flag. The loaded copy ends up with the same index
    // texts.
    LoadBytes(copy, Bytes(m));
    EXPECT_EQ(copy.IndexDisabled(), 0);
    EXPECT_EQ(Texts(copy.TextIndex()), Texts(m.TextIndex()));

    m.Clear();
    EXPECT_EQ(m.TextIndex().Count(), 0);
}

// --- class registry ---------------------------------------------------------

TEST(ClassManager, RegistersOnceAndFindsNamesInAnyCase)
{
    TUltraClassManager m;
    const int at = m.RegisterClass(TUltraLinkModule::StaticClassInfo());
    // Registering the same class again returns the slot it already has and adds nothing.
    EXPECT_EQ(m.RegisterClass(TUltraLinkModule::StaticClassInfo()), at);
    EXPECT_EQ(m.ClassCount(), 1);
    m.RegisterClass(TUltraLinkObject::StaticClassInfo());
    m.RegisterClass(TUltraItemObject::StaticClassInfo());
    EXPECT_EQ(m.ClassCount(), 3);
    for (const char* name : {"TUltraLinkModule", "tultralinkmodule", "TULTRALINKMODULE"})
        EXPECT_EQ(m.FindClass(name), &TUltraLinkModule::StaticClassInfo()) << name;
    EXPECT_EQ(m.FindClass("TUltraLink"), nullptr);
    EXPECT_EQ(m.FindClass(""), nullptr);

    m.UnregisterClass(TUltraLinkModule::StaticClassInfo());
    EXPECT_EQ(m.FindClass("TUltraLinkModule"), nullptr);
    EXPECT_EQ(m.FindClass("tultraitemobject"), &TUltraItemObject::StaticClassInfo());
    EXPECT_EQ(m.ClassCount(), 2);
}

TEST(ClassManager, ProcessRegistryKnowsTheFrameworkClasses)
{
    for (const TClassInfo* c : {&TUltraLinkTextIndexItem::StaticClassInfo(), &TUltraLinkModule::StaticClassInfo(),
                                &TUltraItemObject::StaticClassInfo(), &TUltraLinkObject::StaticClassInfo()})
        EXPECT_EQ(FindClass(LowerCase(c->ClassName())), c) << c->ClassName();
    EXPECT_EQ(FindClass("TUltraLinkTextIndex"), nullptr);

    TUltraLinkObject list;
    // CreateChild sets the owner link but does not add the child to the list, so the unique_ptr
    // owns it. An unknown name gives nullptr.
    std::unique_ptr<TUltraLinkObject> child(list.CreateChild("tultralinkmodule"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->ClassName(), "TUltraLinkModule");
    EXPECT_EQ(child->LinkOwner(), &list);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.CreateChild("TNoSuchClass"), nullptr);
}

// --- the record format ------------------------------------------------------

TEST_F(LinkFilesTest, TreeSurvivesSaveAndLoad)
{
    TUltraLinkObject root;
    root.SetSorted(false);
    root.Add(new TUltraLinkObject(nullptr));
    // An Id close to the 32-bit maximum checks that the unsigned value survives the round trip.
    // The negative root number set below checks the same for link numbers.
    root.Add(Entry("网络歌曲", 0xFFFFFFF0u));
    auto* module = new TUltraLinkModule(nullptr);
    module->SetSorted(false);
    module->Add(new TUltraItemObject(nullptr));
    module->Add(Entry("b", 2));
    module->Delete(0);
    root.Add(module);
    root.Add(new TUltraItemObject(nullptr));
    root.Delete(0);  // numbers 3, 4, 5 now
    root.SetLinkId(-7);
    const std::string saved = Describe(root);

    ASSERT_TRUE(root.SaveToFile(Path("sub/tree.dat")));
    TUltraLinkObject loaded;
    // The load frees this child. Children read from the file take over the handler set here.
    loaded.Add(Entry("gone"));  // freed by the load
    loaded.OnItemDelete = [](TObject*, int) {};
    loaded.LoadFromFile(Path("sub/tree.dat"));
    EXPECT_EQ(Describe(loaded), saved);
    ASSERT_EQ(loaded.Count(), 3);
    EXPECT_TRUE(static_cast<bool>(loaded.Items(0)->OnItemDelete));
    EXPECT_EQ(loaded.Items(1)->LinkOwner(), &loaded);
    // After a successful save, no temporary ".saving" file is left.
    EXPECT_FALSE(fs::exists(root_ / "sub/tree.dat.saving"));

    // Saving again replaces the file.
    root.Clear();
    ASSERT_TRUE(root.SaveToFile(Path("sub/tree.dat")));
    loaded.LoadFromFile(Path("sub/tree.dat"));
    EXPECT_EQ(loaded.Count(), 0);
}

TEST(RecordFormat, TextsAreCutWhenWrittenAndCappedWhenRead)
{
    TUltraLinkTextIndexItem item;
    item.Text = std::string(2000, 'x');
    item.Id = 9;
    const std::string bytes = Bytes(item);
    // The written text is cut to 1024 bytes, so the length prefix is 1024.
    EXPECT_EQ(bytes.substr(0, 4), Rec().Int(1024).b);
    TUltraLinkTextIndexItem loaded;
    LoadBytes(loaded, bytes);
    EXPECT_EQ(loaded.Text, std::string(1024, 'x'));
    EXPECT_EQ(loaded.Id, 9u);

    // Another writer's longer text: the first 16384 bytes, and the fields
    // after it are still read in their place.
    const std::string big = std::string(16384, 'a') + std::string(3000, 'b');
    // A record: text, then Id 5, then its link record. The reader keeps 16384 bytes and skips the
    // other 3000, so Id is still read from the right place.
    LoadBytes(loaded, Rec().Text(big).Int(5).Link(1, 0, 0).b);
    EXPECT_EQ(loaded.Text, std::string(16384, 'a'));
    EXPECT_EQ(loaded.Id, 5u);
}

TEST(RecordFormat, FlagsAndVersions)
{
    TMemoryStream m;
    TUltraStream::WriteFlag(m, true);
    TUltraStream::WriteFlag(m, false);
    // Four bytes are written for each flag and integer. The reads show true written as FF FF FF
    // FF, and a flag read by its lowest byte alone: 0x100 reads false and 0x201 reads true.
    TUltraStream::WriteInt32(m, 0x100);  // lowest byte 0
    TUltraStream::WriteInt32(m, 0x201);
    EXPECT_EQ(std::string(m.Memory(), 4), std::string("\xFF\xFF\xFF\xFF", 4));
    m.SetPosition(0);
    EXPECT_TRUE(TUltraStream::ReadFlag(m));
    EXPECT_FALSE(TUltraStream::ReadFlag(m));
    EXPECT_FALSE(TUltraStream::ReadFlag(m));
    EXPECT_TRUE(TUltraStream::ReadFlag(m));

    // A link record of another version carries no numbers.
    TUltraLinkObject o;
    o.SetLinkId(3);
    // A version 2 link record leaves the object's number at 3.
    LoadBytes(o, Rec().Int(2).Int(0).b);
    EXPECT_EQ(o.LinkId(), 3);

    // An index whose marker differs is not read any further.
    TUltraLinkTextIndex index;
    index.AddItem(0, "kept");
    // This marker differs from the one the index expects. The load stops before any entry, so the
    // entry already there stays.
    LoadBytes(index, Rec().Text("UltraLinkTextIndeX").Link(1, 1, 1).Text("TUltraLinkObject").Link(0, 0, 0).b);
    EXPECT_EQ(Texts(index), (std::vector<std::string>{"kept"}));
}

TEST(RecordFormat, UnknownClassEndsTheLoadQuietly)
{
    // The root says it has 3 children. The second names an unregistered class, so the load stops
    // there without throwing and keeps only the first child, with number 1.
    const std::string bytes = Rec()
                                  .Link(0, 3, 3)
                                  .Text("TUltraLinkObject")
                                  .Link(1, 0, 0)
                                  .Text("TNoSuchClass")
                                  .Link(2, 0, 0)
                                  .Text("TUltraLinkObject")
                                  .Link(3, 0, 0)
                                  .b;
    TUltraLinkObject o;
    EXPECT_NO_THROW(LoadBytes(o, bytes));
    ASSERT_EQ(o.Count(), 1);
    EXPECT_EQ(o.Items(0)->LinkId(), 1);
}

// Every cut of a valid record, crafted lengths and counts, random damage:
// the load ends with an error or succeeds, and never crashes or allocates
// what the data does not hold.
TEST(RecordFormat, HostileRecordsEndTheLoadWithAnError)
{
    // The tree holds each record kind: a text item, a module with its index enabled, and an item
    // object with a child of its own.
    TUltraLinkObject tree;
    tree.Add(Entry("歌", 1));
    auto* module = new TUltraLinkModule(nullptr);
    module->Add(Entry("a"));
    module->SetIndexDisabled(0);
    tree.Add(module);
    auto* item = new TUltraItemObject(nullptr);
    item->Add(new TUltraLinkObject(nullptr));
    tree.Add(item);
    const std::string valid = Bytes(tree);

    // Every prefix shorter than the full record must fail with EReadError, including the empty
    // one.
    for (size_t cut = 0; cut < valid.size(); ++cut) {
        TUltraLinkObject o;
        EXPECT_THROW(LoadBytes(o, valid.substr(0, cut)), EReadError) << "cut at " << cut;
    }

    struct Case {
        const char* what;
        std::string bytes;
    };
    // The cases cover lengths and counts that are negative or larger than the data. The loader
    // must refuse them before allocating, and a module record must also have its trailer.
    const Case cases[] = {
        {"child count past the data", Rec().Link(0, 0, 0x7FFFFFFF).b},
        {"negative child count", Rec().Link(0, 0, -1).b},
        {"class name past the data",
         Rec().Link(0, 0, 1).Int(0x7FFFFFF0).b + "TUltraLinkObject" + Rec().Link(0, 0, 0).b},
        {"negative class name length", Rec().Link(0, 0, 1).Int(-16).b + "TUltraLinkObject" + Rec().Link(0, 0, 0).b},
        {"text past the data",
         Rec().Link(0, 0, 1).Text("TUltraLinkTextIndexItem").Int(0x40000000).Int(0).Link(0, 0, 0).b},
        {"missing module trailer", Rec().Link(0, 0, 1).Text("TUltraLinkModule").Link(0, 0, 0).b},
        {"nothing", ""},
    };
    for (const Case& c : cases) {
        TUltraLinkObject o;
        EXPECT_THROW(LoadBytes(o, c.bytes), EReadError) << c.what;
    }

    // A fixed seed makes the damage repeatable: each round overwrites 1 to 4 random bytes. Any
    // Exception is accepted; the round only must not crash.
    std::mt19937 rng(2024);
    for (int round = 0; round < 3000; ++round) {
        std::string damaged = valid;
        for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
            damaged[rng() % damaged.size()] = static_cast<char>(rng() & 0xFF);
        TUltraLinkObject o;
        try {
            LoadBytes(o, damaged);
        } catch (const Exception&) {
        }
    }
}

TEST(RecordFormat, DeepNestingIsRefused)
{
    // Each level is a link record with one child, followed by that child's class name; the
    // innermost record has no children. 50 levels load fully, while 200000 must end with
    // EReadError.
    auto nested = [](int depth) {
        Rec r;
        for (int i = 0; i < depth; ++i)
            r.Link(0, 0, 1).Text("TUltraLinkObject");
        r.Link(0, 0, 0);
        return r.b;
    };
    TUltraLinkObject ok;
    LoadBytes(ok, nested(50));
    int depth = 0;
    for (const TUltraLinkObject* p = &ok; p->Count() == 1; p = p->Items(0))
        ++depth;
    EXPECT_EQ(depth, 50);

    TUltraLinkObject bomb;
    EXPECT_THROW(LoadBytes(bomb, nested(200000)), EReadError);
}

// --- files ------------------------------------------------------------------

TEST_F(LinkFilesTest, StreamWithoutFileAndFileModes)
{
    TUltraStream s;
    // With no file open, reads give false, 0 and "", the write is ignored, and Close returns
    // false.
    EXPECT_FALSE(s.ReadFlag());
    EXPECT_EQ(s.ReadInt32(), 0);
    EXPECT_EQ(s.ReadText(), "");
    s.WriteInt32(5);
    EXPECT_FALSE(s.Close());
    EXPECT_FALSE(s.OpenWrite(""));
    EXPECT_FALSE(s.OpenRead("", true));

    const std::string name = Path("a/b/值.dat");
    ASSERT_TRUE(s.OpenWrite(name));  // makes the folders
    EXPECT_EQ(s.FileName(), name);
    s.WriteFlag(true);
    s.WriteText("歌手");
    {
        TUltraStream other;
        // A second writer cannot open the file while the first holds it open for writing.
        EXPECT_FALSE(other.OpenWrite(name));  // held exclusively
    }
    EXPECT_TRUE(s.Close());

    ASSERT_TRUE(s.OpenRead(name, false));
    EXPECT_TRUE(s.ReadFlag());
    EXPECT_EQ(s.ReadText(), "歌手");
    // The flag and the text were all the file held, so reading more throws.
    EXPECT_THROW(s.ReadInt32(), EReadError);
    s.Close();

    // With false as the second argument, a missing file is created empty and opened.
    ASSERT_TRUE(s.OpenRead(Path("new.dat"), false));  // created empty
    EXPECT_TRUE(fs::exists(root_ / "new.dat"));
    s.Close();

    std::ofstream(root_ / "plain") << "x";
    EXPECT_FALSE(s.OpenWrite(Path("plain/under.dat")));  // a file where the folder should be
}

TEST_F(LinkFilesTest, FailedSaveKeepsThePreviousFile)
{
    TUltraLinkObject good;
    good.Add(Entry("keep"));
    const std::string name = Path("list.dat");
    ASSERT_TRUE(good.SaveToFile(name));
    const auto before = fs::file_size(root_ / "list.dat");

    TFailingSave bad;
    // The exception leaves SaveToFile. The old file keeps its size, and no ".saving" file is left
    // behind.
    EXPECT_THROW(bad.SaveToFile(name), EWriteError);
    EXPECT_EQ(fs::file_size(root_ / "list.dat"), before);
    EXPECT_FALSE(fs::exists(root_ / "list.dat.saving"));
    TUltraLinkObject loaded;
    loaded.LoadFromFile(name);
    EXPECT_EQ(Texts(loaded), (std::vector<std::string>{"keep"}));

    // An empty name, or a name with no base name, returns false and creates no file.
    EXPECT_FALSE(good.SaveToFile(""));
    EXPECT_FALSE(good.SaveToFile(Path(".dat")));  // no base name
    EXPECT_FALSE(fs::exists(root_ / ".dat"));

    // Loading a missing file leaves the one child already there.
    loaded.LoadFromFile(Path("missing.dat"));  // nothing to load: unchanged
    EXPECT_EQ(loaded.Count(), 1);
}

// --- web proxy record -------------------------------------------------------

TEST(WebProxy, DefaultsCopyAndRecord)
{
    EXPECT_FALSE(UltraWebProxy().UseProxy);
    EXPECT_EQ(UltraWebProxy().Port, 80);
    EXPECT_EQ(UltraWebProxy().Host, "");

    TUltraWebProxy p;
    p.UseProxy = true;
    p.Host = "代理.example";
    p.Port = 3128;
    p.UserName = "u";
    p.Password = "p";
    p.SetLinkId(4);
    TUltraWebProxy copy;
    // Assign copies everything the record holds, including the link number, so both objects save
    // the same bytes.
    copy.Assign(p);
    EXPECT_EQ(Bytes(copy), Bytes(p));

    TUltraWebProxy loaded;
    LoadBytes(loaded, Bytes(p));
    EXPECT_TRUE(loaded.UseProxy);
    EXPECT_EQ(loaded.Host, "代理.example");
    EXPECT_EQ(loaded.Port, 3128);
    EXPECT_EQ(loaded.UserName, "u");
    EXPECT_EQ(loaded.Password, "p");
    EXPECT_EQ(loaded.LinkId(), 4);

    // Another record version: the settings are not there, the rest is.
    TUltraWebProxy other;
    // The proxy record here has version 2 and is followed by a link record with number 6. The
    // proxy settings are not read, so Port keeps its default of 80, while the link number is still
    // read.
    LoadBytes(other, Rec().Int(2).Link(6, 0, 0).Int(1).Int(1).b);
    EXPECT_EQ(other.Port, 80);
    EXPECT_EQ(other.LinkId(), 6);
}

TEST(LinkModule, SubclassSetUpHooksRunOnceWhenMadeByNameOrByHelper)
{
    // NewUltraObject runs both hooks once, in order. Calling AfterConstruction a second time runs
    // neither again.
    std::unique_ptr<TSetUpItem> made(NewUltraObject<TSetUpItem>(nullptr));
    EXPECT_EQ(made->Ran, "module;item;");
    EXPECT_EQ(made->IndexDisabled(), 0);
    made->AfterConstruction();  // a second call does nothing
    EXPECT_EQ(made->Ran, "module;item;");

    RegisterClass(TSetUpItem::StaticClassInfo());
    TUltraLinkObject container;
    // After the class is registered, creating it by its lower-case name runs the same hooks once.
    std::unique_ptr<TUltraLinkObject> child(container.CreateChild("tsetupitem"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(dynamic_cast<TSetUpItem&>(*child).Ran, "module;item;");
}

}  // namespace
