/*
 * Finds the executable's folder through /proc/self/exe and picks data and plug-in paths beside it.
 * It falls back to the installed share or lib folder, and then to the path beside the executable.
 */
#include "platform/os/ProgramFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/rtl/CodePage.h"

namespace os {

namespace {

bool Exists(const std::string& ansiPath)
{
    std::error_code error;
    // The error_code overload makes an unreadable path count as absent instead of throwing.
    return std::filesystem::exists(AnsiToOsPath(ansiPath), error);
}

}  // namespace

std::string ExecutableFolder()
{
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    // When the link cannot be read, the current folder stands in.
    if (error)
        return "./";
    return OsPathToAnsi(exe.parent_path().string()) + "/";
}

namespace {

std::string BesideElseInstalled(const std::string& relative, const std::string& installedFolder)
{
    const std::string folder = ExecutableFolder();
    const std::string beside = folder + relative;
    if (Exists(beside))
        return beside;
    const std::string installed = folder + installedFolder + relative;
    if (Exists(installed))
        return installed;
    return beside;
}

}  // namespace

std::string ProgramDataFile(const std::string& relative)
{
    return BesideElseInstalled(relative, "../share/sonavi/");
}

std::string ProgramPluginsFolder()
{
    return BesideElseInstalled("Plugins/", "../lib/sonavi/");
}

}  // namespace os
