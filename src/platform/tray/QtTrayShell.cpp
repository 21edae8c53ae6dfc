/*
 * Maps NotifyIcon calls onto one QSystemTrayIcon per window and ID pair, and turns Qt activations
 * and notification-service signals back into callback messages posted to the owning window.
 * Balloons go to the notification service over the session bus asynchronously; when there is no
 * bus or the call fails, Qt's own showMessage draws them. Every deferred lambda captures the key
 * rather than the entry and looks it up again, because NIM_DELETE may erase the entry first. When
 * the tray host comes back, TaskbarCreated makes owners add their icons again, and NIM_ADD treats
 * an existing key as a re-registration.
 */
#include "platform/tray/QtTrayShell.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QApplication>
#include <QStyle>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

#include "platform/log/Log.h"
#include "platform/rtl/QtText.h"

TQtTrayShell::TQtTrayShell()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus there is no watcher and FSignalsConnected stays false; balloons then
    // always fall back to Qt.
    if (!bus.isConnected())
        return;
    // A tray host that comes back (the desktop shell restarted) wants every
    // icon registered again.
    FWatcher = new QDBusServiceWatcher(WatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(FWatcher, &QDBusServiceWatcher::serviceRegistered, this, [] {
        logging::Message("The tray host is back; icons are registered again");
        BroadcastTaskbarCreated();
    });
    // The flag is true only if both signals connect; the second is not tried when the first fails.
    FSignalsConnected = bus.connect(NotificationsService, NotificationsPath, NotificationsService, "NotificationClosed",
                                    this, SLOT(NotificationClosed(uint, uint))) &&
                        bus.connect(NotificationsService, NotificationsPath, NotificationsService, "ActionInvoked",
                                    this, SLOT(ActionInvoked(uint, QString)));
}

TQtTrayShell::~TQtTrayShell() = default;

bool TQtTrayShell::NotifyIcon(TNotifyIconMessage message, const TNotifyIconData& data)
{
    const TKey key{data.Wnd, data.ID};
    auto it = FIcons.find(key);
    switch (message) {
    case NIM_ADD: {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) {
            logging::Message("No tray host on this desktop: the tray icon cannot be shown");
            return false;
        }
        if (it != FIcons.end()) {
            // The host lost it (it restarted): register it again.
            it->second.Icon->hide();
            Apply(it->second, data);
            it->second.Icon->show();
            return true;
        }
        // operator[] creates the entry in the map, which then owns the icon through the
        // unique_ptr.
        TEntry& entry = FIcons[key];
        entry.Icon = std::make_unique<QSystemTrayIcon>();
        connect(entry.Icon.get(), &QSystemTrayIcon::activated, this,
                [this, key](QSystemTrayIcon::ActivationReason why) {
                    auto found = FIcons.find(key);
                    if (found == FIcons.end())
                        return;
                    switch (why) {
                    // One Trigger is reported as a down and an up, so owners that act on either
                    // see it.
                    case QSystemTrayIcon::Trigger:
                        Callback(found->second, WM_LBUTTONDOWN);
                        Callback(found->second, WM_LBUTTONUP);
                        break;
                    case QSystemTrayIcon::DoubleClick:
                        Callback(found->second, WM_LBUTTONDBLCLK);
                        break;
                    case QSystemTrayIcon::Context:
                        Callback(found->second, WM_RBUTTONDOWN);
                        Callback(found->second, WM_RBUTTONUP);
                        break;
                    default:
                        break;
                    }
                });
        connect(entry.Icon.get(), &QSystemTrayIcon::messageClicked, this, [this, key] {
            if (auto found = FIcons.find(key); found != FIcons.end())
                Callback(found->second, NIN_BALLOONUSERCLICK);
        });
        Apply(entry, data);
        entry.Icon->show();
        return true;
    }
    case NIM_MODIFY:
        if (it == FIcons.end())
            return false;
        // The balloon is handled first; an empty Info closes the balloon that is showing.
        if (data.Flags & NIF_INFO) {
            if (data.Info.empty())
                HideBalloon(it->second);
            else
                ShowBalloon(it->second, data);
            // A record with the balloon alone changes nothing else.
            if (data.Flags == NIF_INFO)
                return true;
        }
        Apply(it->second, data);
        return true;
    case NIM_DELETE:
        if (it == FIcons.end())
            return false;
        HideBalloon(it->second);
        it->second.Icon->hide();
        FIcons.erase(it);
        return true;
    }
    return false;
}

