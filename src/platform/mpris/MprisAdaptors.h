/*
 * Exposes a TMprisService on D-Bus as the two MPRIS2 interfaces, each adaptor a child of the
 * service object. Getters read from the service, calling its Sync before the player's status,
 * metadata and volume; slots call the service's optional std::function commands, skipping empty
 * ones, and the player adaptor calls Sync after each. Some answers are fixed: quit, raise and
 * control are always allowed, there is no track list, and the rate is always 1.
 */
#pragma once
// The two MPRIS2 interfaces as Qt D-Bus adaptors of a TMprisService; every
// call is handed to the service's commands, every property read from it.
#include <QDBusAbstractAdaptor>

#include <algorithm>
#include <QDBusObjectPath>
#include <QStringList>
#include <QVariantMap>

#include "platform/mpris/MprisService.h"

class TMprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)

public:
    // The service is the adaptor's Qt parent as well as its data source.
    explicit TMprisRootAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), FService(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    bool HasTrackList() const { return false; }
    QString Identity() const { return FService->Identity(); }
    QString DesktopEntry() const { return FService->DesktopEntry(); }
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }

public Q_SLOTS:
    void Raise() { Run(FService->Commands().Raise); }
    // Quit uses no command; it goes to the service's QuitAfterAnswer.
    void Quit() { FService->QuitAfterAnswer(); }

private:
    void Run(const std::function<void()>& command)
    {
        if (command)
            command();
    }
    TMprisService* FService;
};

class TMprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(double MinimumRate READ Rate)
    Q_PROPERTY(double MaximumRate READ Rate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ CanControl)
    Q_PROPERTY(bool CanPause READ CanControl)
    Q_PROPERTY(bool CanSeek READ CanSeek)
    Q_PROPERTY(bool CanControl READ CanControl)

public:
    explicit TMprisPlayerAdaptor(TMprisService* service) : QDBusAbstractAdaptor(service), FService(service)
    {
        // Service signals are not relayed automatically, so Seeked has to be emitted explicitly.
        setAutoRelaySignals(false);
    }
    QString PlaybackStatus() const
    {
        FService->Sync();
        return FService->StatusText();
    }
    // MinimumRate and MaximumRate read this too, so clients see 1.0 as the only rate.
    double Rate() const { return 1.0; }
    void SetRate(double) {}  // one rate only
    QVariantMap Metadata() const
    {
        FService->Sync();
        return FService->Metadata();
    }
    double Volume() const
    {
        FService->Sync();
        return FService->Volume();
    }
    // Out-of-range volumes are clamped: 1.3 is sent as 1.0 and -0.2 as 0.0.
    void SetVolume(double volume)
    {
        if (FService->Commands().SetVolume)
            FService->Commands().SetVolume(std::clamp(volume, 0.0, 1.0));
        FService->Sync();
    }
    // Microseconds; 0 when the service has no PositionUs command.
    qlonglong Position() const { return FService->Commands().PositionUs ? FService->Commands().PositionUs() : 0; }
    bool CanGoNext() const { return FService->CanGoNext(); }
    bool CanGoPrevious() const { return FService->CanGoPrevious(); }
    bool CanSeek() const { return FService->CanSeek(); }
    bool CanControl() const { return true; }

public Q_SLOTS:
    void Next() { Run(FService->Commands().Next); }
    void Previous() { Run(FService->Commands().Previous); }
    void Pause() { Run(FService->Commands().Pause); }
    void PlayPause() { Run(FService->Commands().PlayPause); }
    void Stop() { Run(FService->Commands().Stop); }
    void Play() { Run(FService->Commands().Play); }
    void Seek(qlonglong offsetUs)
    {
        if (!FService->CanSeek() || !FService->Commands().SetPosition)
            return;
        // Position 5000000 with offset -8000000 gives 0. With LengthUs 180000000, position
        // 175000000 and offset 10000000 give 185000000, so Next runs; a length of 0 or less skips
        // that test.
        const int64_t target = std::max<int64_t>(0, Position() + offsetUs);
        // Past the end is as Next, as the interface asks.
        if (FService->Track().LengthUs > 0 && target >= FService->Track().LengthUs)
            return Next();
        FService->Commands().SetPosition(target);
    }
    // The position is checked against LengthUs, so with a length of 0 only position 0 passes.
    void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs)
    {
        // A stale track id or a position outside the song is ignored.
        if (!FService->CanSeek() || trackId.path() != FService->TrackPath() || positionUs < 0 ||
            positionUs > FService->Track().LengthUs || !FService->Commands().SetPosition)
            return;
        FService->Commands().SetPosition(positionUs);
    }
    // Accepted and ignored; SupportedUriSchemes is empty.
    void OpenUri(const QString&) {}

Q_SIGNALS:
    void Seeked(qlonglong positionUs);

private:
    void Run(const std::function<void()>& command)
    {
        if (command)
            command();
        // Sync runs even when the command is empty.
        FService->Sync();
    }
    TMprisService* FService;
};
