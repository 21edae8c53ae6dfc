/*
 * Builds the script host's Lua state and the two userdata kinds scripts use to reach host data:
 * bound objects, each holding one TObject pointer, and integer array views, each holding a pointer
 * and a count. Prepare creates the state, installs the output, library and loader functions, seeds
 * math.random, and then builds each metatable, keeping it both as a Ref and under its name in the
 * registry. The metamethods get the host from their first upvalue and check a userdata's kind by
 * comparing its metatable with that registry entry. Reads and writes try the class's published
 * properties first and fall back to script messages dispatched to the object, whose handlers push
 * results onto the same stack. RunString and RunFile send failures to the caller's error string or
 * to OnError through Report.
 */
#include "nglib/NGScript.h"

#include <cmath>
#include <memory>

#include "nglib/NGPackage.h"
#include "nglib/NGScriptLib.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/TypInfo.h"
#include "platform/vcl/MessageWindow.h"

namespace {

// Registry keys of the two metatables. CheckedUserdata compares a value's metatable with the table
// stored under these names, so a userdata of another kind never reaches the casts below.
constexpr char kObjectMeta[] = "NGMT";
constexpr char kArrayMeta[] = "NGAM";

// Payload of an array view. Data is borrowed and never freed here. PushIntArray forces Count to 0
// when Data is null or the count is not positive, so checking an index against Count alone keeps
// every access inside the array.
struct TIntArrayView {
    int32_t* Data;
    int32_t Count;
};

// The userdata at index when its metatable is the registry's meta, else none.
void* CheckedUserdata(lua_State* L, int index, const char* meta)
{
    void* p = lua_touserdata(L, index);
    // A light userdata, or a full one without a metatable, fails here. lua_getmetatable pushes
    // nothing in that case, so there is nothing to pop.
    if (!p || !lua_getmetatable(L, index))
        return nullptr;
    lua_getfield(L, LUA_REGISTRYINDEX, meta);
    // A raw comparison, so no __eq metamethod runs during a type check.
    const bool same = lua_rawequal(L, -1, -2);
    lua_pop(L, 2);
    return same ? p : nullptr;
}

// The host object inside the bound object at index, or null when that value is not a bound object.
TObject* BoundObject(lua_State* L, int index)
{
    auto* slot = static_cast<TObject**>(CheckedUserdata(L, index, kObjectMeta));
    return slot ? *slot : nullptr;
}

// Converts a Lua number to int64 toward zero and saturates instead of risking an out-of-range
// cast: NaN and infinities give 0, 1e30 gives INT64_MAX, and -2.5 gives -2.
int64_t TruncInt64(double x)
{
    if (!std::isfinite(x))
        return 0;
    const double t = std::trunc(x);
    // 2^63 is exactly representable as a double while INT64_MAX is not, so comparing with this
    // rounded constant catches every value the cast could not hold.
    if (t >= 9223372036854775807.0)
        return INT64_MAX;
    if (t <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<int64_t>(t);
}

// Offers an access to the object as a script message; the results are what
// its handler pushed.
int SendScriptMessage(TNGScript& host, TObject* object, uint32_t msg, std::string_view name, int32_t index)
{
    // An object that cannot take messages yields no results, so a read gives nil and a write is
    // dropped.
    auto* target = dynamic_cast<TMessageTarget*>(object);
    if (!target)
        return 0;
    lua_State* L = host.State();
    // The handler's pushes are counted from this height, which is why a handler must push onto
    // this same state.
    const int top = lua_gettop(L);
    TXMScriptMessage record{msg, &host, name, index};
    TMessage message;
    message.Msg = msg;
    // The record lives on this frame, so a handler may use it, and the characters Name borrows,
    // only during Dispatch.
    message.WParam = reinterpret_cast<WPARAM>(&record);
    target->Dispatch(message);
    const int pushed = lua_gettop(L) - top;
    // If a handler leaves fewer values than it found, the stack is padded back to the starting
    // height with nils and no results are reported.
    if (pushed < 0)
        lua_settop(L, top);
    return pushed > 0 ? pushed : 0;
}

// Pushes exactly one value, converted by the property's kind. Kinds not listed push nil.
void PushPropertyValue(TNGScript& host, const TObject& object, const TPropInfo& prop)
{
    lua_State* L = host.State();
    const TVariant v = GetPropValue(object, prop);
    switch (prop.Kind) {
    case tkInteger:
        lua_pushinteger(L, static_cast<lua_Integer>(v.AsInt64()));
        break;
    case tkEnumeration:
        // Boolean is published as an enumeration, so its ordinal reaches scripts as a Lua boolean.
        // Other enumerations arrive as their ordinal number.
        if (prop.TypeName == "Boolean")
            lua_pushboolean(L, v.AsInt64() != 0);
        else
            lua_pushinteger(L, static_cast<lua_Integer>(v.AsInt64()));
        break;
    case tkFloat:
        lua_pushnumber(L, v.AsDouble());
        break;
    case tkString:
        host.PushString(v.AsString());
        break;
    case tkWString:
        // Wide strings reach scripts in the ANSI code page, the same encoding StorePropertyValue
        // converts back from.
        host.PushString(WideToAnsi(v.AsWideString()));
        break;
    case tkClass:
        host.PushObject(v.AsObject());
        break;
    case tkInt64:
        lua_pushinteger(L, static_cast<int32_t>(static_cast<uint32_t>(v.AsInt64())));
        break;
    default:
        lua_pushnil(L);
        break;
    }
}

// The value at index 3 stored into a writable property by its kind.
void StorePropertyValue(lua_State* L, TObject& object, const TPropInfo& prop)
{
    // Index 3 is the value argument of __newindex(object, key, value). ObjectNewIndex fixes the
    // stack at three values before this runs.
    constexpr int kValue = 3;
    switch (prop.Kind) {
    case tkInteger:
    case tkInt64:
        // Both integer kinds go through TruncInt64, so 3.9 stores 3, -3.9 stores -3, and NaN
        // stores 0.
        SetPropValue(object, prop, TVariant(TruncInt64(lua_tonumber(L, kValue))));
        break;
    case tkEnumeration:
        // Three forms are accepted. A number is the ordinal, a string is passed on as text, and
        // anything else counts by truthiness, so true stores 1 while nil or false store 0.
        if (lua_type(L, kValue) == LUA_TNUMBER) {
            SetPropValue(object, prop, TVariant(TruncInt64(lua_tonumber(L, kValue))));
        } else if (lua_type(L, kValue) == LUA_TSTRING) {
            size_t len = 0;
            const char* s = lua_tolstring(L, kValue, &len);
            SetPropValue(object, prop, TVariant(std::string(s, len)));
        } else {
            SetPropValue(object, prop, TVariant(int64_t(lua_toboolean(L, kValue) ? 1 : 0)));
        }
        break;
    case tkFloat:
        SetPropValue(object, prop, TVariant(static_cast<double>(lua_tonumber(L, kValue))));
        break;
    case tkString:
    case tkWString: {
        size_t len = 0;
        const char* s = lua_tolstring(L, kValue, &len);
        // lua_tolstring gives null for anything but strings and numbers, so such values store an
        // empty string. A number is stored as its text.
        const std::string text = s ? std::string(s, len) : std::string();
        SetPropValue(object, prop, prop.Kind == tkString ? TVariant(text) : TVariant(AnsiToWide(text)));
        break;
    }
    case tkClass:
        // nil clears an object property. A value that is not a bound object leaves the property
        // unchanged.
        if (lua_isnil(L, kValue)) {
            SetPropValue(object, prop, TVariant(static_cast<TObject*>(nullptr)));
        } else if (CheckedUserdata(L, kValue, kObjectMeta)) {
            SetPropValue(object, prop, TVariant(BoundObject(L, kValue)));
        }
        break;
    default:
        break;
    }
}

// NGMT.__index(object, key)
int ObjectIndex(lua_State* L)
{
    TNGScript* host = TNGScript::FromUpvalue(L);
    try {
        TObject* object = BoundObject(L, 1);
        if (!object)
            return 0;
        // Trims the stack to (object, key), so whatever SendScriptMessage counts as results starts
        // right above the key.
        lua_settop(L, 2);
        switch (lua_type(L, 2)) {
        case LUA_TNUMBER:
            // A numeric key goes straight to the object as an element read, wrapped to 32 bits.
            // For example, 2.7 asks for element 2.
            return SendScriptMessage(*host, object, XM_SCRIPT_GETINDEX, {}, TruncInt32(lua_tonumber(L, 2)));
        case LUA_TSTRING: {
            size_t len = 0;
            const char* s = lua_tolstring(L, 2, &len);
            const std::string_view name(s, len);
            // Only persistent objects have their published properties checked. An unknown name, or
            // a property without a getter, falls through to a member message.
            if (dynamic_cast<TPersistent*>(object)) {
                const TPropInfo* prop = object->ClassInfo().FindProperty(name);
                if (prop && prop->HasGetter()) {
                    PushPropertyValue(*host, *object, *prop);
                    return 1;
                }
            }
            return SendScriptMessage(*host, object, XM_SCRIPT_GETMEMBER, name, 0);
        }
        default:
            return 0;
        }
    } catch (...) {
        // Every C++ exception from a getter or handler is replaced by this generic one, so its own
        // text does not reach the script.
        throw Exception("Object Error");
    }
}

// NGMT.__newindex(object, key, value)
int ObjectNewIndex(lua_State* L)
{
    TNGScript* host = TNGScript::FromUpvalue(L);
    TObject* object = BoundObject(L, 1);
    // Writes to anything but a bound persistent object are ignored without error.
    if (!object || !dynamic_cast<TPersistent*>(object))
        return 0;
    // Fixes the stack at exactly (object, key, value), so the value sits at index 3 for
    // StorePropertyValue and for a SETMEMBER handler.
    lua_settop(L, 3);
    try {
        size_t len = 0;
        // A key that is not a string becomes an empty name. Unlike reads, numeric keys are not
        // sent as element messages.
        const char* s = lua_type(L, 2) == LUA_TSTRING ? lua_tolstring(L, 2, &len) : nullptr;
        const std::string_view name = s ? std::string_view(s, len) : std::string_view();
        const TPropInfo* prop = object->ClassInfo().FindProperty(name);
        if (prop && prop->HasSetter())
            StorePropertyValue(L, *object, *prop);
        else
            SendScriptMessage(*host, object, XM_SCRIPT_SETMEMBER, name, 0);
    } catch (const std::exception& e) {
        // A failed assignment is the host's problem, not the script's: the
        // script goes on and the host hears of it.
        host->WriteOutput(std::string("Object Error: ") + e.what());
    }
    // Discards anything a handler pushed, since __newindex returns no results.
    lua_settop(L, 3);
    return 0;
}

// NGMT.__eq(a, b)
int ObjectEqual(lua_State* L)
{
    // Two values are equal only when both are bound objects holding the same host pointer. This is
    // how two separate userdata that PushObject made for one object compare equal.
    const bool same = lua_type(L, 1) == lua_type(L, 2) && CheckedUserdata(L, 1, kObjectMeta) &&
                      CheckedUserdata(L, 2, kObjectMeta) && BoundObject(L, 1) == BoundObject(L, 2);
    lua_pushboolean(L, same);
    return 1;
}

// NGAM.__index(view, index)
int ArrayIndex(lua_State* L)
{
    // Yields nil for an index that is not a number or falls outside 0..Count-1. With Count 3,
    // index 3 or -1 gives nil, and 2.9 reads element 2.
    auto* view = static_cast<TIntArrayView*>(CheckedUserdata(L, 1, kArrayMeta));
    if (!view || lua_type(L, 2) != LUA_TNUMBER)
        return 0;
    const int64_t i = TruncInt64(lua_tonumber(L, 2));
    if (i < 0 || i >= view->Count)
        return 0;
    lua_pushinteger(L, view->Data[i]);
    return 1;
}

// NGAM.__newindex(view, index, value)
int ArrayNewIndex(lua_State* L)
{
    auto* view = static_cast<TIntArrayView*>(CheckedUserdata(L, 1, kArrayMeta));
    if (!view || lua_type(L, 2) != LUA_TNUMBER || lua_type(L, 3) != LUA_TNUMBER)
        return 0;
    const int64_t i = TruncInt64(lua_tonumber(L, 2));
    // Out-of-range writes are dropped silently. The stored value wraps to 32 bits, so 4294967297
    // stores 1.
    if (i >= 0 && i < view->Count)
        view->Data[i] = TruncInt32(lua_tonumber(L, 3));
    return 0;
}

// Sets table[name] to the value on top and pops that value. Slipping the key below the value
// shifts a negative relative index by one, hence table - 1. Positive indices and pseudo-indices
// such as the registry and globals are left as they are.
void SetRaw(lua_State* L, int table, const char* name)
{
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, table < 0 && table > LUA_REGISTRYINDEX ? table - 1 : table);
}

}  // namespace

