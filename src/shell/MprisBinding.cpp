/*
 * Connects the desktop's media controls to the main window: each desktop command is wired to a
 * window action or the volume bar, and Refresh copies the player's status, control flags, volume
 * and current song into the service. Register claims the bus name, publishes the first state and
 * hooks Refresh to the window's play-information callback, so it must follow the constructor,
 * which creates the service. Positions travel as microseconds on the bus and as milliseconds in
 * the play core.
 */
#include "shell/MprisBinding.h"

#include <QPointer>
#include <cmath>

#include "shell/UltraGlobalRes.h"
#include "VidedOzuro/uTune.h"
#include "shell/VidedOzuroWnd.h"
#include "shell/fLarkspurMain.h"
#include "platform/log/Log.h"
#include "platform/mpris/MprisService.h"
#include "playcore/MdrPlayCore.h"
#include "platform/rtl/QtText.h"
#include "platform/skin/SkinControls.h"

namespace {

TMdrPlayCore* Core()
{
    // dmTune may be absent; every caller treats a null core as no player.
    return dmTune ? dmTune->PlayCore() : nullptr;
}

}  // namespace

TMprisBinding::TMprisBinding(TfmLarkspur* window) : QObject(window), FWindow(window)
{
    TMprisCommands commands;
    commands.Raise = [this] { TfmUltraGlobalRes::BringWindowToFront(FWindow); };
    commands.Quit = [this] { FWindow->actQuit->trigger(); };
    // By the player's state, not by which button shows: the desktop asks
    // about the sound it hears.
    commands.PlayPause = [this] {
        if (dmTune && dmTune->IsSongPlaying())
            FWindow->actPlayPause->trigger();
        else
            FWindow->actPlayNow->trigger();
    };
    commands.Play = [this] {
        if (!dmTune || !dmTune->IsSongPlaying())
            FWindow->actPlayNow->trigger();
    };
    commands.Pause = [this] {
        if (dmTune && dmTune->IsSongPlaying())
            FWindow->actPlayPause->trigger();
    };
    // The window has no stop button; pausing keeps the song where it was.
    commands.Stop = commands.Pause;
    commands.Next = [this] { FWindow->actPlayNext->trigger(); };
    commands.Previous = [this] { FWindow->actPlayPrev->trigger(); };
    commands.SetPosition = [this](int64_t positionUs) {
        TMdrPlayCore* core = Core();
        // A seek is dropped unless the core is playing, and the desktop is told of a jump only
        // when one was made.
        if (!core || !core->IsPlaying())
            return;
        // Microseconds to the core's milliseconds: 90,000,000 us seeks to 90,000 ms.
        core->Seek(positionUs / 1000);
        FService->EmitSeeked(positionUs);
    };
    commands.SetVolume = [this](double volume) {
        // The desktop's 0..1 volume is scaled to the bar: 0.5 with a bar maximum of 100 sets 50,
        // with halves rounded away from zero.
        FWindow->tbVolume->SetValue(static_cast<int>(std::lround(volume * FWindow->tbVolume->MaxValue())));
    };
    commands.Sync = [this] { Refresh(); };
    commands.PositionUs = [] {
        TMdrPlayCore* core = Core();
        // Back from milliseconds to microseconds; with no core the position is 0.
        return core ? core->GetPosition() * 1000 : int64_t(0);
    };
    FService = std::make_unique<TMprisService>("sonavi", "Sonavi", "sonavi", std::move(commands));
}

TMprisBinding::~TMprisBinding() = default;

bool TMprisBinding::Register(QDBusConnection connection)
{
    QString error;
    if (!FService->Register(connection, &error)) {
        logging::NameValue("MPRIS", "not available: " + QStringToAnsi(error));
        return false;
    }
    logging::NameValue("MPRIS", "org.mpris.MediaPlayer2.sonavi");
    Refresh();
    // Guarded: the binding goes with the window's children, after the
    // window's own members.
    FWindow->OnPlayInfoShown = [self = QPointer<TMprisBinding>(this)] {
        if (self)
            self->Refresh();
    };
    return true;
}

void TMprisBinding::Refresh()
{
    TMdrPlayCore* core = Core();
    // The first two control flags follow whether any songs are loaded, the third whether the core
    // is playing, the same test SetPosition makes.
    const bool hasSongs = dmTune && dmTune->SongCount() > 0;
    TMprisStatus status = TMprisStatus::Stopped;
    // Paused is tested first, so it wins if the engine reports both paused and playing.
    if (dmTune && dmTune->PlayPaused())
        status = TMprisStatus::Paused;
    else if (dmTune && dmTune->IsSongPlaying())
        status = TMprisStatus::Playing;
    FService->SetStatus(status);
    FService->SetCanControl(hasSongs, hasSongs, core && core->IsPlaying());
    FService->SetVolume(double(FWindow->tbVolume->Value()) / FWindow->tbVolume->MaxValue());

    // With no current song the track goes out empty.
    TMprisTrack track;
    if (fmVidedOzuro && !fmVidedOzuro->CurrentSong().SongUrl.empty()) {
        const TTuneSongItem& song = fmVidedOzuro->CurrentSong();
        // The serial moves only when the song's address changes, so refreshes of one song keep one
        // track identity; a new song takes it from, say, 3 to 4.
        if (song.SongUrl != FSongUrl) {
            FSongUrl = song.SongUrl;
            ++FSerial;
        }
        track.Serial = FSerial;
        track.Title = AnsiToQString(song.SongTitle);
        track.Artist = AnsiToQString(song.ArtistTitle);
        track.Url = AnsiToQString(song.SongUrl);
        // The core's length in milliseconds, sent as microseconds; 0 without a core.
        track.LengthUs = core ? core->GetLength() * 1000 : 0;
    }
    FService->SetTrack(track);
}
