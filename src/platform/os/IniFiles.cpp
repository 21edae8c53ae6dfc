/*
 * Reads and edits INI text as a list of parsed lines and writes whole files back. ParseLines
 * splits text into TLine entries that keep each line's original bytes. FindSection, ProfileLookup
 * and ProfileSet work on that list, and ProfileSet rebuilds the text from the raw bytes, changing
 * only the key's line or adding one. The file functions wrap these with ReadWholeFile and an
 * atomic replace. The INI classes below map typed values and TIniFile calls onto them, reading and
 * rewriting the file on each call.
 */
#include "platform/os/IniFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

// One line of the file: its bytes as they stand (without '\n') and what it
// means.
struct TLine {
    // Other covers blank lines, ';' comments and lines with no '='; the writer copies them through
    // unchanged.
    enum Kind { Other, Section, Key } kind = Other;
    // A view into the text given to ParseLines, so a line must not outlive that text; it keeps a
    // trailing '\r'.
    std::string_view raw;
    std::string name;   // section name or key, trimmed
    std::string value;  // key's value, trimmed and unquoted
};

std::string Unquote(std::string value)
{
    // Only a matching pair is removed: "'a'" gives "a", a lone leading quote stays, and two double
    // quotes give an empty value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

TLine ParseLine(std::string_view raw)
{
    TLine line;
    line.raw = raw;
    std::string_view body = raw;
    // A CRLF line is parsed without its '\r', while raw still holds it for the writer.
    if (!body.empty() && body.back() == '\r')
        body.remove_suffix(1);
    const std::string text = Trim(body);
    if (text.empty() || text[0] == ';')
        return line;
    if (text[0] == '[') {
        const size_t close = text.find(']');
        line.kind = TLine::Section;
        // A header with no ']' takes the rest of the line: "[abc" names section "abc", and "[ Main
        // ]" gives "Main".
        line.name = Trim(std::string_view(text).substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return line;
    }
    const size_t eq = text.find('=');
    if (eq == std::string::npos)
        return line;
    line.kind = TLine::Key;
    line.name = Trim(std::string_view(text).substr(0, eq));
    // Only the first '=' splits, so "a = x=1" gives key "a" and value "x=1".
    line.value = Unquote(Trim(std::string_view(text).substr(eq + 1)));
    return line;
}

std::vector<TLine> ParseLines(std::string_view text)
{
    std::vector<TLine> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without '\n' still counts, and a trailing '\n' adds no empty line: "a\nb"
        // and "a\nb\n" both give two lines, and empty text gives none.
        if (end == std::string_view::npos)
            end = text.size();
        lines.push_back(ParseLine(text.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// The first section of that name: the index of its header and one past its
// last line; npos when absent.
std::pair<size_t, size_t> FindSection(const std::vector<TLine>& lines, std::string_view section)
{
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != TLine::Section || !SameText(lines[i].name, section))
            continue;
        size_t end = i + 1;
        // The section runs to the next header or the end; a later section of the same name is
        // never reached.
        while (end < lines.size() && lines[end].kind != TLine::Section)
            ++end;
        return {i, end};
    }
    return {std::string::npos, std::string::npos};
}

bool ReadWholeFile(const std::string& osPath, std::string& text, int& err)
{
    text.clear();
    const TFileHandle fd(::open(osPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        // errno from open lets the writer tell a merely missing file (ENOENT) from other failures.
        err = errno;
        return false;
    }
    struct stat st {};
    // The size is checked before reading and again while reading, since the file may grow in
    // between; anything that is not a regular file also fails with EFBIG.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxIniFileSize) {
        err = EFBIG;
        return false;
    }
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        // A read cut short by a signal is retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxIniFileSize) {
            err = EFBIG;
            return false;
        }
    }
    return true;
}

}  // namespace

std::string ProfileLookup(std::string_view text, std::string_view section, std::string_view key, bool& found)
{
    const std::vector<TLine> lines = ParseLines(text);
    const auto [begin, end] = FindSection(lines, section);
    // found stays false unless the key is met, which tells an empty value from a missing key:
    // "[A]\nk=" gives "" with found true.
    found = false;
    if (begin == std::string::npos)
        return {};
    for (size_t i = begin + 1; i < end; ++i) {
        if (lines[i].kind == TLine::Key && SameText(lines[i].name, key)) {
            found = true;
            return lines[i].value;
        }
    }
    return {};
}

