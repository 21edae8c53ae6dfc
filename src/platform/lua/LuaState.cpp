/*
 * Wraps a Lua 5.1 state so that script code runs under a byte limit while host code never has an
 * allocation refused. TAllocator counts bytes and refuses growth past the limit only while
 * hostDepth is 0; HostScope raises that depth around host code, and PCall and RunBuffer set it to
 * 0 while the script runs and restore it afterwards. CallGuarded runs host C functions inside a
 * HostScope and turns their C++ exceptions into Lua errors once that scope is gone. State owns the
 * interpreter with its allocator, Ref owns a registry slot.
 */
#include "platform/lua/LuaState.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace lua {

struct TAllocator {
    size_t used = 0;
    size_t limit = 0;  // 0: none
    // Above 0 while host code runs; allocations are then never refused.
    int hostDepth = 0;

    static void* Alloc(void* ud, void* ptr, size_t osize, size_t nsize)
    {
        auto* self = static_cast<TAllocator*>(ud);
        if (nsize == 0) {
            // In Lua 5.1 a new block comes with ptr null and osize 0, so used stays exact across
            // allocation, resize and free.
            std::free(ptr);
            self->used -= osize;
            return nullptr;
        }
        // Lua assumes that a block never fails to shrink.
        const bool grows = nsize > osize;
        // e.g. used 900 and limit 1000: growing a block from 50 to 200 needs 1050 and is refused;
        // shrinking is never checked.
        if (grows && self->hostDepth == 0 && self->limit != 0 && self->used - osize + nsize > self->limit)
            return nullptr;
        void* block = std::realloc(ptr, nsize);
        if (!block) {
            // A failed shrink keeps the old, larger block, which is still valid; used stays as it
            // was.
            if (!grows)
                return ptr;
            if (self->hostDepth == 0)
                return nullptr;  // script code: Lua reports "not enough memory"
            std::fputs("sonavi: out of memory in the script host\n", stderr);
            std::abort();
        }
        self->used = self->used - osize + nsize;
        return block;
    }
};

namespace {

TAllocator* AllocatorOf(lua_State* L)
{
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return static_cast<TAllocator*>(ud);
}

// Frames shown at the top and at the bottom of a long traceback.
constexpr int kFirstFrames = 12;
constexpr int kLastFrames = 10;

void AppendFrame(lua_State* L, lua_Debug& ar, std::string& out)
{
    lua_getinfo(L, "Snl", &ar);
    out += "\n\t";
    out += ar.short_src;
    out += ':';
    // Builds e.g. "\n\tgame.lua:12: in function 'step'"; the line number is left out when it is
    // unknown.
    if (ar.currentline > 0)
        out += std::to_string(ar.currentline) + ':';
    if (ar.namewhat && *ar.namewhat != '\0') {
        out += " in function '";
        out += ar.name ? ar.name : "?";
        out += '\'';
    } else if (ar.what && *ar.what == 'm') {
        out += " in main chunk";
    } else if (ar.what && *ar.what == 'C') {
        out += " ?";
    } else {
        out += " in function <" + std::string(ar.short_src) + ':' + std::to_string(ar.linedefined) + '>';
    }
}

}  // namespace

// --- State ---------------------------------------------------------------

State State::Create(size_t memoryLimit)
{
    State s;
    // Held by pointer, so its address, given to Lua as ud, stays valid when the State moves.
    s.alloc_ = std::make_unique<TAllocator>();
    s.alloc_->limit = memoryLimit;
    s.L_ = lua_newstate(&TAllocator::Alloc, s.alloc_.get());
    if (!s.L_)
        return State();
    lua_State* L = s.L_;
    // Opening the libraries can only fail for memory; host mode rules that out.
    s.alloc_->hostDepth++;
    // Only these four libraries are opened, with no io, os, package or debug; each is opened by a
    // protected call with its name as argument, base with "".
    static const luaL_Reg kLibs[] = {{"", luaopen_base},
                                     {LUA_STRLIBNAME, luaopen_string},
                                     {LUA_MATHLIBNAME, luaopen_math},
                                     {LUA_TABLIBNAME, luaopen_table}};
    for (const luaL_Reg& lib : kLibs) {
        lua_pushcfunction(L, lib.func);
        lua_pushstring(L, lib.name);
        if (lua_pcall(L, 1, 0, 0) != 0) {
            s.alloc_->hostDepth--;
            return State();
        }
    }
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
    s.alloc_->hostDepth--;
    return s;
}

State::State() = default;
State::~State()
{
    Close();
}

void State::Close()
{
    if (L_)
        lua_close(L_);
    L_ = nullptr;
    // lua_close frees through the allocator, so the allocator is released only after it.
    alloc_.reset();
}

State::State(State&& other) noexcept : L_(std::exchange(other.L_, nullptr)), alloc_(std::move(other.alloc_)) {}

State& State::operator=(State&& other) noexcept
{
    if (this != &other) {
        Close();
        L_ = std::exchange(other.L_, nullptr);
        alloc_ = std::move(other.alloc_);
    }
    return *this;
}

size_t State::MemoryUsed() const
{
    return alloc_ ? alloc_->used : 0;
}

void State::SetMemoryLimit(size_t bytes)
{
    // 0 removes the limit; a limit below current use frees nothing and only refuses later growth.
    if (alloc_)
        alloc_->limit = bytes;
}

