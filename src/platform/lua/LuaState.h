#pragma once
// Lua 5.1 as Debian builds it: plain C, errors are longjmp. A longjmp must
// never cross a C++ frame that holds an object with a destructor, so code
// that touches a state keeps to these rules:
// - Scripts run only through PCall/RunBuffer (lua_pcall with a traceback
//   handler); an error there comes back as text, never as a jump.
// - Every C function given to a state goes through Guarded: a C++ exception
//   thrown by its body becomes a Lua error raised after the exception and
//   every C++ object of the call are gone.
// - A body uses only API calls that cannot raise on their own: raw table
//   access, pushes, lua_checkstack (not luaL_check*, lua_call, metamethod
//   accesses). Pushes could fail only for memory, and the state's
//   allocator never refuses memory while host code runs (the limit applies
//   to script code only; a system out of memory ends the process, as it
//   would in any C++ code).
// - Finalisers written in script could raise from inside any allocation, so
//   states made here offer none ("newproxy" is removed).

#include <lua.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace lua {

struct TAllocator;

// One interpreter state with its allocator; move-only.
class State {
public:
    State();
    // A new state with the base, string, math and table libraries open. An
    // empty state when Lua cannot make one.
    static State Create(size_t memoryLimit);
    ~State();
    State(State&& other) noexcept;
    State& operator=(State&& other) noexcept;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    lua_State* Get() const { return L_; }
    explicit operator bool() const { return L_ != nullptr; }
    size_t MemoryUsed() const;
    void SetMemoryLimit(size_t bytes);

private:
    void Close();
    lua_State* L_ = nullptr;
    std::unique_ptr<TAllocator> alloc_;  // outlives the state
};

// A reference in the registry, released when the owner goes; move-only.
class Ref {
public:
    Ref() = default;
    // Pops the top value of L's stack into the registry.
    static Ref Take(lua_State* L);
    ~Ref();
    Ref(Ref&& other) noexcept;
    Ref& operator=(Ref&& other) noexcept;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;

    void Push() const;
    explicit operator bool() const { return L_ != nullptr; }
    void Reset();

private:
    lua_State* L_ = nullptr;
    int ref_ = LUA_NOREF;
};

// Host code runs while one lives: allocations are not refused.
class HostScope {
public:
    explicit HostScope(lua_State* L);
    ~HostScope();
    HostScope(const HostScope&) = delete;
    HostScope& operator=(const HostScope&) = delete;

private:
    TAllocator* alloc_;
};

// The message handler of every protected call: the message (or a note that
// the error value is no text) followed by "stack traceback:" and the frames.
int TracebackHandler(lua_State* L);

// Calls the function below the nargs arguments on top of the stack. On
// success its nresults results are left; on failure the stack is as it was
// below the function and error holds the message with a traceback.
bool PCall(lua_State* L, int nargs, int nresults, std::string& error);

// Loads the buffer as one chunk with that name and runs it without
// arguments or results. The error text of a load failure has no traceback.
bool RunBuffer(lua_State* L, const char* data, size_t size, const std::string& chunkName, std::string& error);

// Runs body for a C function given to Lua (see the rules above).
int CallGuarded(lua_State* L, int (*body)(lua_State*));

template <int (*Body)(lua_State*)>
int Guarded(lua_State* L)
{
    return CallGuarded(L, Body);
}

// Checks that a block leaves the stack as it found it (debug builds).
class StackCheck {
public:
    explicit StackCheck(lua_State* L, int expectedChange = 0);
    ~StackCheck();
    StackCheck(const StackCheck&) = delete;
    StackCheck& operator=(const StackCheck&) = delete;

private:
    lua_State* L_;
    int top_;
};

}  // namespace lua
