/*
 * Supplies the global functions the script host installs: output through the host, XML-to-table
 * loading and table-to-XML saving, 32-bit integer arithmetic and bit operations, money and point
 * packing, FPU precision control, a file check, and loaders that run scripts and open packages
 * through the package layer. Functions that need the host get it from their first upvalue and are
 * registered with PushHostClosure; the rest are plain C functions, and every one is wrapped in
 * lua::Guarded. Loading turns elements into nested tables and converts text to numbers or booleans
 * where it parses. Saving walks string-keyed entries into attributes and child elements.
 */
#include "nglib/NGScriptLib.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "nglib/NGPackage.h"
#include "nglib/NGScript.h"
#include "nglib/NGXMLData.h"
#include "platform/os/FpuControl.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A table nested deeper than this when saving is taken for one that holds
// itself.
constexpr int kMaxSaveDepth = 100;

// Copies the value as a string. lua_tolstring turns a number in that slot into a string in place,
// and any type other than string or number gives an empty string.
std::string ArgString(lua_State* L, int index)
{
    size_t len = 0;
    const char* s = lua_tolstring(L, index, &len);
    return s ? std::string(s, len) : std::string();
}

// Truncates toward zero and wraps modulo 2^32 through TruncInt32. An argument that is not a number
// reads as 0.
int32_t ArgInt(lua_State* L, int index)
{
    return TruncInt32(lua_tonumber(L, index));
}

// Raises a Lua-side error instead of letting deep nesting overflow the Lua stack. Both the XML
// reader and WriteTable call this.
void NeedStack(lua_State* L, int slots)
{
    if (!lua_checkstack(L, slots))
        throw Exception("XML nested too deeply");
}

// The text WriteLog writes for a value.
std::string ValueText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TNIL:
        return "(nil)";
    case LUA_TBOOLEAN:
        return lua_toboolean(L, index) ? "(true)" : "(false)";
    case LUA_TLIGHTUSERDATA:
        return "(LightUserData)";
    case LUA_TTABLE:
        return "(Table)";
    case LUA_TFUNCTION:
        return "(Function)";
    case LUA_TUSERDATA:
        return "(UserData)";
    case LUA_TTHREAD:
        return "(Thread)";
    default: {
        // A copy, so that a number argument is not turned into a string.
        lua_pushvalue(L, index);
        std::string text = ArgString(L, -1);
        lua_pop(L, 1);
        return text;
    }
    }
}

// --- XML to table ----------------------------------------------------------

void FillElement(lua_State* L, int table, xml::Node element);

// Sets table[name] to the value on top and pops that value. table must be an absolute index,
// because the key pushed below the value would shift a relative one.
void RawSetName(lua_State* L, int table, const std::string& name)
{
    // value on top
    lua_pushlstring(L, name.data(), name.size());
    lua_insert(L, -2);
    lua_rawset(L, table);
}

bool IsTextElement(const xml::Node& node)
{
    // White space alone is no text: such an element is an empty one.
    return node.HasChildren() && node.IsTextElement();
}

// Reads element's child elements into the table at the absolute index table. A text-only child
// becomes name = converted text, even in keyed mode. Keyed mode stores each other child's subtable
// under its first attribute's text, as an integer key when the text parses, and skips children
// that have no attributes. Otherwise each subtable is stored under its element name and also at
// the next array position, so <a><b/><b/></a> gives b for the last b and entries 1 and 2 for both.
void FillChildren(lua_State* L, int table, xml::Node element, bool keyed)
{
    int next = 0;
    for (xml::Node child = element.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() != xml::NodeType::Element)
            continue;
        // At most four slots are live here: a subtable, its copy, a key and a value. The recursion
        // asks again for its own.
        NeedStack(L, 4);
        if (IsTextElement(child)) {
            PushTextValue(L, child.TextAnsi());
            RawSetName(L, table, child.NameAnsi());
            continue;
        }
        if (keyed) {
            const std::vector<xml::Node> attrs = child.Attributes();
            if (attrs.empty())
                continue;
            const std::string key = attrs.front().TextAnsi();
            lua_newtable(L);
            // lua_gettop gives the new subtable an absolute index, which the recursive fill needs
            // because its own pushes would shift a relative one.
            FillElement(L, lua_gettop(L), child);
            int32_t number = 0;
            if (TryStrToInt(key, number))
                lua_rawseti(L, table, number);
            else
                RawSetName(L, table, key);
        } else {
            lua_newtable(L);
            FillElement(L, lua_gettop(L), child);
            // The named store consumes the copy and lua_rawseti consumes the original, so both
            // keys reference one subtable and the stack ends where it started.
            lua_pushvalue(L, -1);
            RawSetName(L, table, child.NameAnsi());
            lua_rawseti(L, table, ++next);
        }
    }
}

