// The script host: its prepared state, bound objects and array views, script
// messages, and how errors leave it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "nglib/NGScript.h"
#include "platform/rtl/CodePage.h"
#include "platform/vcl/MessageWindow.h"

// The names are registered with SONAVI_ENUM_NAMES, so a script can assign a mood by its text, such
// as 'smHappy'.
enum TScriptMood { smCalm, smHappy, smSad };
SONAVI_ENUM_NAMES(TScriptMood, "smCalm", "smHappy", "smSad");
using TScriptMoods = TSet<TScriptMood>;

namespace {

// A host object with one property of each kind, that also answers script
// messages for the member "Extra" and for numbers.
class TScriptTarget : public TPersistent, public TMessageTarget {
    SONAVI_CLASS(TScriptTarget, TPersistent)
public:
    // Each field below up to Moods is published as a script property in StaticClassInfo.
    int32_t Count = 0;
    bool Enabled = false;
    TScriptMood Mood = smCalm;
    double Weight = 0;
    std::string Title;
    std::u16string Note;
    TPersistent* Child = nullptr;  // not its own class: a class info cannot name itself
    int64_t Big = 0;
    TScriptMoods Moods;
    double Extra = 0;
    // When set, Dispatch throws for every script message.
    bool ThrowOnMessage = false;

    // Read-only property whose getter always throws.
    int32_t Broken() const { throw std::runtime_error("getter failed"); }
    // Write-only property whose setter always throws.
    void SetFragile(int32_t) { throw std::runtime_error("setter failed"); }

    // Handles only message numbers from XM_SCRIPT_GETMEMBER to XM_SCRIPT_GETINDEX; WParam carries
    // the TXMScriptMessage with the script, the member name and the index.
    void Dispatch(TMessage& message) override
    {
        auto* m = reinterpret_cast<TXMScriptMessage*>(message.WParam);
        if (message.Msg < XM_SCRIPT_GETMEMBER || message.Msg > XM_SCRIPT_GETINDEX)
            return;
        if (ThrowOnMessage)
            throw std::runtime_error("handler failed");
        lua_State* L = m->Script->State();
        // Pushes two values, but only the first, Extra, arrives as the member's value, as
        // obj.Extra reading "9" shows.
        if (m->Msg == XM_SCRIPT_GETMEMBER && m->Name == "Extra") {
            lua_pushnumber(L, Extra);
            lua_pushstring(L, "second");
        } else if (m->Msg == XM_SCRIPT_SETMEMBER && m->Name == "Extra") {
            // On a set, stack slot 3 holds the value being assigned.
            Extra = lua_tonumber(L, 3);
        } else if (m->Msg == XM_SCRIPT_GETINDEX) {
            // Any index read answers ten times the index, so obj[4] gives 40.
            lua_pushinteger(L, m->Index * 10);
        }
    }
};

}  // namespace

// Lists the properties that scripts see by name; Broken has no setter and Fragile has no getter.
const TClassInfo& TScriptTarget::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TScriptTarget>(
        "TScriptTarget", {Property("Count", &TScriptTarget::Count), Property("Enabled", &TScriptTarget::Enabled),
                          Property("Mood", &TScriptTarget::Mood), Property("Weight", &TScriptTarget::Weight),
                          Property("Title", &TScriptTarget::Title), Property("Note", &TScriptTarget::Note),
                          Property("Child", &TScriptTarget::Child), Property("Big", &TScriptTarget::Big),
                          Property("Moods", &TScriptTarget::Moods), Property("Broken", &TScriptTarget::Broken, nullptr),
                          Property("Fragile", nullptr, &TScriptTarget::SetFragile)});
    return info;
}

namespace {

// A host whose output is collected line by line.
struct TScriptFixture : ::testing::Test {
    TScriptFixture()
    {
        // Errors and log output both arrive through OnError and are gathered in out.
        host.OnError = [this](const std::string& text) { out.push_back(text); };
        host.SetGlobalObject("obj", &target);
        host.SetGlobalObject("other", &other);
    }
    // Runs the chunk and expects it to succeed.
    void Run(const std::string& chunk)
    {
        std::string error;
        // The error text is added to the failure message.
        ASSERT_TRUE(host.RunString(chunk, "test", &error)) << error;
    }
    std::string Eval(const std::string& expression)
    {
        out.clear();
        Run("WriteLog(" + expression + ")");
        return out.empty() ? "<none>" : out.back();
    }