void TQtTrayShell::Apply(TEntry& entry, const TNotifyIconData& data)
{
    // The stored copy never holds balloon text; balloons live only in the service.
    entry.Data = data;
    entry.Data.Info.clear();
    // A tray item without a picture cannot be seen or clicked.
    if (data.Flags & NIF_ICON)
        entry.Icon->setIcon(data.Icon.isNull() ? QApplication::style()->standardIcon(QStyle::SP_MediaPlay) : data.Icon);
    // The tooltip is set on every apply, so a record without NIF_TIP clears it.
    entry.Icon->setToolTip(data.Flags & NIF_TIP ? AnsiToQString(data.Tip) : QString());
    if (entry.Icon->contextMenu() != data.Menu)
        entry.Icon->setContextMenu(data.Menu);
}

void TQtTrayShell::ShowBalloon(TEntry& entry, const TNotifyIconData& data)
{
    const QString title = AnsiToQString(data.InfoTitle);
    const QString text = AnsiToQString(data.Info);
    // Any InfoFlags above NIIF_ERROR is treated as an error balloon.
    const uint32_t kind = std::min<uint32_t>(data.InfoFlags, NIIF_ERROR);
    const TKey key{entry.Data.Wnd, entry.Data.ID};
    // Without a notification service Qt draws its own balloon by the icon.
    const auto fallBack = [this, key, title, text, kind, timeout = data.Timeout] {
        const QSystemTrayIcon::MessageIcon icons[] = {QSystemTrayIcon::NoIcon, QSystemTrayIcon::Information,
                                                      QSystemTrayIcon::Warning, QSystemTrayIcon::Critical};
        if (auto found = FIcons.find(key); found != FIcons.end())
            found->second.Icon->showMessage(title, text, icons[kind], static_cast<int>(timeout));
    };
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return fallBack();
    const char* iconNames[] = {"", "dialog-information", "dialog-warning", "dialog-error"};
    QDBusMessage call =
        QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsService, "Notify");
    QVariantMap hints;
    // Urgency 2 is critical and 1 normal in the notification protocol.
    hints.insert("urgency", QVariant::fromValue<uchar>(kind == NIIF_ERROR ? 2 : 1));
    // A time-out of 0 leaves it to the service; on the bus 0 would mean "never".
    const int timeout = data.Timeout == 0 ? -1 : static_cast<int>(data.Timeout);
    // The body is markup for many services; the text must show as given.
    call << QApplication::applicationDisplayName() << entry.NotificationId << QString::fromLatin1(iconNames[kind])
         << title << text.toHtmlEscaped() << QStringList{"default", QString()} << hints << timeout;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, key, fallBack](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        QDBusPendingReply<uint> reply = *done;
        if (reply.isError()) {
            logging::Message("No notification service took the balloon (" + QStringToAnsi(reply.error().message()) +
                             "); it shows by the icon");
            return fallBack();
        }
        // If the icon was deleted while the call was pending, the new notification ID is dropped.
        if (auto found = FIcons.find(key); found != FIcons.end()) {
            found->second.NotificationId = reply.value();
            Callback(found->second, NIN_BALLOONSHOW);
        }
    });
}

void TQtTrayShell::HideBalloon(TEntry& entry)
{
    // Zero means no service balloon is open; balloons drawn by Qt are not closed here.
    if (!entry.NotificationId)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsService,
                                                       "CloseNotification");
    call << entry.NotificationId;
    QDBusConnection::sessionBus().asyncCall(call);
    // Cleared at once, so the later NotificationClosed with reason 3 finds no entry and sends no
    // NIN_BALLOONHIDE for a close we asked for.
    entry.NotificationId = 0;
}

void TQtTrayShell::Callback(const TEntry& entry, uint32_t code) const
{
    // Nothing is sent unless the owner asked for callbacks with NIF_MESSAGE.
    if (entry.Data.Flags & NIF_MESSAGE)
        PostMessage(entry.Data.Wnd, entry.Data.CallbackMessage, entry.Data.ID, static_cast<LPARAM>(code));
}

TQtTrayShell::TEntry* TQtTrayShell::ByNotification(uint id)
{
    for (auto& [key, entry] : FIcons)
        if (id && entry.NotificationId == id)
            return &entry;
    return nullptr;
}

void TQtTrayShell::NotificationClosed(uint id, uint reason)
{
    TEntry* entry = ByNotification(id);
    if (!entry)
        return;
    // Cleared before the callback, so a handler that hides the balloon sends no close for one
    // already gone.
    entry->NotificationId = 0;
    // 1: expired, 2: dismissed by the user, 3: closed by us.
    Callback(*entry, reason == 3 ? NIN_BALLOONHIDE : NIN_BALLOONTIMEOUT);
}

void TQtTrayShell::ActionInvoked(uint id, const QString&)
{
    // Any action, "default" included, counts as a click on the balloon.
    if (TEntry* entry = ByNotification(id))
        Callback(*entry, NIN_BALLOONUSERCLICK);
}
