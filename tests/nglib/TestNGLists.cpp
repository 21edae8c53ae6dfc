// TNGList growth, limits, callbacks and copies; the three key
// lists; name/value entries.
#include "nglib/NGLists.h"

#include "platform/rtl/Exception.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Eight-byte record used as the item layout, so both fields can be checked after zero-filling and
// raw byte copies.
struct TRec {
    int32_t A;
    int32_t B;
};

// Runs f and returns the message of an EListError it throws, or "no error" if it returns normally;
// any other exception type passes through and fails the test.
std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EListError& e) {
        return e.Message();
    }
    return "no error";
}

// Distinct objects to map to.
struct TObjects {
    std::vector<std::unique_ptr<TObject>> Items;
    // Creates objects lazily up to index i, so each index maps to one distinct pointer for the
    // holder's lifetime; o[5] on an empty holder makes six objects and returns the sixth. Growing
    // the vector moves only the unique_ptrs, so earlier pointers stay valid.
    TObject* operator[](size_t i)
    {
        while (Items.size() <= i)
            Items.push_back(std::make_unique<TObject>());
        return Items[i].get();
    }
};

}  // namespace

TEST(NGList, ItemSizeMustBePositive)
{
    // Zero and negative item sizes both throw, while a fresh list of size 1 starts with no storage
    // at all.
    EXPECT_EQ("Invalid list size", MessageOf([] { TNGList l(0); }));
    EXPECT_EQ("Invalid list size", MessageOf([] { TNGList l(-4); }));
    TNGList l(1);
    EXPECT_EQ(0, l.Count());
    EXPECT_EQ(0, l.Capacity());
}

TEST(NGList, GrowsTo16Then32)
{
    TNGList l(sizeof(TRec));
    // The first growth from zero capacity jumps straight to 16 slots rather than 1.
    ASSERT_NE(nullptr, l.AddItems(1));
    EXPECT_EQ(16, l.Capacity());
    l.AddItems(15);
    EXPECT_EQ(16, l.Capacity());
    l.AddItems(1);  // the 17th
    // Capacity doubles when full: the 17th item takes it from 16 to 32.
    EXPECT_EQ(32, l.Capacity());
    EXPECT_EQ(17, l.Count());
    // Many at once: doubled until they fit.
    l.AddItems(100);
    // 17 + 100 = 117 items do not fit in 32; doubling 32 to 64 to 128 stops at the first capacity
    // that holds them.
    EXPECT_EQ(128, l.Capacity());
    // Insert grows once when full.
    TNGList m(4);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(i, m.Insert(i, &i));
    EXPECT_EQ(16, m.Capacity());
    int x = 99;
    // A front insert into the full 16-slot list doubles it to 32 and shifts every item up one, so
    // the old item 15 ends at index 16.
    EXPECT_EQ(0, m.Insert(0, &x));
    EXPECT_EQ(32, m.Capacity());
    EXPECT_EQ(99, *static_cast<int*>(m.ItemPtr(0)));
    EXPECT_EQ(15, *static_cast<int*>(m.ItemPtr(16)));
}

TEST(NGList, SetCountZeroFills)
{
    TNGList l(8);
    l.SetCount(5);
    EXPECT_EQ(5, l.Count());
    // SetCount sets capacity to exactly the requested count, 5 rather than the default 16 that
    // AddItems would pick.
    EXPECT_EQ(5, l.Capacity());
    for (int i = 0; i < 5; ++i) {
        auto* r = static_cast<TRec*>(l.ItemPtr(i));
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(0, r->A);
        EXPECT_EQ(0, r->B);
    }
    // Dirty an item, shrink past it and grow again: it comes back zeroed.
    TRec dirty{7, 8};
    l.SetItem(4, &dirty);
    // Shrinking to 4 and growing back to 5 must zero the regrown slot rather than bring back {7,
    // 8}.
    l.SetCount(4);
    l.SetCount(5);
    EXPECT_EQ(0, static_cast<TRec*>(l.ItemPtr(4))->A);
}

