/*
 * Keeps trees of link objects: each owns an ordered, optionally sorted list of children and
 * reports adds, inserts and removals through overridable hooks and through handlers it can pass
 * down to the children. Records are written and read recursively in a little-endian binary format
 * by TUltraStream's static helpers. Each child is prefixed by its class name, which CreateChild
 * looks up in the process-wide TUltraClassManager registry to rebuild the tree. TUltraLinkModule
 * keeps a separate text index in step through those hooks. TUltraComponent's file methods read
 * through TUltraStream and write through an atomic file that is committed only after the whole
 * record is written.
 */
#include "EasySystem/UltraLinkObjects.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <filesystem>
#include <system_error>

#include "EasySystem/UltraSysUtils.h"
#include "platform/log/Log.h"
#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

// One version number marks both a link record's header and a module's trailer; a header with any
// other value skips the two id fields.
constexpr int32_t kRecordVersion = 1;
// A child costs at least its class name's length field and a record's
// version and count, so a count above remaining / 12 cannot be genuine.
constexpr int64_t kMinChildBytes = 12;
// Each level of a record is a C++ call; a file of nested records must not
// be able to run the stack out.
constexpr int kMaxNesting = 100;

// Function-local and recursive: every LoadFromFile of a link object holds it, and a load started
// from inside another load on the same thread takes it again without deadlocking.
std::recursive_mutex& LoadLock()
{
    static std::recursive_mutex lock;
    return lock;
}

int64_t Remaining(TStream& stream)
{
    return stream.Size() - stream.Position();
}

int ChildIndex(const TUltraLinkObject& list, const TUltraLinkObject* child)
{
    // Searches by pointer identity, from the end where a just-appended child sits; answers -1 when
    // the list does not hold the child.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (list.Items(i) == child)
            return i;
    return -1;
}

// Hands a new child to the list through add (which answers the child's
// index). The list owns what it holds; a child it refused (a sorted list
// holds an equal one) or never took (add failed first) goes with the
// unique_ptr. Returns add's answer.
template <class TAdd>
int AddNewChild(const TUltraLinkObject& list, std::unique_ptr<TUltraLinkObject> child, TAdd&& add)
{
    TUltraLinkObject* const raw = child.get();
    int index = -1;
    try {
        index = add(raw);
    } catch (...) {
        // The child may already be in the list when add throws after storing it, for example from
        // a DoAdded override. The list then owns it, so the unique_ptr must not free it too.
        if (ChildIndex(list, raw) >= 0)
            (void)child.release();
        throw;
    }
    // Items answers nullptr for -1. A sorted list that found an equal child answers that child's
    // index, whose pointer differs. In both cases the new child is freed here.
    if (list.Items(index) == raw)
        (void)child.release();
    return index;
}

bool FileExistsAnsi(const std::string& fileName)
{
    std::error_code ec;
    // The error_code overload does not throw: a path that cannot be checked counts as missing.
    return std::filesystem::exists(AnsiToOsPath(fileName), ec);
}

// The file name's part before its extension, as the save rule wants it.
std::string BaseNameWithoutExt(const std::string& fileName)
{
    // Example: "cfg/.ini" gives "" because the dot starts the name, and SaveToFile refuses it;
    // "cfg/app.ini" gives "app".
    const size_t slash = fileName.find_last_of('/');
    std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string FolderOf(const std::string& fileName)
{
    const size_t slash = fileName.find_last_of('/');
    // Keeps the trailing slash: "dir/sub/f.bin" gives "dir/sub/", and a bare "f.bin" gives "".
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// Whether the file's folder exists, made if it was missing.
bool MakeFolderOf(const std::string& fileName)
{
    const std::string folder = FolderOf(fileName);
    // An empty folder means a name relative to the current directory, which needs nothing made.
    return folder.empty() || FileExistsAnsi(folder) || TUltraSysUtils::ForceDirectoriesEx(folder);
}

}  // namespace

// --- TUltraComponent --------------------------------------------------------

const TClassInfo& TUltraComponent::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraComponent>("TUltraComponent");
    return info;
}

TUltraComponent::TUltraComponent(TComponent* owner) : TComponent(owner) {}

// The base record is empty; derived classes write and read their own fields in matching order.
void TUltraComponent::LoadFromStream(TStream&) {}

void TUltraComponent::SaveToStream(TStream&) {}

void TUltraComponent::AssignTo(TPersistent&) const {}

void TUltraComponent::LoadFromFile(const std::string& fileName)
{
    // An empty name or a missing file is not an error: the object keeps its present contents.
    if (fileName.empty() || !FileExistsAnsi(fileName))
        return;
    TUltraStream file;
    // The file exists, so OpenRead opens it read-only here; failing to open it throws, unlike a
    // missing file.
    if (!file.OpenRead(fileName, false))
        throw EFOpenError("Cannot open file \"" + fileName + "\"");
    LoadFromStream(*file.Stream());
}

