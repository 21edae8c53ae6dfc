#pragma once
// The diagnostic log: errors, plain messages and name-value entries.
//
// Texts are byte strings in the process code page, as everywhere above the
// platform layer; the log file is UTF-8. Lines go to a rotating file once
// Open() names the folder (earlier lines are kept and written then), and
// also to stderr when the environment variable SONAVI_LOG is "stderr".
// Each line is flushed to the file as it is written. Safe to call from any
// thread.

#include <string>
#include <string_view>

namespace logging {

void Error(std::string_view text);
void Message(std::string_view text);
// Written as "name = 'value'".
void NameValue(std::string_view name, std::string_view value);

// Starts the log file baseName + ".log" in folder (created when missing).
// Returns false, and keeps logging to the earlier targets, when the folder
// cannot be used.
bool Open(const std::string& folder, const std::string& baseName);
// The path of the open log file (UTF-8), empty before Open().
std::string FilePath();
void Flush();

// Writes a backtrace to "crash.log" in the log folder (and stderr) when the
// process dies of a fatal signal. Call after Open().
void InstallCrashHandler();

}  // namespace logging
