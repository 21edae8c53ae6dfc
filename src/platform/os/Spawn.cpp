#include "platform/os/Spawn.h"

#include <spawn.h>

#include <cstring>

namespace os {

namespace {

class TSpawnAttributes {
public:
    TSpawnAttributes() { ::posix_spawnattr_init(&FAttr); }
    TSpawnAttributes(const TSpawnAttributes&) = delete;
    TSpawnAttributes& operator=(const TSpawnAttributes&) = delete;
    ~TSpawnAttributes() { ::posix_spawnattr_destroy(&FAttr); }
    posix_spawnattr_t* Get() { return &FAttr; }

private:
    posix_spawnattr_t FAttr;
};

class TSpawnFileActions {
public:
    TSpawnFileActions() { ::posix_spawn_file_actions_init(&FActions); }
    TSpawnFileActions(const TSpawnFileActions&) = delete;
    TSpawnFileActions& operator=(const TSpawnFileActions&) = delete;
    ~TSpawnFileActions() { ::posix_spawn_file_actions_destroy(&FActions); }
    posix_spawn_file_actions_t* Get() { return &FActions; }

private:
    posix_spawn_file_actions_t FActions;
};

}  // namespace

pid_t SpawnInNewSession(const std::string& folder, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, std::string& error)
{
    if (arguments.empty()) {
        error = "no program to start";
        return 0;
    }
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
    const int rc = ::posix_spawn(&pid, argv[0], actions.Get(), attr.Get(), argv.data(), envp.data());
    if (rc != 0) {
        error = std::strerror(rc);
        return 0;
    }
    return pid;
}

}  // namespace os
