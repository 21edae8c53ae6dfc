#pragma once
// Keyed lists: the engine library's containers. Plain
// single-threaded containers; none of them owns the objects it maps to.
//
// TNGList holds fixed-size records in one contiguous block of raw bytes,
// so its items must be trivially copyable. Records that hold text own it
// (a unique_ptr in the record) and sit in a vector instead, so nothing is
// released by hand. Record sizes are those of a 64-bit build: a
// TWideStrItem is 16 bytes, a TNameValueItem 40.

#include "platform/rtl/Classes.h"
#include "platform/rtl/MemoryBlock.h"
#include "platform/rtl/StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TNGList;

// Called once for each item that is removed, before anything moves.
using TNGListDeleteEvent = std::function<void(TNGList* list, void* item)>;

class TNGList : public TPersistent {
    SONAVI_CLASS(TNGList, TPersistent)
public:
    // Count and capacity never exceed this many items.
    static constexpr int32_t MaxListSize = 0x7FFFFFF;

    // An item size of 0 or less raises EListError("Invalid list size").
    // A read-only list refuses AddItems and Insert. Starts empty with
    // capacity 0.
    explicit TNGList(int32_t itemSize, bool readOnly = false);
    // Deletes every item (with the callback) and releases the block.
    ~TNGList() override;

    int32_t ItemSize() const { return FItemSize; }
    int32_t Count() const { return FCount; }
    int32_t Capacity() const { return FCapacity; }
    bool ReadOnly() const { return FReadOnly; }

    // The item, or none when index < 0 or index >= Count.
    void* ItemPtr(int32_t index) const;
    // Copies ItemSize bytes from source into the item (zero-fills it when
    // source is none); an index out of range is ignored.
    void SetItem(int32_t index, const void* source);
    // The first of n new items at the end (contents undefined), or none
    // when n < 0 or the list is read-only.
    void* AddItems(int32_t n);
    // The same, zero-filled.
    void* AddItemsZeroed(int32_t n);
    // Moves the items from index on up by one and sets the new one as
    // SetItem does. Returns index, or -1 when the list is read-only or index
    // is outside 0..Count.
    int32_t Insert(int32_t index, const void* source);
    // Removes n items from index (n <= 0 or past the end: to the end);
    // nothing when index is outside the list.
    void Delete(int32_t index, int32_t n);
    void Clear() { Delete(0, FCount); }

    // n <= 0 means 16; n below Count or above MaxListSize raises
    // EListError("List capacity out of bounds (n)").
    void SetCapacity(int32_t n);
    // n below 0 or above MaxListSize raises EListError("List count out of
    // bounds (n)"). New items are zero-filled; items from n on are deleted
    // (with the callback).
    void SetCount(int32_t n);

    // The delete callback (with its context, captured); empty: none.
    TNGListDeleteEvent OnDelete;

protected:
    // To another TNGList: the target is cleared, then takes item size,
    // count and the raw item bytes. Meant for items without references.
    void AssignTo(TPersistent& dest) const override;

private:
    void Grow();
    uint8_t* At(int32_t index) const
    {
        return FItems.Data() + static_cast<size_t>(index) * static_cast<size_t>(FItemSize);
    }

    int32_t FItemSize;
    TMemoryBlock FItems;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
    bool FReadOnly;
};

// The common base of the key lists.
class TNGCustomKeyList : public TPersistent {
    SONAVI_CLASS(TNGCustomKeyList, TPersistent)
public:
    // The object at index in the list's order, or none when out of range.
    virtual TObject* GetItem(int32_t index) const = 0;
    virtual int32_t Count() const = 0;
};

// Integer keys (signed 32-bit, unique) in ascending order, each with an
// object.
class TNGIntKeyList : public TNGCustomKeyList {
    SONAVI_CLASS(TNGIntKeyList, TNGCustomKeyList)
public:
    struct TIntKeyItem {
        int32_t Key;
        TObject* Object;
    };

    TNGIntKeyList();

    // Binary search: true when found; index is the key's place, or where
    // it would be inserted.
    bool Find(int32_t key, int32_t& index) const;
    // Index of the new item, or -1 when the key is already there (nothing
    // changes).
    int32_t Add(int32_t key, TObject* object);
    // The object stored under key, or none when absent; the item goes.
    TObject* Remove(int32_t key);
    // The object under key, or none.
    TObject* FindObject(int32_t key) const;
    // The key at index (0 when out of range).
    int32_t KeyAt(int32_t index) const;

