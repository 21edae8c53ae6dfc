#pragma once
// Property tables: what a class publishes by name, for loaders and writers
// that know nothing of the class.

#include "platform/rtl/Variant.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class TObject;
class TClassInfo;

enum TTypeKind { tkUnknown, tkInteger, tkEnumeration, tkFloat, tkString, tkWString, tkSet, tkInt64, tkClass };

// Named packed integers, recognised by their type name in a property table.
// Two signed 16-bit values in 32 bits, the first in the low half.
struct T2SmallInt {
    int32_t Value = 0;
    static T2SmallInt Make(int16_t first, int16_t second)
    {
        return {static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(first)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(second)) << 16))};
    }
    int16_t Item(int i) const { return static_cast<int16_t>(static_cast<uint32_t>(Value) >> (16 * i)); }
    bool operator==(const T2SmallInt&) const = default;
};

// Four signed 16-bit values in 64 bits, the first in the lowest 16 bits.
struct T4SmallInt {
    int64_t Value = 0;
    static T4SmallInt Make(int16_t a, int16_t b, int16_t c, int16_t d)
    {
        uint64_t v = 0;
        int shift = 0;
        for (int16_t x : {a, b, c, d}) {
            v |= static_cast<uint64_t>(static_cast<uint16_t>(x)) << shift;
            shift += 16;
        }
        return {static_cast<int64_t>(v)};
    }
    int16_t Item(int i) const { return static_cast<int16_t>(static_cast<uint64_t>(Value) >> (16 * i)); }
    bool operator==(const T4SmallInt&) const = default;
};

// Two signed 32-bit values in 64 bits, the first in the low half.
struct T2Integer {
    int64_t Value = 0;
    static T2Integer Make(int32_t first, int32_t second)
    {
        return {static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(first)) |
                                     (static_cast<uint64_t>(static_cast<uint32_t>(second)) << 32))};
    }
    int32_t Item(int i) const { return static_cast<int32_t>(static_cast<uint64_t>(Value) >> (32 * i)); }
    bool operator==(const T2Integer&) const = default;
};

// Value names of an enumeration, for property tables. The enumeration's
// values must run 0, 1, 2... in the order of the names.
//   enum TNGKeyType : uint8_t { ktNone, ktOrdinal, ktString, ktDual };
//   SONAVI_ENUM_NAMES(TNGKeyType, "ktNone", "ktOrdinal", "ktString", "ktDual");
// Use it at global scope, after the enumeration.
template <class E>
struct TEnumTraits;

#define SONAVI_ENUM_NAMES(Enum, ...)                                                                                   \
    template <>                                                                                                        \
    struct TEnumTraits<Enum> {                                                                                         \
        static constexpr const char* TypeName = #Enum;                                                                 \
        static constexpr const char* const Names[] = {__VA_ARGS__};                                                    \
    }

// A set of up to 64 elements of an enumeration (bit n is the value n).
template <class E>
class TSet {
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<E> items)
    {
        for (E e : items)
            Include(e);
    }
    static constexpr TSet FromBits(uint64_t bits)
    {
        TSet s;
        s.FBits = bits;
        return s;
    }
    constexpr uint64_t Bits() const { return FBits; }
    constexpr bool Contains(E e) const { return FBits & Bit(e); }
    constexpr void Include(E e) { FBits |= Bit(e); }
    constexpr void Exclude(E e) { FBits &= ~Bit(e); }
    constexpr bool Empty() const { return FBits == 0; }
    constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
    constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
    constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr uint64_t Bit(E e) { return uint64_t(1) << static_cast<unsigned>(e); }
    uint64_t FBits = 0;
};

// One published property. Values travel as TVariant: integer, enumeration
// (the ordinal), set (the bit mask) and 64-bit kinds as Int64, float as
// Double, string as String, wide string as WString, object as Object.
struct TPropInfo {
    std::string Name;
    TTypeKind Kind = tkUnknown;
    std::string TypeName;                   // "Integer", "Boolean", "T2SmallInt", a class name...
    std::span<const char* const> Names;     // value names (enumeration) or element names (set)
    const TClassInfo* PropClass = nullptr;  // the declared class of an object property
    const TClassInfo* Owner = nullptr;      // the class that declares the property
    std::function<TVariant(const TObject&)> Getter;
    std::function<void(TObject&, const TVariant&)> Setter;
    std::optional<int64_t> DefaultValue;  // integer, enumeration and set kinds only
    bool Stored = true;

    bool HasGetter() const { return static_cast<bool>(Getter); }
    bool HasSetter() const { return static_cast<bool>(Setter); }

    template <class V>
    TPropInfo&& WithDefault(V value) &&
    {
        if constexpr (requires { value.Bits(); })
            DefaultValue = static_cast<int64_t>(value.Bits());
        else if constexpr (requires { value.Value; })
            DefaultValue = static_cast<int64_t>(value.Value);
        else
            DefaultValue = static_cast<int64_t>(value);
        return std::move(*this);
    }
    TPropInfo&& WithStored(bool stored) &&
    {
        Stored = stored;
        return std::move(*this);
    }
    TPropInfo&& WithTypeName(std::string typeName) &&
    {
        TypeName = std::move(typeName);
        return std::move(*this);
    }
};

// Reading and writing properties by table. All raise EPropertyError when
// the object is not of the property's class, when writing a property
// without setter, or reading one without getter.
const TPropInfo* GetPropInfo(const TObject& object, std::string_view name);  // none when absent
TVariant GetPropValue(const TObject& object, const TPropInfo& prop);
// Enumerations by value name, sets by element names ("a,b"), else as
// GetPropValue.
TVariant GetPropText(const TObject& object, const TPropInfo& prop);
// A String value for an enumeration is a value name (any letter case) or
// an ordinal; for a set, set text (see StringToSet). Other values convert
// as TVariant does. A bad name or number raises EPropertyConvertError.
void SetPropValue(TObject& object, const TPropInfo& prop, const TVariant& value);
// For integer, enumeration and set kinds: the property has a default and
// holds it.
bool IsDefaultPropValue(const TObject& object, const TPropInfo& prop);

std::string GetEnumName(const TPropInfo& prop, int64_t ordinal);  // "" when out of range
int GetEnumValue(const TPropInfo& prop, std::string_view name);   // -1 when no such name
std::string SetToString(const TPropInfo& prop, uint64_t bits, bool brackets = false);
// Element names separated by commas, blanks around names ignored,
// optionally within "[...]". EPropertyConvertError for an unknown name.
uint64_t StringToSet(const TPropInfo& prop, std::string_view text);
