/*
 * Fills TNGXMLData records from XML along two roads. The direct road, LoadFromNode, sets writable
 * properties from attributes and text-only elements and creates nested records for data-class
 * properties. The loader road, TNGXMLLoader, first flattens the whole document into nested
 * name/value lists whose texts are copied into an arena, then feeds them through LoadFromEntries.
 * Lazily built global registries map class names and element names to class info. TNGXMLDataList
 * owns its records, keeps optional integer and string key indexes, and drops an item that fails to
 * key or fill while loading goes on. Saving walks the stored properties and skips zero, empty or
 * default values.
 */
#include "nglib/NGXMLData.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "nglib/NGLists.h"
#include "nglib/NGPackage.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TypInfo.h"

namespace {

// Element-name registry entries hold the class through a small object, as
// the key list maps keys to objects.
class TClassRef : public TObject {
public:
    // Class points at static class info; the ref does not own it.
    explicit TClassRef(const TClassInfo& c) : Class(&c) {}
    const TClassInfo* Class;
};

// dataClasses owns its own refs. The element list shares refs owned by refs, with one ref per
// class.
struct Registries {
    TStringList dataClasses;     // name -> TClassRef, sorted
    TNGWideStrKeyList elements;  // element name -> TClassRef
    std::vector<std::unique_ptr<TClassRef>> refs;

    Registries()
    {
        dataClasses.SetSorted(true);
        dataClasses.SetOwnsObjects(true);
    }
    // A linear search keeps one ref per class, so a class registered under several element names
    // shares it, and FindXMLElementName can look the key up by that ref.
    TClassRef* Ref(const TClassInfo& cls)
    {
        for (const auto& r : refs)
            if (r->Class == &cls)
                return r.get();
        refs.push_back(std::make_unique<TClassRef>(cls));
        return refs.back().get();
    }
};

Registries& Reg()
{
    // Built once on first use and never freed. Initialization of a function-local static happens
    // once even when several threads call this.
    static Registries* reg = [] {
        auto* r = new Registries();
        // The library's own classes, present before any load.
        r->dataClasses.AddObject("TNGXMLDataList", new TClassRef(TNGXMLDataList::StaticClassInfo()));
        r->elements.Add(u"LoadFile", r->Ref(TNGXMLLoadFile::StaticClassInfo()));
        return r;
    }();
    return *reg;
}

const TPropInfo* WritableProperty(const TObject& record, std::string_view name)
{
    // A property without a setter counts as absent, so loading never touches read-only properties.
    const TPropInfo* prop = record.ClassInfo().FindProperty(name);
    return prop && prop->HasSetter() ? prop : nullptr;
}

// Reads comma-separated integers by the engine's integer rule; false when
// fewer than count convert. Extra items are ignored.
bool ReadPacked(std::string_view text, int count, std::vector<int64_t>& out)
{
    // Example: "3,-4" with count 2 reads 3 (pos becomes 2), then finds no comma and reads "-4", so
    // it returns true. "3" with count 2 leaves pos at 2, which is past size 1, so it returns
    // false.
    out.clear();
    size_t pos = 0;
    while (static_cast<int>(out.size()) < count) {
        // After the last item, pos is one past the end; going further means there are too few
        // items.
        if (pos > text.size())
            return false;
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos)
            comma = text.size();
        int64_t v = 0;
        if (!TryStrToInt64(text.substr(pos, comma - pos), v))
            return false;
        out.push_back(v);
        pos = comma + 1;
    }
    return true;
}

std::string Narrow(const std::u16string& s)
{
    return WideToAnsi(s);
}

// An ordinal as written, or a value name in any letter case; anything else
// leaves the property as it was.
void SetEnumFromText(TObject& record, const TPropInfo& prop, std::string_view text)
{
    int32_t v = 0;
    // Integer text outside the ordinal range is ignored rather than tried as a name. For example,
    // "5" for a type with three names leaves the property unchanged.
    if (TryStrToInt(text, v)) {
        if (v >= 0 && static_cast<size_t>(v) < prop.Names.size())
            SetPropValue(record, prop, TVariant(v));
        return;
    }
    // Only names are trimmed; a negative result means no such name.
    const int named = GetEnumValue(prop, Trim(text));
    if (named >= 0)
        SetPropValue(record, prop, TVariant(static_cast<int64_t>(named)));
}

