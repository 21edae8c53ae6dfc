#pragma once
// Escaping text for HTML pages and XML attributes.
#include <string>
#include <string_view>

namespace sonavi::demo {

// &, <, > and " always; the apostrophe only when asked (XML attributes),
// since the pages of the site never wrote it as an entity.
inline std::string escapeMarkup(std::string_view s, bool apostrophe = false)
{
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            if (apostrophe) {
                out += "&apos;";
                break;
            }
            [[fallthrough]];
        default:
            out += c;
        }
    }
    return out;
}

}  // namespace sonavi::demo