// Attributes go in first and children after, so a child element with an attribute's name
// overwrites that attribute's value.
void FillElement(lua_State* L, int table, xml::Node element)
{
    for (const xml::Node& attr : element.Attributes()) {
        NeedStack(L, 3);
        PushTextValue(L, attr.TextAnsi());
        RawSetName(L, table, attr.NameAnsi());
    }
    FillChildren(L, table, element, false);
}

// --- table to XML ----------------------------------------------------------

bool IsNameStart(unsigned char c)
{
    // Bytes at or above 0x80 count as name characters, so non-ASCII names are accepted byte by
    // byte.
    return c >= 0x80 || std::isalpha(c) || c == '_' || c == ':';
}

bool IsXmlName(const std::string& name)
{
    if (name.empty() || !IsNameStart(static_cast<unsigned char>(name[0])))
        return false;
    for (unsigned char c : name)
        if (!(IsNameStart(c) || std::isdigit(c) || c == '-' || c == '.'))
            return false;
    return true;
}

// Numbers lose their fraction as attribute text: 2.9 gives "2", -2.9 gives "-2", and NaN or
// infinities give "0". Beyond 9e18 the int64 cast could overflow, so printf formatting is used
// instead.
std::string TruncatedText(double x)
{
    if (!std::isfinite(x))
        return "0";
    const double t = std::trunc(x);
    if (std::fabs(t) < 9.0e18)
        return IntToStr(static_cast<int64_t>(t));
    return Format("%.0f", t);
}

// Writes string-keyed numbers and strings as attributes and string-keyed tables as child elements;
// every other key or value is skipped. depth is 0 at the root, so a table nested 101 levels below
// the root raises an error.
void WriteTable(lua_State* L, int table, xml::Node node, int depth)
{
    if (depth > kMaxSaveDepth)
        throw Exception("Table nested too deeply");
    NeedStack(L, 4);
    lua_pushnil(L);
    // lua_next needs the previous key on top each round, so only the value is popped at the end of
    // each pass. The key is already a string, so ArgString does not convert it and the walk stays
    // valid.
    while (lua_next(L, table) != 0) {
        if (lua_type(L, -2) == LUA_TSTRING) {
            const std::string key = ArgString(L, -2);
            const int type = lua_type(L, -1);
            if (type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TTABLE) {
                if (!IsXmlName(key))
                    throw Exception("Not an XML name: " + key);
                const std::u16string name = AnsiToWide(key);
                if (type == LUA_TNUMBER)
                    node.SetAttribute(name, AnsiToWide(TruncatedText(lua_tonumber(L, -1))));
                else if (type == LUA_TSTRING)
                    node.SetAttribute(name, AnsiToWide(ArgString(L, -1)));
                else
                    WriteTable(L, lua_gettop(L), node.AppendElement(name), depth + 1);
            }
        }
        lua_pop(L, 1);
    }
}

// --- functions -----------------------------------------------------------------

int ScriptAlert(lua_State* L)
{
    // _ALERT prints only its last argument.
    TNGScript::FromUpvalue(L)->WriteOutput(ValueText(L, lua_gettop(L)));
    return 0;
}

int ScriptWriteLog(lua_State* L)
{
    TNGScript* host = TNGScript::FromUpvalue(L);
    const int count = lua_gettop(L);
    // Each argument goes out as its own line through OnError.
    for (int i = 1; i <= count; ++i)
        host->WriteOutput(ValueText(L, i));
    return 0;
}

