#pragma once
// Where the running program and the files it ships with live. A build runs
// with its skins and plug-ins beside the executable; an installed program
// (prefix/bin/sonavi) finds its data in prefix/share/sonavi/ and its
// plug-ins, which are machine code, in prefix/lib/sonavi/Plugins/.
#include <string>

namespace os {

// The folder of the executable (from /proc/self/exe, so a symbolic link or
// a lying argv[0] does not matter), process code page, ending in '/'.
std::string ExecutableFolder();

// The file or folder `relative` (e.g. "Skins/Main/Skin.ini") of the
// program's own data: beside the executable when it is there, else in
// ../share/sonavi/ when it is there, else the place beside the executable
// (so that a message naming the missing file points to the build layout).
std::string ProgramDataFile(const std::string& relative);

// The program's Plugins folder, ending in '/': beside the executable when it
// is there, else ../lib/sonavi/Plugins/ when it is there, else beside.
std::string ProgramPluginsFolder();

}  // namespace os
