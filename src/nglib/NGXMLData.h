#pragma once
// Records that read themselves from XML and write themselves back, driven
// by their property tables.
//
// Two roads load the same records: the loader road (TNGXMLLoader copies the
// element tree into name/value entries first and builds records from them,
// element names bound to classes by its ClassMap), and the direct road
// (a record reads the DOM nodes itself, list items bound to classes by the
// process-wide element-name registry). Everything here runs on one thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Component.h"
#include "platform/rtl/StringList.h"
#include "platform/xml/XmlDom.h"

class TNGNameValueStrings;
class TNGIntKeyList;
class TNGStrKeyList;
class TNGWideStrKeyList;
class TStream;

enum TNGKeyType : uint8_t { ktNone, ktOrdinal, ktString, ktDual };
SONAVI_ENUM_NAMES(TNGKeyType, "ktNone", "ktOrdinal", "ktString", "ktDual");

class EXMLDataListError : public Exception {
public:
    using Exception::Exception;
};

class TNGXMLData : public TPersistent {
    SONAVI_CLASS(TNGXMLData, TPersistent)
public:
    TNGXMLData();
    ~TNGXMLData() override;

    // Loader road.
    virtual void SetPropertyText(std::string_view name, std::string_view text);
    virtual void LoadObjectProperty(std::string_view name, std::string_view className, TNGNameValueStrings& entries);
    virtual void SetText(std::string_view text);
    virtual void Loaded();
    virtual void LoadFromEntries(TNGNameValueStrings& entries);
    // Writing.
    virtual void WriteAttribute(xml::Node node, const std::u16string& name, const TVariant& value);
    virtual void SaveProperty(xml::Node node, const TPropInfo& prop);
    virtual void SaveToChild(xml::Node node, const std::u16string& name);
    virtual void SaveToNode(xml::Node node);
    // Direct road.
    virtual void SetPropertyValue(const std::string& name, const TVariant& value);
    virtual void LoadChildElement(xml::Node element);
    virtual void SetWideText(const std::u16string& text);

    void LoadFromNode(xml::Node element);
    // A missing or unparsable file leaves the record untouched.
    void LoadFromFile(const std::u16string& fileName);

protected:
    // Objects this record made for its object-valued properties are freed
    // with it; a replaced one is freed at once. Returns the object.
    TObject* Adopt(std::unique_ptr<TObject> object);
    void Release(TObject* object);
    // The property for an object: its value when set, else a new object of
    // its declared class (stored in the property); none for other kinds.
    TObject* ObjectForProperty(const TPropInfo& prop, bool reuse);

private:
    std::vector<std::unique_ptr<TObject>> owned_;
};

class TNGXMLDataList : public TNGXMLData {
    SONAVI_CLASS(TNGXMLDataList, TNGXMLData)
public:
    TNGXMLDataList();
    explicit TNGXMLDataList(TNGKeyType keyType);
    ~TNGXMLDataList() override;

    int Count() const { return static_cast<int>(items_.size()); }
    // None when the index is outside 0..Count-1.
    TNGXMLData* Items(int index) const;
    int Add(TNGXMLData* record);  // takes ownership
    TNGKeyType KeyType() const { return keyType_; }

    // Raise EXMLDataListError: "No Integer Key", "No String Key",
    // "Duplicate IntKey %d", "Duplicate StrKey %s".
    void AddIntKey(int32_t key, TNGXMLData* record);
    void AddStrKey(const std::string& key, TNGXMLData* record);
    void AddDualKey(int32_t intKey, const std::string& strKey, TNGXMLData* record);
    // Lookups by key; none when absent or when the list has no such index.
    TNGXMLData* FindIntKey(int32_t key) const;
    TNGXMLData* FindStrKey(const std::string& key) const;

    void LoadObjectProperty(std::string_view name, std::string_view className, TNGNameValueStrings& entries) override;
    void SaveToNode(xml::Node node) override;
    void LoadChildElement(xml::Node element) override;

private:
    // Enters the keys of a new item from its first one or two key texts.
    void EnterKeys(TNGXMLData* item, const std::vector<std::string>& keyTexts);
    void RemoveKeys(TNGXMLData* item);
    // Makes an item of cls, enters its keys, appends it and fills it; an item
    // that fails anywhere is dropped and the error goes no further.
    void AddLoadedItem(const TClassInfo* cls, const std::vector<std::string>& keys,
                       const std::function<void(TNGXMLData&)>& fill);

