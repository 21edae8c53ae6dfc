#pragma once
// Shared libraries, and handing files and addresses to the desktop.

#include <string>
#include <vector>

// When slot is empty: takes the loaded library of that name or loads it and
// fills slot with the function's address. Raises Exception "Library not
// found: %s" or "Function not found: %s.%s". A filled slot stays filled.
void LoadProcAddress(void*& slot, const std::string& library, const std::string& function);

// Show commands of ShellExecuteFile and OpenUrl.
enum TShowCommand { swHide = 0, swNormal = 1 };

// Opens file with the desktop's handler (xdg-open), or runs it with the
// parameters when it is an executable program. No shell is involved: the
// parameters are split as a command line is (SplitParameters) and nothing
// else in them is interpreted. True when the handler started.
bool ShellExecuteFile(const std::string& file, const std::string& parameters, const std::string& verb, int showCommand);

// Blanks separate arguments except inside double quotes; the quotes go, and
// "" inside quotes is a quote: `"a b" c` gives "a b" and "c".
std::vector<std::string> SplitParameters(const std::string& parameters);

// The web browser to start: $BROWSER, else the first of a short list of
// browsers found on PATH. Empty when none is found.
std::string FindInternetExplorer();

// useShell: through ShellExecuteFile. Otherwise through the browser that
// FindInternetExplorer names, falling back to the shell when there is none.
// The address reaches the browser as one argument, exactly as given.
void OpenUrl(const std::string& address, bool useShell, bool show);
