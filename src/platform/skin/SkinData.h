#pragma once
// A skin set: the sections and keys of one "Skin.ini", held as read.
//
// Only the loader exists so far; what the keys mean, and the drawing, come
// with the skinned windows. A file that is missing, too large or not INI
// text leaves the set empty and the windows draw without it; nothing is
// shown to the user. Texts are byte strings in the process code page.

#include <string>
#include <utility>
#include <vector>

#include "rtl/Component.h"

class TSkinData : public TComponent {
  SONAVI_CLASS(TSkinData, TComponent)

public:
  struct TSection {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> Values;
  };

  explicit TSkinData(TComponent* owner = nullptr) : TComponent(owner) {}

  // Replaces the set by the file's content; false (and an empty set, with
  // the reason in LastError) when the file cannot be used.
  bool LoadFromFile(const std::string& fileName);
  // Same rules for text already in memory.
  bool LoadFromText(const std::string& text);
  void Clear() { FSections.clear(); }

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

  std::string FFileName;
  std::string FLastError;
  std::vector<TSection> FSections;
};
