// Feeds arbitrary text to the script library's XML/table converters: the
// text parsed as a document in the process code page, made into tables
// keyed and unkeyed, each table written back as XML and read again.
#include <cstdint>
#include <string>

#include "nglib/NGScript.h"
#include "nglib/NGScriptLib.h"
#include "nglib/NGXMLData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TNGScript host;
    lua_State* L = host.State();
    const std::string text(reinterpret_cast<const char*>(data), size);
    TNGXMLDocument doc;
    if (!doc.LoadFromXML(text))
        return 0;
    for (bool keyed : {false, true}) {
        lua::HostScope scope(L);
        try {
            PushXMLTable(L, doc.DocumentElement(), keyed);
            xml::Document out;
            WriteTableToNode(L, -1, out.CreateRoot(u"NGXML"));
            TNGXMLDocument again;
            again.Document().LoadBytes(out.SaveToBytes("UTF-8"));
            PushXMLTable(L, again.DocumentElement(), keyed);
        } catch (const Exception&) {
            // Keys that are no XML names, documents nested too deeply.
        }
        lua_settop(L, 0);
    }
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}
