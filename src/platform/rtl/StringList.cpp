/*
 * Keeps an ordered vector of string-and-object items plus the flags that govern it, and routes
 * every string comparison through Compare, which follows CaseSensitive. On a sorted list the order
 * is an invariant: AddObject inserts where Find points, SetSorted and SetCaseSensitive re-sort,
 * and Put, Insert and CustomSort are refused. Objects are deleted through FreeObject only when
 * OwnsObjects is set. Text and SetText join and split lines, and the load and save methods wrap
 * them with byte-order-mark handling and file streams.
 */
#include "platform/rtl/StringList.h"
#include "platform/rtl/AtomicFile.h"

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

#include <algorithm>

const TClassInfo& TStringList::StaticClassInfo()
{
    static const TClassInfo info =
        TClassInfo::Define<TStringList>("TStringList", {
                                                           Property("Text", &TStringList::Text, &TStringList::SetText),
                                                       });
    return info;
}

TStringList::~TStringList()
{
    Clear();
}

int TStringList::Compare(std::string_view a, std::string_view b) const
{
    return FCaseSensitive ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::CheckIndex(int index) const
{
    // Valid indexes run from 0 to Count()-1, so an empty list rejects every index.
    if (index < 0 || index >= Count())
        throw EStringListError(Format("List index out of bounds (%d)", index));
}

void TStringList::FreeObject(TObject* object)
{
    if (FOwnsObjects)
        delete object;
}

const std::string& TStringList::Strings(int index) const
{
    CheckIndex(index);
    // The returned reference points into the vector, and any insert or delete that moves items
    // invalidates it.
    return FItems[static_cast<size_t>(index)].String;
}

void TStringList::Put(int index, const std::string& s)
{
    // Replacing a string could break the order, so sorted lists refuse it.
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    CheckIndex(index);
    FItems[static_cast<size_t>(index)].String = s;
}

TObject* TStringList::Objects(int index) const
{
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].Object;
}

void TStringList::PutObject(int index, TObject* object)
{
    CheckIndex(index);
    TObject*& slot = FItems[static_cast<size_t>(index)].Object;
    // Storing the same pointer again must not delete it; a different old object is freed when
    // owned.
    if (slot != object)
        FreeObject(slot);
    slot = object;
}

int TStringList::AddObject(const std::string& s, TObject* object)
{
    int index = Count();
    // Unsorted lists append at Count(). On a sorted list, Find gives the insertion point: adding
    // "b" to ["a","c"] lands at 1, and with dupAccept an equal string goes in ahead of the equal
    // ones already there.
    if (FSorted && Find(s, index)) {
        if (FDuplicates == dupIgnore)
            return index;
        if (FDuplicates == dupError)
            throw EStringListError("String list does not allow duplicates");
    }
    FItems.insert(FItems.begin() + index, TItem{s, object});
    return index;
}

void TStringList::InsertObject(int index, const std::string& s, TObject* object)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    if (index < 0 || index > Count())
        throw EStringListError(Format("List index out of bounds (%d)", index));
    FItems.insert(FItems.begin() + index, TItem{s, object});
}

void TStringList::Delete(int index)
{
    CheckIndex(index);
    TObject* object = FItems[static_cast<size_t>(index)].Object;
    // The item is erased before its object is freed.
    FItems.erase(FItems.begin() + index);
    FreeObject(object);
}

void TStringList::Clear()
{
    std::vector<TItem> items;
    // The items are swapped out first, so the list is already empty while their objects are freed.
    items.swap(FItems);
    for (TItem& item : items)
        FreeObject(item.Object);
}

void TStringList::Exchange(int a, int b)
{
    CheckIndex(a);
    CheckIndex(b);
    std::swap(FItems[static_cast<size_t>(a)], FItems[static_cast<size_t>(b)]);
}

bool TStringList::Find(std::string_view s, int& index) const
{
    // Lower bound: with dupAccept the first of equal strings is found.
    int lo = 0, hi = Count() - 1;
    bool found = false;
    while (lo <= hi) {
        // For example, searching ["a","b","b","c"] for "b": mid 1 matches and hi drops to 0, then
        // mid 0 is smaller so lo becomes 1, which is the first "b". When the string is absent, lo
        // is its insertion point. The result holds only for a list ordered by this same Compare.
        int mid = (lo + hi) / 2;
        int c = Compare(FItems[static_cast<size_t>(mid)].String, s);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0)
                found = true;
        }
    }
    index = lo;
    return found;
}

int TStringList::IndexOf(std::string_view s) const
{
    // Sorted lists use the binary search; unsorted ones return the first match in order.
    if (FSorted) {
        int index;
        return Find(s, index) ? index : -1;
    }
    for (int i = 0; i < Count(); ++i)
        if (Compare(FItems[static_cast<size_t>(i)].String, s) == 0)
            return i;
    return -1;
}

int TStringList::IndexOfObject(const TObject* object) const
{
    // Matches by pointer only, so nullptr finds the first item without an object.
    for (int i = 0; i < Count(); ++i)
        if (FItems[static_cast<size_t>(i)].Object == object)
            return i;
    return -1;
}

