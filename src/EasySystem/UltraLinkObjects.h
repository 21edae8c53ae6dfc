#pragma once
// Link objects: components that own an ordered list of child objects, number
// them, keep them sorted by a comparison of their own, and write themselves
// with their children to a binary record that is read back through a
// registry of classes.
//
// Record format: 32-bit little-endian integers; a text is a 32-bit length and
// that many bytes in the process code page (at most 1024 written, 16384 kept
// when read); a flag is an integer, -1 for true. Records come from files
// anyone may have written: every length and count is checked against the
// bytes that remain, nesting is capped, and a bad record ends the load with
// an EReadError, never with an allocation the data did not pay for.
//
// Children are owned through the child list, not through TComponent
// ownership: the container frees them on Clear, Delete and destruction, and
// Extract hands one back to the caller. Use on one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Component.h"

class TStream;
class TFileStream;
class TUltraLinkObject;
class TUltraLinkTextIndex;

// What Compare answers for two objects that have no order between them.
constexpr int32_t kUltraIncomparable = INT32_MIN;

class TUltraComponent : public TComponent {
    SONAVI_CLASS(TUltraComponent, TComponent)

public:
    explicit TUltraComponent(TComponent* owner = nullptr);

    virtual void Clear() {}
    virtual void LoadFromStream(TStream& stream);
    virtual void SaveToStream(TStream& stream);
    // Does nothing when the file does not exist. Read errors propagate, with
    // the file closed.
    virtual void LoadFromFile(const std::string& fileName);
    // Replaces the file atomically (TAtomicFile), so a failed or killed save
    // leaves the previous file as it was and no temporary file behind. False when nothing
    // was written: an empty name or base name, or the file cannot be created.
    // Errors while writing propagate.
    virtual bool SaveToFile(const std::string& fileName);

protected:
    // Copying an ultra component into anything else does nothing.
    void AssignTo(TPersistent& dest) const override;
};

class TUltraLinkObject : public TUltraComponent {
    SONAVI_CLASS(TUltraLinkObject, TUltraComponent)

public:
    using TItemAddEvent = std::function<void(TObject* sender, TUltraLinkObject* item)>;
    using TItemDeleteEvent = std::function<void(TObject* sender, int index)>;
    using TItemChangeEvent = std::function<void(TObject* sender, int index, TUltraLinkObject* source)>;
    using TClearEvent = std::function<void(TObject* sender)>;

    // A link object owner becomes the container it was created in; it does
    // not put the object into that container's list.
    explicit TUltraLinkObject(TComponent* owner = nullptr);
    ~TUltraLinkObject() override;

    TUltraLinkObject* LinkOwner() const { return linkOwner_; }
    int32_t LinkId() const { return linkId_; }
    void SetLinkId(int32_t value) { linkId_ = value; }
    int32_t LastLinkId() const { return lastLinkId_; }
    void SetLastLinkId(int32_t value) { lastLinkId_ = value; }
    bool Sorted() const { return sorted_; }
    void SetSorted(bool value) { sorted_ = value; }
    bool InheritEvents() const { return inheritEvents_; }
    void SetInheritEvents(bool value) { inheritEvents_ = value; }

    TItemAddEvent OnItemAdd;
    TItemDeleteEvent OnItemDelete;
    TItemChangeEvent OnItemChange;
    TClearEvent OnClear;

    int Count() const { return static_cast<int>(items_.size()); }
    // None when index is out of range.
    TUltraLinkObject* Items(int index) const;

    // Index of a child that compares equal to probe, or a negative number.
    int Find(const TUltraLinkObject& probe) const;
    virtual int FindSorted(const TUltraLinkObject& probe) const;

    // The item's index. A sorted container does not add an item equal to a
    // child it holds and answers that child's index; the caller keeps the
    // rejected item.
    virtual int Add(TUltraLinkObject* item);
    // A negative index appends. EListError for an index past the end.
    virtual void Insert(int index, TUltraLinkObject* item);
    virtual void Delete(int index);
    // The child leaves the list unfreed; the caller owns it. None when index
    // is out of range.
    virtual TUltraLinkObject* Extract(int index);
    virtual void SetItem(int index, TUltraLinkObject* source);
    // A child of the registered class of that name, created in this
    // container but not added to it; none for a name the registry does not
    // know or a class that is no link object.
    virtual TUltraLinkObject* CreateChild(const std::string& className);
    // Negative, 0 or positive as this sorts before, equal to or after other;
    // kUltraIncomparable when they have no order.
    virtual int32_t Compare(const TUltraLinkObject& other) const;

