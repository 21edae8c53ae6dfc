// `cmake --install` into a scratch prefix, as a packager or an administrator
// runs it: the layout, the desktop entry and metainfo as the desktop's own
// validators see them, and the installed program finding its data in
// share/sonavi/ and playing the demo site's first song.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/shell/ProgramRun.h"
#include "tests/common/TestSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace program_test;

namespace {

struct Captured {
    int status = -1;
    std::string output;
};

// A shell command with its stdout and stderr; only fixed words and our own
// scratch paths go into it.
Captured Shell(const std::string& command)
{
    Captured result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buf[4096];
    size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
        result.output.append(buf, n);
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

bool HasProgram(const std::string& name)
{
    return Shell("command -v " + name + " >/dev/null").status == 0;
}

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class Install : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = fs::path(test_support::TempDir()) / "安装";
        fs::remove_all(prefix_);
        installed_ = Shell(Quoted(SONAVI_CMAKE_COMMAND) + " --install " + Quoted(SONAVI_BUILD_DIR) + " --prefix " +
                           Quoted(prefix_));
    }
    void SetUp() override { ASSERT_EQ(installed_.status, 0) << installed_.output; }

    static fs::path prefix_;
    static Captured installed_;
};

fs::path Install::prefix_;
Captured Install::installed_;

