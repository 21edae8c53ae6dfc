/*
 * Starts a program with posix_spawn in a new session and a given working folder, with argv and
 * envp built from the caller's strings. TSpawnSetup pairs each set-up object's init with its
 * destroy, so every return path frees both.
 */
#include "platform/os/Spawn.h"

#include <spawn.h>

#include <cstring>

namespace os {

namespace {

// A posix_spawn set-up object from its init to its destroy.
template <class T, int (*Init)(T*), int (*Destroy)(T*)>
class TSpawnSetup {
public:
    TSpawnSetup() { Init(&FValue); }
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
    ~TSpawnSetup() { Destroy(&FValue); }
    T* Get() { return &FValue; }

private:
    T FValue;
};

using TSpawnAttributes = TSpawnSetup<posix_spawnattr_t, ::posix_spawnattr_init, ::posix_spawnattr_destroy>;
using TSpawnFileActions =
    TSpawnSetup<posix_spawn_file_actions_t, ::posix_spawn_file_actions_init, ::posix_spawn_file_actions_destroy>;

}  // namespace

pid_t SpawnInNewSession(const std::string& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, std::string& error)
{
    if (arguments.empty()) {
        error = "no program to start";
        // 0 is the failure value, since no child has that id.
        return 0;
    }
    // The pointers point into the caller's strings, which stay alive through the call; both arrays
    // end in nullptr as posix_spawn requires.
    std::vector<char*> argv, envp;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    TSpawnAttributes attr;
    ::posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSID);
    TSpawnFileActions actions;
    ::posix_spawn_file_actions_addchdir_np(actions.Get(), folder.c_str());
    pid_t pid = 0;
    // argv[0] is used as the path itself. posix_spawn returns its error number rather than setting
    // errno, hence strerror(rc).
    const int rc = ::posix_spawn(&pid, argv[0], actions.Get(), attr.Get(), argv.data(), envp.data());
    if (rc != 0) {
        error = std::strerror(rc);
        return 0;
    }
    return pid;
}

}  // namespace os