// --- Ref -----------------------------------------------------------------

Ref Ref::Take(lua_State* L)
{
    Ref r;
    // luaL_ref pops the value in every case; a nil on top gives LUA_REFNIL and leaves the Ref
    // empty.
    r.ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
    if (r.ref_ != LUA_NOREF && r.ref_ != LUA_REFNIL)
        r.L_ = L;
    return r;
}

Ref::~Ref()
{
    Reset();
}

void Ref::Reset()
{
    if (L_)
        luaL_unref(L_, LUA_REGISTRYINDEX, ref_);
    L_ = nullptr;
    ref_ = LUA_NOREF;
}

Ref::Ref(Ref&& other) noexcept : L_(std::exchange(other.L_, nullptr)), ref_(std::exchange(other.ref_, LUA_NOREF)) {}

Ref& Ref::operator=(Ref&& other) noexcept
{
    if (this != &other) {
        Reset();
        L_ = std::exchange(other.L_, nullptr);
        ref_ = std::exchange(other.ref_, LUA_NOREF);
    }
    return *this;
}

void Ref::Push() const
{
    // An empty Ref pushes nothing, so a caller that counts on one more stack slot checks it first.
    if (L_)
        lua_rawgeti(L_, LUA_REGISTRYINDEX, ref_);
}

// --- host scope and calls ------------------------------------------------------

HostScope::HostScope(lua_State* L) : alloc_(AllocatorOf(L))
{
    alloc_->hostDepth++;
}
HostScope::~HostScope()
{
    alloc_->hostDepth--;
}

int TracebackHandler(lua_State* L)
{
    // Building the text must not be refused memory, even when the error itself was LUA_ERRMEM.
    HostScope host(L);
    std::string text;
    if (const char* msg = lua_tostring(L, 1))
        text = msg;
    else
        text = "(error object is a " + std::string(luaL_typename(L, 1)) + " value)";
    text += "\nstack traceback:";
    lua_Debug ar;
    int level = 1;  // 0 is this handler
    bool skipped = false;
    while (lua_getstack(L, level, &ar)) {
        if (level > kFirstFrames && !skipped) {
            // Count the frames and jump to the last few, as a deep recursion
            // would otherwise bury the message under thousands of lines.
            int last = level;
            // This overwrites ar; the continue below fetches the current level again before it is
            // used.
            while (lua_getstack(L, last + 1, &ar))
                ++last;
            // With 5000 levels, frames 1 to 12 are shown, then "...", then levels 4991 to 5000.
            // With 20 levels nothing is cut and the loop goes on from 13.
            if (last - kLastFrames > level) {
                text += "\n\t...";
                level = last - kLastFrames + 1;
            }
            skipped = true;
            continue;
        }
        AppendFrame(L, ar, text);
        ++level;
    }
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

bool PCall(lua_State* L, int nargs, int nresults, std::string& error)
{
    // Outside any protected call a refused allocation would end the process.
    HostScope host(L);
    TAllocator* alloc = AllocatorOf(L);
    // Function f with two arguments on a stack of top 5 gives base 3, f's slot; after the insert
    // the handler is at 3 and f at 4.
    const int base = lua_gettop(L) - nargs;  // the function's slot
    lua_pushcfunction(L, &TracebackHandler);
    lua_insert(L, base);
    // Script code runs under the memory limit even when a host function
    // called it.
    const int savedDepth = std::exchange(alloc->hostDepth, 0);
    const int rc = lua_pcall(L, nargs, nresults, base);
    alloc->hostDepth = savedDepth;
    if (rc != 0) {
        const char* msg = lua_tostring(L, -1);
        error = msg ? msg : (rc == LUA_ERRMEM ? "not enough memory" : "error in error handling");
        // Drops the handler and the message; lua_pcall already removed the function and its
        // arguments.
        lua_settop(L, base - 1);
        return false;
    }
    lua_remove(L, base);
    return true;
}

bool RunBuffer(lua_State* L, const char* data, size_t size, const std::string& chunkName, std::string& error)
{
    HostScope host(L);
    TAllocator* alloc = AllocatorOf(L);
    const int top = lua_gettop(L);
    const int savedDepth = std::exchange(alloc->hostDepth, 0);
    const int rc = luaL_loadbuffer(L, data, size, chunkName.c_str());
    alloc->hostDepth = savedDepth;
    if (rc != 0) {
        const char* msg = lua_tostring(L, -1);
        error = msg ? msg : "not enough memory";
        lua_settop(L, top);
        return false;
    }
    return PCall(L, 0, 0, error);
}

int CallGuarded(lua_State* L, int (*body)(lua_State*))
{
    {
        // The enclosing block ends this scope and the caught exception before lua_error jumps out
        // of the frame.
        HostScope host(L);
        try {
            return body(L);
        } catch (const std::exception& e) {
            lua_pushstring(L, e.what());
        } catch (...) {
            lua_pushstring(L, "unknown host error");
        }
    }
    // Only trivially destructible locals from here: the jump may leave.
    return lua_error(L);
}

StackCheck::StackCheck(lua_State* L, int expectedChange) : L_(L), top_(lua_gettop(L) + expectedChange) {}

StackCheck::~StackCheck()
{
    assert(lua_gettop(L_) == top_ && "unbalanced Lua stack");
}

}  // namespace lua
