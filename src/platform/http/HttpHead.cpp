/*
 * Parses HTTP response header lines one at a time into a THttpHead and tells text content types
 * from others. Read picks a field by a case-insensitive name prefix and passes its value to small
 * helpers that trim it, parse a number or look for a comma-separated token. A status line resets
 * every field first, so after a redirect only the last response's fields remain.
 */
#include "platform/http/HttpHead.h"

#include <charconv>

namespace {

std::string_view TrimView(std::string_view s)
{
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    // e.g. " \tgzip\r\n" gives "gzip"; a line of blanks only gives an empty view.
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// prefix must already be lower case, since only s is folded: "Content-Type:" matches
// "content-type:", but the reverse would never match.
bool StartsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != prefix[i])
            return false;
    return true;
}

// Leading digits only; a number too large for the type counts as missing.
template <class T>
T Number(std::string_view text, T missing)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no leading blank or plus sign, so callers trim first; "42abc" gives 42,
    // while "-5" and "" give missing.
    return error == std::errc() && end != text.data() && value >= 0 ? value : missing;
}

// token among the comma-separated values, letter case ignored.
bool HasToken(std::string_view values, std::string_view token)
{
    while (!values.empty()) {
        const size_t comma = values.find(',');
        const std::string_view value = TrimView(values.substr(0, comma));
        // The size check turns the prefix test into a whole-word match: " Bytes " matches "bytes"
        // but "bytesx" does not.
        if (value.size() == token.size() && StartsWithNoCase(value, token))
            return true;
        if (comma == std::string_view::npos)
            break;
        values.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

// "bytes 100-199/1000", or "bytes */1000" with a refused range.
void THttpHead::ReadContentRange(std::string_view value)
{
    const size_t slash = value.find('/');
    if (slash == std::string_view::npos)
        return;
    RangesAccepted = true;
    const int64_t total = Number<int64_t>(TrimView(value.substr(slash + 1)), -1);
    RangeTotal = total > 0 ? total : -1;
}

THttpHead::TLine THttpHead::Read(std::string_view line)
{
    if (line.starts_with("HTTP/")) {
        *this = THttpHead();
        const size_t sp = line.find(' ');
        if (sp != std::string_view::npos) {
            const std::string_view rest = TrimView(line.substr(sp + 1));
            // "HTTP/1.1 404 Not Found" leaves rest "404 Not Found", status 404 and reason "Not
            // Found"; "HTTP/2 200" leaves the reason empty.
            StatusCode = Number<int32_t>(rest, 0);
            const size_t sp2 = rest.find(' ');
            if (sp2 != std::string_view::npos)
                ReasonPhrase = rest.substr(sp2 + 1);
        }
        return TLine::Status;
    }
    // Each offset is the length of the matched name with its colon, e.g. 13 for "content-type:". A
    // repeated field overwrites the earlier value.
    if (StartsWithNoCase(line, "content-type:"))
        ContentType = TrimView(line.substr(13));
    else if (StartsWithNoCase(line, "content-length:"))
        ContentLength = Number<int64_t>(TrimView(line.substr(15)), -1);
    else if (StartsWithNoCase(line, "content-encoding:"))
        ContentEncoding = TrimView(line.substr(17));
    else if (StartsWithNoCase(line, "accept-ranges:"))
        RangesAccepted = HasToken(line.substr(14), "bytes");
    else if (StartsWithNoCase(line, "content-range:"))
        ReadContentRange(TrimView(line.substr(14)));
    else if (TrimView(line).empty())
        return TLine::End;
    return TLine::Field;
}

bool IsTextType(std::string_view contentType)
{
    // Parameters after ';' are dropped and the type is folded to lower case: "Text/HTML;
    // charset=utf-8" becomes "text/html".
    std::string type(TrimView(contentType.substr(0, contentType.find(';'))));
    for (char& c : type)
        c = Lower(c);
    if (type.empty() || type.starts_with("text/") || type.ends_with("+xml") || type.ends_with("+json"))
        return true;
    for (std::string_view t : {"application/xml", "application/json", "application/javascript",
                               "application/x-javascript", "application/ecmascript"})
        if (type == t)
            return true;
    return false;
}
