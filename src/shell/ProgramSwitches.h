#pragma once
// Switches answered before the program starts: they print and end, without
// taking the single-instance guard, so a running Sonavi never hears of them.
#include <cstdio>

// Prints the help or the version when the arguments ask for it and returns
// true; the caller then ends with exit code 0. Any other switch is left for
// the command-line object, which ignores the ones it does not know.
bool AnswerInfoSwitches(int argc, const char* const* argv, std::FILE* out);

// The default engine file for a user who has none: a copy of the one the
// program ships with (the demo site on its default address), so that the
// first start shows a site. A user's own file is never touched.
void SeedDefaultEngineFile();
