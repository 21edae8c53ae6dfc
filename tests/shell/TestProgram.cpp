// The program as a user starts it: real processes of build/bin/sonavi under
// the offscreen platform, each test with its own HOME (with Chinese in its
// path) and its own runtime folder, so tests never meet each other or a
// player the user runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/shell/ProgramRun.h"
#include "tests/common/PrivateSessionBus.h"
#include "platform/os/SingleInstance.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace program_test;

// The built program under test, taken from the folder the test run puts in SONAVI_BIN_DIR; the
// renamed and linked copies below are made from this same file.
std::string Sonavi()
{
    return std::string(std::getenv("SONAVI_BIN_DIR")) + "/sonavi";
}

// The log line that marks start-up reaching the main window; tests wait for it before touching a
// running instance, since the instance lock and socket carry the same window class name (see the
// Runtime()/"TfmLarkspur" check and SendInstanceMessage below).
const char* const kUp = "MainWindow = 'TfmLarkspur'";

TEST(Program, LogsItsVersionAndEndsCleanlyOnSigterm)
{
    Sandbox box;
    {
        ProgramRun run(Sonavi(), box);
        // Joined from the build's version macros at compile time, so a version bump needs no
        // change here.
        const std::string title = "Sonavi v" SONAVI_VERSION_MAJOR_MINOR " Build " SONAVI_VERSION_BUILD;
        ASSERT_TRUE(run.WaitFor(title, 10s)) << run.Output();
        // UserDataPath is logged after the title, so waiting for it in this order proves the start
        // got past the version line.
        ASSERT_TRUE(run.WaitFor("UserDataPath", 5s)) << run.Output();
        // EndWith reports the exit status; 0 means the program caught SIGTERM and ended by itself
        // rather than being killed by the signal.
        EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0) << run.Output();
    }
    // The user data folder and the log file inside it were created.
    EXPECT_TRUE(fs::exists(box.Home() / ".config" / "sonavi" / "Logs" / "sonavi.log"));
}

TEST(Program, FirstStartCreatesTheUserFoldersAndShowsTheMainWindow)
{
    Sandbox box;
    ProgramRun run(Sonavi(), box);
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    // Folders are logged with a trailing "/", so the expected text carries one too.
    const std::string userData = (box.Home() / ".config" / "sonavi").string() + "/";
    EXPECT_NE(run.Output().find("UserDataPath = '" + userData + "'"), std::string::npos) << run.Output();
    EXPECT_TRUE(fs::is_directory(userData));
    // The shared data folder is the user's own; a system folder is never made.
    const std::string shared = (box.Home() / ".local" / "share" / "sonavi").string() + "/";
    EXPECT_NE(run.Output().find("CommonDataPath = '" + shared + "'"), std::string::npos) << run.Output();
    EXPECT_TRUE(fs::is_directory(shared));
    // box.Shared() is the sandbox's system data folder; with no sonavi folder there the program
    // falls back to the user's own and must not create one in it.
    EXPECT_FALSE(fs::exists(box.Shared() / "sonavi"));
    EXPECT_NE(run.Output().find("SettingsFileName = 'sonavi.ini'"), std::string::npos);
    EXPECT_EQ(run.EndWith(SIGINT, 5s), 0) << run.Output();
}

TEST(Program, SharedFolderAnAdministratorInstalledIsUsed)
{
    Sandbox box;
    // Made before the start, so the program finds an existing shared folder and uses it instead of
    // making the user one.
    fs::create_directories(box.Shared() / "sonavi");
    ProgramRun run(Sonavi(), box);
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    EXPECT_NE(run.Output().find("CommonDataPath = '" + (box.Shared() / "sonavi").string() + "/'"), std::string::npos)
        << run.Output();
    EXPECT_FALSE(fs::exists(box.Home() / ".local" / "share" / "sonavi"));
    EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0);
}

TEST(Program, SecondStartRaisesTheFirstAndEndsQuietly)
{
    Sandbox box;
    ProgramRun first(Sonavi(), box);
    ASSERT_TRUE(first.WaitFor(kUp, 10s)) << first.Output();

    const auto start = std::chrono::steady_clock::now();
    ProgramRun second(Sonavi(), box);
    EXPECT_EQ(second.WaitExit(2s), 0) << second.Output();
    // Under two seconds means the second start handed over to the first instead of building its
    // own window.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_NE(second.Output().find("PreviousInstance = 'asked to reshow'"), std::string::npos) << second.Output();
    EXPECT_EQ(second.Output().find("MainWindow"), std::string::npos) << "the second start made a window";

    EXPECT_TRUE(first.WaitFor("Asked to reshow the window", 5s)) << first.Output();
    EXPECT_TRUE(first.WaitFor("BroughtToFront = 'Sonavi v", 5s)) << first.Output();
    EXPECT_EQ(first.EndWith(SIGTERM, 5s), 0) << first.Output();
}

