// Feeds arbitrary text to the settings file reader and editor: every lookup
// of a section and key the text names, then a write of one of them, whose
// result must read back the value written.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/os/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // The first line names the section and key to look up and set: "section=key".
    const size_t eol = text.find('\n');
    const std::string_view head = text.substr(0, eol);
    const size_t eq = head.find('=');
    const std::string_view section = eq == std::string_view::npos ? head : head.substr(0, eq);
    const std::string_view key = eq == std::string_view::npos ? std::string_view("Key") : head.substr(eq + 1);
    bool found = false;
    (void)os::ProfileLookup(text, section, key, found);
    // The program writes only plain names: printable, no blanks, none of the
    // characters that shape a line.
    auto plain = [](std::string_view name) {
        if (name.empty() || name.front() == ';' || name.front() == '[')
            return false;
        for (const char c : name)
            if (c <= ' ' || c > '~' || c == ']' || c == '=')
                return false;
        return true;
    };
    if (!plain(section) || !plain(key))
        return 0;
    const std::string edited = os::ProfileSet(text, section, key, "value 1");
    const std::string back = os::ProfileLookup(edited, section, key, found);
    if (!found || back != "value 1")
        std::abort();
    return 0;
}
