/*
 * Holds the process-wide paths and names, and the hidden window that keeps the single-instance
 * guard. The paths live in one lazily made TAppPaths; InitAppPaths fills it once, and the getters
 * read it. TfmUltraGlobalRes is a frameless window with zero opacity. On creation it makes sure
 * the paths exist and registers the reshow message. CheckPreviousInstance either asks a running
 * instance to raise its window or takes the lock and opens a channel for such requests.
 * InstanceMessage handles the reshow and quit requests that arrive on that channel.
 */
#include "shell/UltraGlobalRes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>

#include "EasySystem/UltraCommandLine.h"
#include "EasySystem/UltraDirectories.h"
#include "EasySystem/UltraSysUtils.h"
#include "platform/log/Log.h"
#include "platform/os/SingleInstance.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/QtText.h"
#include "platform/vcl/MessageWindow.h"

TfmUltraGlobalRes* fmUltraGlobalRes = nullptr;

namespace {

struct TAppPaths {
    // Set at the start of InitAppPaths, so every later call returns at once, even when the first
    // call could not make its folders.
    bool Done = false;
    std::string AppPath;
    std::string ExeBaseName;
    std::string SettingsFileName;
    std::string UserDataPath;
    std::string CommonDataPath;
    std::string ProgramTitle;
    std::string AppInstanceName;
    // Stays 0 until FormCreate registers the reshow message.
    uint32_t ReShowWindowMsg = 0;
};

TAppPaths& Paths()
{
    static TAppPaths paths;
    return paths;
}

const char* const kReShowWindowName = "ProgramReShowWindow";

// The executable's own path; the kernel knows it even when argv[0] lies.
std::string ExecutablePath()
{
    char buf[PATH_MAX];
    // readlink does not add a terminator, so only the n bytes it returns are used. One byte of the
    // buffer is kept back.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        logging::Error("Cannot read /proc/self/exe; using the name \"sonavi\"");
        // A fallback that still contains a '/', so InitAppPaths derives the application path "/"
        // from it.
        return "/sonavi";
    }
    return OsPathToAnsi(std::string(buf, static_cast<size_t>(n)));
}

std::string WithFolder(const std::string& base, const std::string& name)
{
    // An empty base gives an empty result, which callers read as "no folder".
    if (base.empty())
        return {};
    return TUltraSysUtils::IncludeTrailingBackslash(base) + name + '/';
}

// The shared data folder: one an administrator installed under a system
// data folder ($XDG_DATA_DIRS), used as it is; otherwise the user's own
// data folder ($XDG_DATA_HOME or ~/.local/share), made at first start. A
// system folder is never made by the program, whoever runs it.
std::string SharedDataFolder(const std::string& exeBaseName)
{
    TUltraDirectories dirs;
    // The first system data folder that already holds a directory named after the program wins. A
    // failed stat only skips that candidate.
    for (const std::string& system : dirs.SystemDataFolders()) {
        const std::string installed = WithFolder(system, exeBaseName);
        struct stat st {};
        if (::stat(AnsiToOsPath(installed).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            return installed;
    }
    const std::string folder = WithFolder(dirs.UserData(), exeBaseName);
    // A folder that cannot be made yields an empty result, so CommonDataPath reports no shared
    // folder.
    if (!folder.empty() && !TUltraSysUtils::ForceDirectoriesEx(folder)) {
        logging::Error("Cannot create the shared data folder " + folder);
        return {};
    }
    return folder;
}

}  // namespace

void InitAppPaths()
{
    TAppPaths& p = Paths();
    if (p.Done)
        return;
    p.Done = true;
    const std::string exe = ExecutablePath();
    const size_t slash = exe.rfind('/');
    // Everything up to and including the last '/'. Example: "/opt/p/bin/prog" gives "/opt/p/bin/".
    // With no '/', npos + 1 wraps to 0 and the path is empty.
    p.AppPath = exe.substr(0, slash + 1);
    // The name the program was started by: a link "x" to the program keeps
    // its own folder and settings file.
    const std::string fileName = TUltraCommandLine::ProgramStartName();
    const size_t dot = fileName.rfind('.');
    // Only the last extension is dropped: "a.b.c" gives "a.b". A name whose only dot leads, such
    // as ".prog", is kept whole.
    p.ExeBaseName = dot == std::string::npos || dot == 0 ? fileName : fileName.substr(0, dot);
    // The title starts as the base name; SetProgramTitle can replace it later.
    p.ProgramTitle = p.ExeBaseName;
    p.SettingsFileName = p.ExeBaseName + ".ini";

    TUltraDirectories dirs;
    p.UserDataPath = WithFolder(dirs.ApplicationData(), p.ExeBaseName);
    // A failure is logged but the path is kept, so later files are still named under it.
    if (!p.UserDataPath.empty() && !TUltraSysUtils::ForceDirectoriesEx(p.UserDataPath))
        logging::Error("Cannot create the user data folder " + p.UserDataPath);
    p.CommonDataPath = SharedDataFolder(p.ExeBaseName);
}

const std::string& AppPath()
{
    return Paths().AppPath;
}
const std::string& ExeBaseName()
{
    return Paths().ExeBaseName;
}
const std::string& SettingsFileName()
{
    return Paths().SettingsFileName;
}
const std::string& UserDataPath()
{
    return Paths().UserDataPath;
}
const std::string& CommonDataPath()
{
    return Paths().CommonDataPath;
}
const std::string& ProgramTitle()
{
    return Paths().ProgramTitle;
}
void SetProgramTitle(const std::string& title)
{
    Paths().ProgramTitle = title;
}
const std::string& AppInstanceName()
{
    return Paths().AppInstanceName;
}
void SetAppInstanceName(const std::string& name)
{
    Paths().AppInstanceName = name;
}
uint32_t ReShowWindowMsg()
{
    return Paths().ReShowWindowMsg;
}

// --- TfmUltraGlobalRes -----------------------------------------------------

const TClassInfo& TfmUltraGlobalRes::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TfmUltraGlobalRes>("TfmUltraGlobalRes");
    return info;
}