bool TUltraComponent::SaveToFile(const std::string& fileName)
{
    if (fileName.empty() || BaseNameWithoutExt(fileName).empty())
        return false;
    if (!MakeFolderOf(fileName))
        return false;
    // optional lets the stream be built inside try while SaveToStream runs outside it, so only
    // errors from creation and Commit become false.
    std::optional<TAtomicFileStream> file;
    try {
        file.emplace(fileName);
    } catch (const Exception& e) {
        logging::Error(e.Message());
        return false;
    }
    // Errors of the record itself reach the caller; the old file stays.
    SaveToStream(*file);
    try {
        file->Commit();
    } catch (const Exception& e) {
        logging::Error(e.Message());
        return false;
    }
    return true;
}

// --- TUltraLinkObject -------------------------------------------------------

const TClassInfo& TUltraLinkObject::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraLinkObject>(
        "TUltraLinkObject", {
                                Property("LinkId", &TUltraLinkObject::linkId_),
                                Property("LastLinkId", &TUltraLinkObject::lastLinkId_),
                                Property("Sorted", &TUltraLinkObject::sorted_).WithDefault(true),
                                Property("InheritEvents", &TUltraLinkObject::inheritEvents_).WithDefault(true),
                            });
    return info;
}

// linkOwner_ is set only when the owner is itself a link object; children made by CreateChild have
// no owner and get it set there instead.
TUltraLinkObject::TUltraLinkObject(TComponent* owner)
    : TUltraComponent(owner), linkOwner_(dynamic_cast<TUltraLinkObject*>(owner))
{
}

TUltraLinkObject::~TUltraLinkObject()
{
    // Children are freed from last to first. During this base destructor DoRemoving resolves to
    // the base version, so derived overrides do not run.
    FreeChildren();
}

TUltraLinkObject* TUltraLinkObject::Items(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

// Binary search by probe.Compare. Answers the equal child's index. Otherwise it answers -1, with
// stop at the insertion point, or -2 when a comparison is incomparable, with stop at the lower
// bound. Example: texts a, c, e with probe d: mid 1 (c) moves lo to 1, mid 2 (e) moves hi to 2,
// and mid 1 again moves lo to 2, so stop is 2.
int TUltraLinkObject::Search(const TUltraLinkObject& probe, int& stop) const
{
    int lo = 0, hi = Count();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const int32_t c = probe.Compare(*items_[static_cast<size_t>(mid)]);
        if (c == kUltraIncomparable) {
            stop = lo;
            return -2;
        }
        if (c == 0)
            return mid;
        if (c > 0)
            lo = hi - lo == 1 ? hi : mid;
        else
            hi = mid;
    }
    stop = lo;
    return -1;
}

int TUltraLinkObject::FindSorted(const TUltraLinkObject& probe) const
{
    int stop = 0;
    const int found = Search(probe, stop);
    // Folds the incomparable answer -2 into plain not-found.
    return found >= 0 ? found : -1;
}

int TUltraLinkObject::Find(const TUltraLinkObject& probe) const
{
    if (sorted_)
        return FindSorted(probe);
    // An unsorted list is scanned in order and the first child the probe calls equal wins; a probe
    // of the base class calls every child equal.
    for (int i = 0; i < Count(); ++i)
        if (probe.Compare(*items_[static_cast<size_t>(i)]) == 0)
            return i;
    return -1;
}

int TUltraLinkObject::Add(TUltraLinkObject* item)
{
    if (!item)
        return -1;
    // Fired before any check for an equal child, so it also runs for an item that the sorted list
    // then refuses.
    if (OnItemAdd)
        OnItemAdd(this, item);
    int result = -1;
    if (!sorted_) {
        // Unsorted: the item always goes to the end, duplicates included.
        item->linkId_ = NextLinkId();
        items_.emplace_back(item);
        result = Count() - 1;
        DoAdded(item);
    } else {
        int stop = 0;
        const int found = Search(*item, stop);
        int place = -1;  // -1: append
        bool equal = found >= 0;
        // An equal child was found: result is its index and the item is not stored, so the caller
        // still owns it.
        if (equal) {
            result = found;
        } else if (found == -2 || stop == 0 || stop >= Count()) {
            for (int i = 0; i < Count(); ++i) {
                const int32_t c = item->Compare(*items_[static_cast<size_t>(i)]);
                if (c == 0) {
                    equal = true;
                    result = i;
                    break;
                }
                if (c < 0) {  // sorts after the item, or incomparable
                    place = i;
                    break;
                }
            }
        } else {
            // Walks from stop: forward past children the item sorts after, or backward to the last
            // child it sorts after, and places the item behind that child. Example: a, c, e with d
            // and stop 2: d does not sort after e, so p falls to 1 (c) and d goes in at 2.
            int p = std::min(stop, Count() - 1);
            auto after = [&](int i) { return item->Compare(*items_[static_cast<size_t>(i)]) > 0; };
            if (after(p)) {
                while (p + 1 < Count() && after(p + 1))
                    ++p;
            } else {
                while (p >= 0 && !after(p))
                    --p;
            }
            // A place past the last child means append, so DoAdded rather than DoInserted reports
            // it.
            place = p + 1 < Count() ? p + 1 : -1;
        }
        if (!equal) {
            item->linkId_ = NextLinkId();
            if (place < 0) {
                items_.emplace_back(item);
                result = Count() - 1;
                DoAdded(item);
            } else {
                items_.emplace(items_.begin() + place, item);
                result = place;
                DoInserted(place, item);
            }
        }
    }
    // Also runs for a refused item, whose handlers then become this list's.
    if (inheritEvents_)
        PassEvents(item);
    return result;
}

