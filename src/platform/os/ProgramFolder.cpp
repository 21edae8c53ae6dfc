#include "platform/os/ProgramFolder.h"

#include <filesystem>
#include <system_error>

#include "platform/rtl/CodePage.h"

namespace os {

namespace {

bool Exists(const std::string& ansiPath) {
  std::error_code error;
  return std::filesystem::exists(AnsiToOsPath(ansiPath), error);
}

}  // namespace

std::string ExecutableFolder() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "./";
  return OsPathToAnsi(exe.parent_path().string()) + "/";
}

std::string ProgramDataFile(const std::string& relative) {
  const std::string folder = ExecutableFolder();
  const std::string beside = folder + relative;
  if (Exists(beside)) return beside;
  const std::string installed = folder + "../share/sonavi/" + relative;
  if (Exists(installed)) return installed;
  return beside;
}

}  // namespace os
