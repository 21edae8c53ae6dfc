#pragma once
// TMdrPlayCore: what the tune engine and the windows call to play one
// stream at a time, a local file or a network address.
//
// Use, on the main thread: SetFileName(name); Open(); Play(). Every call
// returns at once: the audio kit's "PlayCore" worker opens, starts, stops
// and tears down streams, and the results come back as events on the main
// thread, always after the call that caused them has returned:
// OnAfterSongPlay after every Play attempt (once the first audio has reached
// the sink, or the stream could not be opened), then OnPlayFailed when it
// could not; while playing OnSongSeekChange every 100 ms; at the end
// OnSongPlayComplete once the sink has played the last sample, or
// OnPlayFailed when the stream ended by a fault (FailureReason says which).
// To move on: Stop(); Close(); then the next SetFileName/Open/Play.
//
// Ordering instead of waiting: Play, Stop, Close and Open each begin a new
// event epoch. Every notice carries the epoch it was posted in, and the
// window drops notices of an older epoch, so nothing of a stream arrives
// after the call that ended or replaced it. OnAfterSongPlay is the answer
// to a Play and is never dropped: an attempt that such a call ends while
// its stream is still opening is answered by that call (posted, so it too
// arrives after the call), and no later call takes an answer back.
//
// The hidden window also answers visualisation plug-ins (MdrPluginHost.h).

#include "playcore/MdrPlayCoreMessages.h"
#include "playcore/MdrPlayKernel.h"
#include "playcore/MdrPlayCoreWindow.h"
#include "platform/rtl/Component.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TMdrBassPlayKernel;
class TMdrPlayerAudioSettings;

// sender: the core; param: the posted message's first parameter (0 for
// every notice this system posts).
using TMdrPlayCoreEvent = std::function<void(TObject* sender, WPARAM param)>;

// An event slot that tells its owner whenever it is filled or emptied.
class TMdrListenedEvent : public TMdrPlayCoreEvent {
public:
    explicit TMdrListenedEvent(std::function<void(bool listened)> changed) : FChanged(std::move(changed)) {}
    TMdrListenedEvent(const TMdrListenedEvent&) = delete;
    TMdrListenedEvent& operator=(const TMdrListenedEvent&) = delete;
    template <class F>
    TMdrListenedEvent& operator=(F&& handler)
    {
        TMdrPlayCoreEvent::operator=(std::forward<F>(handler));
        FChanged(static_cast<bool>(*this));
        return *this;
    }

private:
    std::function<void(bool listened)> FChanged;
};

class TMdrPlayCore : public TComponent {
    SONAVI_CLASS(TMdrPlayCore, TComponent)
public:
    explicit TMdrPlayCore(TComponent* owner = nullptr);
    // Frees the window, then the kernel (which closes the player, waits for
    // its threads and restores the floating-point control word).
    ~TMdrPlayCore() override;

    // Makes the BASS kernel current and hands it the name, the core's tag,
    // the notification slots and the volume.
    void SetFileName(const std::string& name);
    std::string GetFileName() const;
    // Local file: starts opening it (false when it cannot even begin; a file
    // that is not audio fails the Play that follows). Network address: only
    // remembered; Play connects.
    bool Open();
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void Close();
    void Seek(int64_t ms);
    // Milliseconds; 0 until the engine has the stream and OnAfterSongPlay
    // of the last Play has been raised.
    int64_t GetPosition() const;
    int64_t GetLength() const;
    // The kernel's playing flag: false while paused; still true after a
    // failed open or the end of the stream, until Stop.
    bool IsPlaying() const;

    // 0..100.
    int Volume() const { return FVolume.load(); }
    void SetVolume(int volume);
    int VolumeMax() const { return FVolumeMax; }
    int VolumeMin() const { return FVolumeMin; }

    // Makes the engine player now, so that the audio engine starts with the
    // program rather than with the first song.
    void CreatePlayer();

    TMdrPlayKernelObject* Kernel() const { return FKernel; }
    TMdrBassPlayKernel* BassKernel() const { return FBassKernel.get(); }
    TMdrPlayerAudioSettings& AudioSettings() const { return *FAudioSettings; }
    const TMdrPlayCoreMessages& Messages() const { return FMessages; }
    // Made on first need (main thread only).
    HWND WindowHandle();
    bool ThreadedPlay() const { return FThreadedPlay; }
    void SetThreadedPlay(bool value) { FThreadedPlay = value; }
    bool OpenRequested() const { return FOpenRequested.load(); }
    // The OS id of the "PlayCore" thread (the player's worker), 0 before
    // the player exists.
    uint32_t PlayThreadId() const;
    // Why the last attempt failed, or the last song ended by a fault, in
    // words for the user ("HTTP 404", "connection lost at 00:05 of 00:12");
    // empty when nothing failed since the last Open. Read it in
    // OnPlayFailed.
    std::string FailureReason() const;
    // The epoch notices are posted in (see above); kernels pass it as the
    // message's LParam.
    LPARAM EventEpoch() const { return FEventEpoch.load(); }

    // For kernels, any thread: whether OnSongSeekChange has a listener.
    bool SeekChangeListened() const { return FSeekChangeListened.load(); }
    // For kernels: posts to the window once it exists (any thread).
    bool PostCoreMessage(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // For kernels, main thread: functions handed over by the audio kit.
    TMdrPlayCoreWindow::TDispatcher Dispatcher();

    // The kernel's progress timer runs only while this slot is filled.
    TMdrListenedEvent OnSongSeekChange{[this](bool listened) { SeekChangeListened(listened); }};
    TMdrPlayCoreEvent OnSongPlayComplete;
    TMdrPlayCoreEvent OnAfterSongPlay;
    TMdrPlayCoreEvent OnPlayFailed;
    TMdrNotifyEvent OnPlayStopped;   // synchronously from Stop
    TMdrNotifyEvent OnPlayClosed;    // from Close
    TMdrNotifyEvent OnKernelClosed;  // from Close
    TMdrNotifyEvent OnFileOpened;    // from Open; sender: the kernel

private:
    void SeekChangeListened(bool listened);
    TMdrPlayCoreWindow& Window();
    void WindowProc(TMessage& message);
    void ConfigureKernel(const std::string& name);
    void PlayNow();
    void NewEpoch() { FEventEpoch.fetch_add(1); }
    int ToKernelVolume(int volume) const;

    TMdrPlayKernelObject* FKernel = nullptr;
    std::unique_ptr<TMdrBassPlayKernel> FBassKernel;
    int FVolumeMax = 100;
    int FVolumeMin = 0;
    std::atomic<int> FVolume{100};
    std::unique_ptr<TMdrPlayCoreWindow> FWindow;
    std::atomic<HWND> FWindowHandle{0};
    TMdrPlayCoreMessages FMessages;
    std::atomic<bool> FOpenRequested{false};
    std::atomic<bool> FSeekChangeListened{false};
    std::atomic<LPARAM> FEventEpoch{1};
    int FUnansweredPlays = 0;  // Plays whose OnAfterSongPlay has not been raised yet
    bool FThreadedPlay = true;
    std::unique_ptr<TMdrPlayerAudioSettings> FAudioSettings;
};