    std::vector<std::unique_ptr<TNGXMLData>> items_;
    std::string lastClassName_;  // LoadObjectProperty's last class found
    const TClassInfo* lastClass_ = nullptr;
    std::unique_ptr<TNGIntKeyList> intKeys_;
    std::unique_ptr<TNGStrKeyList> strKeys_;
    TNGKeyType keyType_ = ktNone;
};

// A value object stored in an object-valued property but written as one
// attribute.
class TNGXMLCustomValue : public TPersistent {
    SONAVI_CLASS(TNGXMLCustomValue, TPersistent)
public:
    // The virtual constructor of a subclass gets its owner record.
    using TOwnerClass = TNGXMLData;
    explicit TNGXMLCustomValue(TNGXMLData* owner) : owner_(owner) {}
    virtual void SetValue(const TVariant& value) = 0;
    // A null value means there is nothing to write.
    virtual TVariant GetValue() const = 0;
    TNGXMLData* Owner() const { return owner_; }

private:
    TNGXMLData* owner_;
};

// One entry of a file-list document.
class TNGXMLLoadFile : public TNGXMLData {
    SONAVI_CLASS(TNGXMLLoadFile, TNGXMLData)
public:
    const std::u16string& FileName() const { return fileName_; }
    void SetFileName(const std::u16string& v) { fileName_ = v; }

private:
    std::u16string fileName_;
};

// One DOM document.
class TNGXMLDocument {
public:
    TNGXMLDocument() = default;
    // A document loaded from the file; a failure leaves it empty.
    explicit TNGXMLDocument(const std::u16string& fileName);

    xml::Node DocumentElement() const { return doc_.DocumentElement(); }
    // Through the proxy streams (disk or package). False on any failure.
    bool LoadFile(const std::u16string& fileName);
    bool LoadFromXML(const std::string& text);
    bool LoadFromStream(TStream& stream);
    xml::Document& Document() { return doc_; }

private:
    xml::Document doc_;
};

// Frees an entries tree: the list and the nested lists its items' data
// point to.
struct TNGXMLEntriesFree {
    void operator()(TNGNameValueStrings* entries) const;
};
using TNGXMLEntries = std::unique_ptr<TNGNameValueStrings, TNGXMLEntriesFree>;

class TNGXMLLoader : public TComponent {
    SONAVI_CLASS(TNGXMLLoader, TComponent)
public:
    explicit TNGXMLLoader(TComponent* owner = nullptr);

    // Lines "ElementName=ClassName"; assigning copies the lines.
    TStringList& ClassMap() { return classMap_; }
    void SetClassMap(const TStringList& lines);
    const std::u16string& FileName() const { return fileName_; }
    void SetFileName(const std::u16string& v) { fileName_ = v; }
    TNGKeyType KeyType() const { return keyType_; }
    void SetKeyType(TNGKeyType v) { keyType_ = v; }

    // None when the file is missing or the map names an unregistered class.
    // A document that does not parse raises its parse error.
    std::unique_ptr<TNGXMLDataList> Load(const std::u16string& fileName);
    // Same from bytes already in memory (the parse raises as above).
    std::unique_ptr<TNGXMLDataList> LoadFromBytes(const std::string& bytes);

    // The element tree as nested entries with their own copies of the texts.
    TNGXMLEntries NodeToEntries(xml::Node element);

private:
    class TTextArena;
    // With texts, the entries refer to copies held there instead of their own.
    TNGXMLEntries NodeToEntries(xml::Node element, TTextArena* texts);
    bool ResolveClassMap();
    // A view of the ClassMap line's class name; empty when none.
    std::string_view ClassFor(std::string_view elementName) const;
    std::unique_ptr<TNGXMLDataList> Build(const xml::Document& doc);

    TStringList classMap_;
    std::u16string fileName_;
    TNGKeyType keyType_ = ktNone;
};

// The data class registry (names compared without letter case).
void RegisterDataClass(const TClassInfo& cls);
const TClassInfo* LookupDataClass(std::string_view name);
const TClassInfo& RequireDataClass(const std::string& name);  // raises EXMLDataListError

// The element-name registry of the direct road.
void RegisterXMLElement(const std::u16string& name, const TClassInfo& cls);  // an existing name stays
const TClassInfo* FindXMLElementClass(const std::u16string& name);
std::u16string FindXMLElementName(const TClassInfo& cls);  // empty when absent
TNGWideStrKeyList& XMLElementClasses();