void TUltraLinkObject::Insert(int index, TUltraLinkObject* item)
{
    if (!item)
        return;
    // A sorted list ignores index: the item lands where Add puts it, or is not stored if an equal
    // child exists.
    if (sorted_) {
        Add(item);
        return;
    }
    // Count() itself is allowed and appends; a negative index appends too and reaches DoInserted
    // unchanged.
    if (index > Count())
        throw EListError(Format("List index out of bounds (%d)", index));
    item->linkId_ = NextLinkId();
    if (index < 0)
        items_.emplace_back(item);
    else
        items_.emplace(items_.begin() + index, item);
    DoInserted(index, item);
    if (inheritEvents_)
        PassEvents(item);
}

void TUltraLinkObject::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    DoDelete(index);
    // The handler may have removed children; an index now past the end leaves nothing to delete
    // here.
    if (index >= Count())
        return;  // the handler changed the list
    for (size_t i = static_cast<size_t>(index) + 1; i < items_.size(); ++i)
        ++items_[i]->linkId_;
    // Freed once the list is whole again: its destructor may look at the list.
    DoRemoving(items_[static_cast<size_t>(index)].get());
    std::unique_ptr<TUltraLinkObject> child = std::move(items_[static_cast<size_t>(index)]);
    items_.erase(items_.begin() + index);
}

TUltraLinkObject* TUltraLinkObject::Extract(int index)
{
    if (index < 0 || index >= Count())
        return nullptr;
    DoDelete(index);
    if (index >= Count())
        return nullptr;
    TUltraLinkObject* child = items_[static_cast<size_t>(index)].get();
    DoRemoving(child);
    // Released before the erase so that the vector's unique_ptr does not free the returned child.
    items_[static_cast<size_t>(index)].release();
    items_.erase(items_.begin() + index);
    // The caller owns it now, so this container must not free it later.
    if (child->Owner() == this)
        RemoveComponent(child);
    return child;
}

void TUltraLinkObject::SetItem(int index, TUltraLinkObject* source)
{
    // Fired before anything is checked, so it also sees out-of-range indexes and a null source.
    if (OnItemChange)
        OnItemChange(this, index, source);
    TUltraLinkObject* child = Items(index);
    if (!child || !source)
        return;
    child->Assign(*source);
    // The copy may change the sort key, so the whole list is re-sorted and the child's index can
    // change.
    if (sorted_)
        Sort();
}

TUltraLinkObject* TUltraLinkObject::CreateChild(const std::string& className)
{
    const TClassInfo* cls = ::FindClass(className);
    // Names resolve through the registry behind ::FindClass; an unknown, non-creatable or
    // unrelated class yields nullptr, and the caller decides what follows.
    if (!cls || !cls->CanCreate() || !cls->InheritsFrom(TUltraLinkObject::StaticClassInfo()))
        return nullptr;
    // Not a TComponent child: the list owns it, and TComponent's per-removal
    // notifications would make large lists quadratic to free.
    auto* child = static_cast<TUltraLinkObject*>(cls->CreateInstance(nullptr));
    // Set here because the child has no owner; Nesting walks this link to bound record depth.
    child->linkOwner_ = this;
    // Called once the object is fully built, so derived overrides of AfterConstructionStep take
    // effect, which a call from a constructor would not reach.
    if (auto* module = dynamic_cast<TUltraLinkModule*>(child))
        module->AfterConstruction();
    return child;
}

int32_t TUltraLinkObject::Compare(const TUltraLinkObject&) const
{
    // Every base link object equals every other, so a sorted list of plain objects keeps only the
    // first one added.
    return 0;
}

int32_t TUltraLinkObject::SafeCompare(const TUltraLinkObject& a, const TUltraLinkObject& b) const
{
    // A throwing Compare counts as incomparable, so Sort finishes instead of stopping with the
    // list half-swapped.
    try {
        return a.Compare(b);
    } catch (...) {
        return kUltraIncomparable;
    }
}

