// sonavi-tool lua FILE [ARGS]: runs a script in a script host with the
// engine library's functions, as engine-file authors test theirs.
#include "tool/ToolCommands.h"

#include "nglib/NGScript.h"
#include "platform/rtl/CodePage.h"

#include <cstdio>

namespace sonavi_tool {

int Lua(const std::vector<std::string>& args)
{
    if (args.empty()) {
        std::fputs("usage: sonavi-tool lua FILE [ARGS]\n", stderr);
        return kExitUsage;
    }
    TNGScript host;
    host.OnError = [](const std::string& text) {
        const std::string utf8 = AnsiToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    // arg[0] is the script, arg[1..] its arguments, as the stand-alone
    // interpreter gives them.
    {
        lua_State* L = host.State();
        lua::HostScope scope(L);
        lua_pushstring(L, "arg");
        lua_newtable(L);
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string text = Utf8ToAnsi(args[i]);
            lua_pushlstring(L, text.data(), text.size());
            lua_rawseti(L, -2, static_cast<int>(i));
        }
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    std::string error;
    if (!host.RunFile(Utf8ToAnsi(args[0]), &error)) {
        std::fprintf(stderr, "sonavi-tool: %s\n", AnsiToUtf8(error).c_str());
        return 1;
    }
    return 0;
}

}  // namespace sonavi_tool