TEST(Program, StartAfterTheFirstWasKilledSucceeds)
{
    Sandbox box;
    {
        ProgramRun first(Sonavi(), box);
        ASSERT_TRUE(first.WaitFor(kUp, 10s)) << first.Output();
        // A process killed by a signal is reported as 128 plus the signal, as a shell does: 128 +
        // 9 = 137 for SIGKILL, so no shutdown code ran.
        EXPECT_EQ(first.EndWith(SIGKILL, 5s), 128 + SIGKILL);
    }
    // Its lock file and socket are still there.
    EXPECT_TRUE(fs::exists(box.Runtime() / "TfmLarkspur"));
    ProgramRun next(Sonavi(), box);
    ASSERT_TRUE(next.WaitFor(kUp, 10s)) << next.Output();
    // No PreviousInstance line means the leftover lock and socket were taken over and not treated
    // as a live first instance.
    EXPECT_EQ(next.Output().find("PreviousInstance"), std::string::npos) << next.Output();
    // And it answers a later start.
    ProgramRun third(Sonavi(), box);
    EXPECT_EQ(third.WaitExit(2s), 0) << third.Output();
    EXPECT_TRUE(next.WaitFor("Asked to reshow the window", 5s)) << next.Output();
    EXPECT_EQ(next.EndWith(SIGTERM, 5s), 0);
}

TEST(Program, RenamedExecutableUsesItsOwnFolderAndSettingsName)
{
    Sandbox box;
    // Named "x", so the settings name, the user folder and the log name all follow the file name:
    // x.ini, ~/.config/x, Logs/x.log.
    const fs::path copy = box.Root() / "x";
    fs::copy_file(Sonavi(), copy);
    // A first-run marker beside the program; the program removes it after its first load, which
    // the loop below waits for.
    std::ofstream(box.Root() / "FirstRun.txt") << "installed";
    ProgramRun run(copy.string(), box);
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    const std::string userData = (box.Home() / ".config" / "x").string() + "/";
    EXPECT_NE(run.Output().find("SettingsFileName = 'x.ini'"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("UserDataPath = '" + userData + "'"), std::string::npos) << run.Output();
    EXPECT_NE(run.Output().find("AppPath = '" + box.Root().string() + "/'"), std::string::npos) << run.Output();
    EXPECT_TRUE(fs::is_directory(userData));
    EXPECT_TRUE(fs::exists(box.Home() / ".config" / "x" / "Logs" / "x.log"));
    EXPECT_FALSE(fs::exists(box.Home() / ".config" / "sonavi"));
    // Half a second after the first load the first-run marker beside the
    // program is gone.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (fs::exists(box.Root() / "FirstRun.txt") && std::chrono::steady_clock::now() < deadline)
        run.WaitFor("\x01", 100ms);
    EXPECT_FALSE(fs::exists(box.Root() / "FirstRun.txt"));
    EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0);
}

TEST(Program, ASymbolicLinkKeepsItsOwnNameFolderAndSettings)
{
    Sandbox box;
    const fs::path link = box.Root() / "x";
    // Through a symbolic link the name comes from the link ("x") but AppPath from the real file's
    // folder, where the skins are.
    fs::create_symlink(Sonavi(), link);
    ProgramRun run(link.string(), box);
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    EXPECT_NE(run.Output().find("SettingsFileName = 'x.ini'"), std::string::npos) << run.Output();
    // The program's own folder stays where its skins are.
    const std::string bin = fs::path(Sonavi()).parent_path().string() + "/";
    EXPECT_NE(run.Output().find("AppPath = '" + bin + "'"), std::string::npos) << run.Output();
    EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0);
    EXPECT_TRUE(fs::exists(box.Home() / ".config" / "x" / "x.ini"));
    EXPECT_FALSE(fs::exists(box.Home() / ".config" / "sonavi"));
}

TEST(Program, QuitMessageFromAnotherProcessEndsTheProgram)
{
    Sandbox box;
    ProgramRun run(Sonavi(), box);
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    os::InstanceMessage quit;
    quit.Number = 13028;
    // Sent to the sandbox's runtime folder with its trailing "/" and a 10000 timeout; Delivered
    // only says the instance took the message, while the exit is checked next.
    EXPECT_EQ(os::SendInstanceMessage(box.Runtime().string() + "/", "TfmLarkspur", quit, 10000),
              os::SendResult::Delivered);
    EXPECT_EQ(run.WaitExit(5s), 0) << run.Output();
    EXPECT_NE(run.Output().find("Asked to quit"), std::string::npos);
}

