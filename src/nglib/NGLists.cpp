/*
 * Implements the engine's keyed containers. TNGList keeps fixed-size records in one raw block that
 * grows by doubling, and TNGIntKeyList stores its key/object pairs as such records, found by
 * binary search. TNGStrKeyList wraps a string list set to ignore duplicates. TNGWideStrKeyList
 * keeps owned UTF-16 keys in a sorted vector ordered by WideCompareText, which folds case one code
 * point at a time. TNGNameValueStrings appends entries that either copy both texts into one block
 * or point at the caller's text. Each class's class info is a function-local static, built on the
 * first call.
 */
#include "nglib/NGLists.h"

#include "platform/log/Log.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <new>

const TClassInfo& TNGList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGList>("TNGList");
    return info;
}

const TClassInfo& TNGCustomKeyList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGCustomKeyList>("TNGCustomKeyList");
    return info;
}

const TClassInfo& TNGIntKeyList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGIntKeyList>("TNGIntKeyList");
    return info;
}

const TClassInfo& TNGStrKeyList::StaticClassInfo()
{
    // The bool constructor would take an owner pointer as "sorted".
    static const TClassInfo info = TClassInfo::Define<TNGStrKeyList>(
        "TNGStrKeyList", [](TObject*) -> TObject* { return new TNGStrKeyList(true); });
    return info;
}

const TClassInfo& TNGWideStrKeyList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGWideStrKeyList>("TNGWideStrKeyList");
    return info;
}

const TClassInfo& TNGNameValueStrings::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGNameValueStrings>("TNGNameValueStrings");
    return info;
}

// --- TNGList -----------------------------------------------------------------

TNGList::TNGList(int32_t itemSize, bool readOnly) : FItemSize(itemSize), FReadOnly(readOnly)
{
    // With a size of 0 every index would map to the same address in At, so such a list is refused
    // at construction.
    if (itemSize <= 0)
        throw EListError("Invalid list size");
}

TNGList::~TNGList()
{
    // Clear runs OnDelete for each item. An exception from a callback is logged here, and the
    // destructor goes on.
    try {
        Clear();
    } catch (const std::exception& e) {
        // A destructor cannot pass it on.
        logging::Error(e.what());
    }
}

void* TNGList::ItemPtr(int32_t index) const
{
    if (index < 0 || index >= FCount)
        return nullptr;
    return At(index);
}

void TNGList::SetItem(int32_t index, const void* source)
{
    if (index < 0 || index >= FCount)
        return;
    // memmove rather than memcpy, so source may point into this list's own items.
    if (source)
        std::memmove(At(index), source, static_cast<size_t>(FItemSize));
    else
        std::memset(At(index), 0, static_cast<size_t>(FItemSize));
}

void TNGList::Grow()
{
    // Twice the capacity; 16 from 0. Past the limit SetCapacity refuses.
    int64_t next = FCapacity <= 0 ? 16 : int64_t(FCapacity) * 2;
    // Doubling is done in 64 bits, so it cannot overflow. A capacity still below the limit is
    // clamped to it: 0x4000000 doubles to 0x8000000, which becomes 0x7FFFFFF. Once at the limit,
    // the next doubling passes it and raises.
    if (next > MaxListSize && FCapacity < MaxListSize)
        next = MaxListSize;
    if (next > MaxListSize)
        throw EListError(Format("List capacity out of bounds (%lld)", static_cast<long long>(next)));
    SetCapacity(static_cast<int32_t>(next));
}

void TNGList::SetCapacity(int32_t n)
{
    if (n <= 0)
        n = 16;
    if (n < FCount || n > MaxListSize)
        throw EListError(Format("List capacity out of bounds (%d)", n));
    // An unchanged capacity leaves the block untouched.
    if (n == FCapacity)
        return;
    FItems.Resize(static_cast<size_t>(n) * static_cast<size_t>(FItemSize));
    FCapacity = n;
}