TEST(NGList, LimitsAndTheirMessages)
{
    TNGList l(4);
    // The message carries the rejected value; 134217728 is one past MaxListSize, which is checked
    // at the end.
    EXPECT_EQ("List count out of bounds (-1)", MessageOf([&] { l.SetCount(-1); }));
    EXPECT_EQ("List count out of bounds (134217728)", MessageOf([&] { l.SetCount(134217728); }));
    l.SetCount(3);
    // A capacity below the current count of 3 is refused.
    EXPECT_EQ("List capacity out of bounds (2)", MessageOf([&] { l.SetCapacity(2); }));
    EXPECT_EQ("List capacity out of bounds (134217728)", MessageOf([&] { l.SetCapacity(134217728); }));
    l.SetCount(0);
    // With Count at 0, a capacity of 0 is accepted but mapped to the default 16, and so is a
    // negative one.
    l.SetCapacity(0);
    EXPECT_EQ(16, l.Capacity());  // 0 or less means 16
    l.SetCapacity(-5);
    EXPECT_EQ(16, l.Capacity());
    EXPECT_EQ(134217727, TNGList::MaxListSize);
}

TEST(NGList, ItemPtrAndSetItemIgnoreBadIndexes)
{
    TNGList l(sizeof(TRec));
    // ItemPtr returns nullptr rather than throwing for any index outside 0..Count-1, including on
    // an empty list.
    EXPECT_EQ(nullptr, l.ItemPtr(0));
    l.SetCount(2);
    EXPECT_EQ(nullptr, l.ItemPtr(-1));
    EXPECT_EQ(nullptr, l.ItemPtr(2));
    TRec r{1, 2};
    l.SetItem(2, &r);  // ignored
    l.SetItem(-1, &r);
    // Only this in-range write lands, so item 1 holds {1, 2} afterwards.
    l.SetItem(1, &r);
    EXPECT_EQ(2, static_cast<TRec*>(l.ItemPtr(1))->B);
    l.SetItem(1, nullptr);  // zero-fills
    EXPECT_EQ(0, static_cast<TRec*>(l.ItemPtr(1))->B);
}

TEST(NGList, AddItemsZeroedAndRefusals)
{
    TNGList l(sizeof(TRec));
    // A negative count yields nullptr and leaves the list unchanged.
    EXPECT_EQ(nullptr, l.AddItems(-1));
    // AddItemsZeroed returns a pointer to the first new item, so r[0..2] are the three appended
    // records.
    auto* r = static_cast<TRec*>(l.AddItemsZeroed(3));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r[2].A);
    EXPECT_EQ(3, l.Count());

    // The second constructor argument makes the list read-only: each adding call below refuses
    // with nullptr or -1, and Count stays 0.
    TNGList ro(sizeof(TRec), true);
    EXPECT_TRUE(ro.ReadOnly());
    EXPECT_EQ(nullptr, ro.AddItems(1));
    EXPECT_EQ(nullptr, ro.AddItemsZeroed(1));
    EXPECT_EQ(-1, ro.Insert(0, nullptr));
    EXPECT_EQ(0, ro.Count());

    // Insert accepts indexes 0..Count inclusive; with Count 3, both -1 and 4 fail while 3 appends.
    EXPECT_EQ(-1, l.Insert(-1, nullptr));
    EXPECT_EQ(-1, l.Insert(4, nullptr));
    EXPECT_EQ(3, l.Insert(3, nullptr));  // at the end is fine
}

TEST(NGList, DeleteWithCountZeroRemovesToTheEndCallingBackInOrder)
{
    // Declared before the list: its destructor calls back too.
    std::vector<int> deleted;
    // Records the list pointer handed to the callback, to check that it is the list doing the
    // deleting.
    TNGList* seenList = nullptr;
    TNGList l(4);
    for (int i = 0; i < 5; ++i)
        l.Insert(i, &i);
    // Attached after the inserts, so only the deletions below report.
    l.OnDelete = [&](TNGList* list, void* item) {
        seenList = list;
        // Called before anything moves: the item still holds its value.
        deleted.push_back(*static_cast<int*>(item));
    };
    // A count of 0 means everything from index 2 to the end, that is, items 2, 3 and 4, reported
    // in ascending order.
    l.Delete(2, 0);
    EXPECT_EQ((std::vector<int>{2, 3, 4}), deleted);
    EXPECT_EQ(&l, seenList);
    EXPECT_EQ(2, l.Count());
}

