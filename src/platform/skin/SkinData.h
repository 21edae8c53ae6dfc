#pragma once
// A skin set: the sections and keys of one "Skin.ini", held as read, and
// what they mean (Theme(): areas, elements, colours, fonts; docs/skins.md).
//
// A file that is missing, too large or not INI text leaves the set empty
// and the windows draw without it; nothing is shown to the user. Texts are
// byte strings in the process code page. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/Component.h"

class TSkinTheme;

class TSkinData : public TComponent {
    SONAVI_CLASS(TSkinData, TComponent)

public:
    struct TSection {
        std::string Name;
        std::vector<std::pair<std::string, std::string>> Values;
    };

    explicit TSkinData(TComponent* owner = nullptr);
    ~TSkinData() override;

    // Replaces the set by the file's content; false (and an empty set, with
    // the reason in LastError) when the file cannot be used. Images are read
    // from the file's folder.
    bool LoadFromFile(const std::string& fileName);
    // Same rules for text already in memory; images come from folder (none
    // when empty).
    bool LoadFromText(const std::string& text, const std::string& folder = "");
    void Clear();

    // The meaning of the sections; an empty theme while the set is empty.
    const TSkinTheme& Theme() const { return *FTheme; }

    // Skinned windows and controls hear of every load and clear, and of the
    // set's end (destroyed true: forget the set). Returns an id for Unsubscribe.
    using TChangeListener = std::function<void(bool destroyed)>;
    int Subscribe(TChangeListener listener);
    void Unsubscribe(int id);

    bool Empty() const { return FSections.empty(); }
    const std::string& FileName() const { return FFileName; }
    const std::string& LastError() const { return FLastError; }
    const std::vector<TSection>& Sections() const { return FSections; }
    // Section and key names ignore ASCII letter case.
    bool SectionExists(const std::string& section) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;

    // Larger files are not skins.
    static constexpr size_t kMaxFileSize = 1 << 20;

private:
    const TSection* FindSection(const std::string& name) const;
    bool Parse(const std::string& text);
    void Changed(const std::string& folder);

    std::string FFileName;
    std::string FLastError;
    std::vector<TSection> FSections;
    std::unique_ptr<TSkinTheme> FTheme;
    std::map<int, TChangeListener> FListeners;
    int FNextListener = 1;
};
