// sonavi-tool: the command-line companion for engine-file authors and for
// diagnosis. It drives the tune engine and the play core exactly as the
// program does, without a window.
#include "tool/ToolCommands.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Printed to stderr after a usage error and to stdout for help.
const char* kUsage = "usage: sonavi-tool COMMAND ...\n"
                     "  engine FILE                          the records of an engine file\n"
                     "  scrape FILE|URL [--root ROOT] [--page N]\n"
                     "                                       the songs of a song list page\n"
                     "  resolve FILE|URL                     the stream address of a song page\n"
                     "  play FILE|URL [--seconds N]          play a song page, stream or audio file\n"
                     "  version                              the tool's version\n"
                     "  pack OUT.npk NAME FILE...            build a package file\n"
                     "  quit                                 ask the running player to quit\n"
                     "  lua FILE [ARGS]                      run a script with the engine library\n";

}  // namespace

int main(int argc, char** argv)
{
    // Created before dispatch because every command expects a QCoreApplication to exist, and the
    // network commands run its event loop.
    QCoreApplication app(argc, argv);
    // With no command word, the tool prints the usage text and exits with kExitUsage.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return sonavi_tool::kExitUsage;
    }
    const std::string command = argv[1];
    // The arguments handed to a command leave out the program name and the command word.
    // "sonavi-tool play x --seconds 5" passes {"x", "--seconds", "5"}.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "engine")
        return sonavi_tool::Engine(args);
    if (command == "scrape")
        return sonavi_tool::Scrape(args);
    if (command == "resolve")
        return sonavi_tool::Resolve(args);
    if (command == "play")
        return sonavi_tool::Play(args);
    // "--version" is accepted as a second name for version, so it gets the same argument check.
    if (command == "version" || command == "--version")
        return sonavi_tool::Version(args);
    if (command == "pack")
        return sonavi_tool::Pack(args);
    if (command == "quit")
        return sonavi_tool::Quit(args);
    if (command == "lua")
        return sonavi_tool::Lua(args);
    // Help is the only path that prints the usage text to stdout and exits with 0.
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An unknown command gets its name quoted, then the full usage text, on stderr.
    std::fprintf(stderr, "sonavi-tool: unknown command '%s'\n%s", command.c_str(), kUsage);
    return sonavi_tool::kExitUsage;
}
