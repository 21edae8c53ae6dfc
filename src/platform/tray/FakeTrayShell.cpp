/*
 * Records every NotifyIcon call in Calls and keeps Icons keyed by window and ID the way a tray
 * host would, so tests can inspect both and drive host restarts and clicks.
 */
#include "platform/tray/FakeTrayShell.h"

#include <algorithm>

const TNotifyIconData* TFakeTrayShell::Find(HWND wnd, uintptr_t id) const
{
    for (const auto& icon : Icons)
        if (icon.Wnd == wnd && icon.ID == id)
            return &icon;
    return nullptr;
}

bool TFakeTrayShell::NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data)
{
    // Logged before any check, so refused and failing calls appear in Calls too.
    Calls.push_back({message, data});
    auto it = std::find_if(Icons.begin(), Icons.end(),
                           [&](const TNotifyIconData& icon) { return icon.Wnd == data.Wnd && icon.ID == data.ID; });
    switch (message) {
    case NIM_ADD:
        if (!HostRunning)
            return false;
        // Adding a key already present replaces its record instead of listing it twice.
        if (it != Icons.end())
            *it = data;
        else
            Icons.push_back(data);
        return true;
    case NIM_MODIFY:
        if (it == Icons.end())
            return false;
        // A record carrying only NIF_INFO changes nothing stored; any other record replaces the
        // stored one but keeps its earlier Info text.
        if (data.Flags != NIF_INFO) {
            const std::string info = it->Info;
            *it = data;
            it->Info = info;
        }
        return true;
    case NIM_DELETE:
        if (it == Icons.end())
            return false;
        Icons.erase(it);
        return true;
    }
    return false;
}

void TFakeTrayShell::RestartHost()
{
    // Icons are lost even while the host is down; TaskbarCreated is broadcast only when it is
    // running.
    Icons.clear();
    if (HostRunning)
        BroadcastTaskbarCreated();
}

void TFakeTrayShell::Click(const TNotifyIconData& icon, uint32_t code) const
{
    // wParam carries the icon's ID and lParam the code, matching what TQtTrayShell posts.
    SendMessage(icon.Wnd, icon.CallbackMessage, icon.ID, static_cast<LPARAM>(code));
}