void SetFloatFromText(TObject& record, const TPropInfo& prop, std::string_view text)
{
    double d = 0;
    if (TryStrToFloat(text, d))
        SetPropValue(record, prop, TVariant(d));
}

bool IsDataClass(const TClassInfo* cls)
{
    // A null class is no data class.
    return cls && cls->InheritsFrom(TNGXMLData::StaticClassInfo());
}

}  // namespace

// --- registries --------------------------------------------------------------

void RegisterDataClass(const TClassInfo& cls)
{
    Registries& r = Reg();
    int at = -1;
    // A duplicate name is ignored, so the first registration wins.
    if (r.dataClasses.Find(cls.ClassName(), at))
        return;
    r.dataClasses.AddObject(cls.ClassName(), new TClassRef(cls));
}

const TClassInfo* LookupDataClass(std::string_view name)
{
    Registries& r = Reg();
    int at = -1;
    if (!r.dataClasses.Find(name, at))
        return nullptr;
    // The sorted list's objects are always TClassRef, added by the registration code above.
    return static_cast<TClassRef*>(r.dataClasses.Objects(at))->Class;
}

const TClassInfo& RequireDataClass(const std::string& name)
{
    const TClassInfo* cls = LookupDataClass(name);
    // Unlike LookupDataClass, this raises EXMLDataListError for an unknown name.
    if (!cls)
        throw EXMLDataListError("Class not registered: " + name);
    return *cls;
}

void RegisterXMLElement(const std::u16string& name, const TClassInfo& cls)
{
    Registries& r = Reg();
    r.elements.Add(name, r.Ref(cls));
}

const TClassInfo* FindXMLElementClass(const std::u16string& name)
{
    auto* ref = static_cast<TClassRef*>(Reg().elements.FindObject(name));
    return ref ? ref->Class : nullptr;
}

std::u16string FindXMLElementName(const TClassInfo& cls)
{
    Registries& r = Reg();
    // Reverse lookup: finds the class's ref, then the element key that maps to it. The result is
    // empty when the class has no element name.
    for (const auto& ref : r.refs) {
        if (ref->Class != &cls)
            continue;
        std::u16string key;
        if (r.elements.FindKey(ref.get(), key))
            return key;
    }
    return {};
}

TNGWideStrKeyList& XMLElementClasses()
{
    return Reg().elements;
}

// --- TNGXMLData ---------------------------------------------------------------

const TClassInfo& TNGXMLData::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGXMLData>("TNGXMLData");
    return info;
}

TNGXMLData::TNGXMLData() = default;
TNGXMLData::~TNGXMLData() = default;

// Takes ownership of a non-null object; null is returned and not stored.
TObject* TNGXMLData::Adopt(std::unique_ptr<TObject> object)
{
    TObject* raw = object.get();
    if (raw)
        owned_.push_back(std::move(object));
    return raw;
}

void TNGXMLData::Release(TObject* object)
{
    // Destroys the object only if this record owns it; anything else is left alone.
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](const auto& p) { return p.get() == object; });
    if (it != owned_.end())
        owned_.erase(it);
}

TObject* TNGXMLData::ObjectForProperty(const TPropInfo& prop, bool reuse)
{
    // Only class-typed properties whose class derives from TNGXMLData get an object.
    if (prop.Kind != tkClass || !IsDataClass(prop.PropClass))
        return nullptr;
    // In reuse mode an already held object is filled again instead of replaced.
    if (reuse && prop.HasGetter()) {
        if (TObject* held = GetPropValue(*this, prop).AsObject())
            return held;
    }
    // The old value is read before the new object is set. The old object is destroyed only when
    // this record adopted it.
    std::unique_ptr<TObject> made(prop.PropClass->CreateInstance(nullptr));
    TObject* old = prop.HasGetter() ? GetPropValue(*this, prop).AsObject() : nullptr;
    SetPropValue(*this, prop, TVariant(made.get()));
    TObject* kept = Adopt(std::move(made));
    if (old && old != kept)
        Release(old);
    return kept;
}

