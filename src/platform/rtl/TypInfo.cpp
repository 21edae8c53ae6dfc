/*
 * Reads and writes published properties through TPropInfo tables. GetPropInfo finds a property in
 * the object's class info. GetPropValue and SetPropValue check the object's class and that a
 * getter or setter exists before calling it. GetPropText and SetPropValue translate enumeration
 * ordinals and set bit masks to and from their value names, which GetEnumValue matches in any
 * letter case. Sets use at most the first 64 names, one bit per name index.
 */
#include "platform/rtl/Classes.h"

#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

void CheckClass(const TObject& object, const TPropInfo& prop)
{
    // A property with no Owner is accepted for any object; otherwise the object's class must be
    // Owner or derive from it.
    if (prop.Owner && !object.InheritsFrom(*prop.Owner))
        throw EPropertyError("Property " + prop.Name + " does not belong to class " + object.ClassName());
}

bool IsOrdinal(TTypeKind kind)
{
    // Only these kinds carry a DefaultValue; tkInt64 is left out, so IsDefaultPropValue returns
    // false for it.
    return kind == tkInteger || kind == tkEnumeration || kind == tkSet;
}

}  // namespace

void PropDetail::RaiseWrongClass(const TObject* value, const TClassInfo& expected)
{
    // value must not be null, since its ClassName goes into the message.
    throw EPropertyError("A " + value->ClassName() + " is no " + expected.ClassName());
}

const TPropInfo* GetPropInfo(const TObject& object, std::string_view name)
{
    return object.ClassInfo().FindProperty(name);
}

TVariant GetPropValue(const TObject& object, const TPropInfo& prop)
{
    CheckClass(object, prop);
    if (!prop.HasGetter())
        throw EPropertyError("Property " + prop.Name + " is write-only");
    return prop.Getter(object);
}

TVariant GetPropText(const TObject& object, const TPropInfo& prop)
{
    // The ordinal or mask is read through AsInt64, so a getter that returns text must return
    // integer text for these kinds.
    TVariant v = GetPropValue(object, prop);
    if (prop.Kind == tkEnumeration)
        return GetEnumName(prop, v.AsInt64());
    if (prop.Kind == tkSet)
        return SetToString(prop, static_cast<uint64_t>(v.AsInt64()));
    return v;
}

void SetPropValue(TObject& object, const TPropInfo& prop, const TVariant& value)
{
    CheckClass(object, prop);
    if (!prop.HasSetter())
        throw EPropertyError("Property " + prop.Name + " is read-only");
    // Only string variants take the name paths; an Int64 ordinal or mask goes to the setter as it
    // is.
    const bool text = value.VarType() == varString || value.VarType() == varWString;
    if (prop.Kind == tkEnumeration && text) {
        const std::string s = value.AsString();
        // The name lookup runs first on the trimmed text, and only when no name matches is the
        // text read as a number. An ordinal from either route must index Names: with three names
        // "2" gives 2, while "3" or "-1" raises.
        int ordinal = GetEnumValue(prop, Trim(s));
        int32_t number;
        if (ordinal < 0 && TryStrToInt(s, number))
            ordinal = number;
        if (ordinal < 0 || static_cast<size_t>(ordinal) >= prop.Names.size())
            throw EPropertyConvertError("Invalid property value " + s + " for " + prop.Name);
        prop.Setter(object, TVariant(int64_t(ordinal)));
    } else if (prop.Kind == tkSet && text) {
        prop.Setter(object, TVariant(static_cast<int64_t>(StringToSet(prop, value.AsString()))));
    } else {
        prop.Setter(object, value);
    }
}

bool IsDefaultPropValue(const TObject& object, const TPropInfo& prop)
{
    // With no default or no getter the result is false, so such a property never counts as holding
    // its default.
    if (!IsOrdinal(prop.Kind) || !prop.DefaultValue || !prop.HasGetter())
        return false;
    return GetPropValue(object, prop).AsInt64() == *prop.DefaultValue;
}

std::string GetEnumName(const TPropInfo& prop, int64_t ordinal)
{
    // Negative ordinals are rejected before the unsigned cast, which would turn -1 into a huge
    // index.
    if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= prop.Names.size())
        return {};
    return prop.Names[static_cast<size_t>(ordinal)];
}

int GetEnumValue(const TPropInfo& prop, std::string_view name)
{
    // Linear scan, first match wins.
    for (size_t i = 0; i < prop.Names.size(); ++i)
        if (SameText(prop.Names[i], name))
            return static_cast<int>(i);
    return -1;
}

std::string SetToString(const TPropInfo& prop, uint64_t bits, bool brackets)
{
    std::string out;
    // Bits past the last name or past bit 63 are ignored, and names are joined by ',' with no
    // blanks.
    for (size_t i = 0; i < prop.Names.size() && i < 64; ++i) {
        if (bits & (uint64_t(1) << i)) {
            if (!out.empty())
                out += ',';
            out += prop.Names[i];
        }
    }
    return brackets ? "[" + out + "]" : out;
}

uint64_t StringToSet(const TPropInfo& prop, std::string_view text)
{
    std::string s = Trim(text);
    // Brackets are removed only as a pair enclosing the whole trimmed text.
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']')
        s = s.substr(1, s.size() - 2);
    uint64_t bits = 0;
    size_t start = 0;
    // The loop also runs when start equals the size, so the text after the last comma is read.
    // Empty elements, as in "a,,b" or "[]", are skipped, so "" gives 0. Example: "[ b , c ]" with
    // names a,b,c gives bits 6.
    while (start <= s.size()) {
        size_t comma = s.find(',', start);
        if (comma == std::string::npos)
            comma = s.size();
        std::string name = Trim(std::string_view(s).substr(start, comma - start));
        if (!name.empty()) {
            int e = GetEnumValue(prop, name);
            // An index of 64 or more would shift past the mask, so such names raise like unknown
            // ones.
            if (e < 0 || e >= 64)
                throw EPropertyConvertError("Invalid property element: " + name);
            bits |= uint64_t(1) << e;
        }
        start = comma + 1;
    }
    return bits;
}
