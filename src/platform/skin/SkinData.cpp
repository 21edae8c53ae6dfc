/*
 * Reads a skin set's INI text into ordered sections of key/value pairs, rebuilds the theme from
 * them and tells subscribers. LoadFromFile reads the file in chunks and passes the text to
 * LoadFromText, which clears the sections, parses, and calls Changed. Changed rebuilds FTheme with
 * the image folder, empty on failure, before calling the listeners with false. A failed load
 * leaves the set empty but still notifies. The destructor calls the listeners with true.
 */
#include "platform/skin/SkinData.h"

#include <fstream>
#include <iterator>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"
#include "platform/skin/SkinTheme.h"

const TClassInfo& TSkinData::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TSkinData>("TSkinData");
    return info;
}

TSkinData::TSkinData(TComponent* owner) : TComponent(owner), FTheme(std::make_unique<TSkinTheme>()) {}

TSkinData::~TSkinData()
{
    // Unlike Changed, there is no membership check: each listener present at entry hears
    // destroyed=true, even one an earlier listener removed.
    const auto listeners = FListeners;
    for (const auto& [id, listener] : listeners)
        listener(true);
}

int TSkinData::Subscribe(TChangeListener listener)
{
    // Ids start at 1 and are not reused, so a stale id given to Unsubscribe erases nothing.
    const int id = FNextListener++;
    FListeners.emplace(id, std::move(listener));
    return id;
}

void TSkinData::Unsubscribe(int id)
{
    FListeners.erase(id);
}

void TSkinData::Clear()
{
    FSections.clear();
    Changed("");
}

void TSkinData::Changed(const std::string& folder)
{
    *FTheme = TSkinTheme::Build(*this, folder);
    // A listener may unsubscribe itself or others while it runs.
    const auto listeners = FListeners;
    // The count check skips listeners removed by an earlier listener in this same round.
    for (const auto& [id, listener] : listeners)
        if (FListeners.count(id))
            listener(false);
}

bool TSkinData::LoadFromFile(const std::string& fileName)
{
    FFileName = fileName;
    // Cleared first, so any failure below leaves the set empty while LastError keeps the reason.
    FSections.clear();
    std::ifstream in(AnsiToOsPath(fileName), std::ios::binary);
    if (!in) {
        FLastError = "cannot open " + fileName;
        Changed("");
        return false;
    }
    std::string text;
    char buf[8192];
    // The last partial read fails but gcount still holds its bytes; a 10000-byte file appends 8192
    // then 1808.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        text.append(buf, static_cast<size_t>(in.gcount()));
        // Checked after each chunk, so reading stops once the text passes 1048576 bytes.
        if (text.size() > kMaxFileSize) {
            FLastError = fileName + " is too large for a skin";
            Changed("");
            return false;
        }
    }
    // Only '/' separates folders: "skins/blue/Skin.ini" gives "skins/blue", and a bare name gives
    // ".".
    const size_t slash = fileName.find_last_of('/');
    return LoadFromText(text, slash == std::string::npos ? std::string(".") : fileName.substr(0, slash));
}

bool TSkinData::LoadFromText(const std::string& text, const std::string& folder)
{
    FSections.clear();
    const bool ok = Parse(text);
    Changed(ok ? folder : std::string());
    return ok;
}

bool TSkinData::Parse(const std::string& text)
{
    FLastError.clear();
    // Parsing into a local vector leaves FSections empty on any failure.
    std::vector<TSection> sections;
    size_t pos = 0;
    int lineNo = 0;
    // A UTF-8 byte order mark from an editor is not part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = Trim(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line.front() == '[') {
            // The length check rejects "[]", which has no name.
            if (line.back() != ']' || line.size() < 3) {
                FLastError = "line " + std::to_string(lineNo) + ": bad section header";
                return false;
            }
            // Duplicate section names are kept; FindSection returns the first.
            sections.push_back({Trim(std::string_view(line).substr(1, line.size() - 2)), {}});
            continue;
        }
        const size_t eq = line.find('=');
        // The split is at the first '=', so a value may contain '='. An empty key or a key before
        // any header fails.
        if (eq == std::string::npos || eq == 0 || sections.empty()) {
            FLastError = "line " + std::to_string(lineNo) + ": not a key in a section";
            return false;
        }
        sections.back().Values.emplace_back(Trim(std::string_view(line).substr(0, eq)),
                                            Trim(std::string_view(line).substr(eq + 1)));
    }
    if (sections.empty()) {
        FLastError = "no sections";
        return false;
    }
    FSections = std::move(sections);
    return true;
}

const TSkinData::TSection* TSkinData::FindSection(const std::string& name) const
{
    for (const TSection& s : FSections)
        if (SameText(s.Name, name))
            return &s;
    return nullptr;
}

bool TSkinData::SectionExists(const std::string& section) const
{
    return FindSection(section) != nullptr;
}

std::string TSkinData::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    // When a key repeats, the first one wins.
    if (const TSection* s = FindSection(section))
        for (const auto& [name, value] : s->Values)
            if (SameText(name, key))
                return value;
    return def;
}
