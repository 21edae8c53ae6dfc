#pragma once
// The process-wide folders and names, and the hidden window that holds the
// single-instance guard and the Quitting flag. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vcl/Forms.h"

namespace os {
class InstanceLock;
class InstanceServer;
struct InstanceMessage;
}  // namespace os

// Computes the values below once; later calls return at once. Needs no Qt.
void InitAppPaths();

// Byte strings in the process code page; folders end with '/'.
const std::string& AppPath();
const std::string& ExeBaseName();
const std::string& SettingsFileName();
// Empty when the user has no configuration folder; files of the user data
// folder are then named relative to the current directory.
const std::string& UserDataPath();
// Empty when no writable folder is shared by all users.
const std::string& CommonDataPath();
const std::string& ProgramTitle();
void SetProgramTitle(const std::string& title);
const std::string& AppInstanceName();
void SetAppInstanceName(const std::string& name);
// Zero until the global resource window registered it.
uint32_t ReShowWindowMsg();

// The number other local processes send to the main window to make the
// program quit.
inline constexpr uint32_t QuitRequestMsg = 13028;
inline constexpr int ReShowTimeoutMs = 10000;

class TfmUltraGlobalRes : public TForm {
    SONAVI_CLASS(TfmUltraGlobalRes, TForm)

public:
    explicit TfmUltraGlobalRes(TComponent* owner);
    ~TfmUltraGlobalRes() override;

    bool Quitting() const { return FQuitting; }
    void SetQuitting(bool value) { FQuitting = value; }

    // True when another instance runs; it was then asked to bring the window
    // of class windowClassName to the front. Otherwise this process takes the
    // guard and, from now on, answers for that window class.
    bool CheckPreviousInstance(const std::string& windowClassName);
    // Gives up the guard (the entry starts from none).
    void ReleaseGuard();
    bool GuardHeld() const;

    // Un-minimises, raises and activates a window of this process.
    static void BringWindowToFront(QWidget* window);

    // The quit request from another local process; the main window installs
    // its handling here.
    std::function<void()> OnQuitRequest;

private:
    void FormCreate();
    int64_t InstanceMessage(const os::InstanceMessage& message);

    bool FQuitting = false;
    std::string FWindowClassName;
    std::unique_ptr<os::InstanceLock> FGuard;
    std::unique_ptr<os::InstanceServer> FServer;
};

// The instance, once EnsureUltraGlobalRes created it.
extern TfmUltraGlobalRes* fmUltraGlobalRes;

// Creates the instance, owned by the application object, unless it exists.
void EnsureUltraGlobalRes();
