#pragma once
// The version-information block as the Windows version resource lays it out,
// and where to find one inside an executable file.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace os {

// Name of the ELF section that carries our executables' version block.
inline constexpr const char* kVersionSectionName = ".sonavi_version";

inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// Writes a version block. Keys are UTF-8 here; the layout decides whether
// they are stored as UTF-16 (the current layout, with a type word) or as
// ANSI bytes (the older layout without one).
class VersionBlockBuilder {
public:
    enum class Layout { Utf16, Ansi };

    struct Value {
        std::string key;
        std::string text;             // used when binary is empty
        std::vector<uint8_t> binary;  // a binary value (type word 0)
    };
    struct Table {
        std::string key;  // 8 hex digits: language, code page
        std::vector<Value> values;
    };

    explicit VersionBlockBuilder(Layout layout = Layout::Utf16) : layout_(layout) {}

    // Four 16-bit parts, most significant first.
    void SetFileVersion(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
    void AddTable(Table table) { tables_.push_back(std::move(table)); }
    void SetTranslation(uint16_t language, uint16_t codePage);

    std::vector<uint8_t> Build() const;

private:
    Layout layout_;
    uint32_t versionMS_ = 0, versionLS_ = 0;
    std::vector<Table> tables_;
    std::optional<std::pair<uint16_t, uint16_t>> translation_;
};

// The raw version block of an executable: the ELF section above, or the
// RT_VERSION resource of a PE file. None when the file has no block or is
// malformed; never throws for bad content.
std::optional<std::string> ReadVersionResource(const std::string& utf8Path);

// The same lookups on a file image already in memory (exposed for tests).
std::optional<std::string> FindElfVersionSection(const std::string& image);
std::optional<std::string> FindPeVersionResource(const std::string& image);

}  // namespace os