const TClassInfo& TNGScript::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TNGScript>("TNGScript");
    return info;
}

TNGScript::TNGScript(TComponent* owner) : TComponent(owner)
{
    // An owner in design mode leaves the component without a Lua state. State() is then null, and
    // the Push, SetGlobalObject and Run methods return early or report failure.
    if (owner && owner->ComponentState().Contains(csDesigning))
        return;
    Prepare();
}

TNGScript::~TNGScript() = default;

TNGScript* TNGScript::FromUpvalue(lua_State* L)
{
    // Reads the light userdata in upvalue 1. This is valid only inside closures made by
    // PushHostClosure; the array metamethods are plain functions and have no such upvalue.
    return static_cast<TNGScript*>(lua_touserdata(L, lua_upvalueindex(1)));
}

void TNGScript::PushHostClosure(lua_CFunction fn)
{
    // The host is stored as a light userdata, so Lua does not manage its lifetime.
    lua_pushlightuserdata(State(), this);
    lua_pushcclosure(State(), fn, 1);
}

void TNGScript::Prepare()
{
    state_ = lua::State::Create(kDefaultMemoryLimit);
    lua_State* L = State();
    // Throwing here makes the constructor fail, so outside design mode no component exists without
    // a state.
    if (!L)
        throw Exception("Cannot create the script interpreter");
    lua::HostScope host(L);
    lua::StackCheck balanced(L);
    RegisterScriptOutput(*this);
    RegisterScriptLibrary(L);

    // math.randomseed(now as days since 1899-12-30, the time as the fraction)
    lua_getfield(L, LUA_GLOBALSINDEX, LUA_MATHLIBNAME);
    lua_pushstring(L, "randomseed");
    // lua_rawget fetches math.randomseed without metamethods. lua_remove then drops the math table
    // and leaves only the function for the call.
    lua_rawget(L, -2);
    lua_remove(L, -2);
    lua_pushnumber(L, Now());
    std::string ignored;
    // The result and any error of the protected call are discarded, so a failed seed does not stop
    // preparation.
    lua::PCall(L, 1, 0, ignored);

    RegisterScriptLoaders(*this);

    lua_newtable(L);
    PushHostClosure(&lua::Guarded<ObjectIndex>);
    SetRaw(L, -2, "__index");
    PushHostClosure(&lua::Guarded<ObjectNewIndex>);
    SetRaw(L, -2, "__newindex");
    PushHostClosure(&lua::Guarded<ObjectEqual>);
    SetRaw(L, -2, "__eq");
    // The copy becomes the Ref and the original goes into the registry. Both are needed:
    // PushObject pushes through the Ref, while CheckedUserdata compares with the registry entry.
    lua_pushvalue(L, -1);
    objectMeta_ = lua::Ref::Take(L);
    SetRaw(L, LUA_REGISTRYINDEX, kObjectMeta);

    lua_newtable(L);
    // The array metamethods are plain functions without the host upvalue, since they need nothing
    // but the view.
    lua_pushcfunction(L, &lua::Guarded<ArrayIndex>);
    SetRaw(L, -2, "__index");
    lua_pushcfunction(L, &lua::Guarded<ArrayNewIndex>);
    SetRaw(L, -2, "__newindex");
    lua_pushvalue(L, -1);
    arrayMeta_ = lua::Ref::Take(L);
    SetRaw(L, LUA_REGISTRYINDEX, kArrayMeta);
}

