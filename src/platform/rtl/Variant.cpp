/*
 * Converts a TVariant's value to the type the caller asks for. Each accessor switches on the index
 * of the active alternative in FValue, which is its TVarType. Numbers and text convert through the
 * SysUtils routines, and UTF-16 text passes through the process code page via WideToAnsi and
 * AnsiToWide. A type an accessor cannot handle goes to CastError, which raises EVariantError
 * naming both types.
 */
#include "platform/rtl/Variant.h"

#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* TypeName(TVarType type)
{
    // Indexed by TVarType, so the order must follow the enum and the variant's alternatives.
    static const char* const names[] = {"Null", "Int64", "Double", "String", "WideString", "Object"};
    return names[type];
}

// Being noreturn lets the switches below end after the default case without a return.
[[noreturn]] void CastError(TVarType from, const char* to)
{
    throw EVariantError(Format("Could not convert variant of type (%s) into type (%s)", TypeName(from), to));
}

}  // namespace

int64_t TVariant::AsInt64() const
{
    switch (VarType()) {
    case varInt64:
        return std::get<int64_t>(FValue);
    case varDouble:
        // A double becomes an integer through Round, not through a plain cast.
        return Round(std::get<double>(FValue));
    case varString:
        return StrToInt64(std::get<std::string>(FValue));
    case varWString:
        // UTF-16 text is first narrowed to the code page, then parsed as integer text; an
        // EConvertError from the parse propagates.
        return StrToInt64(WideToAnsi(std::get<std::u16string>(FValue)));
    default:
        CastError(VarType(), "Int64");
    }
}

double TVariant::AsDouble() const
{
    switch (VarType()) {
    case varInt64:
        return static_cast<double>(std::get<int64_t>(FValue));
    case varDouble:
        return std::get<double>(FValue);
    case varString:
        return StrToFloat(std::get<std::string>(FValue));
    case varWString:
        return StrToFloat(WideToAnsi(std::get<std::u16string>(FValue)));
    default:
        CastError(VarType(), "Double");
    }
}

std::string TVariant::AsString() const
{
    switch (VarType()) {
    // Null reads as an empty string here, while AsInt64 and AsDouble raise for it; an object
    // raises.
    case varNull:
        return {};
    case varInt64:
        return IntToStr(std::get<int64_t>(FValue));
    case varDouble:
        return FloatToStr(std::get<double>(FValue));
    case varString:
        return std::get<std::string>(FValue);
    case varWString:
        return WideToAnsi(std::get<std::u16string>(FValue));
    default:
        CastError(VarType(), "String");
    }
}

std::u16string TVariant::AsWideString() const
{
    if (VarType() == varWString)
        return std::get<std::u16string>(FValue);
    // Every other type goes through AsString and is then widened, so null gives an empty string
    // and an object raises EVariantError.
    return AnsiToWide(AsString());
}

TObject* TVariant::AsObject() const
{
    // Numbers and text never convert to an object; only null and an object pointer are accepted.
    switch (VarType()) {
    case varNull:
        return nullptr;
    case varObject:
        return std::get<TObject*>(FValue);
    default:
        CastError(VarType(), "Object");
    }
}