void TUltraLinkObject::Sort()
{
    if (Count() > 1)
        QuickSort(0, Count() - 1);
}

// The scans never compare the pivot with itself and never leave the range:
// children that answer "incomparable" to everything would otherwise walk
// them off the ends of the list.
void TUltraLinkObject::QuickSort(int left, int right)
{
    while (left < right) {
        // p is a position: the pivot is compared where it sits, and the swaps below move p along
        // with the pivot element.
        int i = left, j = right, p = left + (right - left) / 2;
        do {
            while (i <= right && i != p &&
                   SafeCompare(*items_[static_cast<size_t>(i)], *items_[static_cast<size_t>(p)]) < 0)
                ++i;
            while (j >= left && j != p) {
                const int32_t c = SafeCompare(*items_[static_cast<size_t>(j)], *items_[static_cast<size_t>(p)]);
                if (c <= 0 && c != kUltraIncomparable)
                    break;
                --j;
            }
            if (i <= j) {
                std::swap(items_[static_cast<size_t>(i)], items_[static_cast<size_t>(j)]);
                // When the pivot itself was swapped, p follows it to its new slot so that later
                // scans still compare against the same element.
                if (p == i)
                    p = j;
                else if (p == j)
                    p = i;
                ++i;
                --j;
            }
        } while (i <= j);
        // Recurses into the left part only and loops on the right part.
        if (left < j)
            QuickSort(left, j);
        left = i;
    }
}

void TUltraLinkObject::PassEvents(TUltraLinkObject* item) const
{
    // Children get the same four handlers, so events from any depth reach the handlers set on this
    // list.
    item->OnItemAdd = OnItemAdd;
    item->OnItemDelete = OnItemDelete;
    item->OnItemChange = OnItemChange;
    item->OnClear = OnClear;
}

void TUltraLinkObject::DoInserted(int, TUltraLinkObject*) {}
void TUltraLinkObject::DoAdded(TUltraLinkObject*) {}
void TUltraLinkObject::DoRemoving(TUltraLinkObject*) {}
void TUltraLinkObject::DoClear() {}

void TUltraLinkObject::DoDelete(int index)
{
    if (OnItemDelete)
        OnItemDelete(this, index);
}

void TUltraLinkObject::FreeChildren()
{
    // Each child is still in the list when DoRemoving sees it and is freed after the pop; no
    // OnItemDelete is fired here.
    while (!items_.empty()) {
        DoRemoving(items_.back().get());
        std::unique_ptr<TUltraLinkObject> child = std::move(items_.back());
        items_.pop_back();
    }
}

void TUltraLinkObject::Clear()
{
    if (OnClear) {
        DoClear();  // the base hook does nothing: OnClear itself is not called
    } else if (OnItemDelete) {
        // Notifies every index from last to first before anything is removed, so each handler
        // still sees the whole list.
        for (int i = Count() - 1; i >= 0; --i)
            DoDelete(i);
    }
    FreeChildren();
    lastLinkId_ = 0;
}

int TUltraLinkObject::Nesting() const
{
    int depth = 0;
    // The cap ends the walk on a chain deeper than the limit or on one that loops; the answer is
    // then kMaxNesting + 1.
    for (const TUltraLinkObject* p = linkOwner_; p && depth <= kMaxNesting; p = p->linkOwner_)
        ++depth;
    return depth;
}

void TUltraLinkObject::LoadFromStream(TStream& stream)
{
    // Record layout: a version, then linkId and lastLinkId for version 1, then the child count,
    // then for each child its class name and its own record.
    const int32_t version = TUltraStream::ReadInt32(stream);
    if (version == kRecordVersion) {
        linkId_ = TUltraStream::ReadInt32(stream);
        lastLinkId_ = TUltraStream::ReadInt32(stream);
    }
    const int32_t count = TUltraStream::ReadInt32(stream);
    // Checked before the old children are freed, so a corrupt count leaves the list as it was.
    // Example: 120 bytes left allow at most 10 children.
    if (count < 0 || count > Remaining(stream) / kMinChildBytes)
        throw EReadError(
            Format("Corrupt record: %d children in %lld bytes", count, static_cast<long long>(Remaining(stream))));
    FreeChildren();
    // Only a record with children goes one level deeper, so a leaf is read at any depth.
    if (count > 0 && Nesting() >= kMaxNesting)
        throw EReadError("Corrupt record: records nested too deeply");
    for (int32_t i = 0; i < count; ++i) {
        const std::string className = TUltraStream::ReadText(stream);
        std::unique_ptr<TUltraLinkObject> child(CreateChild(className));
        if (!child) {
            logging::NameValue("Unknown class in record", className);
            // Reading stops at the first unknown class name; that child's bytes and any after them
            // stay unread in the stream.
            break;
        }
        child->LoadFromStream(stream);
        if (inheritEvents_)
            PassEvents(child.get());
        // Children go straight into items_ in file order, with no Add, sorting, OnItemAdd or
        // DoAdded, and their link ids come from their records. If a child's record throws, that
        // child is freed and the earlier children stay.
        items_.push_back(std::move(child));
    }
}