void TNGXMLData::SetPropertyText(std::string_view name, std::string_view text)
{
    const TPropInfo* prop = WritableProperty(*this, name);
    if (!prop)
        return;
    switch (prop->Kind) {
    case tkInteger: {
        int32_t v = 0;
        std::vector<int64_t> parts;
        // Plain integer text comes first; comma-packed text is tried only for T2SmallInt. For
        // example, "10,-3" becomes Make(10, -3), and each part keeps only its low 16 bits.
        if (TryStrToInt(text, v)) {
            SetPropValue(*this, *prop, TVariant(v));
        } else if (prop->TypeName == "T2SmallInt" && ReadPacked(text, 2, parts)) {
            SetPropValue(
                *this, *prop,
                TVariant(T2SmallInt::Make(static_cast<int16_t>(parts[0]), static_cast<int16_t>(parts[1])).Value));
        }
        break;
    }
    case tkEnumeration:
        SetEnumFromText(*this, *prop, text);
        break;
    case tkFloat:
        SetFloatFromText(*this, *prop, text);
        break;
    case tkString:
        SetPropValue(*this, *prop, TVariant(std::string(text)));
        break;
    case tkSet:
        // A name that is no element of the set raises.
        SetPropValue(*this, *prop, TVariant(static_cast<int64_t>(StringToSet(*prop, text))));
        break;
    case tkClass:
        // Text for a class property goes to the nested record's SetText; the base class's SetText
        // does nothing.
        if (auto* data = dynamic_cast<TNGXMLData*>(ObjectForProperty(*prop, true)))
            data->SetText(text);
        break;
    case tkInt64: {
        int64_t v = 0;
        std::vector<int64_t> parts;
        if (TryStrToInt64(text, v)) {
            SetPropValue(*this, *prop, TVariant(v));
        } else if (prop->TypeName == "T4SmallInt" && ReadPacked(text, 4, parts)) {
            SetPropValue(*this, *prop,
                         TVariant(T4SmallInt::Make(static_cast<int16_t>(parts[0]), static_cast<int16_t>(parts[1]),
                                                   static_cast<int16_t>(parts[2]), static_cast<int16_t>(parts[3]))
                                      .Value));
        } else if (prop->TypeName == "T2Integer" && ReadPacked(text, 2, parts)) {
            SetPropValue(
                *this, *prop,
                TVariant(T2Integer::Make(static_cast<int32_t>(parts[0]), static_cast<int32_t>(parts[1])).Value));
        }
        break;
    }
    default:
        break;
    }
}

// This base version ignores the class name; TNGXMLDataList uses it.
void TNGXMLData::LoadObjectProperty(std::string_view name, std::string_view /*className*/, TNGNameValueStrings& entries)
{
    const TPropInfo* prop = WritableProperty(*this, name);
    if (!prop)
        return;
    if (auto* data = dynamic_cast<TNGXMLData*>(ObjectForProperty(*prop, true)))
        data->LoadFromEntries(entries);
}

void TNGXMLData::SetText(std::string_view) {}
void TNGXMLData::Loaded() {}
void TNGXMLData::SetWideText(const std::u16string&) {}

void TNGXMLData::LoadFromEntries(TNGNameValueStrings& entries)
{
    // A sub-list marks a nested object entry, whose value is a class name. A named entry is
    // property text, and an unnamed one is element text.
    for (int i = 0; i < entries.Count(); ++i) {
        const TNameValueItem* item = entries.Item(i);
        if (auto* sub = dynamic_cast<TNGNameValueStrings*>(item->Data)) {
            LoadObjectProperty(item->Name(), item->Value(), *sub);
        } else if (!item->Name().empty()) {
            SetPropertyText(item->Name(), item->Value());
        } else {
            SetText(item->Value());
        }
    }
}

void TNGXMLData::WriteAttribute(xml::Node node, const std::u16string& name, const TVariant& value)
{
    node.SetAttribute(name, value.AsWideString());
}

