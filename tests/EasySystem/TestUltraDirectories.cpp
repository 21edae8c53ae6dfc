/*
 * Tests TUltraDirectories against a scratch home folder. The fixture clears HOME, TMPDIR and the
 * XDG variables, records their old values and restores them after each test. The tests change
 * variables after construction, so they check that each call reads the current environment.
 * Covered cases are fallbacks under HOME, ignored relative paths, user-dirs.dirs entries with
 * $HOME expanded, and the first usable XDG_DATA_DIRS entry.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EasySystem/UltraDirectories.h"
#include "platform/rtl/CodePage.h"

namespace {

// Points HOME and the XDG variables at a scratch folder for one test.
class UltraDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the folder name keeps parallel test processes apart, and removing it
        // first clears anything left by an earlier run.
        root_ = std::filesystem::temp_directory_path() / ("sonavi-dirs-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root_);
        // The non-ASCII home name checks that paths come back in the ANSI form that Cp produces.
        home_ = root_ / "家";
        // .config must exist, because the later test writes user-dirs.dirs into it.
        std::filesystem::create_directories(home_ / ".config");
        for (const char* v :
             {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS", "TMPDIR"}) {
            const char* old = std::getenv(v);
            // Absent variables are recorded as nullopt, so TearDown unsets them again instead of
            // leaving them set to empty text.
            saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(v);
        }
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        for (auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::filesystem::remove_all(root_);
    }
    std::string Cp(const std::filesystem::path& p) { return OsPathToAnsi(p.string()); }

    std::filesystem::path root_, home_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(UltraDirectoriesTest, MapsShellFoldersToXdgFolders)
{
    TUltraDirectories d;
    EXPECT_EQ(d.ApplicationData(), Cp(home_ / ".config") + "/");
    EXPECT_EQ(d.Cache(), Cp(home_ / ".cache") + "/");
    EXPECT_EQ(d.Startup(), Cp(home_ / ".config" / "autostart") + "/");
    EXPECT_EQ(d.Cookies(), "");
    // With TMPDIR unset, the temporary folder falls back to /tmp/. Every folder is returned with a
    // trailing "/", and Cookies has no mapping and stays empty.
    EXPECT_EQ(d.TempPath(), "/tmp/");

    ::setenv("XDG_CONFIG_HOME", (root_ / "cfg").c_str(), 1);
    EXPECT_EQ(d.ApplicationData(), Cp(root_ / "cfg") + "/");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is ignored, and the result falls back to HOME/.config.
    EXPECT_EQ(d.ApplicationData(), Cp(home_ / ".config") + "/");

    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
    EXPECT_EQ(d.Desktop(), Cp(home_ / "桌面") + "/");
    // The Desktop entry comes from the file. Personal has no entry there and falls back to
    // HOME/Documents.
    EXPECT_EQ(d.Personal(), Cp(home_ / "Documents") + "/");

    ::unsetenv("HOME");
    // With HOME unset, a folder that depends on it comes back empty.
    EXPECT_EQ(d.Cache(), "");
}

TEST_F(UltraDirectoriesTest, AllUsersFolderIsTheFirstWritableDataDir)
{
    TUltraDirectories d;
    std::filesystem::create_directories(root_ / "shared");
    ::setenv("XDG_DATA_DIRS", ("relative:" + (root_ / "missing").string() + ":" + (root_ / "shared").string()).c_str(),
             1);
    std::string dir;
    ASSERT_TRUE(d.AllUsersProfileDirectory(dir));
    EXPECT_EQ(dir, Cp(root_ / "shared"));  // no delimiter appended
    ::setenv("XDG_DATA_DIRS", (root_ / "missing").c_str(), 1);
    // The result is false when no entry qualifies.
    EXPECT_FALSE(d.AllUsersProfileDirectory(dir));
}

}  // namespace