TEST(NGList, DeleteClosesTheGap)
{
    TNGList l(4);
    for (int i = 0; i < 6; ++i)
        l.Insert(i, &i);
    l.Delete(1, 2);  // 0 3 4 5
    ASSERT_EQ(4, l.Count());
    EXPECT_EQ(3, *static_cast<int*>(l.ItemPtr(1)));
    EXPECT_EQ(5, *static_cast<int*>(l.ItemPtr(3)));
    l.Delete(3, 100);  // past the end: to the end
    EXPECT_EQ(3, l.Count());
    l.Delete(3, 1);  // index == count: nothing
    // A negative index is ignored as well.
    l.Delete(-1, 1);
    EXPECT_EQ(3, l.Count());
}

TEST(NGList, SetCountBelowCountAndDestructionCallBack)
{
    std::vector<int> deleted;
    {
        TNGList l(4);
        for (int i = 0; i < 4; ++i)
            l.Insert(i, &i);
        l.OnDelete = [&](TNGList*, void* item) { deleted.push_back(*static_cast<int*>(item)); };
        // Shrinking through SetCount fires OnDelete for each dropped item, in index order.
        l.SetCount(2);
        EXPECT_EQ((std::vector<int>{2, 3}), deleted);
        deleted.clear();
    }
    // Leaving the scope destroys the list, which reports the remaining items 0 and 1; deleted is
    // declared outside, so the lambda's reference outlives the list.
    EXPECT_EQ((std::vector<int>{0, 1}), deleted);
}

TEST(NGList, AssignCopiesSizeCountAndBytes)
{
    TNGList src(sizeof(TRec));
    for (int i = 0; i < 20; ++i) {
        TRec r{i, -i};
        src.Insert(i, &r);
    }
    int cleared = 0;
    // The target starts with item size 2, which Assign replaces with the source's size.
    TNGList dst(2);
    dst.OnDelete = [&](TNGList*, void*) { ++cleared; };
    // These three items give the three callbacks when Assign clears the target.
    dst.SetCount(3);
    dst.Assign(src);
    EXPECT_EQ(3, cleared);  // the target is cleared first
    EXPECT_EQ(static_cast<int32_t>(sizeof(TRec)), dst.ItemSize());
    ASSERT_EQ(20, dst.Count());
    // The records are copied byte for byte into contiguous storage, so one memcmp over 20 records
    // compares the whole block.
    EXPECT_EQ(0, std::memcmp(src.ItemPtr(0), dst.ItemPtr(0), 20 * sizeof(TRec)));
    // With the handler removed, destroying dst does not report the 20 copied items.
    dst.OnDelete = nullptr;
}

TEST(NGIntKeyList, KeysSortedSignedAndUnique)
{
    TObjects o;
    TNGIntKeyList l;
    // Add returns the sorted position of the new key: 5 goes to 0, then 1 goes before it at 0, and
    // 3 falls between them at 1.
    EXPECT_EQ(0, l.Add(5, o[5]));
    EXPECT_EQ(0, l.Add(1, o[1]));
    EXPECT_EQ(1, l.Add(3, o[3]));
    EXPECT_EQ(o[1], l.GetItem(0));
    EXPECT_EQ(o[3], l.GetItem(1));
    EXPECT_EQ(o[5], l.GetItem(2));
    // A duplicate key is refused with -1, and the object already stored is kept.
    EXPECT_EQ(-1, l.Add(3, o[9]));
    EXPECT_EQ(3, l.Count());
    EXPECT_EQ(o[3], l.FindObject(3));

    // Keys compare as signed: INT32_MAX sorts last at index 3 and INT32_MIN first at 0.
    EXPECT_EQ(3, l.Add(INT32_MAX, o[6]));
    EXPECT_EQ(0, l.Add(INT32_MIN, o[7]));
    EXPECT_EQ(o[7], l.GetItem(0));
    EXPECT_EQ(o[6], l.GetItem(4));
    EXPECT_EQ(INT32_MIN, l.KeyAt(0));
    EXPECT_EQ(INT32_MAX, l.KeyAt(4));
    // GetItem returns nullptr for indexes outside 0..Count-1.
    EXPECT_EQ(nullptr, l.GetItem(5));
    EXPECT_EQ(nullptr, l.GetItem(-1));
}

