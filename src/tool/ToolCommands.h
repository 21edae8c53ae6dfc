#pragma once
// The commands of sonavi-tool. Each runs on the main thread with a
// QCoreApplication already made, prints UTF-8 to stdout (diagnostics to
// stderr) and returns the process exit code. Arguments are UTF-8.

#include <string>
#include <vector>

namespace sonavi_tool {

inline constexpr int kExitUsage = 64;
// play: the song could not be played (page, stream, decoder, stall).
inline constexpr int kExitPlayFailed = 2;

int Engine(const std::vector<std::string>& args);
int Scrape(const std::vector<std::string>& args);
int Resolve(const std::vector<std::string>& args);
int Play(const std::vector<std::string>& args);
int Version(const std::vector<std::string>& args);
int Pack(const std::vector<std::string>& args);
// Asks the running player to quit (QuitCommand.cpp).
int Quit(const std::vector<std::string>& args);
// Runs a script with the engine library (ToolLua.cpp).
int Lua(const std::vector<std::string>& args);

}  // namespace sonavi_tool