void TNGXMLData::SaveProperty(xml::Node node, const TPropInfo& prop)
{
    // A property that is not stored, or has no getter, is not saved.
    if (!prop.Stored || !prop.HasGetter())
        return;
    const std::u16string name = AnsiToWide(prop.Name);
    switch (prop.Kind) {
    case tkInteger:
    case tkEnumeration:
    case tkSet:
        // Integers, enumerations and sets are skipped at their declared default; the following
        // kinds are skipped when zero or empty.
        if (IsDefaultPropValue(*this, prop))
            return;
        break;
    case tkInt64:
        if (GetPropValue(*this, prop).AsInt64() == 0)
            return;
        break;
    case tkFloat:
        if (GetPropValue(*this, prop).AsDouble() == 0.0)
            return;
        break;
    case tkString:
        if (GetPropValue(*this, prop).AsString().empty())
            return;
        break;
    case tkWString:
        if (GetPropValue(*this, prop).AsWideString().empty())
            return;
        break;
    // A data record becomes a child element named after the property, and a custom value becomes
    // an attribute unless it is null. Any other object is not written.
    case tkClass: {
        TObject* held = GetPropValue(*this, prop).AsObject();
        if (auto* data = dynamic_cast<TNGXMLData*>(held)) {
            data->SaveToChild(node, name);
        } else if (auto* custom = dynamic_cast<TNGXMLCustomValue*>(held)) {
            const TVariant v = custom->GetValue();
            if (!v.IsNull())
                WriteAttribute(node, name, v);
        }
        return;
    }
    default:
        break;
    }
    // Strings are widened from the process code page, and floats are re-rendered with FloatToStr
    // before being written.
    TVariant value = GetPropText(*this, prop);
    if (prop.Kind == tkString)
        value = TVariant(AnsiToWide(value.AsString()));
    if (prop.Kind == tkFloat)
        value = TVariant(AnsiToWide(FloatToStr(value.AsDouble())));
    WriteAttribute(node, name, value);
}

void TNGXMLData::SaveToChild(xml::Node node, const std::u16string& name)
{
    SaveToNode(node.AppendElement(name));
}

void TNGXMLData::SaveToNode(xml::Node node)
{
    for (const TPropInfo* prop : ClassInfo().Properties())
        SaveProperty(node, *prop);
}

void TNGXMLData::SetPropertyValue(const std::string& name, const TVariant& value)
{
    const TPropInfo* prop = WritableProperty(*this, name);
    if (!prop)
        return;
    try {
        switch (prop->Kind) {
        case tkInteger: {
            int64_t v = 0;
            // Parsed as 64-bit, then only the low 32 bits are kept. For example, "4294967295"
            // stores -1. Text that is not an integer leaves the property as it was.
            if (!TryStrToInt64(Narrow(value.AsWideString()), v))
                return;
            SetPropValue(*this, *prop, TVariant(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)))));
            break;
        }
        case tkEnumeration:
            SetEnumFromText(*this, *prop, Narrow(value.AsWideString()));
            break;
        case tkFloat:
            SetFloatFromText(*this, *prop, Narrow(value.AsWideString()));
            break;
        case tkString:
            SetPropValue(*this, *prop, TVariant(Narrow(value.AsWideString())));
            break;
        case tkWString:
            SetPropValue(*this, *prop, TVariant(value.AsWideString()));
            break;
        case tkSet:
            SetPropValue(*this, *prop,
                         TVariant(static_cast<int64_t>(StringToSet(*prop, Narrow(value.AsWideString())))));
            break;
        case tkClass: {
            // Only TNGXMLCustomValue subclasses are accepted. A new value object replaces the old
            // one, with the same ownership steps as ObjectForProperty.
            if (!prop->PropClass || !prop->PropClass->InheritsFrom(TNGXMLCustomValue::StaticClassInfo()))
                return;
            std::unique_ptr<TObject> made(prop->PropClass->CreateInstance(this));
            auto* custom = dynamic_cast<TNGXMLCustomValue*>(made.get());
            if (!custom)
                return;
            custom->SetValue(value);
            TObject* old = prop->HasGetter() ? GetPropValue(*this, *prop).AsObject() : nullptr;
            SetPropValue(*this, *prop, TVariant(made.get()));
            TObject* kept = Adopt(std::move(made));
            if (old && old != kept)
                Release(old);
            break;
        }
        case tkInt64: {
            int64_t v = 0;
            if (TryStrToInt64(Narrow(value.AsWideString()), v))
                SetPropValue(*this, *prop, TVariant(v));
            break;
        }
        default:
            break;
        }
    } catch (const std::exception&) {
        // A value that does not convert leaves the property as it was.
    }
}

void TNGXMLData::LoadChildElement(xml::Node element)
{
    const TPropInfo* prop = WritableProperty(*this, Narrow(element.Name()));
    // Elements that match no data-class property are ignored.
    if (!prop || prop->Kind != tkClass || !IsDataClass(prop->PropClass))
        return;
    // Without reuse, each element makes a fresh object. If two elements share a name, the last one
    // wins.
    if (auto* data = dynamic_cast<TNGXMLData*>(ObjectForProperty(*prop, false)))
        data->LoadFromNode(element);
}