void TUltraLinkObject::SaveToStream(TStream& stream)
{
    TUltraStream::WriteInt32(stream, kRecordVersion);
    TUltraStream::WriteInt32(stream, linkId_);
    TUltraStream::WriteInt32(stream, lastLinkId_);
    TUltraStream::WriteInt32(stream, Count());
    for (const auto& child : items_) {
        // The class name is what CreateChild looks up on load, so every saved child class must be
        // registered with the class manager.
        TUltraStream::WriteText(stream, child->ClassName());
        child->SaveToStream(stream);
    }
}

void TUltraLinkObject::LoadFromFile(const std::string& fileName)
{
    // One process-wide lock, so loads of any link objects run one at a time.
    std::lock_guard<std::recursive_mutex> hold(LoadLock());
    inherited::LoadFromFile(fileName);
}

void TUltraLinkObject::Assign(const TPersistent& source)
{
    // Only the four properties are copied, not the children.
    if (auto* s = dynamic_cast<const TUltraLinkObject*>(&source)) {
        linkId_ = s->linkId_;
        lastLinkId_ = s->lastLinkId_;
        sorted_ = s->sorted_;
        inheritEvents_ = s->inheritEvents_;
        return;
    }
    inherited::Assign(source);
}

// --- TUltraLinkIndexObject --------------------------------------------------

const TClassInfo& TUltraLinkIndexObject::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraLinkIndexObject>("TUltraLinkIndexObject");
    return info;
}

TUltraLinkIndexObject::TUltraLinkIndexObject(TComponent* owner) : TUltraLinkObject(owner) {}

int32_t TUltraLinkIndexObject::Compare(const TUltraLinkObject&) const
{
    return kUltraIncomparable;
}

// --- TUltraLinkTextIndexItem ------------------------------------------------

const TClassInfo& TUltraLinkTextIndexItem::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraLinkTextIndexItem>(
        "TUltraLinkTextIndexItem", {
                                       Property("Text", &TUltraLinkTextIndexItem::Text),
                                       Property("Id", &TUltraLinkTextIndexItem::Id),
                                   });
    return info;
}

TUltraLinkTextIndexItem::TUltraLinkTextIndexItem(TComponent* owner) : TUltraLinkObject(owner) {}

int32_t TUltraLinkTextIndexItem::Compare(const TUltraLinkObject& other) const
{
    auto* o = dynamic_cast<const TUltraLinkTextIndexItem*>(&other);
    // Text items order by CompareText on Text; against any other class they answer incomparable.
    return o ? CompareText(Text, o->Text) : kUltraIncomparable;
}

void TUltraLinkTextIndexItem::LoadFromStream(TStream& stream)
{
    Text = TUltraStream::ReadText(stream);
    // Stored as int32 and cast back, so ids above 2^31 - 1 keep their bits.
    Id = static_cast<uint32_t>(TUltraStream::ReadInt32(stream));
    // The item's own fields come first, then the base record; SaveToStream writes them in the same
    // order.
    inherited::LoadFromStream(stream);
}

void TUltraLinkTextIndexItem::SaveToStream(TStream& stream)
{
    TUltraStream::WriteText(stream, Text);
    TUltraStream::WriteInt32(stream, static_cast<int32_t>(Id));
    inherited::SaveToStream(stream);
}

void TUltraLinkTextIndexItem::Assign(const TPersistent& source)
{
    if (auto* s = dynamic_cast<const TUltraLinkTextIndexItem*>(&source)) {
        Text = s->Text;
        Id = s->Id;
        return;
    }
    inherited::Assign(source);
}

// --- TUltraLinkTextIndex ----------------------------------------------------

const TClassInfo& TUltraLinkTextIndex::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraLinkTextIndex>("TUltraLinkTextIndex");
    return info;
}

TUltraLinkTextIndex::TUltraLinkTextIndex(TComponent* owner) : TUltraLinkIndexObject(owner) {}

int TUltraLinkTextIndex::AddItem(uint32_t id, const std::string& text)
{
    // Made without an owner: once Add stores it, the list is its only owner.
    auto entry = std::make_unique<TUltraLinkTextIndexItem>(nullptr);
    entry->Text = text;
    entry->Id = id;
    // When this index is sorted, an entry whose text equals an existing one under CompareText is
    // not stored twice: the existing index comes back and the new entry is freed.
    return AddNewChild(*this, std::move(entry), [this](TUltraLinkObject* e) { return Add(e); });
}

