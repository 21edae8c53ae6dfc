#pragma once
// The desktop's tray through QSystemTrayIcon, balloons through the desktop's
// notification service. Qt picks the protocol when the first icon is made:
// StatusNotifierItem over D-Bus when a watcher with a host is on the session
// bus, else the XEmbed tray of the X server. Main thread only.

#include <QObject>

#include <map>
#include <memory>
#include <utility>

#include "platform/tray/TrayShell.h"

class QSystemTrayIcon;
class QDBusServiceWatcher;

class TQtTrayShell : public QObject, public TTrayShell {
    Q_OBJECT

public:
    TQtTrayShell();
    ~TQtTrayShell() override;

    int MajorVersion() const override { return 6; }
    bool NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data) override;
    bool ShowsMenus() const override { return true; }

    // The notification service's name and path.
    static constexpr const char* NotificationsService = "org.freedesktop.Notifications";
    static constexpr const char* NotificationsPath = "/org/freedesktop/Notifications";
    static constexpr const char* WatcherService = "org.kde.StatusNotifierWatcher";

private Q_SLOTS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action);

private:
    struct TEntry {
        TNotifyIconData Data;
        std::unique_ptr<QSystemTrayIcon> Icon;
        uint NotificationId = 0;
    };
    using TKey = std::pair<HWND, uintptr_t>;

    void Apply(TEntry& entry, const TNotifyIconData& data);
    void ShowBalloon(TEntry& entry, const TNotifyIconData& data);
    void HideBalloon(TEntry& entry);
    void Callback(const TEntry& entry, uint32_t code) const;
    TEntry* ByNotification(uint id);

    std::map<TKey, TEntry> FIcons;
    QDBusServiceWatcher* FWatcher = nullptr;
    bool FSignalsConnected = false;
};
