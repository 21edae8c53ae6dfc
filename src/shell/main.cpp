// Program entry. For now: find the user's data folder, open the log, write
// the version title, and wait until asked to end.
#include <signal.h>

#include <string>

#include "EasySystem/UltraDirectories.h"
#include "EasySystem/UltraOsSystem.h"
#include "EasySystem/UltraSysUtils.h"
#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"

namespace {

std::string ExeBaseName(const char* argv0) {
  std::string name = argv0 ? argv0 : "sonavi";
  const size_t slash = name.rfind('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return OsPathToAnsi(name);
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  // The signals are taken synchronously below; block them before any thread
  // starts so that every thread inherits the mask.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGTERM);
  sigaddset(&endSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

  const std::string baseName = ExeBaseName(argv[0]);
  TUltraDirectories dirs;
  const std::string userData = dirs.ApplicationData() + baseName + "/";
  if (!dirs.ApplicationData().empty() && TUltraSysUtils::ForceDirectoriesEx(userData)) {
    logging::Open(userData + "Logs", baseName);
    logging::InstallCrashHandler();
  }

  TUltraVersion version;
  version.ProgramName = "Sonavi";
  logging::Message(version.Title());
  logging::NameValue("UserDataPath", userData);

  int sig = 0;
  sigwait(&endSignals, &sig);
  logging::Message(sig == SIGTERM ? "Ending on SIGTERM" : "Ending on SIGINT");
  logging::Flush();
  return 0;
}