void TNGScript::PushString(const std::string& text)
{
    if (!State())
        return;
    lua::HostScope host(State());
    lua_pushlstring(State(), text.data(), text.size());
}

void TNGScript::PushObject(TObject* object)
{
    lua_State* L = State();
    if (!L)
        return;
    lua::HostScope host(L);
    if (!object) {
        lua_pushnil(L);
        return;
    }
    // Each call makes a fresh userdata. The object is only borrowed, and since the metatable has
    // no __gc, collecting the userdata does nothing to the object.
    auto* slot = static_cast<TObject**>(lua_newuserdata(L, sizeof(TObject*)));
    *slot = object;
    objectMeta_.Push();
    lua_setmetatable(L, -2);
}

void TNGScript::PushIntArray(int32_t* data, int32_t count)
{
    lua_State* L = State();
    if (!L)
        return;
    lua::HostScope host(L);
    auto* view = static_cast<TIntArrayView*>(lua_newuserdata(L, sizeof(TIntArrayView)));
    view->Data = data;
    // A null pointer or a non-positive count gives an empty view. For example, count -5 gives
    // Count 0, so every index is out of range.
    view->Count = data && count > 0 ? count : 0;
    arrayMeta_.Push();
    lua_setmetatable(L, -2);
}

void TNGScript::WriteOutput(const std::string& text)
{
    if (OnError)
        OnError(text);
}

