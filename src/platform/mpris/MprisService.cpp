/*
 * Publishes a player on D-Bus under the MPRIS names: the constructor builds the root and Player
 * adaptors, Register exports them at ObjectPath and takes the bus name, and Unregister gives both
 * back. The owner pushes state through the setters. Each setter stores the value and sends one
 * PropertiesChanged signal for the Player interface, but only when the value differs and the
 * service is registered. The adaptors read that state through the getters and run commands through
 * FCommands. QuitAfterAnswer holds the Quit command back until the bus has taken the reply.
 */
#include "platform/mpris/MprisService.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QTimer>

#include "platform/mpris/MprisAdaptors.h"

namespace {
const char* const kRootInterface = "org.mpris.MediaPlayer2";
const char* const kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// A bus that does not answer this fast must not keep the program alive.
constexpr int kQuitProbeTimeoutMs = 2000;
}  // namespace

TMprisService::TMprisService(const QString& name, const QString& identity, const QString& desktopEntry,
                             TMprisCommands commands)
    : FName(name), FIdentity(identity), FDesktopEntry(desktopEntry), FCommands(std::move(commands)),
      FRoot(new TMprisRootAdaptor(this)), FPlayer(new TMprisPlayerAdaptor(this))
{
}

TMprisService::~TMprisService()
{
    // Drops the bus name and the export while the adaptors still exist, so the name does not
    // outlive the object.
    Unregister();
}

bool TMprisService::Register(QDBusConnection connection, QString* error)
{
    // A second Register first releases what the first one took, so the service holds at most one
    // name and one export.
    Unregister();
    if (!connection.isConnected()) {
        if (error)
            *error = "no D-Bus session bus: " + connection.lastError().message();
        return false;
    }
    // The object is exported before the name is taken, so a client that sees the name appear
    // already finds the object; ExportAdaptors publishes the object's adaptor children.
    if (!connection.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors)) {
        if (error)
            *error = QString("cannot export ") + ObjectPath + ": " + connection.lastError().message();
        return false;
    }
    // For name "sonavi" this is "org.mpris.MediaPlayer2.sonavi".
    const QString service = QString(kRootInterface) + "." + FName;
    if (!connection.registerService(service)) {
        if (error)
            *error = "cannot take the name " + service + ": " + connection.lastError().message();
        // Undoes the export so a failed Register leaves nothing on the bus.
        connection.unregisterObject(ObjectPath);
        return false;
    }
    // The connection is kept for Unregister and for the signals; FRegistered gates every later
    // send.
    FConnection = connection;
    FRegistered = true;
    return true;
}

void TMprisService::Unregister()
{
    if (!FRegistered)
        return;
    FConnection.unregisterService(QString(kRootInterface) + "." + FName);
    FConnection.unregisterObject(ObjectPath);
    FRegistered = false;
}

void TMprisService::QuitAfterAnswer()
{
    if (!FCommands.Quit)
        return;
    // In the next turn of the loop the answer has been handed to the
    // connection; a call to the bus sent after it comes back only once the
    // bus has taken the answer (one connection keeps its order).
    QTimer::singleShot(0, this, [this] {
        // Without a registration no bus caller is waiting for an answer, so Quit runs at once.
        if (!FRegistered) {
            FCommands.Quit();
            return;
        }
        // Its reply means the bus has taken the earlier answer; an error or the timeout also
        // finishes the watcher, so Quit runs in every case.
        const QDBusMessage probe = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                                  "org.freedesktop.DBus", "GetId");
        auto* watcher = new QDBusPendingCallWatcher(FConnection.asyncCall(probe, kQuitProbeTimeoutMs), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
            // Deleted later because the watcher is still inside its own finished signal.
            done->deleteLater();
            FCommands.Quit();
        });
    });
}

QString TMprisService::StatusText() const
{
    switch (FStatus) {
    case TMprisStatus::Playing:
        return "Playing";
    case TMprisStatus::Paused:
        return "Paused";
    case TMprisStatus::Stopped:
        // Falls through to the return below, which also covers any value outside the enum.
        break;
    }
    return "Stopped";
}

QString TMprisService::TrackPath() const
{
    // Serial 42 gives "/org/sonavi/track/42"; Serial 0 gives the NoTrack path.
    return FTrack.Serial ? QString("/org/sonavi/track/%1").arg(FTrack.Serial)
                         : QString("/org/mpris/MediaPlayer2/TrackList/NoTrack");
}

QVariantMap TMprisService::Metadata() const
{
    QVariantMap map;
    // Serial 0 means no track and yields an empty map.
    if (!FTrack.Serial)
        return map;
    map.insert("mpris:trackid", QVariant::fromValue(QDBusObjectPath(TrackPath())));
    // Length, artist and url are left out when unknown rather than sent as 0 or empty; the title
    // is always sent.
    if (FTrack.LengthUs > 0)
        map.insert("mpris:length", QVariant::fromValue<qlonglong>(FTrack.LengthUs));
    map.insert("xesam:title", FTrack.Title);
    if (!FTrack.Artist.isEmpty())
        map.insert("xesam:artist", QStringList{FTrack.Artist});
    if (!FTrack.Url.isEmpty())
        map.insert("xesam:url", FTrack.Url);
    return map;
}

void TMprisService::SetStatus(TMprisStatus status)
{
    // Equal values send nothing, so an owner may report the same state on every poll without a
    // signal each time.
    if (status == FStatus)
        return;
    FStatus = status;
    PropertiesChanged({{"PlaybackStatus", StatusText()}});
}

void TMprisService::SetTrack(const TMprisTrack& track)
{
    if (track == FTrack)
        return;
    FTrack = track;
    PropertiesChanged({{"Metadata", Metadata()}});
}

void TMprisService::SetVolume(double volume)
{
    // Exact comparison: any change of the double, however small, is signalled.
    if (volume == FVolume)
        return;
    FVolume = volume;
    PropertiesChanged({{"Volume", volume}});
}

void TMprisService::SetCanControl(bool canGoNext, bool canGoPrevious, bool canSeek)
{
    QVariantMap changed;
    if (canGoNext != FCanGoNext)
        changed.insert("CanGoNext", FCanGoNext = canGoNext);
    if (canGoPrevious != FCanGoPrevious)
        changed.insert("CanGoPrevious", FCanGoPrevious = canGoPrevious);
    if (canSeek != FCanSeek)
        changed.insert("CanSeek", FCanSeek = canSeek);
    if (!changed.isEmpty())
        PropertiesChanged(changed);
}

void TMprisService::EmitSeeked(int64_t positionUs)
{
    // Nothing is sent before Register; the position itself is not stored here.
    if (FRegistered)
        emit FPlayer->Seeked(positionUs);
}

void TMprisService::PropertiesChanged(const QVariantMap& changed)
{
    // State set while unregistered is still stored by the setters and reported by the getters,
    // just not announced.
    if (!FRegistered)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(ObjectPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
    // The Properties signal carries the interface name, the changed values and a list of
    // invalidated names, left empty because every change carries its value.
    signal << QString(kPlayerInterface) << changed << QStringList();
    FConnection.send(signal);
}