    // Declared before host, so they are destroyed after it while the host still holds bindings to
    // them.
    TScriptTarget target, other;
    TNGScript host;
    std::vector<std::string> out;
};

TEST_F(TScriptFixture, NewStateHasTheLibraryAndTheMetatables)
{
    for (const char* name : {"_ALERT",
                             "WriteLog",
                             "dofile",
                             "LoadPack",
                             "LoadXMLData",
                             "LoadXMLDataStr",
                             "LoadXMLFiles",
                             "SaveTable",
                             "DivMod",
                             "Trunc",
                             "OR",
                             "AND",
                             "XOR",
                             "SetPoint",
                             "BreakPoint",
                             "FileExists",
                             "GetFPUPrecision",
                             "SetFPUPrecision",
                             "GetGameMoney",
                             "GetMoney",
                             "GetPhonetic",
                             "RANDOM"})
        EXPECT_EQ(Eval("type(" + std::string(name) + ")"), "function") << name;
    // The two metatables are stored in the registry under these names.
    lua_State* L = host.State();
    for (const char* meta : {"NGMT", "NGAM"}) {
        lua_getfield(L, LUA_REGISTRYINDEX, meta);
        EXPECT_TRUE(lua_istable(L, -1)) << meta;
        lua_pop(L, 1);
    }
    // Neither setup nor Eval leaves anything on the stack.
    EXPECT_EQ(lua_gettop(L), 0);
    // A finaliser could raise inside host code, so scripts cannot make one.
    EXPECT_EQ(Eval("type(newproxy)"), "nil");
    EXPECT_EQ(Eval("type(string.format) .. type(math.floor) .. type(table.insert)"), "functionfunctionfunction");
}

TEST_F(TScriptFixture, ReadsPropertiesByKind)
{
    target.Count = 42;
    target.Enabled = true;
    target.Mood = smSad;
    target.Weight = 2.5;
    target.Title = Utf8ToAnsi("标题");
    target.Note = Utf8ToWide("宽字");
    // 5 << 32 | 7 reads back as 7 below, so only the low 32 bits reach the script.
    target.Big = (int64_t(5) << 32) | 7;
    target.Moods = {smHappy};
    target.Extra = 9;
    // An enum reads as its ordinal (smSad is 2), while a set, a null object, an unknown name and a
    // boolean index read as nil.
    const struct {
        const char* expression;
        std::string expected;
    } cases[] = {
        {"type(obj.Count) .. obj.Count", "number42"},
        {"type(obj.count)", "number"},  // names in any letter case
        {"type(obj.Enabled) .. tostring(obj.Enabled)", "booleantrue"},
        {"obj.Mood", "2"},
        {"obj.Weight", "2.5"},
        {"obj.Title", Utf8ToAnsi("标题")},
        {"obj.Note", Utf8ToAnsi("宽字")},
        {"obj.Big", "7"},
        {"obj.Moods", "(nil)"},
        {"obj.Child", "(nil)"},
        {"obj.NoSuchName", "(nil)"},
        {"obj.Extra", "9"},  // answered by message 2135
        {"obj[4]", "40"},    // answered by message 2137
        {"obj[true]", "(nil)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Eval(c.expression), c.expected) << c.expression;
}

TEST_F(TScriptFixture, WritesPropertiesByKind)
{
    // On write, -3.9 truncates toward zero to -3, 2^40 + 0.5 drops its fraction, and a mood is set
    // by its registered name.
    Run("obj.Count = -3.9; obj.Weight = 0.5; obj.Title = 'new'; obj.Note = '" + Utf8ToAnsi("宽") +
        "'; obj.Mood = 'smHappy'; obj.Enabled = true; obj.Big = 2^40 + 0.5; obj.Extra = 12");
    EXPECT_EQ(target.Count, -3);
    EXPECT_EQ(target.Weight, 0.5);
    EXPECT_EQ(target.Title, "new");
    EXPECT_EQ(target.Note, Utf8ToWide("宽"));
    EXPECT_EQ(target.Mood, smHappy);
    EXPECT_TRUE(target.Enabled);
    EXPECT_EQ(target.Big, int64_t(1) << 40);
    EXPECT_EQ(target.Extra, 12);  // through message 2136

    // A numeric mood of 2.9 truncates to 2, smSad, and nil stored into a boolean gives false.
    Run("obj.Mood = 2.9; obj.Enabled = nil");
    EXPECT_EQ(target.Mood, smSad);
    EXPECT_FALSE(target.Enabled);

    Run("obj.Child = other");
    EXPECT_EQ(target.Child, &other);
    // The object read back from the property equals the bound global, since both wrap the same
    // host pointer.
    EXPECT_EQ(Eval("obj.Child == other"), "(true)");
    Run("obj.Child = 5");  // neither nil nor an object: unchanged
    EXPECT_EQ(target.Child, &other);
    Run("obj.Child = nil");
    EXPECT_EQ(target.Child, nullptr);
}

TEST_F(TScriptFixture, BoundObjectsOfOneHostObjectAreEqual)
{
    // Binding the same host object again makes a second userdata: == compares the host objects,
    // while rawequal compares the userdata.
    host.SetGlobalObject("again", &target);
    EXPECT_EQ(Eval("obj == again"), "(true)");
    EXPECT_EQ(Eval("obj == other"), "(false)");
    EXPECT_EQ(Eval("rawequal(obj, again)"), "(false)");  // two userdata, one object
    // Binding nullptr sets the global to nil.
    host.SetGlobalObject("none", nullptr);
    EXPECT_EQ(Eval("none"), "(nil)");
}

TEST_F(TScriptFixture, HostErrorsOnReadAreObjectErrorsAndOnWriteAreReported)
{
    // A failing getter or message handler ends in the script error "Object Error".
    EXPECT_EQ(Eval("select(2, pcall(function() return obj.Broken end))"), "Object Error");
    target.ThrowOnMessage = true;
    // A throwing message handler turns into the same script error as a throwing getter.
    EXPECT_EQ(Eval("select(2, pcall(function() return obj[1] end))"), "Object Error");
    target.ThrowOnMessage = false;

    // A failing assignment does not stop the script.
    out.clear();
    // Both failing assignments are reported through OnError with "Object Error: " and the script
    // carries on; the unknown mood name leaves Mood unchanged.
    Run("obj.Fragile = 1; obj.Mood = 'smAngry'; WriteLog('went on')");
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "Object Error: setter failed");
    EXPECT_NE(out[1].find("Object Error: "), std::string::npos);
    EXPECT_EQ(out[2], "went on");
    EXPECT_EQ(target.Mood, smCalm);
}

TEST_F(TScriptFixture, ArrayViewsReadAndWriteInRange)
{
    int32_t values[3] = {10, 20, 30};
    lua_State* L = host.State();
    {
        lua::HostScope scope(L);
        lua_pushstring(L, "view");
        // The view refers to values itself, since writes through it change the C array below.
        host.PushIntArray(values, 3);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    // Indexes are zero-based and 1.9 truncates to 1; out-of-range and non-numeric keys read as
    // nil.
    EXPECT_EQ(Eval("view[2]"), "30");
    EXPECT_EQ(Eval("view[1.9]"), "20");
    EXPECT_EQ(Eval("view[3]"), "(nil)");
    EXPECT_EQ(Eval("view[-1]"), "(nil)");
    EXPECT_EQ(Eval("view.x"), "(nil)");
    // -7.8 is stored as -7, while the out-of-range index 3 and the string value are ignored.
    Run("view[0] = -7.8; view[3] = 99; view[1] = 'x'");
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(values[1], 20);
    EXPECT_EQ(values[2], 30);
    // The array's metamethods refuse an object view, and the other way round.
    EXPECT_EQ(Eval("(getmetatable(view).__index(obj, 0))"), "(nil)");
    EXPECT_EQ(Eval("(getmetatable(obj).__index(view, 'Count'))"), "(nil)");
}

TEST_F(TScriptFixture, ErrorsReachOnErrorWithATracebackAndTheHostGoesOn)
{
    const struct {
        const char* chunk;
        const char* message;
    } cases[] = {
        {"local function f() error('deep trouble') end\nf()", "deep trouble"},
        {"local function f() return 1 + f() end\nf()", "stack overflow"},
        {"LoadXMLDataStr('<broken', false)", "XMLData Str Load Error"},
        {"SaveTable('/no/such/folder/x.xml', {a = 1})", "Save Table Error"},
        {"DivMod(1, 0)", "Division by zero"},
    };
    // Each error reaches OnError exactly once, with its message and a traceback under 4000
    // characters, and the host still evaluates afterwards with an empty stack.
    for (const auto& c : cases) {
        out.clear();
        EXPECT_FALSE(host.RunString(c.chunk, "case"));
        ASSERT_EQ(out.size(), 1u) << c.chunk;
        EXPECT_NE(out[0].find(c.message), std::string::npos) << out[0];
        EXPECT_NE(out[0].find("stack traceback:"), std::string::npos) << out[0];
        EXPECT_LT(out[0].size(), 4000u);  // a deep recursion is cut short
        EXPECT_EQ(Eval("'alive'"), "alive");
        EXPECT_EQ(lua_gettop(host.State()), 0);
    }
    // A host function raising shows in the traceback.
    out.clear();
    host.RunString("LoadXMLDataStr('<broken', false)", "case");
    EXPECT_NE(out[0].find("LoadXMLDataStr"), std::string::npos) << out[0];

    out.clear();
    EXPECT_FALSE(host.RunString("this is no lua", "syntax"));
    ASSERT_EQ(out.size(), 1u);
    // A syntax error is reported with the chunk name given to RunString and its line number.
    EXPECT_NE(out[0].find("[string \"syntax\"]:1:"), std::string::npos) << out[0];
}

TEST_F(TScriptFixture, ScriptsStayWithinTheirMemoryLimit)
{
    // The limit is the current usage plus 2 MiB, so the greedy loop fails well before its end.
    host.SetMemoryLimit(host.MemoryUsed() + 2 * 1024 * 1024);
    out.clear();
    EXPECT_FALSE(host.RunString("local t = {} for i = 1, 1e8 do t[i] = i end", "greedy"));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("not enough memory"), std::string::npos) << out[0];
    // After a collection the host works again under the same limit.
    Run("collectgarbage()");
    EXPECT_EQ(Eval("#string.rep('x', 1000)"), "1000");
}

TEST_F(TScriptFixture, OutputFunctionsWriteOneLinePerValue)
{
    out.clear();
    // Each argument gives one line; values without a text form appear as bracketed type names.
    Run("WriteLog(nil, true, false, {}, print, 1.5, 'text', obj, coroutine.create(function() end))");
    EXPECT_EQ(out, (std::vector<std::string>{"(nil)", "(true)", "(false)", "(Table)", "(Function)", "1.5", "text",
                                             "(UserData)", "(Thread)"}));
    out.clear();
    // _ALERT writes only its last argument.
    Run("_ALERT('first', 'last'); local n = 7; WriteLog(n); WriteLog(type(n))");
    EXPECT_EQ(out, (std::vector<std::string>{"last", "7", "number"}));

    host.OnError = nullptr;  // discarded, harmlessly
    Run("WriteLog('nobody hears'); _ALERT('this')");
    // With no handler set, a failing chunk still makes RunString return false.
    EXPECT_FALSE(host.RunString("error('x')", "quiet"));
}

TEST(NGScript, DesignedHostsHaveNoState)
{
    TComponent form;
    form.SetDesigning(true);
    // Under a designing owner the host creates no state, so PushObject does nothing and RunString
    // fails.
    auto* designed = new TNGScript(&form);
    EXPECT_EQ(designed->State(), nullptr);
    designed->PushObject(&form);
    std::string error;
    EXPECT_FALSE(designed->RunString("x = 1", "x", &error));

    TComponent module;
    auto* owned = new TNGScript(&module);  // freed with its owner
    EXPECT_NE(owned->State(), nullptr);
}

}  // namespace
