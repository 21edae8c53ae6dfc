/*
 * Starts programs and opens files or addresses without a shell. Parameter text is split into an
 * argument vector, and the code chooses between running the program directly and calling xdg-open.
 * SpawnDetached then starts the result through a double fork, so the caller neither waits for it
 * nor reaps it. Browsers are looked up through $BROWSER and then PATH. Functions from shared
 * libraries are stored once into caller-owned slots under one process-wide lock.
 */
#include "EasySystem/UltraShell.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/log/Log.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string FindOnPath(const std::string& name)
{
    if (name.empty())
        return {};
    // A name with a slash is treated as a path and only checked for execute permission, not
    // searched.
    if (name.find('/') != std::string::npos)
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return {};
}

// Starts argv detached (the grandchild is adopted by init, so no zombie is
// left). True when exec succeeded; an exec failure is reported back through
// a close-on-exec pipe.
bool SpawnDetached(const std::vector<std::string>& args)
{
    if (args.empty())
        return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    TFileHandle readEnd(fds[0]), writeEnd(fds[1]);
    // The vector is built before fork, so the child does no allocating of its own.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
        }
        ::execvp(argv[0], argv.data());
        // Reached only when exec failed; errno goes through the pipe so the parent's read returns
        // bytes.
        const int err = errno;
        (void)!::write(writeEnd.Get(), &err, sizeof err);
        _exit(127);
    }
    // The parent's write end must be closed, or the read below would never reach end of file.
    writeEnd.Close();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    // Blocks until the grandchild's copy of the write end is gone, either closed by a successful
    // exec through close-on-exec or after errno was written; zero bytes means exec succeeded.
    while ((n = ::read(readEnd.Get(), &err, sizeof err)) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && n == 0;
}

}  // namespace

std::vector<std::string> SplitParameters(const std::string& parameters)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    // `a "" "x ""y"""` gives "a", an empty argument and `x "y"`; a quote sets inArg, so even an
    // empty quoted pair yields an argument.
    for (size_t i = 0; i < parameters.size(); ++i) {
        const char c = parameters[i];
        if (c == '"') {
            // "" inside quotes is one quote character.
            if (quoted && i + 1 < parameters.size() && parameters[i + 1] == '"') {
                current.push_back('"');
                ++i;
            } else {
                quoted = !quoted;
            }
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg)
                args.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else {
            current.push_back(c);
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(std::move(current));
    return args;
}

void LoadProcAddress(void*& slot, const std::string& library, const std::string& function)
{
    static std::mutex lock;
    std::lock_guard guard(lock);
    // Checked under the lock, so two first callers load the function once and the second returns
    // here.
    if (slot)
        return;
    const std::string osName = AnsiToOsPath(library);
    // RTLD_NOLOAD only finds a library already in the process; the second call loads it when that
    // finds nothing.
    void* handle = ::dlopen(osName.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        handle = ::dlopen(osName.c_str(), RTLD_NOW);
    if (!handle)
        throw Exception(Format("Library not found: %s", library.c_str()));
    void* proc = ::dlsym(handle, function.c_str());
    if (!proc)
        throw Exception(Format("Function not found: %s.%s", library.c_str(), function.c_str()));
    // The library stays loaded for the life of the process, as the slot does.
    slot = proc;
}

bool ShellExecuteFile(const std::string& file, const std::string& parameters, const std::string& verb,
                      int /*showCommand: windows of other programs are theirs to show*/)
{
    if (file.empty())
        return false;
    const std::string osFile = AnsiToOsPath(file);
    std::vector<std::string> args;
    struct stat st {};
    const bool program = ::stat(osFile.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(osFile.c_str(), X_OK) == 0;
    // Only a regular file with execute permission is run, and only for an empty verb or "open";
    // folders, documents, addresses and other verbs go to xdg-open, which gets no parameters.
    if (program && (verb.empty() || verb == "open")) {
        args.push_back(osFile);
        // "/usr/bin/editor" with `"my notes.txt" -s` runs with the two arguments "my notes.txt"
        // and "-s".
        for (std::string& arg : SplitParameters(AnsiToUtf8(parameters)))
            args.push_back(std::move(arg));
    } else {
        args = {"xdg-open", osFile};
    }
    const bool ok = SpawnDetached(args);
    if (!ok)
        logging::Error("Cannot open " + file);
    return ok;
}

std::string FindInternetExplorer()
{
    const char* env = std::getenv("BROWSER");
    if (env && *env) {
        // $BROWSER may list several, separated by colons.
        std::string list = env;
        size_t start = 0;
        // Each colon-separated entry goes through FindOnPath, so an entry with a slash is checked
        // as given and a bare name is searched on PATH.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string found = FindOnPath(list.substr(start, end - start));
            if (!found.empty())
                return found;
            start = end + 1;
        }
    }
    for (const char* name : {"firefox-esr", "firefox", "chromium", "google-chrome", "epiphany-browser", "konqueror"}) {
        std::string found = FindOnPath(name);
        if (!found.empty())
            return found;
    }
    return {};
}

void OpenUrl(const std::string& address, bool useShell, bool show)
{
    if (!useShell) {
        const std::string browser = FindInternetExplorer();
        if (!browser.empty()) {
            // A found browser that fails to start is only logged; the shell is not tried in that
            // case.
            if (!SpawnDetached({browser, AnsiToUtf8(address)}))
                logging::Error("Cannot start " + browser);
            return;
        }
    }
    ShellExecuteFile(address, "", "", show ? swNormal : swHide);
}
