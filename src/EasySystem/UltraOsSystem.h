#pragma once
// The version information of an executable and the titles made from it.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rtl/Component.h"

// Reads and parses a file's version block. A file without one, or with a
// malformed one, gives a reader without entries; nothing here throws for bad
// content.
class TUltraFileVersion {
public:
    struct Entry {
        std::string text;  // "key=value", process code page
        int table = 0;     // number of its string table
        uint16_t language = 0;
        uint16_t codePage = 0;
    };

    explicit TUltraFileVersion(const std::string& fileName);
    // Parses a block already in memory.
    static std::unique_ptr<TUltraFileVersion> FromBlock(const std::string& block);

    // Keys 1 "Comments" to 12 "PrivateBuild"; the value in the current table,
    // empty when absent.
    std::string GetVersionKey(int keyNumber) const;
    // The value of any key in the current table (letter case ignored).
    std::string ValueOf(const std::string& key) const;

    const std::vector<Entry>& Entries() const { return entries_; }
    const std::vector<Entry>& CurrentEntries() const { return current_; }
    int TableCount() const { return static_cast<int>(tables_.size()); }
    bool HasFixedInfo() const { return fixedInfoAt_ != std::string::npos; }
    const std::string& Raw() const { return raw_; }

private:
    TUltraFileVersion() = default;
    void Parse();

    std::string raw_;
    size_t fixedInfoAt_ = std::string::npos;
    std::vector<Entry> entries_;
    std::vector<Entry> current_;
    std::vector<std::pair<uint16_t, uint16_t>> tables_;
    int currentTable_ = 0;
};

enum TUltraVersionOption { voBuildNumber, voSubVersionIndex };
using TUltraVersionOptions = std::set<TUltraVersionOption>;

class TUltraVersion : public TComponent {
    SONAVI_CLASS(TUltraVersion, TComponent)

public:
    // Reads the version block of the running program.
    explicit TUltraVersion(TComponent* owner = nullptr);
    ~TUltraVersion() override;

    TUltraVersionOptions Options = {voBuildNumber};
    std::string ProgramName;

    const std::string& FileName() const { return fileName_; }
    // Reads the named file's version block when the file can be opened.
    void SetFileName(const std::string& fileName);

    int MainVersion() const { return main_; }
    int SubVersion() const { return sub_; }
    int SubVersionIndex() const { return subIndex_; }
    int BuildNumber() const { return build_; }

    // Splits a version text into the four numbers (-1 for a missing part).
    void ParseVersion(const std::string& text);

    // ProgramName + " v" + VersionTitle; both re-parse "FileVersion".
    std::string Title();
    std::string VersionTitle();

    const TUltraFileVersion& Reader() const { return *reader_; }

private:
    std::string Numbers();

    std::unique_ptr<TUltraFileVersion> reader_;
    int main_ = 0, sub_ = 0, subIndex_ = 0, build_ = 0;
    std::string fileName_;
};