    // Sorts all children again by Compare.
    void Sort();

    void Clear() override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Holds the process-wide load lock for the whole load.
    void LoadFromFile(const std::string& fileName) override;

    // Copies LinkId, LastLinkId, Sorted and InheritEvents from another link
    // object; never the children or the events.
    void Assign(const TPersistent& source) override;

protected:
    virtual void DoInserted(int index, TUltraLinkObject* item);
    virtual void DoAdded(TUltraLinkObject* item);
    virtual void DoRemoving(TUltraLinkObject* item);
    virtual void DoClear();
    virtual void DoDelete(int index);

    // Frees every child, newest position first, without events.
    void FreeChildren();

private:
    // Binary search: the index of an equal child; else -1 with stop set to
    // where the search ended, or -2 when it could not decide.
    int Search(const TUltraLinkObject& probe, int& stop) const;
    int32_t SafeCompare(const TUltraLinkObject& a, const TUltraLinkObject& b) const;
    void QuickSort(int left, int right);
    void PassEvents(TUltraLinkObject* item) const;
    int NextLinkId() { return ++lastLinkId_; }
    int Nesting() const;

    TUltraLinkObject* linkOwner_ = nullptr;
    int32_t linkId_ = 0;
    int32_t lastLinkId_ = 0;
    std::vector<std::unique_ptr<TUltraLinkObject>> items_;
    bool sorted_ = true;
    bool inheritEvents_ = true;
};

class TUltraLinkIndexObject : public TUltraLinkObject {
    SONAVI_CLASS(TUltraLinkIndexObject, TUltraLinkObject)

public:
    explicit TUltraLinkIndexObject(TComponent* owner = nullptr);
    int32_t Compare(const TUltraLinkObject& other) const override;
};

class TUltraLinkTextIndexItem : public TUltraLinkObject {
    SONAVI_CLASS(TUltraLinkTextIndexItem, TUltraLinkObject)

public:
    explicit TUltraLinkTextIndexItem(TComponent* owner = nullptr);

    std::string Text;
    uint32_t Id = 0;

    // Text without regard to letter case; incomparable with other classes.
    int32_t Compare(const TUltraLinkObject& other) const override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;
    // Copies only Text and Id from another entry.
    void Assign(const TPersistent& source) override;
};

class TUltraLinkTextIndex : public TUltraLinkIndexObject {
    SONAVI_CLASS(TUltraLinkTextIndex, TUltraLinkIndexObject)

public:
    static constexpr const char* kMarker = "UltraLinkTextIndex";

    explicit TUltraLinkTextIndex(TComponent* owner = nullptr);

    const std::string& Marker() const { return marker_; }
    // The entry's index; an entry with the same text (letter case ignored)
    // is kept and its index answered.
    int AddItem(uint32_t id, const std::string& text);
    void InsertItem(int index, uint32_t id, const std::string& text);
    int IndexOf(const std::string& text) const;
    TUltraLinkTextIndexItem* Entry(int index) const;

    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

private:
    std::string marker_ = kMarker;
};

class TUltraLinkModule : public TUltraLinkObject {
    SONAVI_CLASS(TUltraLinkModule, TUltraLinkObject)

public:
    explicit TUltraLinkModule(TComponent* owner = nullptr);
    ~TUltraLinkModule() override;

    std::string Flag;
    uint32_t Version = 0;
    std::string Description;

    // The index starts disabled (1); any other value than 0 disables it.
    int32_t IndexDisabled() const { return indexDisabled_; }
    // Enabling rebuilds the index from the children.
    void SetIndexDisabled(int32_t value);
    TUltraLinkTextIndex& TextIndex() const { return *index_; }
    void RebuildIndex();

    void Clear() override;
    int32_t Compare(const TUltraLinkObject& other) const override;
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream& stream) override;

    // The index key of a child: by default id 0 and "UltraLinkModuleTextIndex".
    virtual void GetIndexKey(TUltraLinkObject* child, uint32_t& id, std::string& text) const;

    // The second construction step: runs InitModule (and InitItem for item
    // objects) once, with the overrides of the object's own class, which a
    // C++ base constructor cannot reach. CreateChild and NewUltraObject take
    // it; code that makes a module with new calls it itself.
    void AfterConstruction();