int ScriptLoadXMLData(lua_State* L)
{
    // The first argument is a file name. The second, taken by truthiness, selects FillChildren's
    // keyed mode.
    const TNGXMLDocument doc(AnsiToWide(ArgString(L, 1)));
    PushXMLTable(L, doc.DocumentElement(), lua_toboolean(L, 2));
    return 1;
}

int ScriptLoadXMLDataStr(lua_State* L)
{
    TNGXMLDocument doc;
    // A string that does not parse raises an error.
    if (!doc.LoadFromXML(ArgString(L, 1)))
        throw Exception("XMLData Str Load Error");
    PushXMLTable(L, doc.DocumentElement(), lua_toboolean(L, 2));
    return 1;
}

int ScriptLoadXMLFiles(lua_State* L)
{
    const std::string listName = ArgString(L, 1);
    // The first argument names a list of XML files. Each listed file's root children are merged
    // into one keyed table, so a later file's entry replaces an earlier one with the same key.
    TNGXMLDataList files(ktNone);
    try {
        files.LoadFromFile(AnsiToWide(listName));
    } catch (const std::exception&) {
        throw Exception("XMLData(" + listName + ") Load Error");
    }
    NeedStack(L, 4);
    lua_newtable(L);
    const int table = lua_gettop(L);
    for (int i = 0; i < files.Count(); ++i) {
        auto* file = dynamic_cast<TNGXMLLoadFile*>(files.Items(i));
        // Entries of other classes in the list are skipped.
        if (!file)
            continue;
        const TNGXMLDocument doc(file->FileName());
        if (xml::Node root = doc.DocumentElement())
            FillChildren(L, table, root, true);
    }
    return 1;
}