void TNGScript::SetGlobalObject(const std::string& name, TObject* object)
{
    lua_State* L = State();
    if (!L)
        return;
    lua::HostScope host(L);
    // Key and value are raw-set into the globals, bypassing any __newindex there. A null object
    // stores nil, which removes the global.
    lua_pushlstring(L, name.data(), name.size());
    PushObject(object);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

bool TNGScript::Report(bool ok, const std::string& failure, std::string* error)
{
    if (ok)
        return true;
    if (error)
        *error = failure;
    else
        WriteOutput(failure);
    return false;
}

bool TNGScript::RunString(const std::string& chunk, const std::string& chunkName, std::string* error)
{
    if (!State())
        return Report(false, "No script interpreter", error);
    std::string failure;
    const bool ok = lua::RunBuffer(State(), chunk.data(), chunk.size(), chunkName, failure);
    return Report(ok, failure, error);
}

bool TNGScript::RunFile(const std::string& fileName, std::string* error)
{
    std::unique_ptr<TNGProxyStream> stream;
    // The file is opened before the state is checked, so a missing file is reported as such even
    // in design mode.
    if (!OpenProxyStream(fileName, true, stream))
        return Report(false, "Cannot open script " + fileName, error);
    if (!State())
        return Report(false, "No script interpreter", error);
    std::string failure;
    const bool ok =
        lua::RunBuffer(State(), stream->Memory(), static_cast<size_t>(stream->DataSize()), "@" + fileName, failure);
    return Report(ok, failure, error);
}
