/*
 * Tests the version-block reader with blocks built by VersionBlockBuilder in both key layouts. It
 * checks lookups by index and by name, the choice of current table and the formatting of binary
 * values. It also checks that truncated or randomly damaged blocks only ever yield well-formed
 * entries. Two tests read the built sonavi executable from SONAVI_BIN_DIR and compare it with
 * SONAVI_PROJECT_VERSION, which the build must define. A hand-built PE image covers finding the
 * block in a PE resource tree.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "EasySystem/UltraOsSystem.h"
#include "platform/os/VersionResource.h"
#include "platform/rtl/CodePage.h"

#ifndef SONAVI_PROJECT_VERSION
#error "SONAVI_PROJECT_VERSION must be defined by the build"
#endif

namespace {

using Layout = os::VersionBlockBuilder::Layout;

std::string BlockOf(const os::VersionBlockBuilder& b)
{
    auto bytes = b.Build();
    return std::string(bytes.begin(), bytes.end());
}

os::VersionBlockBuilder Sample(Layout layout)
{
    os::VersionBlockBuilder b(layout);
    b.SetFileVersion(2, 1, 0, 37);
    // The first table holds text values and 1, 2, 4 and 5 byte binary values. The second repeats
    // FileVersion with another value, so tests can tell which table is current.
    b.AddTable({"080404b0",
                {{"CompanyName", "Sonavi", {}},
                 {"FileVersion", "2.1.0.37", {}},
                 {"ProductName", layout == Layout::Utf16 ? "声纳音乐" : "Sonavi", {}},
                 {"Flags1", "", {0xAB}},
                 {"Flags2", "", {0x01, 0x00}},
                 {"Flags4", "", {0x78, 0x56, 0x34, 0x12}},
                 {"Flags5", "", {1, 2, 3, 4, 5}}}});
    b.AddTable({"040904b0", {{"FileVersion", "9.9.9.9", {}}}});
    b.SetTranslation(0x0804, 0x04B0);
    return b;
}

TEST(UltraFileVersion, ReadsBothKeyLayouts)
{
    for (Layout layout : {Layout::Utf16, Layout::Ansi}) {
        SCOPED_TRACE(layout == Layout::Utf16 ? "utf16" : "ansi");
        auto v = TUltraFileVersion::FromBlock(BlockOf(Sample(layout)));
        EXPECT_TRUE(v->HasFixedInfo());
        EXPECT_EQ(v->TableCount(), 2);
        EXPECT_EQ(v->GetVersionKey(4), "2.1.0.37");  // current table is the first
        EXPECT_EQ(v->GetVersionKey(2), "Sonavi");
        EXPECT_EQ(v->ValueOf("fileversion"), "2.1.0.37");  // letter case ignored
        EXPECT_EQ(v->GetVersionKey(1), "");                // absent key
        EXPECT_EQ(v->GetVersionKey(0), "");
        EXPECT_EQ(v->GetVersionKey(13), "");
        // Eight entries: seven from the first table and one from the second, kept in block order.
        ASSERT_EQ(v->Entries().size(), 8u);
        EXPECT_EQ(v->Entries().back().text, "FileVersion=9.9.9.9");
        EXPECT_EQ(v->Entries().back().table, 1);
        // Entries of the current table carry the language and code page set by SetTranslation.
        EXPECT_EQ(v->CurrentEntries().front().language, 0x0804);
        EXPECT_EQ(v->CurrentEntries().front().codePage, 0x04B0);
    }
}

TEST(UltraFileVersion, ConvertsTextAndFormatsBinaryValues)
{
    auto v = TUltraFileVersion::FromBlock(BlockOf(Sample(Layout::Utf16)));
    EXPECT_EQ(v->GetVersionKey(9), Utf8ToAnsi("声纳音乐"));
    EXPECT_EQ(v->ValueOf("Flags1"), "$ab");
    // Binary values of 1, 2 and 4 bytes are shown as "$" followed by lowercase hex digits, most
    // significant byte first. The bytes 78 56 34 12 give "$12345678", while a 5-byte value gives
    // "".
    EXPECT_EQ(v->ValueOf("Flags2"), "$0001");
    EXPECT_EQ(v->ValueOf("Flags4"), "$12345678");
    EXPECT_EQ(v->ValueOf("Flags5"), "");
}

TEST(UltraFileVersion, OwnExecutableCarriesTheProjectVersion)
{
    const char* bin = std::getenv("SONAVI_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    TUltraVersion version;
    version.ProgramName = "Sonavi";
    version.SetFileName(OsPathToAnsi(std::string(bin) + "/sonavi"));
    EXPECT_EQ(version.Reader().GetVersionKey(4), SONAVI_PROJECT_VERSION);
    // The title has the form "Name vMain.Sub Build N".
    EXPECT_EQ(version.Title(), "Sonavi v" + std::to_string(version.MainVersion()) + "." +
                                   std::to_string(version.SubVersion()) + " Build " +
                                   std::to_string(version.BuildNumber()));
    EXPECT_EQ(version.VersionTitle(), "2.1 Build 37");
    version.Options = {voBuildNumber, voSubVersionIndex};
    // With voSubVersionIndex a third number is shown, and with no options only main.sub remain.
    EXPECT_EQ(version.VersionTitle(), "2.1.0 Build 37");
    version.Options = {};
    EXPECT_EQ(version.VersionTitle(), "2.1");
}

TEST(UltraFileVersion, FilesWithoutVersionParseToMinusOne)
{
    TUltraVersion version;
    version.SetFileName("/etc/hostname");
    EXPECT_EQ(version.Reader().Entries().size(), 0u);
    // A file without version data has no entries, and every number in the title reads -1.
    EXPECT_EQ(version.VersionTitle(), "-1.-1 Build -1");
    version.SetFileName("/nonexistent/file");  // cannot open: reader kept
    EXPECT_EQ(version.FileName(), "/nonexistent/file");
}

TEST(UltraFileVersion, RejectsWrongRootAndStopsAtBadChildren)
{
    std::string block = BlockOf(Sample(Layout::Utf16));
    std::string wrongSignature = block;
    wrongSignature[40] ^= 0x01;  // inside the fixed information's signature
    // Damage to the root's fixed information rejects the whole block: no entries and no fixed
    // info.
    EXPECT_EQ(TUltraFileVersion::FromBlock(wrongSignature)->Entries().size(), 0u);
    EXPECT_FALSE(TUltraFileVersion::FromBlock(wrongSignature)->HasFixedInfo());

    // A table whose key is not 8 characters ends the parse.
    os::VersionBlockBuilder b;
    // The default-layout builder is given a six-character table key.
    b.AddTable({"0804b0", {{"FileVersion", "1.0", {}}}});
    EXPECT_EQ(TUltraFileVersion::FromBlock(BlockOf(b))->Entries().size(), 0u);
}

TEST(UltraFileVersion, TruncatedAndMangledBlocksNeverCrash)
{
    const std::string good = BlockOf(Sample(Layout::Utf16));
    // Every truncation: the root's length runs past the data, so nothing.
    for (size_t n = 0; n < good.size(); ++n) {
        // Every proper prefix of the block, down to empty, yields no entries.
        EXPECT_EQ(TUltraFileVersion::FromBlock(good.substr(0, n))->Entries().size(), 0u) << n;
    }
    // The fixed seed makes the 5000 damaged blocks the same on every run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 5000; ++round) {
        std::string bad = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] = static_cast<char>(rng());
        auto v = TUltraFileVersion::FromBlock(bad);
        for (const auto& e : v->Entries())
            EXPECT_NE(e.text.find('='), std::string::npos);
        (void)v->GetVersionKey(4);
    }
}

TEST(VersionResource, ElfSectionAndPeResourceAreFound)
{
    const char* bin = std::getenv("SONAVI_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    // The built executable carries its block as well, found through ReadVersionResource.
    auto own = os::ReadVersionResource(std::string(bin) + "/sonavi");
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(TUltraFileVersion::FromBlock(*own)->GetVersionKey(4), SONAVI_PROJECT_VERSION);

    // A minimal PE32 image: headers, one section holding the resource tree.
    const std::string block = BlockOf(Sample(Layout::Utf16));
    // Layout: headers up to 0x400, where the section's raw data starts at address 0x1000. The
    // resource tree fills the next 0x200 bytes, and the block follows at file offset 0x600, that
    // is address 0x1200.
    std::string pe(0x400 + 0x200 + block.size(), '\0');
    // Both helpers write little-endian values.
    auto put16 = [&](size_t at, uint16_t v) {
        pe[at] = char(v & 0xFF);
        pe[at + 1] = char(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, uint16_t(v & 0xFFFF));
        put16(at + 2, uint16_t(v >> 16));
    };
    put16(0, 0x5A4D);
    // The value at 0x3C points to 0x80, where the header signature is written.
    put32(0x3C, 0x80);
    put32(0x80, 0x00004550);
    // The COFF header follows the 4-byte signature, and the optional header follows its 20 bytes.
    const size_t coff = 0x84, opt = coff + 20;
    put16(coff + 2, 1);     // one section
    put16(coff + 16, 224);  // optional header size
    put16(opt, 0x10B);
    put32(opt + 92, 16);              // data directories
    // Directory entries are 8 bytes each from opt + 96, so this is entry index 2.
    put32(opt + 96 + 2 * 8, 0x1000);  // resource RVA
    put32(opt + 96 + 2 * 8 + 4, uint32_t(pe.size() - 0x400));
    // The section header follows the 224-byte optional header. Its raw data starts at file offset
    // 0x400 and maps to address 0x1000.
    const size_t sec = opt + 224;
    put32(sec + 8, uint32_t(pe.size() - 0x400));  // virtual size
    put32(sec + 12, 0x1000);
    put32(sec + 16, uint32_t(pe.size() - 0x400));
    put32(sec + 20, 0x400);
    // Type directory -> RT_VERSION -> name 1 -> language 0x804 -> data entry.
    const size_t r = 0x400;
    // Each directory has a 16-byte header with its entry count at +14, and its single entry at
    // +16: an ID, then an offset from r. The high bit marks a subdirectory.
    put16(r + 14, 1);
    put32(r + 16, 16);
    put32(r + 20, 0x80000000u | 0x18);
    put16(r + 0x18 + 14, 1);
    put32(r + 0x18 + 16, 1);
    put32(r + 0x18 + 20, 0x80000000u | 0x30);
    put16(r + 0x30 + 14, 1);
    put32(r + 0x30 + 16, 0x804);
    // The last offset, 0x48, has no high bit, so it points to the data entry itself.
    put32(r + 0x30 + 20, 0x48);
    // The block's address: 0x1000 + 0x200 = 0x1200, which maps back to file offset 0x600 where the
    // block is copied.
    put32(r + 0x48, 0x1000 + 0x200);
    put32(r + 0x48 + 4, uint32_t(block.size()));
    pe.replace(0x600, block.size(), block);
    auto found = os::FindPeVersionResource(pe);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, block);
    // The ELF search finds nothing in PE data.
    EXPECT_FALSE(os::FindElfVersionSection(pe).has_value());
    // Pointing the data entry past the file gives nothing.
    put32(r + 0x48 + 4, 0x7FFFFFFF);
    // A size that runs past the end of the image gives nothing rather than a partial block.
    EXPECT_FALSE(os::FindPeVersionResource(pe).has_value());
}

}  // namespace