void TNGList::SetCount(int32_t n)
{
    if (n < 0 || n > MaxListSize)
        throw EListError(Format("List count out of bounds (%d)", n));
    // Grows to exactly n, not by doubling.
    if (n > FCapacity)
        SetCapacity(n);
    if (n > FCount) {
        // Only the items between the old count and n are zeroed. Older items keep their bytes.
        std::memset(At(FCount), 0, static_cast<size_t>(n - FCount) * static_cast<size_t>(FItemSize));
    } else if (n < FCount) {
        // Delete runs OnDelete for items n on and lowers FCount itself, so the assignment below
        // only repeats it.
        Delete(n, FCount - n);
    }
    FCount = n;
}

void* TNGList::AddItems(int32_t n)
{
    if (n < 0 || FReadOnly)
        return nullptr;
    // The sum is taken in 64 bits. Growing past MaxListSize raises in Grow before FCount could
    // overflow.
    const int64_t count = int64_t(FCount) + n;
    while (FCapacity < count)
        Grow();
    // When the block has no data pointer, the result is none, even for n of 0.
    uint8_t* first = FItems.Data() ? At(FCount) : nullptr;
    FCount = static_cast<int32_t>(count);
    return first;
}

void* TNGList::AddItemsZeroed(int32_t n)
{
    void* first = AddItems(n);
    // AddItems gives none for a read-only list or n < 0, so the fill runs only when there is a
    // pointer.
    if (first && n > 0)
        std::memset(first, 0, static_cast<size_t>(n) * static_cast<size_t>(FItemSize));
    return first;
}

int32_t TNGList::Insert(int32_t index, const void* source)
{
    if (FReadOnly || index < 0 || index > FCount)
        return -1;
    // One free slot is enough for a single insert.
    if (FCount == FCapacity)
        Grow();
    // The tail moves up by one item. The ranges overlap, hence memmove.
    if (index < FCount)
        std::memmove(At(index + 1), At(index), static_cast<size_t>(FCount - index) * static_cast<size_t>(FItemSize));
    // The count is raised before SetItem, because SetItem ignores index >= Count. An insert at the
    // old Count would otherwise be dropped.
    ++FCount;
    SetItem(index, source);
    return index;
}

void TNGList::Delete(int32_t index, int32_t n)
{
    if (index < 0 || index >= FCount)
        return;
    // Delete(7, 5) on 10 items clamps n to 3. The sum is taken in 64 bits, so a huge n cannot
    // wrap.
    if (n <= 0 || int64_t(index) + n > FCount)
        n = FCount - index;
    // Each callback sees its item in place, before the tail moves over it.
    if (OnDelete)
        for (int32_t i = index; i < index + n; ++i)
            OnDelete(this, At(i));
    FCount -= n;
    if (index < FCount)
        std::memmove(At(index), At(index + n), static_cast<size_t>(FCount - index) * static_cast<size_t>(FItemSize));
}

void TNGList::AssignTo(TPersistent& dest) const
{
    auto* target = dynamic_cast<TNGList*>(&dest);
    if (!target) {
        TPersistent::AssignTo(dest);
        return;
    }
    if (target == this)
        return;
    // Clearing first runs the target's own OnDelete on its old items. The source's callback is not
    // copied.
    target->Clear();
    // A different item size drops the old block and zeroes the capacity, so SetCount allocates a
    // block for the new size.
    if (target->FItemSize != FItemSize) {
        target->FItems = TMemoryBlock();
        target->FCapacity = 0;
        target->FItemSize = FItemSize;
    }
    // SetCount zero-fills the items, and the memcpy then overwrites them with the source bytes.
    target->SetCount(FCount);
    if (FCount > 0)
        std::memcpy(target->FItems.Data(), FItems.Data(), static_cast<size_t>(FCount) * static_cast<size_t>(FItemSize));
}

// --- TNGIntKeyList ------------------------------------------------------------

