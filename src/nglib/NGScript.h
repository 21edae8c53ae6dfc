#pragma once
// The script host: one Lua 5.1 interpreter with the base, string, math and
// table libraries, the engine library's script functions (NGScriptLib.h),
// and bound objects through which scripts read and write the published
// properties of host objects.
//
// Bound objects (metatable "NGMT" in the registry) hold a host object they
// do not own; the host must not free an object while scripts still hold
// it. Reading a name that is no readable property, or a number, is offered
// to the object as a script message (TXMScriptMessage in the WParam of a
// TMessage) when it is a TMessageTarget; so is writing a name that is no
// writable property. Integer array views ("NGAM") show a host's int32_t
// array to scripts, zero-based.
//
// Everything a script prints, and every error text, leaves through OnError.
// The state is used on the thread that made the component only.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/lua/LuaState.h"
#include "platform/rtl/Component.h"

class TNGScript;

// Script messages, offered through TMessageTarget::Dispatch with the record
// in WParam. A handler pushes its results onto Script->State() (2135, 2137;
// lua_checkstack before pushing more than a few); for 2136 the new value is
// the third value on the stack. C++ exceptions are fine; Lua errors are not.
enum : uint32_t {
    XM_SCRIPT_GETMEMBER = 2135,  // read a member by Name
    XM_SCRIPT_SETMEMBER = 2136,  // write a member by Name
    XM_SCRIPT_GETINDEX = 2137,   // read an element by Index
};

struct TXMScriptMessage {
    uint32_t Msg = 0;
    TNGScript* Script = nullptr;
    // The key: the member's name (2135, 2136) or the element's number (2137).
    std::string_view Name;
    int32_t Index = 0;
};

class TNGScript : public TComponent {
    SONAVI_CLASS(TNGScript, TComponent)
public:
    // Scripts may hold this much memory (host code is never refused).
    static constexpr size_t kDefaultMemoryLimit = 256u * 1024 * 1024;

    // Prepares a state unless the owner is being designed.
    explicit TNGScript(TComponent* owner = nullptr);
    ~TNGScript() override;

    // None while designing.
    lua_State* State() const { return state_.Get(); }
    size_t MemoryUsed() const { return state_.MemoryUsed(); }
    void SetMemoryLimit(size_t bytes) { state_.SetMemoryLimit(bytes); }

    // Every line of script output and every error text; empty: discarded.
    std::function<void(const std::string& text)> OnError;

    void PushString(const std::string& text);
    // nil for no object, else a new bound object.
    void PushObject(TObject* object);
    // A view of count integers at data, which must outlive every script use.
    void PushIntArray(int32_t* data, int32_t count);
    void WriteOutput(const std::string& text);

    // Hands scripts an object: a global holding a bound object (or nil).
    void SetGlobalObject(const std::string& name, TObject* object);
    // Runs a chunk. A failure (syntax or run-time error, with a traceback)
    // goes to *error when given, else to OnError; the result says which.
    bool RunString(const std::string& chunk, const std::string& chunkName, std::string* error = nullptr);
    // Runs a script file opened through the proxy streams (disk or package).
    bool RunFile(const std::string& fileName, std::string* error = nullptr);

    // The host of a closure registered with it as its first upvalue.
    static TNGScript* FromUpvalue(lua_State* L);
    // Pushes a closure of fn with this host as its one upvalue.
    void PushHostClosure(lua_CFunction fn);

private:
    void Prepare();
    bool Report(bool ok, const std::string& failure, std::string* error);

    lua::State state_;
    // The two metatables, also in the registry by name; freed before the state.
    lua::Ref objectMeta_;
    lua::Ref arrayMeta_;
};
