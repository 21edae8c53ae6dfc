/*
 * Tests TStringList sorting, searching, handling of duplicates, name=value lines, splitting text
 * into lines, ownership of objects and loading from files. Keys compare without regard to case
 * unless SetCaseSensitive is turned on. Code-page text compares by character rather than by byte,
 * as the GBK cases expect. Files are saved as code-page bytes under a UTF-8 file name, and files
 * that start with a UTF-8 or UTF-16 byte order mark are converted to the code page on load.
 */
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Copies the list into a vector so the whole contents can be compared in one assertion.
std::vector<std::string> Lines(const TStringList& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.Count(); ++i)
        out.push_back(l[i]);
    return out;
}

TEST(StringList, SortedListIgnoresDuplicatesAndFindsByBinarySearch)
{
    TStringList l;
    l.SetSorted(true);
    for (const char* s : {"Charlie", "alpha", "Bravo", "ALPHA", "delta"})
        l.Add(s);
    // ALPHA was dropped as a duplicate of alpha under the default compare, which ignores case.
    EXPECT_EQ(Lines(l), (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
    // Add returns the index of the equal entry already present instead of adding another.
    EXPECT_EQ(l.Add("bravo"), 1) << "index of the one already there";
    int index;
    EXPECT_TRUE(l.Find("CHARLIE", index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(l.Find("beta", index));
    // When Find fails, index is where the key would be inserted: 'beta' goes after 'alpha'.
    EXPECT_EQ(index, 1) << "insertion point";
    EXPECT_EQ(l.IndexOf("Delta"), 3);
    EXPECT_EQ(l.IndexOf("echo"), -1);
    // Inserting at a chosen index is refused while the list is sorted.
    EXPECT_THROW(l.Insert(0, "x"), EStringListError);

    l.SetDuplicates(dupError);
    EXPECT_THROW(l.Add("ALPHA"), EStringListError);
    l.SetDuplicates(dupAccept);
    // With dupAccept the duplicate is stored, which raises the count to 5.
    l.Add("ALPHA");
    EXPECT_EQ(l.Count(), 5);

    l.SetCaseSensitive(true);
    EXPECT_EQ(l.IndexOf("bravo"), -1);
    EXPECT_EQ(l.IndexOf("Bravo"), 1);
    // Switching to case-sensitive re-sorts by byte, giving ALPHA, Bravo, Charlie, alpha, delta.
    EXPECT_EQ(l[3], "alpha") << "capitals sort first when case counts";
}

TEST(StringList, ChineseKeysCompareByCharacters)
{
    TStringList l;
    l.SetSorted(true);
    l.Add("\xCE\xC4");  // 文 U+6587
    l.Add("\xD6\xD0");  // 中 U+4E2D
    l.Add("\xA6\xB8"
          "a");  // Ωa
    // Case folding applies to Greek letters too, so a key in the other case still finds the entry
    // that sorts first.
    EXPECT_EQ(l.IndexOf("\xA6\xD8"
                        "A"),
              0)
        << "ωA matches Ωa";
    EXPECT_EQ(l[1], "\xD6\xD0");
    EXPECT_EQ(l.IndexOf("\x81"
                        "a"),
              -1);
}

TEST(StringList, NameValueLines)
{
    TStringList map;
    map.SetText("TuneSite=TTuneSiteAttrib\nTuneCatalog=TTuneCatalogAttrib\nnoequals\nUrl=a=b\n");
    EXPECT_EQ(map.Values("tunecatalog"), "TTuneCatalogAttrib");
    EXPECT_EQ(map.Values("Url"), "a=b") << "the first '=' splits";
    // A line without '=' has an empty name.
    EXPECT_EQ(map.Names(2), "");
    EXPECT_EQ(map.ValueFromIndex(0), "TTuneSiteAttrib");
    EXPECT_EQ(map.Values("Missing"), "");
    map.SetValue("Url", "c");
    // SetValue on an existing name rewrites that line in place.
    EXPECT_EQ(map[3], "Url=c");
    map.SetValue("New", "1");
    // An unknown name is appended at the end, here at index 4.
    EXPECT_EQ(map.IndexOfName("new"), 4);
    // Setting an empty value removes the whole line.
    map.SetValue("TuneSite", "");
    EXPECT_EQ(map.IndexOfName("TuneSite"), -1);
}

TEST(StringList, TextSplitsEveryLineBreak)
{
    TStringList l;
    // CR LF, a lone CR and a lone LF each end a line, and the empty line between two LFs is kept.
    l.SetText("a\r\nb\rc\n\nd");
    EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "c", "", "d"}));
    // Text joins lines with LF and ends every line with one, including the last.
    EXPECT_EQ(l.Text(), "a\nb\nc\n\nd\n");
    l.SetText("");
    // Empty text gives no lines at all.
    EXPECT_EQ(l.Count(), 0);
}

TEST(StringList, OwnsObjectsOnlyWhenAsked)
{
    struct TCounted : TObject {
        explicit TCounted(int& n) : Count(n) {}
        ~TCounted() override { ++Count; }
        int& Count;
    };
    int freed = 0;
    TCounted shared(freed);
    {
        TStringList l;
        // Without SetOwnsObjects the list only stores the pointer and never frees it.
        l.AddObject("a", &shared);
        EXPECT_EQ(l.Objects(0), &shared);
        EXPECT_EQ(l.IndexOfObject(&shared), 0);
    }
    EXPECT_EQ(freed, 0);
    {
        TStringList l;
        l.SetOwnsObjects(true);
        l.AddObject("a", new TCounted(freed));
        l.AddObject("b", new TCounted(freed));
        // Because the list owns its objects, Delete frees the object of the removed line.
        l.Delete(0);
        EXPECT_EQ(freed, 1);
    }
    // The list's destructor frees the owned object that remained.
    EXPECT_EQ(freed, 2);
    TStringList l;
    // Objects on an empty list throws instead of returning null.
    EXPECT_THROW(l.Objects(0), EStringListError);
}

TEST(StringList, FilesKeepCodePageBytesAndReadMarkedUnicode)
{
    const auto dir = std::filesystem::temp_directory_path() / ("sonavi-sl-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string gbkName = dir.string() + "/\xB8\xE8\xB5\xA5.txt";  // 歌单.txt

    TStringList l;
    l.Add("\xD6\xD0\xCE\xC4=1");
    l.SaveToFile(gbkName);
    EXPECT_TRUE(std::filesystem::exists(dir / u8"歌单.txt")) << "name reaches the OS as UTF-8";
    TStringList back;
    back.LoadFromFile(gbkName);
    EXPECT_EQ(back.Values("\xD6\xD0\xCE\xC4"), "1");

    // A UTF-8 file with a byte order mark and a CR LF ending loads as one code-page line, without
    // the mark or the line end.
    std::ofstream(dir / "u8.txt", std::ios::binary) << "\xEF\xBB\xBF\xE4\xB8\xAD\r\n";
    back.LoadFromFile((dir / "u8.txt").string());
    EXPECT_EQ(Lines(back), std::vector<std::string>{"\xD6\xD0"});
    // A UTF-16LE file with a byte order mark loads as the same single line; the explicit length
    // keeps the final zero byte.
    std::ofstream(dir / "u16.txt", std::ios::binary) << std::string("\xFF\xFE\x2D\x4E\n\x00", 6);
    back.LoadFromFile((dir / "u16.txt").string());
    EXPECT_EQ(Lines(back), std::vector<std::string>{"\xD6\xD0"});

    // A file that does not exist raises EFOpenError.
    EXPECT_THROW(back.LoadFromFile(dir.string() + "/missing.txt"), EFOpenError);
    std::filesystem::remove_all(dir);
}

}  // namespace
