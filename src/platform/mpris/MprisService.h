#pragma once
// The MPRIS2 service (org.mpris.MediaPlayer2.<name> on a D-Bus connection):
// the root and Player interfaces, so desktop media keys, panel widgets and
// playerctl drive the player. It knows nothing of the player: commands go
// out through callbacks, and the owner reports state through the setters,
// which send PropertiesChanged only for what changed. Main thread only (Qt
// D-Bus delivers calls on the connection's thread, the main one here).
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class TMprisRootAdaptor;
class TMprisPlayerAdaptor;

struct TMprisTrack {
    int64_t Serial = 0;  // a new number for every song; the track id is made of it
    QString Title;
    QString Artist;
    QString Url;  // the song's page
    int64_t LengthUs = 0;
    bool operator==(const TMprisTrack&) const = default;
};

enum class TMprisStatus { Stopped, Playing, Paused };

struct TMprisCommands {
    std::function<void()> Raise, Quit, PlayPause, Play, Pause, Stop, Next, Previous;
    std::function<void(int64_t positionUs)> SetPosition;
    std::function<void(double volume)> SetVolume;  // 0.0 to 1.0
    std::function<int64_t()> PositionUs;
    // Asked before state is answered and after each command, so that a
    // reader never gets what the last poll saw.
    std::function<void()> Sync;
};

class TMprisService : public QObject {
public:
    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    // name: the bus name's last part ("sonavi"); desktopEntry: the desktop
    // file's name without ".desktop".
    TMprisService(const QString& name, const QString& identity, const QString& desktopEntry, TMprisCommands commands);
    ~TMprisService() override;

    // Exports the object and takes the name; false with a readable reason
    // when the bus is not there or the name is taken.
    bool Register(QDBusConnection connection, QString* error);
    void Unregister();

    void SetStatus(TMprisStatus status);
    void SetTrack(const TMprisTrack& track);  // Serial 0: no track
    void SetVolume(double volume);
    void SetCanControl(bool canGoNext, bool canGoPrevious, bool canSeek);
    // After a seek the position jumped: desktops re-read it.
    void EmitSeeked(int64_t positionUs);

    // For the adaptors.
    const TMprisCommands& Commands() const { return FCommands; }
    // Runs the Quit command once the caller's answer is on its way: quitting
    // ends the process at once, and a caller left without an answer reports
    // an error.
    void QuitAfterAnswer();
    void Sync() const
    {
        if (FCommands.Sync)
            FCommands.Sync();
    }
    const QString& Identity() const { return FIdentity; }
    const QString& DesktopEntry() const { return FDesktopEntry; }
    TMprisStatus Status() const { return FStatus; }
    const TMprisTrack& Track() const { return FTrack; }
    double Volume() const { return FVolume; }
    bool CanGoNext() const { return FCanGoNext; }
    bool CanGoPrevious() const { return FCanGoPrevious; }
    bool CanSeek() const { return FCanSeek; }
    QString StatusText() const;
    QVariantMap Metadata() const;
    QString TrackPath() const;

private:
    void PropertiesChanged(const QVariantMap& changed);

    QString FName, FIdentity, FDesktopEntry;
    TMprisCommands FCommands;
    TMprisRootAdaptor* FRoot;
    TMprisPlayerAdaptor* FPlayer;
    QDBusConnection FConnection{QString()};
    bool FRegistered = false;
    TMprisStatus FStatus = TMprisStatus::Stopped;
    TMprisTrack FTrack;
    double FVolume = 1.0;
    bool FCanGoNext = false, FCanGoPrevious = false, FCanSeek = false;
};