// Whole file as text; a file that cannot be opened gives an empty string, so the find checks below
// then fail and print it.
std::string ReadText(const fs::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every way of ending from outside saves the placement first; a first start
// on an empty settings file sits at the default place. The desktop's MPRIS
// Quit gets its answer before the program ends (a caller left without one
// reports an error to the user).
TEST(Program, EveryOutsideQuitSavesThePlacementAndEndsWithZero)
{
    // Matched as one substring, so the section's keys must be written in exactly this order and
    // without other keys between them.
    const char* const kDefaultPlacement =
        "[MainFormState]\nWindowState=0\nLeft=50\nTop=100\nWidth=900\nHeight=680\nSaved=1\n";
    struct Case {
        const char* how;
    } const cases[] = {{"13028"}, {"SIGTERM"}, {"SIGHUP"}, {"sonavi-tool quit"}, {"MPRIS Quit"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        const std::string how = c.how;
        // Made for every case but started only for the MPRIS one; the other cases run without a
        // session bus address.
        test_support::PrivateSessionBus bus;
        std::vector<std::pair<std::string, std::string>> env;
        if (how == "MPRIS Quit") {
            // Missing tools count as a failure of this case rather than a skip, and the loop goes
            // on to the next way of quitting.
            if (!test_support::PrivateSessionBus::Available() || std::system("command -v dbus-send >/dev/null") != 0) {
                ADD_FAILURE() << "dbus-daemon or dbus-send missing (scripts/deps.sh installs them)";
                continue;
            }
            ASSERT_TRUE(bus.Start());
            env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus.Address().toStdString());
        }
        Sandbox box;
        const fs::path settings = box.Home() / ".config" / "sonavi" / "sonavi.ini";
        fs::create_directories(settings.parent_path());
        // An empty settings file, so what is found after the quit is what the program itself saved
        // from defaults.
        std::ofstream(settings) << "";
        ProgramRun run(Sonavi(), box, {}, env);
        ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
        if (how == "MPRIS Quit") {
            // The bus name must be owned before the call; without this wait dbus-send could reach
            // no owner and fail.
            ASSERT_TRUE(run.WaitFor("MPRIS = 'org.mpris.MediaPlayer2.sonavi'", 5s)) << run.Output();
            const std::string call = "DBUS_SESSION_BUS_ADDRESS='" + bus.Address().toStdString() +
                                     "' dbus-send --session --print-reply --reply-timeout=5000"
                                     " --dest=org.mpris.MediaPlayer2.sonavi /org/mpris/MediaPlayer2"
                                     " org.mpris.MediaPlayer2.Quit >/dev/null";
            // --print-reply makes dbus-send wait up to 5000 ms for the answer, so status 0 proves
            // the reply came before the program ended.
            EXPECT_EQ(std::system(call.c_str()), 0) << "the caller got no answer";
            EXPECT_EQ(run.WaitExit(5s), 0) << run.Output();
        } else if (how == "13028") {
            os::InstanceMessage quit;
            quit.Number = 13028;
            EXPECT_EQ(os::SendInstanceMessage(box.Runtime().string() + "/", "TfmLarkspur", quit, 10000),
                      os::SendResult::Delivered);
            EXPECT_EQ(run.WaitExit(5s), 0) << run.Output();
        } else if (how == "SIGTERM") {
            EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0) << run.Output();
        } else if (how == "SIGHUP") {
            EXPECT_EQ(run.EndWith(SIGHUP, 5s), 0) << run.Output();
        } else {
            // sonavi-tool finds the running instance only through XDG_RUNTIME_DIR, so it is
            // pointed at the sandbox's runtime folder.
            const std::string cmd = "XDG_RUNTIME_DIR='" + box.Runtime().string() + "' '" +
                                    std::getenv("SONAVI_BIN_DIR") + "/sonavi-tool' quit >/dev/null";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
            EXPECT_EQ(run.WaitExit(5s), 0) << run.Output();
        }
        EXPECT_NE(run.Output().find("Exiting"), std::string::npos) << run.Output();
        const std::string text = ReadText(settings);
        EXPECT_NE(text.find(kDefaultPlacement), std::string::npos) << text;
        // 100 is the volume a start with nothing saved uses, written back on every way of
        // quitting.
        EXPECT_NE(text.find("[LastSession]\nVolume=100\n"), std::string::npos) << text;
    }
}

TEST(Program, ToolQuitWithNothingRunningSaysSo)
{
    Sandbox box;
    const std::string cmd = "XDG_RUNTIME_DIR='" + box.Runtime().string() + "' '" + std::getenv("SONAVI_BIN_DIR") +
                            "/sonavi-tool' quit 2>/dev/null";
    const int status = std::system(cmd.c_str());
    // std::system returns a wait status; exit code 1 is read out of it with WIFEXITED and
    // WEXITSTATUS.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// Without any tray (the offscreen platform has none) a hidden start would
// leave nothing to click, so the window shows and the log says why.
TEST(Program, HiddenStartWithoutATrayShowsTheWindowAndASecondStartRaisesIt)
{
    Sandbox box;
    // "-s" asks for a hidden start; the offscreen platform has no tray, so the window must show
    // anyway.
    ProgramRun run(Sonavi(), box, {"-s"});
    ASSERT_TRUE(run.WaitFor(kUp, 10s)) << run.Output();
    EXPECT_TRUE(run.WaitFor("Started hidden (-s)", 5s)) << run.Output();
    EXPECT_TRUE(run.WaitFor("No tray on this desktop: the window shows although started with -s", 5s)) << run.Output();
    ProgramRun second(Sonavi(), box);
    // The second start must still reach the first and end with 0, even though the first began with
    // -s.
    EXPECT_EQ(second.WaitExit(5s), 0) << second.Output();
    EXPECT_TRUE(run.WaitFor("BroughtToFront", 5s)) << run.Output();
    EXPECT_EQ(run.EndWith(SIGTERM, 5s), 0);
}

}  // namespace
