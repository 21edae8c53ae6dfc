#pragma once
// TStringList: byte strings in the process code page, each with an object.
//
// Comparison is AnsiCompareText (letter case ignored, any script) unless
// CaseSensitive, then AnsiCompareStr. A sorted list keeps its order on Add
// and finds by binary search; Insert and Put are refused on it. Duplicates
// (equal by the comparison) are ignored by default on a sorted list.

#include "platform/rtl/Classes.h"

#include <functional>
#include <vector>

class TStream;

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TPersistent {
    SONAVI_CLASS(TStringList, TPersistent)
public:
    TStringList() = default;
    ~TStringList() override;

    int Count() const { return static_cast<int>(FItems.size()); }
    // Index errors raise EStringListError.
    const std::string& Strings(int index) const;
    const std::string& operator[](int index) const { return Strings(index); }
    void Put(int index, const std::string& s);
    TObject* Objects(int index) const;
    void PutObject(int index, TObject* object);

    // Index of the new string; on a sorted list with dupIgnore, the index
    // of the string already there.
    int Add(const std::string& s) { return AddObject(s, nullptr); }
    int AddObject(const std::string& s, TObject* object);
    void Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }
    void InsertObject(int index, const std::string& s, TObject* object);
    void Delete(int index);
    void Clear();
    void Exchange(int a, int b);

    int IndexOf(std::string_view s) const;  // -1 when absent
    int IndexOfObject(const TObject* object) const;
    // Sorted lists only: true when found; index is the match or the place
    // to insert.
    bool Find(std::string_view s, int& index) const;

    bool Sorted() const { return FSorted; }
    void SetSorted(bool sorted);
    void Sort();
    void CustomSort(const std::function<int(const TStringList&, int, int)>& compare);
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates d) { FDuplicates = d; }
    bool CaseSensitive() const { return FCaseSensitive; }
    void SetCaseSensitive(bool value);
    // Objects are freed on Delete, Clear and destruction when set.
    bool OwnsObjects() const { return FOwnsObjects; }
    void SetOwnsObjects(bool value) { FOwnsObjects = value; }

    // "name=value" lines. Names compare like strings do.
    std::string Names(int index) const;  // "" for a line without '='
    std::string ValueFromIndex(int index) const;
    std::string Values(std::string_view name) const;  // "" when absent
    // An empty value deletes the line; a missing name adds one.
    void SetValue(std::string_view name, const std::string& value);
    int IndexOfName(std::string_view name) const;
    char NameValueSeparator() const { return FSeparator; }
    void SetNameValueSeparator(char c) { FSeparator = c; }

    // Every line followed by LineBreak ("\n" unless set). Setting splits at
    // "\r\n", "\n" or "\r"; a last line without break counts.
    std::string Text() const;
    void SetText(std::string_view text);
    const std::string& LineBreak() const { return FLineBreak; }
    void SetLineBreak(std::string lineBreak) { FLineBreak = std::move(lineBreak); }

    // File contents are taken as process-code-page bytes; a file starting
    // with a UTF-8 or UTF-16LE byte-order mark is converted from that.
    // Saving writes process-code-page bytes without mark.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void LoadFromStream(TStream& stream);
    void SaveToStream(TStream& stream) const;

    // Copies strings and object pointers; the objects stay the source's, so
    // a target that OwnsObjects must not take a list with objects.
    void Assign(const TPersistent& source) override;

private:
    struct TItem {
        std::string String;
        TObject* Object = nullptr;
    };
    int Compare(std::string_view a, std::string_view b) const;
    void CheckIndex(int index) const;
    void FreeObject(TObject* object);

    std::vector<TItem> FItems;
    bool FSorted = false;
    bool FCaseSensitive = false;
    bool FOwnsObjects = false;
    TDuplicates FDuplicates = dupIgnore;
    char FSeparator = '=';
    std::string FLineBreak = "\n";
};