void TNGXMLData::LoadFromNode(xml::Node element)
{
    // Attributes go first, then children in document order, so a text element with an attribute's
    // name overrides the attribute.
    for (const xml::Node& attr : element.Attributes())
        SetPropertyValue(Narrow(attr.Name()), TVariant(attr.Text()));
    for (xml::Node child = element.FirstChild(); child; child = child.NextSibling()) {
        switch (child.Type()) {
        case xml::NodeType::Element:
            // White space alone is no text: such an element is an empty one,
            // as on the loader road.
            if (!child.HasAttributes() && child.HasChildren() && child.IsTextElement()) {
                SetPropertyValue(Narrow(child.Name()), TVariant(child.Text()));
            } else {
                LoadChildElement(child);
            }
            break;
        case xml::NodeType::Text:
            // The base class's SetWideText does nothing with the text.
            SetWideText(child.Text());
            break;
        default:
            break;
        }
    }
}

void TNGXMLData::LoadFromFile(const std::u16string& fileName)
{
    TNGXMLDocument doc;
    // A file that fails to open or parse leaves the record unchanged, and Loaded is not called.
    if (!doc.LoadFile(fileName))
        return;
    LoadFromNode(doc.DocumentElement());
    Loaded();
}

// --- TNGXMLDataList --------------------------------------------------------------

const TClassInfo& TNGXMLDataList::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGXMLDataList>("TNGXMLDataList");
    return info;
}

TNGXMLDataList::TNGXMLDataList() = default;

TNGXMLDataList::TNGXMLDataList(TNGKeyType keyType) : keyType_(keyType)
{
    // The key type decides which indexes exist. With ktNone there is neither, so AddIntKey and
    // AddStrKey raise.
    if (keyType == ktOrdinal || keyType == ktDual)
        intKeys_ = std::make_unique<TNGIntKeyList>();
    if (keyType == ktString || keyType == ktDual)
        strKeys_ = std::make_unique<TNGStrKeyList>(true);
}

TNGXMLDataList::~TNGXMLDataList()
{
    // Items go in index order.
    for (auto& item : items_)
        item.reset();
}