void TUltraLinkTextIndex::InsertItem(int index, uint32_t id, const std::string& text)
{
    auto entry = std::make_unique<TUltraLinkTextIndexItem>(nullptr);
    entry->Text = text;
    entry->Id = id;
    AddNewChild(*this, std::move(entry), [this, index](TUltraLinkObject* e) {
        Insert(index, e);
        // Insert answers nothing, so the entry's position is looked up afterwards; the answer is
        // -1 when a sorted index refused it.
        return ChildIndex(*this, e);
    });
}

int TUltraLinkTextIndex::IndexOf(const std::string& text) const
{
    // The probe holds only Text, so the lookup ignores Id.
    TUltraLinkTextIndexItem probe(nullptr);
    probe.Text = text;
    return Find(probe);
}

TUltraLinkTextIndexItem* TUltraLinkTextIndex::Entry(int index) const
{
    return dynamic_cast<TUltraLinkTextIndexItem*>(Items(index));
}

void TUltraLinkTextIndex::LoadFromStream(TStream& stream)
{
    // Without the marker, nothing after the marker text is read and the entries stay as they were.
    if (TUltraStream::ReadText(stream) != kMarker)
        return;
    inherited::LoadFromStream(stream);
}

void TUltraLinkTextIndex::SaveToStream(TStream& stream)
{
    TUltraStream::WriteText(stream, marker_);
    inherited::SaveToStream(stream);
}

// --- TUltraLinkModule -------------------------------------------------------

const TClassInfo& TUltraLinkModule::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraLinkModule>(
        "TUltraLinkModule", {
                                Property("Flag", &TUltraLinkModule::Flag),
                                Property("Version", &TUltraLinkModule::Version),
                                Property("Description", &TUltraLinkModule::Description),
                            });
    return info;
}

TUltraLinkModule::TUltraLinkModule(TComponent* owner) : TUltraLinkObject(owner)
{
    // The index is a separate object, not one of the children; while indexing is enabled it holds
    // one key per child.
    index_ = std::make_unique<TUltraLinkTextIndex>(nullptr);
}

void TUltraLinkModule::AfterConstruction()
{
    if (constructed_)
        return;
    // Set before the step runs, so repeated calls run the step only once.
    constructed_ = true;
    AfterConstructionStep();
}

// index_ is destroyed before the base destructor's FreeChildren runs; by then DoRemoving resolves
// to the base version, so the destroyed index is not touched.
TUltraLinkModule::~TUltraLinkModule() = default;

void TUltraLinkModule::SetIndexDisabled(int32_t value)
{
    indexDisabled_ = value;
    // IndexEnabled is checked after the change, and re-enabling rebuilds the index from all
    // current children.
    if (IndexEnabled())
        RebuildIndex();
}

void TUltraLinkModule::GetIndexKey(TUltraLinkObject*, uint32_t& id, std::string& text) const
{
    // The base key is the same for every item: id 0 and one fixed text.
    id = 0;
    text = "UltraLinkModuleTextIndex";
}

void TUltraLinkModule::AddKey(TUltraLinkObject* item)
{
    uint32_t id = 0;
    std::string text;
    GetIndexKey(item, id, text);
    index_->AddItem(id, text);
}

void TUltraLinkModule::DoInserted(int index, TUltraLinkObject* item)
{
    inherited::DoInserted(index, item);
    if (IndexEnabled())
        AddKey(item);
}

void TUltraLinkModule::DoAdded(TUltraLinkObject* item)
{
    inherited::DoAdded(item);
    if (IndexEnabled())
        AddKey(item);
}

void TUltraLinkModule::DoRemoving(TUltraLinkObject* item)
{
    inherited::DoRemoving(item);
    if (!IndexEnabled())
        return;
    uint32_t id = 0;
    std::string text;
    GetIndexKey(item, id, text);
    // Looked up by text alone; an entry with that text goes, whichever child it came from.
    const int at = index_->IndexOf(text);
    if (at >= 0)
        index_->Delete(at);
}

void TUltraLinkModule::RebuildIndex()
{
    // DoAdded runs again for every child, so any override of it also sees each child again.
    index_->Clear();
    for (int i = 0; i < Count(); ++i)
        DoAdded(Items(i));
}

void TUltraLinkModule::Clear()
{
    // The inherited Clear removes each key through DoRemoving; clearing index_ afterwards drops
    // anything still left.
    inherited::Clear();
    index_->Clear();
}

int32_t TUltraLinkModule::Compare(const TUltraLinkObject&) const
{
    return kUltraIncomparable;
}