TfmUltraGlobalRes::TfmUltraGlobalRes(TComponent* owner) : TForm(owner)
{
    SetName("fmUltraGlobalRes");
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Fully transparent and frameless, so the window exists for its handle and lifetime without
    // ever being seen.
    setWindowOpacity(0.0);
    OnCreate = [this](TObject*) { FormCreate(); };
}

TfmUltraGlobalRes::~TfmUltraGlobalRes()
{
    BeforeDestruction();
    if (fmUltraGlobalRes == this)
        fmUltraGlobalRes = nullptr;
}

void TfmUltraGlobalRes::FormCreate()
{
    // Safe to repeat: EnsureUltraGlobalRes has usually filled the paths already, and the call
    // returns at once.
    InitAppPaths();
    FQuitting = false;
    Paths().ReShowWindowMsg = RegisterWindowMessage(kReShowWindowName);
}

bool TfmUltraGlobalRes::GuardHeld() const
{
    return FGuard && FGuard->Held();
}

void TfmUltraGlobalRes::ReleaseGuard()
{
    // The channel goes first, then the lock it belongs to.
    FServer.reset();
    FGuard.reset();
}

bool TfmUltraGlobalRes::CheckPreviousInstance(const std::string& windowClassName)
{
    std::string error;
    const std::string folder = os::PrivateRuntimeFolder(error);
    // An empty folder is the failure case; error then carries the reason that gets logged.
    if (folder.empty()) {
        // Without a private folder there is no safe guard; running twice is
        // the lesser harm than not running.
        logging::Error("No single-instance guard: " + error);
        // false means "no other instance", so the program starts without a guard.
        return false;
    }
    // Only moved into FGuard once acquired; on every other path it is freed when this function
    // returns.
    auto lock = std::make_unique<os::InstanceLock>();
    switch (lock->Acquire(folder, AppInstanceName(), error)) {
    case os::InstanceLock::Result::Failed:
        logging::Error("No single-instance guard: " + error);
        return false;
    case os::InstanceLock::Result::HeldElsewhere: {
        os::InstanceMessage message;
        message.Name = kReShowWindowName;
        // Waits up to ReShowTimeoutMs for the running instance to take the message.
        const os::SendResult sent = os::SendInstanceMessage(folder, windowClassName, message, ReShowTimeoutMs);
        logging::NameValue("PreviousInstance",
                           sent == os::SendResult::Delivered ? "asked to reshow" : "running, window not reached");
        // true whether or not the message was delivered: the lock alone shows that another
        // instance runs.
        return true;
    }
    case os::InstanceLock::Result::Acquired:
        break;
    }
    FGuard = std::move(lock);
    FWindowClassName = windowClassName;
    FServer = std::make_unique<os::InstanceServer>();
    FServer->OnMessage = [this](const os::InstanceMessage& m) { return InstanceMessage(m); };
    FServer->OnRefused = [](const std::string& why) { logging::Error("Instance channel refused: " + why); };
    // If listening fails the lock is kept, so this process stays the only instance but cannot be
    // reached by later starts.
    if (!FServer->Listen(folder, windowClassName, error)) {
        // The guard still holds; only a second start cannot raise this one.
        logging::Error("Instance channel not open: " + error);
        FServer.reset();
    }
    return false;
}

int64_t TfmUltraGlobalRes::InstanceMessage(const os::InstanceMessage& message)
{
    // Matched by name. The window is looked up by the class remembered when the guard was taken;
    // if none is found, the request is dropped.
    if (message.Name == kReShowWindowName) {
        logging::Message("Asked to reshow the window");
        if (TForm* window = TForm::FindWindow(FWindowClassName))
            BringWindowToFront(window);
        return 0;
    }
    // The quit request travels as a number with an empty name; it does nothing unless the main
    // window installed OnQuitRequest.
    if (message.Name.empty() && message.Number == QuitRequestMsg) {
        logging::Message("Asked to quit");
        if (OnQuitRequest)
            OnQuitRequest();
        return 0;
    }
    logging::NameValue("Unknown instance message",
                       message.Name.empty() ? std::to_string(message.Number) : message.Name);
    // Every request is answered with 0, known or not.
    return 0;
}

void TfmUltraGlobalRes::BringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    // A window started hidden (-s) appears now.
    if (!window->isVisible())
        window->show();
    // Raise and activate come after any show, so the window is on screen before it is brought
    // forward.
    window->raise();
    window->activateWindow();
    logging::NameValue("BroughtToFront", QStringToAnsi(window->windowTitle()));
}

void EnsureUltraGlobalRes()
{
    if (fmUltraGlobalRes)
        return;
    // Seeds rand from the clock once, on the first call that makes the window.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    InitAppPaths();
    // The constructor does not set the global; it is assigned here from Create's result, and the
    // destructor clears it.
    fmUltraGlobalRes = TForm::Create<TfmUltraGlobalRes>(Application);
}