std::string ProfileSet(std::string_view text, std::string_view section, std::string_view key, std::string_view value)
{
    std::string clean(value);
    // A line break in the value would start a new line that could parse as a key or header, so
    // each one becomes a blank.
    for (char& c : clean)
        if (c == '\r' || c == '\n')
            c = ' ';
    const std::vector<TLine> lines = ParseLines(text);
    const auto [begin, end] = FindSection(lines, section);

    std::string out;
    out.reserve(text.size() + key.size() + clean.size() + section.size() + 8);
    auto emit = [&out](std::string_view s) {
        out.append(s);
        out.push_back('\n');
    };
    // Missing section: every old line is copied, then the header and key go at the end. Each
    // emitted line gets '\n', so text "x=1" becomes "x=1\n[S]\nk=v\n".
    if (begin == std::string::npos) {
        for (const TLine& l : lines)
            emit(l.raw);
        emit("[" + std::string(section) + "]");
        emit(std::string(key) + "=" + clean);
        return out;
    }
    // The key's line, or the place after the section's last non-blank line.
    size_t keyLine = std::string::npos;
    size_t insertAfter = begin;
    for (size_t i = begin + 1; i < end; ++i) {
        if (lines[i].kind == TLine::Key && SameText(lines[i].name, key)) {
            keyLine = i;
            break;
        }
        // Blank lines do not move insertAfter, so a new key lands before the blank lines that
        // separate sections; a section of only blank lines gets it right after its header.
        if (!Trim(lines[i].raw).empty())
            insertAfter = i;
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == keyLine) {
            const std::string_view raw = lines[i].raw;
            const bool cr = !raw.empty() && raw.back() == '\r';
            // The key keeps its spelling and indentation.
            const size_t eq = raw.find('=');
            // Everything up to and including the first '=' is kept; a Key line always has one, so
            // eq is never npos here.
            out.append(raw.substr(0, eq + 1));
            out.append(clean);
            if (cr)
                out.push_back('\r');
            out.push_back('\n');
            continue;
        }
        emit(lines[i].raw);
        // Trace: setting b=v in "[S]\na=1\n\n[T]" gives "[S]\na=1\nb=v\n\n[T]\n".
        if (keyLine == std::string::npos && i == insertAfter)
            emit(std::string(key) + "=" + clean);
    }
    return out;
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key, std::string_view fallback,
                                    const std::string& fileName)
{
    std::string text;
    int err = 0;
    // Any read failure, a missing file or one over kMaxIniFileSize alike, gives fallback.
    if (!ReadWholeFile(AnsiToOsPath(fileName), text, err))
        return std::string(fallback);
    bool found = false;
    std::string value = ProfileLookup(text, section, key, found);
    return found ? value : std::string(fallback);
}

bool WritePrivateProfileString(std::string_view section, std::string_view key, std::string_view value,
                               const std::string& fileName, std::string& error)
{
    const std::string osPath = AnsiToOsPath(fileName);
    std::string text;
    int err = 0;
    // A missing file reads as empty text, so the first write creates it with one section.
    if (!ReadWholeFile(osPath, text, err) && err != ENOENT) {
        // Rewriting a file we could not read would lose what it holds.
        error = std::strerror(err);
        return false;
    }
    return ReplaceFileAtomically(osPath, ProfileSet(text, section, key, value), error);
}

bool ReplaceFileAtomically(const std::string& osPath, std::string_view contents, std::string& error)
{
    // WriteFileAtomically reports failure by throwing; here that becomes false and the message.
    try {
        WriteFileAtomically(osPath, contents);
        return true;
    } catch (const Exception& e) {
        error = e.Message();
        return false;
    }
}

std::string DateTimeToIniText(TDateTime value)
{
    // Milliseconds are decoded but not written, so a value read back loses its fraction of a
    // second.
    int y, m, d, h, n, s, ms;
    DecodeDate(value, y, m, d);
    DecodeTime(value, h, n, s, ms);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
}

bool TryIniTextToDateTime(std::string_view text, TDateTime& value)
{
    const std::string t = Trim(text);
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0;
    char sep1 = 0, sep2 = 0;
    int used = 0;
    // The date needs the same separator twice, either '-' or '/'; %n records how far the date
    // reached.
    if (std::sscanf(t.c_str(), "%4d%c%2d%c%2d%n", &y, &sep1, &m, &sep2, &d, &used) != 5 || sep1 != sep2 ||
        (sep1 != '-' && sep1 != '/'))
        return false;
    std::string_view rest = std::string_view(t).substr(static_cast<size_t>(used));
    if (!rest.empty()) {
        int timeUsed = 0;
        const std::string timeText = Trim(rest);
        // Seconds are optional: timeUsed is set after the minutes and again after the seconds if
        // they match, so "12:30" gives got 2 and timeUsed 5. The time must follow a space and fill
        // the rest of the text.
        const int got = std::sscanf(timeText.c_str(), "%2d:%2d%n:%2d%n", &h, &n, &timeUsed, &s, &timeUsed);
        if (got < 2 || rest.front() != ' ' || static_cast<size_t>(timeUsed) != timeText.size())
            return false;
    }
    TDateTime date = 0, time = 0;
    if (!TryEncodeDate(y, m, d, date) || !TryEncodeTime(h, n, s, 0, time))
        return false;
    // For a date before day zero the time is subtracted, so date -2 with time 0.25 becomes -2.25.
    value = date >= 0 ? date + time : date - time;
    return true;
}

}  // namespace os

int32_t TCustomIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t fallback)
{
    // An absent key reads as "", which StrToIntDef is given along with fallback.
    return StrToIntDef(ReadString(section, ident, ""), fallback);
}

void TCustomIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value)
{
    WriteString(section, ident, IntToStr(value));
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& ident, bool fallback)
{
    // Goes through ReadInteger with fallback as 1 or 0, so "2" reads true and "0" false.
    return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(const std::string& section, const std::string& ident, bool value)
{
    WriteString(section, ident, value ? "1" : "0");
}

TDateTime TCustomIniFile::ReadDateTime(const std::string& section, const std::string& ident, TDateTime fallback)
{
    TDateTime value = fallback;
    // An absent key gives "", which TryIniTextToDateTime rejects, so fallback is returned.
    return os::TryIniTextToDateTime(ReadString(section, ident, ""), value) ? value : fallback;
}

void TCustomIniFile::WriteDateTime(const std::string& section, const std::string& ident, TDateTime value)
{
    WriteString(section, ident, os::DateTimeToIniText(value));
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident, const std::string& fallback)
{
    return os::GetPrivateProfileString(section, ident, fallback, FileName());
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value)
{
    std::string error;
    // The writer's detailed reason is dropped; the exception names only the file.
    if (!os::WritePrivateProfileString(section, ident, value, FileName(), error))
        throw EIniFileException(Format("Unable to write to %s", FileName().c_str()));
}