void TUltraLinkModule::LoadFromStream(TStream& stream)
{
    inherited::LoadFromStream(stream);
    // The base record fills items_ without DoAdded, so the index is rebuilt from the trailer here;
    // a trailer with another version leaves index_ as it was.
    if (TUltraStream::ReadInt32(stream) == kRecordVersion) {
        index_->Clear();
        indexDisabled_ = TUltraStream::ReadInt32(stream);
        if (IndexEnabled())
            RebuildIndex();
    }
}

void TUltraLinkModule::SaveToStream(TStream& stream)
{
    inherited::SaveToStream(stream);
    TUltraStream::WriteInt32(stream, kRecordVersion);
    TUltraStream::WriteInt32(stream, indexDisabled_);
}

// --- TUltraItemObject -------------------------------------------------------

const TClassInfo& TUltraItemObject::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraItemObject>("TUltraItemObject");
    return info;
}

TUltraItemObject::TUltraItemObject(TComponent* owner) : TUltraLinkModule(owner)
{
    // Unsorted, so Add appends and an item's index is its arrival order.
    SetSorted(false);
}

void TUltraItemObject::AfterConstructionStep()
{
    inherited::AfterConstructionStep();
    // InitItem runs after the inherited step, once per object.
    InitItem();
}

int32_t TUltraItemObject::Compare(const TUltraLinkObject&) const
{
    return kUltraIncomparable;
}

// --- TUltraClassManagerItem -------------------------------------------------

const TClassInfo& TUltraClassManagerItem::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraClassManagerItem>(
        "TUltraClassManagerItem", {Property("ClassIdName", &TUltraClassManagerItem::ClassIdName)});
    return info;
}

TUltraClassManagerItem::TUltraClassManagerItem(TComponent* owner) : TUltraItemObject(owner) {}

int32_t TUltraClassManagerItem::Compare(const TUltraLinkObject& other) const
{
    auto* o = dynamic_cast<const TUltraClassManagerItem*>(&other);
    // Class names order by CompareText, and the registry's Find relies on this order.
    return o ? CompareText(ClassIdName, o->ClassIdName) : kUltraIncomparable;
}

void TUltraClassManagerItem::Assign(const TPersistent& source)
{
    // The inherited part copies the list properties; the name and class ref are copied only from
    // another manager item.
    inherited::Assign(source);
    if (auto* s = dynamic_cast<const TUltraClassManagerItem*>(&source)) {
        ClassIdName = s->ClassIdName;
        ClassRef = s->ClassRef;
    }
}

// --- TUltraClassManager -----------------------------------------------------

const TClassInfo& TUltraClassManager::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraClassManager>("TUltraClassManager");
    return info;
}

TUltraClassManager::TUltraClassManager(TComponent* owner) : TUltraItemObject(owner)
{
    // Sorted, so a lookup by name is a binary search and each name is held once.
    SetSorted(true);
}

int TUltraClassManager::RegisterClass(const TClassInfo& cls)
{
    // Recursive, so a handler reached from Add on this thread can call back into the manager.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto entry = NewUltraObject<TUltraClassManagerItem>(nullptr);
    entry->ClassIdName = cls.ClassName();
    entry->ClassRef = &cls;
    // Registering a name already held returns its existing index and frees the new entry, so the
    // first registration stays.
    return AddNewChild(*this, std::move(entry), [this](TUltraLinkObject* e) { return Add(e); });
}

void TUltraClassManager::UnregisterClass(const TClassInfo& cls)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    TUltraClassManagerItem probe(nullptr);
    probe.ClassIdName = cls.ClassName();
    // Find answers -1 for an unknown name, and Delete ignores it.
    Delete(Find(probe));
}

const TClassInfo* TUltraClassManager::FindClass(const std::string& name) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    TUltraClassManagerItem probe(nullptr);
    probe.ClassIdName = name;
    // Items(-1) is nullptr, so an unknown name gives nullptr.
    auto* entry = static_cast<TUltraClassManagerItem*>(Items(Find(probe)));
    return entry ? entry->ClassRef : nullptr;
}

TUltraClassManager& UltraClassManager()
{
    // A function-local static, built once on first use even when first calls run at the same time,
    // with the four built-in classes registered.
    static const std::unique_ptr<TUltraClassManager> manager = [] {
        auto m = std::make_unique<TUltraClassManager>(nullptr);
        m->RegisterClass(TUltraLinkTextIndexItem::StaticClassInfo());
        m->RegisterClass(TUltraLinkModule::StaticClassInfo());
        m->RegisterClass(TUltraItemObject::StaticClassInfo());
        m->RegisterClass(TUltraLinkObject::StaticClassInfo());
        return m;
    }();
    return *manager;
}

int RegisterClass(const TClassInfo& cls)
{
    return UltraClassManager().RegisterClass(cls);
}

const TClassInfo* FindClass(const std::string& name)
{
    return UltraClassManager().FindClass(name);
}