TEST(NGIntKeyList, FindGivesTheInsertPlace)
{
    TNGIntKeyList l;
    for (int k : {10, 20, 30})
        l.Add(k, nullptr);
    // Find reports through i either the index of a found key or the place where the key would be
    // inserted.
    int32_t i = -1;
    EXPECT_TRUE(l.Find(20, i));
    EXPECT_EQ(1, i);
    EXPECT_FALSE(l.Find(25, i));
    // 25 falls between 20 and 30, so its insert place is 2; a key below all gives 0, and one above
    // all gives Count, 3.
    EXPECT_EQ(2, i);
    EXPECT_FALSE(l.Find(-5, i));
    EXPECT_EQ(0, i);
    EXPECT_FALSE(l.Find(99, i));
    EXPECT_EQ(3, i);
    TNGIntKeyList empty;
    // An empty list gives insert place 0.
    EXPECT_FALSE(empty.Find(0, i));
    EXPECT_EQ(0, i);
}

TEST(NGIntKeyList, RemoveReturnsTheObject)
{
    TObjects o;
    TNGIntKeyList l;
    l.Add(1, o[1]);
    l.Add(2, o[2]);
    EXPECT_EQ(nullptr, l.Remove(7));  // absent: nothing changes
    EXPECT_EQ(2, l.Count());
    // Remove returns the stored object pointer and closes the gap, so key 2 moves to index 0.
    EXPECT_EQ(o[1], l.Remove(1));
    EXPECT_EQ(1, l.Count());
    EXPECT_EQ(o[2], l.GetItem(0));
}

TEST(NGStrKeyList, SortedIgnoresDuplicatesUnsortedTakesThem)
{
    TObjects o;
    TNGStrKeyList sorted(true);
    // Sorted keys compare without letter case, so "alpha" goes before "Beta" and "BETA" counts as
    // a duplicate.
    EXPECT_EQ(0, sorted.Add("Beta", o[0]));
    EXPECT_EQ(0, sorted.Add("alpha", o[1]));
    EXPECT_EQ(-1, sorted.Add("BETA", o[2]));  // letter case ignored
    EXPECT_EQ(2, sorted.Count());
    EXPECT_EQ(o[0], sorted.Find("beta"));
    EXPECT_EQ(o[1], sorted.GetItem(0));
    EXPECT_EQ(nullptr, sorted.Find("gamma"));
    EXPECT_EQ(nullptr, sorted.GetItem(2));

    TNGStrKeyList unsorted(false);
    // An unsorted list appends at the end and accepts a repeated key; Find returns the first
    // match.
    EXPECT_EQ(0, unsorted.Add("k", o[0]));
    EXPECT_EQ(1, unsorted.Add("k", o[1]));
    EXPECT_EQ(2, unsorted.Count());
    EXPECT_EQ(o[0], unsorted.Find("K"));  // the first one
}

TEST(NGStrKeyList, ChineseKeysInTheProcessCodePage)
{
    TObjects o;
    TNGStrKeyList l(true);
    const std::string song = "\xb8\xe8\xc7\xfa";  // 歌曲 in GBK
    // A key made of bytes above 0x7F must go through Add and Find unchanged and be refused as a
    // duplicate on a second Add.
    EXPECT_GE(l.Add(song, o[0]), 0);
    EXPECT_EQ(o[0], l.Find(song));
    EXPECT_EQ(-1, l.Add(song, o[1]));
}

TEST(NGWideStrKeyList, KeysIgnoreLetterCase)
{
    TObjects o;
    TNGWideStrKeyList l;
    // Wide keys are kept sorted and unique without letter case.
    EXPECT_EQ(0, l.Add(u"LoadFile", o[0]));
    EXPECT_EQ(-1, l.Add(u"loadfile", o[1]));
    EXPECT_EQ(o[0], l.FindObject(u"LOADFILE"));
    // "Alpha" sorts before "LoadFile" at 0, and "zeta" after it at 2.
    EXPECT_EQ(0, l.Add(u"Alpha", o[2]));
    EXPECT_EQ(2, l.Add(u"zeta", o[3]));
    EXPECT_EQ(o[2], l.GetItem(0));
    EXPECT_EQ(o[3], l.GetItem(2));
    // Beyond ASCII, by the locale's character classes.
    EXPECT_EQ(3, l.Add(u"\u00C9t\u00E9", o[4]));
    // The case-swapped accented key counts as a duplicate.
    EXPECT_EQ(-1, l.Add(u"\u00E9T\u00C9", o[5]));
    EXPECT_EQ(o[4], l.FindObject(u"\u00E9t\u00E9"));
}

