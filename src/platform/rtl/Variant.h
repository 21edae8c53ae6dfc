#pragma once
// A property value: null, 64-bit integer, float, byte string (process code
// page), UTF-16 string or object pointer (not owned).

#include <concepts>
#include <cstdint>
#include <string>
#include <variant>

class TObject;

enum TVarType { varNull, varInt64, varDouble, varString, varWString, varObject };

class TVariant {
public:
    TVariant() = default;
    template <std::integral I>
    TVariant(I value) : FValue(static_cast<int64_t>(value))
    {
    }
    TVariant(double value) : FValue(value) {}
    TVariant(std::string value) : FValue(std::move(value)) {}
    TVariant(const char* value) : FValue(std::string(value)) {}
    TVariant(std::u16string value) : FValue(std::move(value)) {}
    TVariant(const char16_t* value) : FValue(std::u16string(value)) {}
    TVariant(TObject* value) : FValue(value) {}

    TVarType VarType() const { return static_cast<TVarType>(FValue.index()); }
    bool IsNull() const { return VarType() == varNull; }

    // Conversions between numbers and text follow the integer text rule and
    // '.' floats; text that does not convert raises EConvertError. Null or
    // an object where a number is asked raises EVariantError. Null reads as
    // "" for the string forms and as no object for AsObject.
    int64_t AsInt64() const;
    double AsDouble() const;
    std::string AsString() const;
    std::u16string AsWideString() const;
    TObject* AsObject() const;

    bool operator==(const TVariant&) const = default;

private:
    std::variant<std::monostate, int64_t, double, std::string, std::u16string, TObject*> FValue;
};