TNGXMLData* TNGXMLDataList::Items(int index) const
{
    // An index out of range gives null.
    if (index < 0 || index >= Count())
        return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

int TNGXMLDataList::Add(TNGXMLData* record)
{
    // The list takes ownership of the record and returns its index.
    items_.emplace_back(record);
    return Count() - 1;
}

void TNGXMLDataList::AddIntKey(int32_t key, TNGXMLData* record)
{
    if (!intKeys_)
        throw EXMLDataListError("No Integer Key");
    // A negative result from Add is reported as a duplicate key.
    if (intKeys_->Add(key, record) < 0)
        throw EXMLDataListError(Format("Duplicate IntKey %d", key));
}

void TNGXMLDataList::AddStrKey(const std::string& key, TNGXMLData* record)
{
    if (!strKeys_)
        throw EXMLDataListError("No String Key");
    if (strKeys_->Add(key, record) < 0)
        throw EXMLDataListError(Format("Duplicate StrKey %s", key.c_str()));
}

void TNGXMLDataList::AddDualKey(int32_t intKey, const std::string& strKey, TNGXMLData* record)
{
    // The integer key goes in first. If the string key fails, it is taken out again so that no
    // half-keyed item stays indexed.
    AddIntKey(intKey, record);
    try {
        AddStrKey(strKey, record);
    } catch (...) {
        intKeys_->Remove(intKey);
        throw;
    }
}

TNGXMLData* TNGXMLDataList::FindIntKey(int32_t key) const
{
    return intKeys_ ? static_cast<TNGXMLData*>(intKeys_->FindObject(key)) : nullptr;
}

TNGXMLData* TNGXMLDataList::FindStrKey(const std::string& key) const
{
    return strKeys_ ? static_cast<TNGXMLData*>(strKeys_->Find(key)) : nullptr;
}

void TNGXMLDataList::EnterKeys(TNGXMLData* item, const std::vector<std::string>& keyTexts)
{
    // A missing key text raises "Missing key". Ordinal and string lists use the first text; dual
    // lists use the first two.
    auto text = [&](size_t i) -> const std::string& {
        if (i >= keyTexts.size())
            throw EXMLDataListError("Missing key");
        return keyTexts[i];
    };
    switch (keyType_) {
    case ktOrdinal:
        AddIntKey(StrToInt(text(0)), item);
        break;
    case ktString:
        AddStrKey(text(0), item);
        break;
    case ktDual:
        AddDualKey(StrToInt(text(0)), text(1), item);
        break;
    default:
        break;
    }
}

void TNGXMLDataList::RemoveKeys(TNGXMLData* item)
{
    // Walks backward so each removal leaves the unvisited entries where they are; every key that
    // points at the item goes.
    if (intKeys_) {
        for (int32_t i = intKeys_->Count() - 1; i >= 0; --i) {
            if (intKeys_->GetItem(i) == item)
                intKeys_->Remove(intKeys_->KeyAt(i));
        }
    }
    if (strKeys_) {
        for (int32_t i = strKeys_->Count() - 1; i >= 0; --i) {
            if (strKeys_->GetItem(i) == item)
                strKeys_->Delete(i);
        }
    }
}

void TNGXMLDataList::LoadObjectProperty(std::string_view /*name*/, std::string_view className,
                                        TNGNameValueStrings& entries)
{
    // The key texts are the values of the first two entries, which NodeToEntries fills from
    // attributes before children.
    std::vector<std::string> keys;
    if (keyType_ != ktNone)
        for (int i = 0; i < entries.Count() && i < 2; ++i)
            keys.emplace_back(entries.Item(i)->Value());
    // Item after item names the same class: found once per run of them. A
    // registered class never goes, so only finds are kept.
    if (className != lastClassName_) {
        lastClass_ = LookupDataClass(className);
        // A class name that does not resolve clears the cache, and an empty cached name means no
        // class.
        lastClassName_ = lastClass_ ? std::string(className) : std::string();
    }
    AddLoadedItem(lastClassName_.empty() ? nullptr : lastClass_, keys,
                  [&](TNGXMLData& item) { item.LoadFromEntries(entries); });
}

void TNGXMLDataList::SaveToNode(xml::Node node)
{
    // The list's own properties come first, then each item as a child under its registered element
    // name. Items whose class has no element name are not saved.
    TNGXMLData::SaveToNode(node);
    for (const auto& item : items_) {
        const std::u16string name = FindXMLElementName(item->ClassInfo());
        if (!name.empty())
            item->SaveToChild(node, name);
    }
}

void TNGXMLDataList::LoadChildElement(xml::Node element)
{
    std::vector<std::string> keys;
    if (keyType_ != ktNone) {
        // On the direct road, the key texts are the first two attributes' texts in the process
        // code page.
        for (const xml::Node& attr : element.Attributes()) {
            if (keys.size() == 2)
                break;
            keys.push_back(attr.TextAnsi());
        }
    }
    AddLoadedItem(FindXMLElementClass(element.Name()), keys, [&](TNGXMLData& item) { item.LoadFromNode(element); });
}

void TNGXMLDataList::AddLoadedItem(const TClassInfo* cls, const std::vector<std::string>& keys,
                                   const std::function<void(TNGXMLData&)>& fill)
{
    // An unknown class, or one that is not a data class, is skipped silently.
    if (!IsDataClass(cls))
        return;
    std::unique_ptr<TNGXMLData> item(dynamic_cast<TNGXMLData*>(cls->CreateInstance(nullptr)));
    if (!item)
        return;
    TNGXMLData* raw = item.get();
    bool added = false;
    try {
        // Keys go in before the item is listed. A key error, such as a duplicate integer key 5,
        // drops the item while the unique pointer still owns it. A fill error after Add pops the
        // listed item, which destroys it. Exceptions not derived from std::exception pass through.
        EnterKeys(raw, keys);
        Add(item.release());
        added = true;
        fill(*raw);
    } catch (const std::exception&) {
        // A bad item is dropped; loading goes on with the next one.
        RemoveKeys(raw);
        if (added)
            items_.pop_back();
    }
}

// --- small classes -------------------------------------------------------------

const TClassInfo& TNGXMLCustomValue::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGXMLCustomValue>("TNGXMLCustomValue", nullptr);
    return info;
}

const TClassInfo& TNGXMLLoadFile::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGXMLLoadFile>(
        "TNGXMLLoadFile", {Property("FileName", &TNGXMLLoadFile::FileName, &TNGXMLLoadFile::SetFileName)});
    return info;
}

