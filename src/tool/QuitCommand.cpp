// sonavi-tool quit: asks the running player of this user to quit, over the
// single-instance channel, with the quit message 13028.
#include <cstdio>

#include "tool/ToolCommands.h"
#include "platform/os/SingleInstance.h"

namespace sonavi_tool {

int Quit(const std::vector<std::string>& args)
{
    // Quit takes no arguments, and any extra word is a usage error.
    if (!args.empty()) {
        std::fputs("usage: sonavi-tool quit\n", stderr);
        return kExitUsage;
    }
    std::string error;
    // Finds the folder that holds the single-instance channel. An empty result means it could not
    // be found, and error then holds the reason.
    const std::string folder = os::PrivateRuntimeFolder(error);
    if (folder.empty()) {
        std::fprintf(stderr, "sonavi-tool: no runtime folder: %s\n", error.c_str());
        return 1;
    }
    os::InstanceMessage quit;
    quit.Number = 13028;
    // Waits up to 10000 ms for an answer, the 10 s named in the TimedOut message. Only Delivered
    // exits with 0.
    switch (os::SendInstanceMessage(folder, "TfmLarkspur", quit, 10000)) {
    case os::SendResult::Delivered:
        std::puts("quit sent");
        return 0;
    case os::SendResult::NoListener:
        std::fputs("sonavi-tool: Sonavi is not running\n", stderr);
        return 1;
    case os::SendResult::TimedOut:
        std::fputs("sonavi-tool: Sonavi did not answer within 10 s\n", stderr);
        return 1;
    // Failed leaves the switch and reaches the generic message below, as would any result not
    // listed.
    case os::SendResult::Failed:
        break;
    }
    std::fputs("sonavi-tool: the quit message could not be sent\n", stderr);
    return 1;
}

}  // namespace sonavi_tool