TEST_F(Install, LaysOutProgramsDataAndDesktopFiles)
{
    for (const char* program : {"bin/sonavi", "bin/sonavi-tool", "bin/sonavi-demo-site"}) {
        const fs::path file = prefix_ / program;
        ASSERT_TRUE(fs::is_regular_file(file)) << file;
        EXPECT_NE(fs::status(file).permissions() & fs::perms::owner_exec, fs::perms::none) << file;
    }
    for (const char* data :
         {"share/sonavi/Skins/Main/Skin.ini", "share/sonavi/Skins/Full/iTMode/Skin.ini",
          "share/sonavi/Skins/Main/play.png", "share/sonavi/Engines/songtaste.xml", "lib/sonavi/Plugins/vis_avs.so",
          "share/sonavi-demo/1024.mp3", "share/applications/sonavi.desktop",
          "share/icons/hicolor/scalable/apps/sonavi.svg", "share/metainfo/sonavi.metainfo.xml",
          "share/man/man1/sonavi.1.gz", "share/man/man1/sonavi-tool.1.gz", "share/man/man1/sonavi-demo-site.1.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix_ / data)) << data;
    EXPECT_FALSE(fs::exists(prefix_ / "share/sonavi/Plugins")) << "machine code stays out of share/";
    // Nothing of the build's own (tests, tools, generators) comes along.
    size_t programs = 0;
    for (const auto& entry : fs::directory_iterator(prefix_ / "bin"))
        programs += entry.is_regular_file();
    EXPECT_EQ(programs, 3u);

    const std::string desktop = ReadAll(prefix_ / "share/applications/sonavi.desktop");
    for (const char* line : {"\nName=Sonavi\n", "\nName[zh_CN]=Sonavi 音乐播放器\n", "\nExec=sonavi\n",
                             "\nIcon=sonavi\n", "\nCategories=AudioVideo;Audio;Player;\n"})
        EXPECT_NE(desktop.find(line), std::string::npos) << line;
    EXPECT_NE(ReadAll(prefix_ / "share/metainfo/sonavi.metainfo.xml").find("<release version=\"" SONAVI_VERSION "\""),
              std::string::npos);
}

TEST_F(Install, DesktopEntryAndMetainfoPassTheirValidators)
{
    if (!HasProgram("desktop-file-validate") || !HasProgram("appstreamcli"))
        GTEST_SKIP() << "desktop-file-validate or appstreamcli missing (scripts/deps.sh installs them)";
    const Captured desktop = Shell("desktop-file-validate " + Quoted(prefix_ / "share/applications/sonavi.desktop"));
    EXPECT_EQ(desktop.status, 0) << desktop.output;
    EXPECT_EQ(desktop.output, "");
    const Captured metainfo =
        Shell("appstreamcli validate --no-net " + Quoted(prefix_ / "share/metainfo/sonavi.metainfo.xml"));
    EXPECT_EQ(metainfo.status, 0) << metainfo.output;
}

// The installed program as a new user starts it: the default engine file is
// copied at the first start, the skins come from share/sonavi/ and the
// spectrum plug-in from lib/sonavi/Plugins/, the first
// song plays into a WAV file, unknown switches are ignored, and --help and
// --version answer without reaching the running instance.
TEST_F(Install, InstalledProgramPlaysTheDemoSitesFirstSong)
{
    Sandbox box;
    const fs::path sonavi = prefix_ / "bin/sonavi";
    const fs::path data = box.Home() / ".config" / "sonavi";
    {
        ProgramRun first(sonavi.string(), box);
        ASSERT_TRUE(first.WaitFor("MainWindow = 'TfmLarkspur'", 15s)) << first.Output();
        EXPECT_EQ(ReadAll(data / "Engines/songtaste.xml"), ReadAll(prefix_ / "share/sonavi/Engines/songtaste.xml"));
        EXPECT_NE(first.Output().find("Visualisation plug-in = '" +
                                      (prefix_ / "bin/../lib/sonavi/Plugins/vis_avs.so").string() + "'"),
                  std::string::npos)
            << first.Output();
        EXPECT_EQ(first.EndWith(SIGTERM, 5s), 0) << first.Output();
        EXPECT_EQ(first.Output().find("sdMainSkin"), std::string::npos) << first.Output();
    }

    // The same user, now with the demo site on a free port.
    test_support::DemoSite site;
    ASSERT_TRUE(site.Start());
    ASSERT_TRUE(site.WriteEngine((data / "Engines/songtaste.xml").string()));
    std::ofstream(data / "sonavi.ini", std::ios::app) << "[MusicSite]\nRoot=" << site.Address() << "\n";
    const fs::path wav = box.Root() / "played.wav";
    // GIO (under the HTTP source) aborts without the system's data folders.
    const std::string dataDirs = box.Shared().string() + ":/usr/local/share:/usr/share";
    ProgramRun run(sonavi.string(), box, {"--no-such-switch", "-zz"},
                   {{"XDG_DATA_DIRS", dataDirs},
                    {"SONAVI_AUDIO_SINK",
                     "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=\"" + wav.string() + "\""}});
    ASSERT_TRUE(run.WaitFor("MainWindow = 'TfmLarkspur'", 15s)) << run.Output();
    // Half a second of 16-bit stereo at 44.1 kHz past the header.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    std::error_code error;
    while (!(fs::exists(wav) && fs::file_size(wav, error) > 44 + 88200) && std::chrono::steady_clock::now() < deadline)
        run.WaitFor("\x01", 100ms);
    ASSERT_TRUE(fs::exists(wav) && fs::file_size(wav, error) > 44 + 88200) << run.Output();

    const std::string env = "env HOME=" + Quoted(box.Home()) + " XDG_RUNTIME_DIR=" + Quoted(box.Runtime()) +
                            " XDG_DATA_DIRS=" + Quoted(box.Shared()) + " SONAVI_LOG=stderr ";
    const Captured version = Shell(env + Quoted(sonavi) + " --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "Sonavi v" SONAVI_VERSION_MAJOR_MINOR " Build " SONAVI_VERSION_BUILD "\n");
    const Captured help = Shell(env + Quoted(sonavi) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: sonavi"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
    EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0) << run.Output();
    EXPECT_EQ(run.Output().find("Asked to reshow the window"), std::string::npos) << run.Output();
}

// The Debian package of this build, as scripts/package.sh makes it from a
// release build: its files are the install layout under /usr, and its
// dependencies come from the programs' shared libraries.
TEST(Package, DebHoldsTheInstalledLayoutAndItsDependencies)
{
    if (!HasProgram("dpkg-deb") || !HasProgram("dpkg-shlibdeps"))
        GTEST_SKIP() << "not a Debian system";
    const fs::path out = fs::path(test_support::TempDir()) / "deb";
    fs::remove_all(out);
    const Captured made =
        Shell("cd " + Quoted(SONAVI_BUILD_DIR) + " && " + Quoted(SONAVI_CPACK_COMMAND) + " -G DEB -B " + Quoted(out));
    ASSERT_EQ(made.status, 0) << made.output;
    fs::path found;
    for (const auto& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".deb")
            found = entry.path();
    ASSERT_FALSE(found.empty()) << made.output;
    EXPECT_EQ(found.filename().string().rfind("sonavi_" SONAVI_VERSION "_", 0), 0u) << found;

    const std::string files = Shell("dpkg-deb -c " + Quoted(found)).output;
    for (const char* path :
         {"./usr/bin/sonavi", "./usr/bin/sonavi-tool", "./usr/bin/sonavi-demo-site",
          "./usr/share/sonavi/Skins/Main/Skin.ini", "./usr/share/sonavi/Skins/Full/iTMode/Skin.ini",
          "./usr/share/sonavi/Engines/songtaste.xml", "./usr/share/sonavi-demo/1024.mp3",
          "./usr/share/applications/sonavi.desktop", "./usr/share/icons/hicolor/scalable/apps/sonavi.svg",
          "./usr/share/metainfo/sonavi.metainfo.xml", "./usr/share/doc/sonavi/copyright",
          "./usr/share/doc/sonavi/changelog.gz", "./usr/lib/sonavi/Plugins/vis_avs.so",
          "./usr/share/man/man1/sonavi.1.gz", "./usr/share/lintian/overrides/sonavi"})
        EXPECT_NE(files.find(std::string(path) + "\n"), std::string::npos) << path;
    for (const char* stray : {"test", "bench", "/include/", "verinfo", "skin-art", "audiogen", "/share/sonavi/Plugins"})
        EXPECT_EQ(files.find(stray), std::string::npos) << stray << " in\n" << files;
    // Of the library folders only the program's own plug-ins.
    std::istringstream lines(files);
    for (std::string line; std::getline(lines, line);) {
        const std::string path = line.substr(line.rfind(' ') + 1);
        if (path.find("/lib/") != std::string::npos && path != "./usr/lib/") {
            EXPECT_EQ(path.rfind("./usr/lib/sonavi/", 0), 0u) << line;
        }
    }

    const std::string depends = Shell("dpkg-deb -f " + Quoted(found) + " Depends").output;
    for (const char* package : {"libqt6widgets6", "libqt6dbus6", "libgstreamer1.0-0", "libcurl4", "libpcre2-8-0",
                                "libxml2", "gstreamer1.0-plugins-good", "gstreamer1.0-libav", "qt6-qpa-plugins"})
        EXPECT_NE(depends.find(package), std::string::npos) << package << " missing from " << depends;
}

}  // namespace