TNGXMLDocument::TNGXMLDocument(const std::u16string& fileName)
{
    LoadFile(fileName);
}

bool TNGXMLDocument::LoadFile(const std::u16string& fileName)
{
    std::unique_ptr<TNGProxyStream> stream;
    // If the stream cannot be opened, the result is false and the document is not touched.
    if (!OpenProxyStreamW(fileName, true, stream))
        return false;
    return LoadFromStream(*stream);
}

bool TNGXMLDocument::LoadFromXML(const std::string& text)
{
    try {
        // The text is characters in the process code page, whatever its
        // declaration says.
        doc_.LoadUtf8Text(AnsiToUtf8(text));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TNGXMLDocument::LoadFromStream(TStream& stream)
{
    try {
        // A parse error is reported as false instead of an exception.
        doc_.LoadStream(stream);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// --- TNGXMLLoader ------------------------------------------------------------------

const TClassInfo& TNGXMLLoader::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGXMLLoader>(
        "TNGXMLLoader", {Property("FileName", &TNGXMLLoader::FileName, &TNGXMLLoader::SetFileName),
                         Property("KeyType", &TNGXMLLoader::KeyType, &TNGXMLLoader::SetKeyType).WithDefault(ktNone)});
    return info;
}

TNGXMLLoader::TNGXMLLoader(TComponent* owner) : TComponent(owner) {}

void TNGXMLLoader::SetClassMap(const TStringList& lines)
{
    // The loader keeps its own copy of the lines.
    classMap_.Assign(lines);
}

bool TNGXMLLoader::ResolveClassMap()
{
    // Every map line's class (the text after '=') must be registered; a single unresolved line
    // fails the load before any parse.
    for (int i = classMap_.Count() - 1; i >= 0; --i) {
        const std::string& line = classMap_[i];
        const size_t eq = line.find('=');
        const std::string cls = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        if (!LookupDataClass(cls))
            return false;
    }
    return true;
}

std::string_view TNGXMLLoader::ClassFor(std::string_view elementName) const
{
    // Once per element of the file: no copies of the map's lines.
    for (int i = 0; i < classMap_.Count(); ++i) {
        // The view points into the map's own line, so the returned view stays valid only while the
        // map is unchanged.
        const std::string_view line = classMap_[i];
        const size_t eq = line.find('=');
        // Element names match in any letter case, and the first matching line wins. With no match,
        // the result is an empty view.
        if (eq != std::string::npos && SameText(line.substr(0, eq), elementName))
            return line.substr(eq + 1);
    }
    return {};
}

// Texts of one load, copied in document order into a few large blocks: the
// records read them back in that order from memory that is still warm,
// where the views into the parsed document would each be a cache miss.
class TNGXMLLoader::TTextArena {
public:
    std::string_view Keep(std::string_view text)
    {
        // Empty text takes no space.
        if (text.empty())
            return {};
        // When the text does not fit, a new block is started and the rest of the old one is left
        // unused. Text larger than a block gets a block of its own size, for example 300 KiB for a
        // 300 KiB text.
        if (text.size() > left_) {
            const size_t size = std::max(kBlock, text.size());
            blocks_.push_back(std::make_unique<char[]>(size));
            at_ = blocks_.back().get();
            left_ = size;
        }
        // Blocks never move once allocated, because the vector holds pointers to them, so every
        // view handed out stays valid as long as the arena lives.
        std::memcpy(at_, text.data(), text.size());
        const std::string_view kept(at_, text.size());
        at_ += text.size();
        left_ -= text.size();
        return kept;
    }

private:
    static constexpr size_t kBlock = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    size_t left_ = 0;
};

namespace {

// A name or text as the records take it, in the process code page: the
// document's own UTF-8 bytes when they are ASCII (the same in every code
// page we run in), else a converted copy.
struct TAnsiText {
    std::string_view View;
    std::string Converted;

    void FromUtf8(std::string_view utf8)
    {
        // An ASCII view points into the document's storage, so it is only good while the document
        // lives.
        if (IsAsciiText(utf8)) {
            View = utf8;
        } else {
            Converted = Utf8ToAnsi(utf8);
            View = Converted;
        }
    }
    void FromNode(xml::Node node)
    {
        std::string_view utf8;
        // When the node cannot give its text in place, a converted copy is taken instead.
        if (node.TextInPlace(utf8)) {
            FromUtf8(utf8);
        } else {
            Converted = node.TextAnsi();
            View = Converted;
        }
    }
};

}  // namespace

TNGXMLEntries TNGXMLLoader::NodeToEntries(xml::Node element)
{
    return NodeToEntries(element, nullptr);
}

TNGXMLEntries TNGXMLLoader::NodeToEntries(xml::Node element, TTextArena* texts)
{
    TNGXMLEntries entries(new TNGNameValueStrings());
    // Most elements hold attributes only: one allocation for the list.
    int count = element.HasChildren() ? 1 : 0;
    for (xml::Node attr = element.FirstAttribute(); attr; attr = attr.NextSibling())
        ++count;
    entries->Reserve(count);

    TAnsiText name, value;
    const auto add = [&](std::string_view entryValue, TNGNameValueStrings* sub) {
        // With an arena, the name and value are copied into it first. Entries then point neither
        // into the document nor into the converted buffers, which the next attribute overwrites.
        if (texts)
            entries->AddShared(texts->Keep(name.View), texts->Keep(entryValue), sub);
        else
            entries->Add(name.View, entryValue, sub);
    };
    const auto addNested = [&](xml::Node child) {
        TNGXMLEntries sub = NodeToEntries(child, texts);
        // A nested entry has the element's name, the class the map gives for it (empty if none),
        // and the sub-list as its data.
        add(ClassFor(name.View), sub.get());
        // From here the parent's entry holds it.
        (void)sub.release();
    };
    for (xml::Node attr = element.FirstAttribute(); attr; attr = attr.NextSibling()) {
        name.FromUtf8(attr.NameUtf8());
        value.FromNode(attr);
        add(value.View, nullptr);
    }
    for (xml::Node child = element.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() == xml::NodeType::Text) {
            // A text child becomes an unnamed entry, which LoadFromEntries passes to SetText.
            name.View = {};
            value.FromNode(child);
            add(value.View, nullptr);
            continue;
        }
        if (child.Type() != xml::NodeType::Element)
            continue;
        name.FromUtf8(child.NameUtf8());
        // An element with attributes is always nested. One with neither attributes nor children is
        // dropped, a text-only one becomes a value entry, and anything else is nested.
        if (child.HasAttributes()) {
            addNested(child);
        } else if (!child.HasChildren()) {
            continue;
        } else if (child.IsTextElement()) {
            value.FromNode(child);
            add(value.View, nullptr);
        } else {
            addNested(child);
        }
    }
    return entries;
}

void TNGXMLEntriesFree::operator()(TNGNameValueStrings* entries) const
{
    if (!entries)
        return;
    // Sub-lists held in Data are freed first, recursively. Data that is not a name/value list
    // casts to null, which returns at once.
    for (int i = 0; i < entries->Count(); ++i)
        (*this)(dynamic_cast<TNGNameValueStrings*>(entries->Item(i)->Data));
    delete entries;
}

std::unique_ptr<TNGXMLDataList> TNGXMLLoader::Build(const xml::Document& doc)
{
    // Declared before entries, the arena is destroyed after them. No view into it may outlive
    // Build.
    TTextArena texts;
    const TNGXMLEntries entries = NodeToEntries(doc.DocumentElement(), &texts);
    auto list = std::make_unique<TNGXMLDataList>(keyType_);
    // Each nested entry at the root reaches TNGXMLDataList::LoadObjectProperty, which makes, keys
    // and fills one item.
    list->LoadFromEntries(*entries);
    return list;
}

std::unique_ptr<TNGXMLDataList> TNGXMLLoader::Load(const std::u16string& fileName)
{
    const std::string osName = WideToUtf8(fileName);
    std::error_code ec;
    // A missing path or a path that is not a regular file gives null without a parse. The error
    // code keeps the filesystem check from throwing.
    if (!std::filesystem::is_regular_file(osName, ec))
        return nullptr;
    if (!ResolveClassMap())
        return nullptr;
    xml::Document doc;
    doc.LoadFile(osName);
    // An empty document is how a failed parse shows here.
    if (doc.Empty())
        return nullptr;
    return Build(doc);
}

std::unique_ptr<TNGXMLDataList> TNGXMLLoader::LoadFromBytes(const std::string& bytes)
{
    if (!ResolveClassMap())
        return nullptr;
    xml::Document doc;
    doc.LoadBytes(bytes);
    if (doc.Empty())
        return nullptr;
    return Build(doc);
}
