/*
 * Answers the information switches before anything else starts, and gives a first start its
 * default engine file. AnswerInfoSwitches scans the arguments in order and acts on the first help
 * or version switch it meets. SeedDefaultEngineFile copies the shipped engine file into the user
 * data folder only when that folder is known and holds no such file yet. It logs either the copy
 * or the reason it failed.
 */
#include "shell/ProgramSwitches.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "EasySystem/UltraOsSystem.h"
#include "shell/UltraGlobalRes.h"
#include "platform/log/Log.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/CodePage.h"

namespace {

// Written to the given stream as it stands, with no formatting; the text carries both languages
// itself.
const char kUsage[] = "用法: sonavi [-s] [--help] [--version]\n"
                      "Usage: sonavi [-s] [--help] [--version]\n"
                      "\n"
                      "Sonavi plays the songs of an online music-sharing site.\n"
                      "\n"
                      "  -s          start in the background; starting Sonavi again shows the window\n"
                      "  --help      print this text and exit\n"
                      "  --version   print the version and exit\n"
                      "\n"
                      "Starting Sonavi while it runs brings its window to the front. Other switches\n"
                      "are ignored. `sonavi-tool quit` ends a running Sonavi.\n";

}  // namespace

bool AnswerInfoSwitches(int argc, const char* const* argv, std::FILE* out)
{
    // argv[0] is the program name and is skipped. The first help or version switch wins: "-x
    // --version --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as an empty argument, so it matches no switch.
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, out);
            return true;
        }
        if (arg == "--version") {
            TUltraVersion version;
            version.ProgramName = "Sonavi";
            // The title comes in the process code page and is converted to UTF-8 for the stream.
            std::fprintf(out, "%s\n", AnsiToUtf8(version.Title()).c_str());
            return true;
        }
    }
    return false;
}

void SeedDefaultEngineFile()
{
    // Built before the check for an empty data folder. With an empty folder it would be a relative
    // path, but the function returns before using it.
    const std::string target = UserDataPath() + "Engines/songtaste.xml";
    const std::string source = os::ProgramDataFile("Engines/songtaste.xml");
    std::error_code error;
    // An existing target, whatever it holds, is left as it is. With an empty user data folder
    // there is nowhere to copy to.
    if (UserDataPath().empty() || std::filesystem::exists(AnsiToOsPath(target), error))
        return;
    // A missing or non-regular source file ends the function quietly, with nothing logged.
    if (!std::filesystem::is_regular_file(AnsiToOsPath(source), error))
        return;
    std::filesystem::create_directories(AnsiToOsPath(UserDataPath() + "Engines"), error);
    // The copy is only tried once the folder exists; a failure to create it falls through to the
    // error log below.
    if (!error)
        std::filesystem::copy_file(AnsiToOsPath(source), AnsiToOsPath(target), error);
    if (error)
        logging::Error("Cannot copy the default engine file " + source + " to " + target + ": " + error.message());
    else
        logging::NameValue("Default engine file copied", target);
}