void TStringList::SetSorted(bool sorted)
{
    // Only switching sorting on sorts; switching it off keeps the current order.
    if (sorted && !FSorted)
        Sort();
    FSorted = sorted;
}

void TStringList::Sort()
{
    // Stable, so that equal strings keep their order of addition.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [this](const TItem& a, const TItem& b) { return Compare(a.String, b.String) < 0; });
}

void TStringList::CustomSort(const std::function<int(const TStringList&, int, int)>& compare)
{
    if (FSorted)
        throw EStringListError("Operation not allowed on sorted list");
    // Sort an index permutation so the callback sees the list unchanged.
    std::vector<int> order(FItems.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    // The callback receives the original indexes; the items are then moved into a new vector in
    // the chosen order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return compare(*this, a, b) < 0; });
    std::vector<TItem> sorted;
    sorted.reserve(FItems.size());
    for (int i : order)
        sorted.push_back(std::move(FItems[static_cast<size_t>(i)]));
    FItems = std::move(sorted);
}

void TStringList::SetCaseSensitive(bool value)
{
    if (value == FCaseSensitive)
        return;
    FCaseSensitive = value;
    // A sorted list is re-sorted because its order depends on the comparison.
    if (FSorted)
        Sort();
}

std::string TStringList::Names(int index) const
{
    const std::string& s = Strings(index);
    // Splits at the first separator: "a=b=c" gives name "a" and value "b=c"; a line without a
    // separator gives "" for both.
    size_t p = s.find(FSeparator);
    return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStringList::ValueFromIndex(int index) const
{
    const std::string& s = Strings(index);
    size_t p = s.find(FSeparator);
    return p == std::string::npos ? std::string() : s.substr(p + 1);
}

int TStringList::IndexOfName(std::string_view name) const
{
    // This is a linear scan even on sorted lists, since items are ordered by whole line, not by
    // name; lines without a separator are skipped.
    for (int i = 0; i < Count(); ++i) {
        const std::string& s = FItems[static_cast<size_t>(i)].String;
        size_t p = s.find(FSeparator);
        if (p != std::string::npos && Compare(std::string_view(s).substr(0, p), name) == 0)
            return i;
    }
    return -1;
}

std::string TStringList::Values(std::string_view name) const
{
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStringList::SetValue(std::string_view name, const std::string& value)
{
    int i = IndexOfName(name);
    // An empty value removes the named line, or does nothing when there is none.
    if (value.empty()) {
        if (i >= 0)
            Delete(i);
        return;
    }
    std::string line = std::string(name) + FSeparator + value;
    // The sorted branch writes the item directly because Put throws on sorted lists.
    if (i < 0) {
        Add(line);
    } else if (FSorted) {
        // Same name, so the sorted place does not move.
        FItems[static_cast<size_t>(i)].String = line;
    } else {
        Put(i, line);
    }
}

std::string TStringList::Text() const
{
    std::string out;
    // The last line also gets a break: ["a","b"] gives "a\nb\n", and an empty list gives "".
    for (const TItem& item : FItems) {
        out += item.String;
        out += FLineBreak;
    }
    return out;
}

void TStringList::SetText(std::string_view text)
{
    Clear();
    size_t start = 0;
    while (start < text.size()) {
        // For example, "a\r\nb" gives "a","b"; "a\n\nb" gives "a","","b"; a trailing "a\n" gives
        // only "a", since the loop ends at the end of the text.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            // Lines go through Add, so a sorted list orders them and applies Duplicates.
            Add(std::string(text.substr(start)));
            break;
        }
        Add(std::string(text.substr(start, end - start)));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

void TStringList::LoadFromStream(TStream& stream)
{
    // Reads from the stream's current position to its end.
    std::string bytes(static_cast<size_t>(stream.Size() - stream.Position()), '\0');
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        SetText(Utf8ToAnsi(std::string_view(bytes).substr(3)));
    } else if (bytes.starts_with("\xFF\xFE")) {
        // Each unit is two bytes, low byte first; an odd last byte is dropped.
        std::u16string wide((bytes.size() - 2) / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                            (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
        SetText(WideToAnsi(wide));
    } else {
        SetText(bytes);
    }
}

void TStringList::SaveToStream(TStream& stream) const
{
    const std::string text = Text();
    // Writes at the stream's current position, with no mark.
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStringList::LoadFromFile(const std::string& fileName)
{
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(stream);
}

void TStringList::SaveToFile(const std::string& fileName) const
{
    TAtomicFileStream stream(fileName);
    SaveToStream(stream);
    // Commit runs only once the whole text has been written.
    stream.Commit();
}

void TStringList::Assign(const TPersistent& source)
{
    if (auto* other = dynamic_cast<const TStringList*>(&source)) {
        // Self-assignment returns early, because Clear would otherwise empty the source.
        if (other == this)
            return;
        Clear();
        for (const TItem& item : other->FItems) {
            // A sorted target goes through AddObject, so its own order and Duplicates apply and
            // dupIgnore drops repeats; an unsorted target copies the items as they are.
            if (FSorted)
                AddObject(item.String, item.Object);
            else
                FItems.push_back(item);
        }
        return;
    }
    TPersistent::Assign(source);
}