namespace {
// The registry and the load lock exist once the module is initialised.
[[maybe_unused]] const bool kModuleReady = (UltraClassManager(), LoadLock(), true);
}  // namespace

// --- TUltraStream -----------------------------------------------------------

const TClassInfo& TUltraStream::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TUltraStream>("TUltraStream");
    return info;
}

TUltraStream::TUltraStream(TComponent* owner) : TComponent(owner) {}

TUltraStream::~TUltraStream() = default;

TStream* TUltraStream::Stream() const
{
    // nullptr while closed; this object keeps ownership of the stream.
    return file_.get();
}

bool TUltraStream::OpenWrite(const std::string& fileName)
{
    // Any open file is closed first, so a failed open leaves this object closed.
    Close();
    if (fileName.empty())
        return false;
    try {
        if (!MakeFolderOf(fileName))
            return false;
        file_ = std::make_unique<TFileStream>(fileName, fmCreate | fmShareExclusive);
    } catch (const Exception& e) {
        logging::Error(e.Message());
        return false;
    }
    fileName_ = fileName;
    return true;
}

bool TUltraStream::OpenRead(const std::string& fileName, bool writable)
{
    Close();
    if (fileName.empty())
        return false;
    try {
        if (FileExistsAnsi(fileName)) {
            file_ =
                std::make_unique<TFileStream>(fileName, (writable ? fmOpenReadWrite : fmOpenRead) | fmShareDenyNone);
        } else if (writable) {
            file_ = std::make_unique<TFileStream>(fileName, fmCreate | fmShareDenyNone);
        } else {
            {
                // A missing file opened read-only is first created empty and then closed at the
                // end of this block, so reading it gives an empty stream instead of a failure.
                TFileStream created(fileName, fmCreate | fmShareDenyNone);
            }
            file_ = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyNone);
        }
    } catch (const Exception& e) {
        logging::Error(e.Message());
        return false;
    }
    fileName_ = fileName;
    return true;
}

bool TUltraStream::Close()
{
    const bool wasOpen = file_ != nullptr;
    file_.reset();
    return wasOpen;
}

bool TUltraStream::ReadFlag()
{
    // A closed stream reads as false, 0 or empty text, and the Write methods below do nothing.
    return file_ ? ReadFlag(*file_) : false;
}
int32_t TUltraStream::ReadInt32()
{
    return file_ ? ReadInt32(*file_) : 0;
}
std::string TUltraStream::ReadText()
{
    return file_ ? ReadText(*file_) : std::string();
}

void TUltraStream::WriteFlag(bool value)
{
    if (file_)
        WriteFlag(*file_, value);
}

void TUltraStream::WriteInt32(int32_t value)
{
    if (file_)
        WriteInt32(*file_, value);
}

void TUltraStream::WriteText(const std::string& text)
{
    if (file_)
        WriteText(*file_, text);
}

bool TUltraStream::ReadFlag(TStream& stream)
{
    // Only the low byte counts: WriteFlag's -1 reads true, and so does any value with a nonzero
    // low byte.
    return (ReadInt32(stream) & 0xFF) != 0;
}

int32_t TUltraStream::ReadInt32(TStream& stream)
{
    unsigned char b[4];
    stream.ReadBuffer(b, 4);
    // Little-endian whatever the host: the bytes 01 02 00 00 give 513.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

std::string TUltraStream::ReadText(TStream& stream)
{
    const int32_t length = ReadInt32(stream);
    // A length beyond the bytes left is rejected before any allocation, so a corrupt length cannot
    // ask for a huge buffer.
    if (length < 0 || length > Remaining(stream))
        throw EReadError(
            Format("Corrupt record: text of %d bytes in %lld", length, static_cast<long long>(Remaining(stream))));
    // At most kMaxReadText bytes are kept; the rest of a longer text is skipped so the next field
    // is read from the right place.
    std::string text(static_cast<size_t>(std::min(length, kMaxReadText)), '\0');
    if (!text.empty())
        stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    if (length > kMaxReadText)
        stream.Seek(length - kMaxReadText, soCurrent);
    return text;
}

void TUltraStream::WriteFlag(TStream& stream, bool value)
{
    // True is written with all bits set.
    WriteInt32(stream, value ? -1 : 0);
}

void TUltraStream::WriteInt32(TStream& stream, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    stream.WriteBuffer(b, 4);
}

void TUltraStream::WriteText(TStream& stream, const std::string& text)
{
    // Longer text is cut to kMaxWriteText bytes, and the length field records the cut size, so the
    // record stays readable.
    const int32_t length = static_cast<int32_t>(std::min<size_t>(text.size(), kMaxWriteText));
    WriteInt32(stream, length);
    // Empty text is just a zero length field.
    if (length > 0)
        stream.WriteBuffer(text.data(), length);
}
