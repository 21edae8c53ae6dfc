#pragma once
// Starting a program without a shell.

#include <sys/types.h>

#include <string>
#include <vector>

namespace os {

// Runs arguments[0] directly (no shell, no PATH search) in folder, in a
// session of its own so that it outlives whatever ends this program's
// process group, with exactly the environment given. The child is not
// waited for. Its id, or 0 with the system's reason in error.
pid_t SpawnInNewSession(const std::string& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, std::string& error);

}  // namespace os