TNGIntKeyList::TNGIntKeyList() : FList(sizeof(TIntKeyItem)) {}

bool TNGIntKeyList::Find(int32_t key, int32_t& index) const
{
    int32_t lo = 0, hi = FList.Count() - 1;
    bool found = false;
    // Lower-bound search: on a match it goes on to the left, with lo kept at the match. For keys
    // 2, 5, 9 and key 6, mid 1 gives lo 2, mid 2 gives hi 1, so index 2 and false. An empty list
    // gives index 0.
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t k = static_cast<const TIntKeyItem*>(FList.ItemPtr(mid))->Key;
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (k == key) {
                found = true;
                lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

int32_t TNGIntKeyList::Add(int32_t key, TObject* object)
{
    int32_t index;
    if (Find(key, index))
        return -1;
    const TIntKeyItem item{key, object};
    // Find's index keeps the keys ascending. The list is never read-only, and the index lies in
    // 0..Count, so Insert returns that index.
    return FList.Insert(index, &item);
}

TObject* TNGIntKeyList::Remove(int32_t key)
{
    int32_t index;
    if (!Find(key, index))
        return nullptr;
    // The object is read before Delete, because moving the tail overwrites this record.
    TObject* object = static_cast<TIntKeyItem*>(FList.ItemPtr(index))->Object;
    FList.Delete(index, 1);
    return object;
}

TObject* TNGIntKeyList::FindObject(int32_t key) const
{
    int32_t index;
    return Find(key, index) ? GetItem(index) : nullptr;
}

int32_t TNGIntKeyList::KeyAt(int32_t index) const
{
    auto* item = static_cast<const TIntKeyItem*>(FList.ItemPtr(index));
    // A stored key of 0 and an index out of range look the same here.
    return item ? item->Key : 0;
}

TObject* TNGIntKeyList::GetItem(int32_t index) const
{
    auto* item = static_cast<const TIntKeyItem*>(FList.ItemPtr(index));
    return item ? item->Object : nullptr;
}

// --- TNGStrKeyList ------------------------------------------------------------

TNGStrKeyList::TNGStrKeyList(bool sorted)
{
    FList.SetDuplicates(dupIgnore);
    FList.SetSorted(sorted);
}

int32_t TNGStrKeyList::Add(const std::string& key, TObject* object)
{
    const int32_t before = FList.Count();
    const int32_t index = FList.AddObject(key, object);
    // The count, not the returned index, tells whether a string was added.
    return FList.Count() == before ? -1 : index;
}

TObject* TNGStrKeyList::Find(std::string_view key) const
{
    const int32_t index = FList.IndexOf(key);
    return index < 0 ? nullptr : FList.Objects(index);
}

TObject* TNGStrKeyList::GetItem(int32_t index) const
{
    if (index < 0 || index >= FList.Count())
        return nullptr;
    return FList.Objects(index);
}

// --- TNGWideStrKeyList ---------------------------------------------------------

namespace {

// Next code point of UTF-16 text; a lone surrogate stands for itself.
char32_t NextCodePoint(std::u16string_view s, size_t& i)
{
    char32_t c = s[i++];
    // A high surrogate followed by a low one makes a single code point: D83D, DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

locale_t FoldLocale()
{
    // Made once. When "C.UTF-8" cannot be had, it falls back to the "C" locale.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}

char32_t Fold(char32_t c)
{
    // ASCII folds only A–Z here, with no locale lookup.
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), FoldLocale()));
}

uint32_t TextLength(std::string_view text)
{
    // The lengths go into 32-bit fields of TNameValueItem, so longer text raises instead of being
    // cut short.
    if (text.size() > UINT32_MAX)
        throw EListError("Text too long");
    return static_cast<uint32_t>(text.size());
}

}  // namespace

int WideCompareText(std::u16string_view a, std::u16string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // A surrogate pair compares as one folded code point, not as two units.
        char32_t x = Fold(NextCodePoint(a, i));
        char32_t y = Fold(NextCodePoint(b, j));
        if (x != y)
            return x < y ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first: "ab" against "ABC" gives
    // -1.
    if (i < a.size())
        return 1;
    if (j < b.size())
        return -1;
    return 0;
}

TNGWideStrKeyList::TNGWideStrKeyList() = default;

bool TNGWideStrKeyList::Find(std::u16string_view key, int32_t& index) const
{
    int32_t lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        int32_t mid = lo + (hi - lo) / 2;
        const std::u16string* k = FItems[static_cast<size_t>(mid)].Key.get();
        // A key without a string compares as empty text.
        int c = WideCompareText(k ? std::u16string_view(*k) : std::u16string_view(), key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

int32_t TNGWideStrKeyList::Add(std::u16string_view key, TObject* object)
{
    int32_t index;
    if (Find(key, index))
        return -1;
    // The same item limit as TNGList.
    if (Count() >= TNGList::MaxListSize)
        return -1;
    // Inserting at Find's index keeps the order. The key is copied into a string the item owns.
    FItems.insert(FItems.begin() + index, TWideStrItem{std::make_unique<std::u16string>(key), object});
    return index;
}

TObject* TNGWideStrKeyList::FindObject(std::u16string_view key) const
{
    int32_t index;
    return Find(key, index) ? GetItem(index) : nullptr;
}

bool TNGWideStrKeyList::FindKey(const TObject* object, std::u16string& key) const
{
    // Vector order is key order, so the first match found is the one with the lowest key.
    for (const TWideStrItem& item : FItems) {
        if (item.Object == object) {
            key = item.Key ? *item.Key : std::u16string();
            return true;
        }
    }
    key.clear();
    return false;
}

TObject* TNGWideStrKeyList::GetItem(int32_t index) const
{
    return index >= 0 && index < Count() ? FItems[static_cast<size_t>(index)].Object : nullptr;
}

// --- TNGNameValueStrings -------------------------------------------------------

TNGNameValueStrings::TNGNameValueStrings() = default;

void TNGNameValueStrings::Add(std::string_view name, std::string_view value, TObject* data)
{
    const uint32_t nameLength = TextLength(name), valueLength = TextLength(value);
    // Name and value sit back to back in one block, the value at offset nameLength.
    std::unique_ptr<char[]> block(new char[size_t(nameLength) + valueLength + 1]);
    if (nameLength)
        std::memcpy(block.get(), name.data(), nameLength);
    if (valueLength)
        std::memcpy(block.get() + nameLength, value.data(), valueLength);
    const char* text = block.get();
    // The pointers are taken before the block moves into the item. Moving the unique_ptr leaves
    // the heap block where it is, so they stay valid.
    FItems.push_back(TNameValueItem{text, text + nameLength, nameLength, valueLength, data, std::move(block)});
}

void TNGNameValueStrings::AddShared(std::string_view name, std::string_view value, TObject* data)
{
    const uint32_t nameLength = TextLength(name), valueLength = TextLength(value);
    // Nothing is copied; the entry points at the caller's text.
    FItems.push_back(TNameValueItem{name.data(), value.data(), nameLength, valueLength, data, nullptr});
}

void TNGNameValueStrings::Reserve(int32_t n)
{
    if (n > 0)
        FItems.reserve(static_cast<size_t>(n));
}

const TNameValueItem* TNGNameValueStrings::Item(int32_t index) const
{
    return index >= 0 && index < Count() ? &FItems[static_cast<size_t>(index)] : nullptr;
}

void TNGNameValueStrings::Assign(const TPersistent& source)
{
    auto* other = dynamic_cast<const TNGNameValueStrings*>(&source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    Clear();
    for (int32_t i = 0; i < other->Count(); ++i) {
        const TNameValueItem* item = other->Item(i);
        // Add copies the texts, shared ones too, so this list no longer depends on the other's
        // source text.
        Add(item->Name(), item->Value(), item->Data);
    }
}
