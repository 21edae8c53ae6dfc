#pragma once
// A scriptable shell for tests: it keeps the icons it was given, logs every
// call, refuses additions while no host is "running", and sends clicks and
// host restarts when the test asks. Main thread only.

#include <string>
#include <vector>

#include "platform/tray/TrayShell.h"

class TFakeTrayShell : public TTrayShell {
public:
    explicit TFakeTrayShell(int majorVersion = 6) : FMajorVersion(majorVersion) {}

    int MajorVersion() const override { return FMajorVersion; }
    bool NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data) override;

    struct TCall {
        TNotifyIconMessage Message;
        TNotifyIconData Data;
    };
    std::vector<TCall> Calls;
    // Icons in the tray now.
    std::vector<TNotifyIconData> Icons;
    // While false, NIM_ADD is refused.
    bool HostRunning = true;

    const TNotifyIconData* Find(HWND wnd, uintptr_t id) const;
    // The host goes away (every icon is lost) and, when back, says so.
    void RestartHost();
    // Sends a mouse or balloon code to the icon as the host would.
    void Click(const TNotifyIconData& icon, uint32_t code) const;

private:
    int FMajorVersion;
};