int ScriptSaveTable(lua_State* L)
{
    // The table is the last argument and the file name the first, so SaveTable(name, t) works. The
    // same table is returned.
    const int table = lua_gettop(L);
    const std::string fileName = ArgString(L, 1);
    try {
        if (!lua_istable(L, table))
            throw Exception("No table");
        xml::Document doc;
        WriteTableToNode(L, table, doc.CreateRoot(u"NGXML"));
        const std::string osPath = AnsiToOsPath(fileName);
        struct stat st {};
        // An existing read-only file gets the owner write bit first, so the save can overwrite it.
        if (::stat(osPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !(st.st_mode & S_IWUSR))
            ::chmod(osPath.c_str(), st.st_mode | S_IWUSR);
        doc.SaveToFile(osPath, "UTF-8", true);
    } catch (const std::exception&) {
        // Every failure, including a bad name or nesting that is too deep, becomes this one
        // generic error.
        throw Exception("Save Table Error");
    }
    lua_pushvalue(L, table);
    return 1;
}

int ScriptDivMod(lua_State* L)
{
    const int32_t a = ArgInt(L, 1);
    const int32_t b = ArgInt(L, 2);
    if (b == 0)
        throw Exception("Division by zero");
    // INT32_MIN / -1 overflows: the quotient wraps, as the processor's would.
    const int32_t q = (a == INT32_MIN && b == -1) ? INT32_MIN : a / b;
    // With b = -1 the remainder is always 0, so INT32_MIN % -1 is never evaluated. Otherwise C++
    // truncation applies: DivMod(-7, 2) gives -3 and -1.
    const int32_t r = (b == -1) ? 0 : a % b;
    lua_pushinteger(L, q);
    lua_pushinteger(L, r);
    return 2;
}

int ScriptTrunc(lua_State* L)
{
    // Truncates toward zero and wraps to 32 bits: Trunc(-2.7) is -2, and Trunc(4294967301) is 5.
    lua_pushinteger(L, ArgInt(L, 1));
    return 1;
}

template <class Op>
int BitOp(lua_State* L, Op op)
{
    // Operands are taken as 32-bit patterns, so negative numbers act as two's complement: OR(-1,
    // 0) is -1 and AND(-2, 3) is 2.
    const auto a = static_cast<uint32_t>(ArgInt(L, 1));
    const auto b = static_cast<uint32_t>(ArgInt(L, 2));
    lua_pushinteger(L, static_cast<int32_t>(op(a, b)));
    return 1;
}
int ScriptOr(lua_State* L)
{
    return BitOp(L, [](uint32_t a, uint32_t b) { return a | b; });
}
int ScriptAnd(lua_State* L)
{
    return BitOp(L, [](uint32_t a, uint32_t b) { return a & b; });
}
int ScriptXor(lua_State* L)
{
    return BitOp(L, [](uint32_t a, uint32_t b) { return a ^ b; });
}

int ScriptSetPoint(lua_State* L)
{
    const auto x = static_cast<uint32_t>(ArgInt(L, 1));
    const auto y = static_cast<uint32_t>(ArgInt(L, 2));
    // Packs x into the low 16 bits and y into the high 16, so SetPoint(3, 2) is 131075. Any y from
    // 32768 to 65535 makes the result negative.
    lua_pushinteger(L, static_cast<int32_t>((y << 16) | (x & 0xFFFF)));
    return 1;
}

int ScriptBreakPoint(lua_State* L)
{
    const int32_t v = ArgInt(L, 1);
    // Reverses SetPoint: 131075 gives 3 and 2. The low half is read as a signed 16-bit value, so a
    // value of 65535 gives -1 and 0.
    lua_pushinteger(L, static_cast<int16_t>(static_cast<uint32_t>(v) & 0xFFFF));
    lua_pushinteger(L, v >> 16);
    return 2;
}

int ScriptFileExists(lua_State* L)
{
    std::error_code ec;
    // Directories and missing paths give no result, which scripts see as nil. Only a regular file
    // returns true.
    if (!std::filesystem::is_regular_file(AnsiToOsPath(ArgString(L, 1)), ec))
        return 0;
    lua_pushboolean(L, 1);
    return 1;
}

int ScriptGetFPUPrecision(lua_State* L)
{
    // Bits 8 and 9 of the x87 control word hold the precision control field, returned as 0 to 3.
    lua_pushinteger(L, (os::Get8087CW() >> 8) & 3);
    return 1;
}

int ScriptSetFPUPrecision(lua_State* L)
{
    const auto n = static_cast<uint32_t>(ArgInt(L, 1));
    // Only bits 8 and 9 are cleared before n is shifted in; the other control bits are kept.
    os::Set8087CW(static_cast<uint16_t>((os::Get8087CW() & ~0x0300u) | (n << 8)));
    return 0;
}

int ScriptGetGameMoney(lua_State* L)
{
    // Multiplies in 64 bits so the int32 product cannot overflow, then splits it into units of
    // 10000, 100 and 1. GetGameMoney(12345, 2) gives 2, 46 and 90.
    const int64_t product = static_cast<int64_t>(ArgInt(L, 1)) * ArgInt(L, 2);
    lua_pushnumber(L, static_cast<lua_Number>(product / 10000));
    lua_pushnumber(L, static_cast<lua_Number>((product / 100) % 100));
    lua_pushnumber(L, static_cast<lua_Number>(product % 100));
    return 3;
}

int ScriptGetMoney(lua_State* L)
{
    // Joins the three parts in 64 bits: GetMoney(2, 46, 90) gives 24690. The parts are not
    // range-checked, so GetMoney(0, 150, 0) gives 15000.
    const int64_t money =
        static_cast<int64_t>(ArgInt(L, 1)) * 10000 + static_cast<int64_t>(ArgInt(L, 2)) * 100 + ArgInt(L, 3);
    lua_pushnumber(L, static_cast<lua_Number>(money));
    return 1;
}

int ScriptGetPhonetic(lua_State* L)
{
    const std::string out = PhoneticInitials(ArgString(L, 1));
    lua_pushlstring(L, out.data(), out.size());
    return 1;
}

int ScriptRandom(lua_State* L)
{
    using namespace std::chrono;
    // The seed is the number of milliseconds into the clock's current day, so calls within the
    // same millisecond with the same n return the same value.
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 86400000;
    lua_pushinteger(L, RandomFromSeed(static_cast<uint32_t>(ms), ArgInt(L, 1)));
    return 1;
}

int ScriptDoFile(lua_State* L)
{
    TNGScript* host = TNGScript::FromUpvalue(L);
    const std::string name = ArgString(L, 1);
    const int top = lua_gettop(L);
    std::unique_ptr<TNGProxyStream> stream;
    // A file that cannot be opened is ignored silently, and errors while running one go to the
    // host's output, so dofile never raises an error.
    if (!OpenProxyStream(name, true, stream))
        return 0;
    std::string error;
    if (!lua::RunBuffer(L, stream->Memory(), static_cast<size_t>(stream->DataSize()), "@" + name, error)) {
        host->WriteOutput("Script open error on \"" + name + "\"");
        host->WriteOutput(error);
    }
    // Drops whatever the chunk left on the stack, so dofile returns nothing.
    lua_settop(L, top);
    return 0;
}

int ScriptLoadPack(lua_State* L)
{
    lua_pushboolean(L, NGPackageManager().OpenPackage(ArgString(L, 1)));
    return 1;
}

// Raw-sets the function on top as a global, bypassing any metatable on the globals table, and pops
// it.
void SetGlobal(lua_State* L, const char* name)
{
    // function on top
    lua_pushstring(L, name);
    lua_insert(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

// (letter, last code of its range); the first range starts at 0xB0A1.
struct TInitialRange {
    char Letter;
    uint16_t Last;
};
constexpr uint16_t kFirstInitialCode = 0xB0A1;
// Ordered by Last, so the scan in PhoneticInitials stops at the first range whose Last is not
// below the code.
constexpr TInitialRange kInitials[] = {
    {'A', 0xB0C4}, {'B', 0xB2C0}, {'C', 0xB4ED}, {'D', 0xB6E9}, {'E', 0xB7A1}, {'F', 0xB8C0},
    {'G', 0xB9FD}, {'H', 0xBBF6}, {'J', 0xBFA5}, {'K', 0xC0AB}, {'L', 0xC2E7}, {'M', 0xC4C2},
    {'N', 0xC5B5}, {'O', 0xC5BD}, {'P', 0xC6D9}, {'Q', 0xC8BA}, {'R', 0xC8F5}, {'S', 0xCBF9},
    {'T', 0xCDD9}, {'W', 0xCEF3}, {'X', 0xD1B8}, {'Y', 0xD4D0}, {'Z', 0xD7F9},
};

}  // namespace

// Truncates, then reduces modulo 2^32, so any finite double wraps like an unsigned 32-bit value
// read as signed. 4294967295 gives -1, -1.5 gives -1, and 2147483648 gives INT32_MIN.
int32_t TruncInt32(double x)
{
    if (!std::isfinite(x))
        return 0;
    double m = std::fmod(std::trunc(x), 4294967296.0);
    if (m < 0)
        m += 4294967296.0;
    return static_cast<int32_t>(static_cast<uint32_t>(m));
}

int32_t RandomFromSeed(uint32_t seed, int32_t n)
{
    if (n <= 0)
        return 0;
    // One step of a 32-bit linear congruential generator with wrapping arithmetic. The high 32
    // bits of next × n scale the step into 0..n-1, so n = 1 always gives 0.
    const uint32_t next = seed * 0x08088405u + 1;
    return static_cast<int32_t>((static_cast<uint64_t>(next) * static_cast<uint32_t>(n)) >> 32);
}

std::string PhoneticInitials(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Scans byte pairs. A pair whose big-endian code falls in a table range becomes that range's
    // letter and both bytes are consumed; otherwise the first byte is copied and the scan moves
    // one byte. One code outside the table also maps to 'T'. A lone last byte is paired with 0.
    for (size_t i = 0; i < text.size();) {
        const auto b1 = static_cast<uint8_t>(text[i]);
        const auto b2 = i + 1 < text.size() ? static_cast<uint8_t>(text[i + 1]) : uint8_t(0);
        // For example, bytes 0xB0 0xA1 form code 0xB0A1, the first code of the 'A' range. Any code
        // below that copies its first byte unchanged.
        const uint16_t code = static_cast<uint16_t>(b1 << 8 | b2);
        char letter = 0;
        if (code >= kFirstInitialCode) {
            for (const TInitialRange& r : kInitials) {
                if (code <= r.Last) {
                    letter = r.Letter;
                    break;
                }
            }
        }
        if (!letter && code == 0xE5A3)
            letter = 'T';
        if (letter) {
            out += letter;
            i += 2;
        } else {
            out += static_cast<char>(b1);
            i += 1;
        }
    }
    return out;
}

// Gives XML text the most specific Lua value: "12" becomes integer 12, "1.5" a number, TRUE or
// FALSE in any letter case a boolean, and anything else stays a string.
void PushTextValue(lua_State* L, const std::string& text)
{
    int32_t i = 0;
    double d = 0;
    if (TryStrToInt(text, i))
        lua_pushinteger(L, i);
    else if (TryStrToFloat(text, d))
        lua_pushnumber(L, d);
    else if (SameText(text, "TRUE"))
        lua_pushboolean(L, 1);
    else if (SameText(text, "FALSE"))
        lua_pushboolean(L, 0);
    else
        lua_pushlstring(L, text.data(), text.size());
}

// Always pushes exactly one table; a null root gives an empty one.
void PushXMLTable(lua_State* L, xml::Node root, bool keyed)
{
    NeedStack(L, 4);
    lua_newtable(L);
    if (root)
        FillChildren(L, lua_gettop(L), root, keyed);
}

void WriteTableToNode(lua_State* L, int index, xml::Node node)
{
    // Makes a relative index absolute because WriteTable pushes keys while it walks.
    // Pseudo-indices are left alone.
    if (index < 0 && index > LUA_REGISTRYINDEX)
        index = lua_gettop(L) + index + 1;
    WriteTable(L, index, node, 0);
}

void RegisterScriptOutput(TNGScript& host)
{
    lua_State* L = host.State();
    // Both output functions are host closures because they write through the host's OnError.
    host.PushHostClosure(&lua::Guarded<ScriptAlert>);
    SetGlobal(L, "_ALERT");
    host.PushHostClosure(&lua::Guarded<ScriptWriteLog>);
    SetGlobal(L, "WriteLog");
}

void RegisterScriptLibrary(lua_State* L)
{
    // These functions need no host, so they are registered as plain C functions without upvalues.
    static const luaL_Reg kFunctions[] = {
        {"LoadXMLData", &lua::Guarded<ScriptLoadXMLData>},
        {"LoadXMLDataStr", &lua::Guarded<ScriptLoadXMLDataStr>},
        {"LoadXMLFiles", &lua::Guarded<ScriptLoadXMLFiles>},
        {"SaveTable", &lua::Guarded<ScriptSaveTable>},
        {"DivMod", &lua::Guarded<ScriptDivMod>},
        {"Trunc", &lua::Guarded<ScriptTrunc>},
        {"OR", &lua::Guarded<ScriptOr>},
        {"AND", &lua::Guarded<ScriptAnd>},
        {"XOR", &lua::Guarded<ScriptXor>},
        {"SetPoint", &lua::Guarded<ScriptSetPoint>},
        {"BreakPoint", &lua::Guarded<ScriptBreakPoint>},
        {"FileExists", &lua::Guarded<ScriptFileExists>},
        {"GetFPUPrecision", &lua::Guarded<ScriptGetFPUPrecision>},
        {"SetFPUPrecision", &lua::Guarded<ScriptSetFPUPrecision>},
        {"GetGameMoney", &lua::Guarded<ScriptGetGameMoney>},
        {"GetMoney", &lua::Guarded<ScriptGetMoney>},
        {"GetPhonetic", &lua::Guarded<ScriptGetPhonetic>},
        {"RANDOM", &lua::Guarded<ScriptRandom>},
    };
    for (const luaL_Reg& f : kFunctions) {
        lua_pushcfunction(L, f.func);
        SetGlobal(L, f.name);
    }
}

void RegisterScriptLoaders(TNGScript& host)
{
    lua_State* L = host.State();
    // Overwrites any dofile already in the globals with the version above, which reads through the
    // proxy streams and reports errors instead of raising them.
    host.PushHostClosure(&lua::Guarded<ScriptDoFile>);
    SetGlobal(L, "dofile");
    host.PushHostClosure(&lua::Guarded<ScriptLoadPack>);
    SetGlobal(L, "LoadPack");
}