TEST(NGWideStrKeyList, FindKeyByObject)
{
    TObjects o;
    TNGWideStrKeyList l;
    l.Add(u"b", o[1]);
    // One object under two keys: FindKey returns the key that comes first in sort order, "a", not
    // the one added first, "b".
    l.Add(u"a", o[1]);
    l.Add(u"c", o[2]);
    std::u16string key = u"junk";
    EXPECT_TRUE(l.FindKey(o[1], key));
    EXPECT_EQ(u"a", key);  // first in key order
    // On a miss FindKey clears its output instead of leaving "junk".
    EXPECT_FALSE(l.FindKey(o[9], key));
    EXPECT_TRUE(key.empty());
}

TEST(NGNameValueStrings, InsertionOrderRepeatsAndCopies)
{
    TObjects o;
    TNGNameValueStrings nv;
    // Entries keep insertion order and allow repeated names; the third argument is an optional
    // data pointer.
    nv.Add("Site", "SongTaste", o[0]);
    nv.Add("Catalog", "\xc1\xf7\xd0\xd0", nullptr);  // 流行
    nv.Add("Site", "Other", nullptr);
    ASSERT_EQ(3, nv.Count());
    EXPECT_EQ("Site", nv.Item(0)->Name());
    EXPECT_EQ("SongTaste", nv.Item(0)->Value());
    EXPECT_EQ(o[0], nv.Item(0)->Data);
    EXPECT_EQ("Site", nv.Item(2)->Name());
    EXPECT_EQ(nullptr, nv.Item(3));
    EXPECT_EQ(nullptr, nv.Item(-1));

    TNGNameValueStrings copy;
    // Assign replaces the "old" entry entirely, so the copy ends with exactly the three source
    // entries.
    copy.Add("old", "x");
    copy.Assign(nv);
    ASSERT_EQ(3, copy.Count());
    EXPECT_EQ("Catalog", copy.Item(1)->Name());
    EXPECT_EQ(o[0], copy.Item(0)->Data);  // the reference, not a new object
    nv.Clear();
    EXPECT_EQ(0, nv.Count());
    EXPECT_EQ("SongTaste", copy.Item(0)->Value());  // its own strings
}

// Entries and keys own their texts; growing the list and inserting in the
// middle move the records, never the texts they point to.
TEST(NGNameValueStrings, TextsStayWithTheirEntriesAsTheListsGrow)
{
    TObjects o;
    TNGNameValueStrings nv;
    TNGWideStrKeyList keys;
    // 500 adds force repeated growth, and keys counting down from 499 often sort before keys
    // already present, so inserts shift records in the middle of the list.
    for (int i = 0; i < 500; ++i) {
        // Short texts too: a copy kept inside a moved record would dangle.
        nv.Add("n" + std::to_string(i), std::string(static_cast<size_t>(i % 40), 'v'), o[i % 10]);
        const std::string key = std::to_string(499 - i);
        keys.Add(std::u16string(key.begin(), key.end()), o[i % 10]);
    }
    ASSERT_EQ(500, nv.Count());
    ASSERT_EQ(500, keys.Count());
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ("n" + std::to_string(i), nv.Item(i)->Name());
        EXPECT_EQ(std::string(static_cast<size_t>(i % 40), 'v'), nv.Item(i)->Value());
        const std::string key = std::to_string(i);
        // Key i was added in iteration 499 - i with object o[(499 - i) % 10]; for example, key "0"
        // came in iteration 499 with o[9].
        EXPECT_EQ(o[(499 - i) % 10], keys.FindObject(std::u16string(key.begin(), key.end())));
    }
}

TEST(NGNameValueStrings, AssignFromAnotherClassFails)
{
    TNGNameValueStrings nv;
    TNGIntKeyList other;
    // Assign from a list of another class throws EConvertError rather than copying.
    EXPECT_THROW(nv.Assign(other), EConvertError);
}

TEST(WideCompareText, OrderAndCase)
{
    // Returns zero for text equal apart from letter case, and a negative value when the first
    // sorts first, as a prefix does before its extension.
    EXPECT_EQ(0, WideCompareText(u"abc", u"ABC"));
    EXPECT_LT(WideCompareText(u"ab", u"abc"), 0);
    EXPECT_GT(WideCompareText(u"b", u"A"), 0);
    EXPECT_EQ(0, WideCompareText(u"", u""));
    // A character outside the BMP compares by code point.
    EXPECT_LT(WideCompareText(u"\uFFFD", u"\U0001F600"), 0);
}