    TObject* GetItem(int32_t index) const override;
    int32_t Count() const override { return FList.Count(); }
    void Clear() { FList.Clear(); }

private:
    TNGList FList;
};

// Byte-string keys (process code page) over the platform's string list,
// compared as it compares by default: letter case ignored, locale rules.
class TNGStrKeyList : public TNGCustomKeyList {
    SONAVI_CLASS(TNGStrKeyList, TNGCustomKeyList)
public:
    // A sorted list ignores a key it already holds; an unsorted one takes
    // every key, duplicates included.
    explicit TNGStrKeyList(bool sorted = true);

    // Index of the new string, or -1 when the count did not change (a
    // sorted list already held the key).
    int32_t Add(const std::string& key, TObject* object);
    // The object of the key (the first one, unsorted), or none.
    TObject* Find(std::string_view key) const;
    // Index of the key, or -1.
    int32_t IndexOf(std::string_view key) const { return FList.IndexOf(key); }
    // The key at index; EStringListError when out of range.
    const std::string& Keys(int32_t index) const { return FList.Strings(index); }
    bool Sorted() const { return FList.Sorted(); }

    TObject* GetItem(int32_t index) const override;
    int32_t Count() const override { return FList.Count(); }
    void Clear() { FList.Clear(); }
    // Takes out the key at index (its object is not freed); out of range
    // is ignored. A list whose item failed to load takes its keys back.
    void Delete(int32_t index)
    {
        if (index >= 0 && index < FList.Count())
            FList.Delete(index);
    }

private:
    TStringList FList;
};

// UTF-16 keys (unique, letter case ignored by the locale's rules) in
// ascending order, each with an object.
class TNGWideStrKeyList : public TNGCustomKeyList {
    SONAVI_CLASS(TNGWideStrKeyList, TNGCustomKeyList)
public:
    struct TWideStrItem {
        std::unique_ptr<std::u16string> Key;
        TObject* Object;
    };

    TNGWideStrKeyList();

    bool Find(std::u16string_view key, int32_t& index) const;
    // Index of the new item, or -1 when the key is already there.
    int32_t Add(std::u16string_view key, TObject* object);
    // The object under key, or none.
    TObject* FindObject(std::u16string_view key) const;
    // Linear search in key order for the first item holding exactly
    // object: true and its key, or false and an empty key.
    bool FindKey(const TObject* object, std::u16string& key) const;

    TObject* GetItem(int32_t index) const override;
    int32_t Count() const override { return static_cast<int32_t>(FItems.size()); }
    void Clear() { FItems.clear(); }

private:
    std::vector<TWideStrItem> FItems;
};

// One entry of a TNGNameValueStrings: its two texts, either copies the
// list owns (one block for both) or views of text that outlives the list.
struct TNameValueItem {
    const char* FName;
    const char* FValue;
    uint32_t FNameLength;
    uint32_t FValueLength;
    TObject* Data;                   // not owned: in the XML loader, the nested entries
    std::unique_ptr<char[]> FOwned;  // the block holding both copies; none for views

    std::string_view Name() const { return {FName ? FName : "", FNameLength}; }
    std::string_view Value() const { return {FValue ? FValue : "", FValueLength}; }
};

// Name/value entries with a data object each, unsorted, in insertion
// order; names may repeat. The XML loader's intermediate tree.
class TNGNameValueStrings : public TPersistent {
    SONAVI_CLASS(TNGNameValueStrings, TPersistent)
public:
    TNGNameValueStrings();

    // Appends one entry with copies of the two texts.
    void Add(std::string_view name, std::string_view value, TObject* data = nullptr);
    // Appends one entry that refers to the texts instead of copying them:
    // they must outlive the entry (the XML loader's parsed document).
    void AddShared(std::string_view name, std::string_view value, TObject* data = nullptr);
    // Room for n entries in all, so a list of known size is allocated once.
    void Reserve(int32_t n);
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // The entry, or none when out of range.
    const TNameValueItem* Item(int32_t index) const;
    // Releases the copies of every entry; never frees the data objects.
    void Clear() { FItems.clear(); }

    // From another TNGNameValueStrings: clears this one and appends a copy
    // of each entry (texts copied, shared ones too); data references are
    // copied, not the objects.
    void Assign(const TPersistent& source) override;

private:
    std::vector<TNameValueItem> FItems;
};

// UTF-16 comparison with letter case ignored (simple case folding of the
// locale's character classes, by code point); < 0, 0 or > 0.
int WideCompareText(std::u16string_view a, std::u16string_view b);