protected:
    // What the second construction step runs; subclasses add to it.
    virtual void AfterConstructionStep() { InitModule(); }
    // Set-up hooks of subclasses; nothing by default.
    virtual void InitModule() {}
    void DoInserted(int index, TUltraLinkObject* item) override;
    void DoAdded(TUltraLinkObject* item) override;
    void DoRemoving(TUltraLinkObject* item) override;

private:
    bool IndexEnabled() const { return indexDisabled_ == 0 && index_; }
    void AddKey(TUltraLinkObject* item);

    int32_t indexDisabled_ = 1;
    std::unique_ptr<TUltraLinkTextIndex> index_;
    bool constructed_ = false;
};

class TUltraItemObject : public TUltraLinkModule {
    SONAVI_CLASS(TUltraItemObject, TUltraLinkModule)

public:
    // Not sorted.
    explicit TUltraItemObject(TComponent* owner = nullptr);
    int32_t Compare(const TUltraLinkObject& other) const override;

protected:
    // Runs after InitModule in the second construction step.
    void AfterConstructionStep() override;
    virtual void InitItem() {}
};

class TUltraClassManagerItem : public TUltraItemObject {
    SONAVI_CLASS(TUltraClassManagerItem, TUltraItemObject)

public:
    explicit TUltraClassManagerItem(TComponent* owner = nullptr);

    std::string ClassIdName;
    const TClassInfo* ClassRef = nullptr;

    // ClassIdName without regard to letter case.
    int32_t Compare(const TUltraLinkObject& other) const override;
    void Assign(const TPersistent& source) override;
};

class TUltraClassManager : public TUltraItemObject {
    SONAVI_CLASS(TUltraClassManager, TUltraItemObject)

public:
    // Sorted.
    explicit TUltraClassManager(TComponent* owner = nullptr);

    int ClassCount() const { return Count(); }
    // The entry's index; a name already registered (letter case ignored) is
    // not added again.
    virtual int RegisterClass(const TClassInfo& cls);
    virtual void UnregisterClass(const TClassInfo& cls);
    virtual const TClassInfo* FindClass(const std::string& name) const;

private:
    mutable std::recursive_mutex lock_;
};

// A link module made and set up (AfterConstruction).
template <class T, class... Args>
std::unique_ptr<T> NewUltraObject(Args&&... args)
{
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    object->AfterConstruction();
    return object;
}

// The process's class registry, made on first use with the framework's own
// classes registered.
TUltraClassManager& UltraClassManager();
int RegisterClass(const TClassInfo& cls);
const TClassInfo* FindClass(const std::string& name);

// One file opened for the record format.
class TUltraStream : public TComponent {
    SONAVI_CLASS(TUltraStream, TComponent)

public:
    static constexpr int32_t kMaxWriteText = 1024;
    static constexpr int32_t kMaxReadText = 16384;

    explicit TUltraStream(TComponent* owner = nullptr);
    ~TUltraStream() override;

    const std::string& FileName() const { return fileName_; }
    // Created or emptied, held exclusively; a missing folder is made first.
    // False on any error.
    bool OpenWrite(const std::string& fileName);
    // Shared with other readers and writers; a missing file is created. False
    // for an empty name or a file that cannot be opened.
    bool OpenRead(const std::string& fileName, bool writable);
    // Whether a file was open.
    bool Close();
    // The open file, or none.
    TStream* Stream() const;

    // With no open file reads give false, 0 or "" and writes do nothing.
    bool ReadFlag();
    int32_t ReadInt32();
    std::string ReadText();
    void WriteFlag(bool value);
    void WriteInt32(int32_t value);
    void WriteText(const std::string& text);

    // The same values on any stream. Reads raise EReadError for data that
    // ends early or a text length that is negative or runs past the end.
    static bool ReadFlag(TStream& stream);
    static int32_t ReadInt32(TStream& stream);
    static std::string ReadText(TStream& stream);
    static void WriteFlag(TStream& stream, bool value);
    static void WriteInt32(TStream& stream, int32_t value);
    static void WriteText(TStream& stream, const std::string& text);

private:
    std::string fileName_;
    std::unique_ptr<TFileStream> file_;
};
