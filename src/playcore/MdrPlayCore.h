#pragma once
// TMdrPlayCore: what the tune engine and the windows call to play one
// stream at a time, a local file or a network address.
//
// Use, on the main thread: SetFileName(name); Open(); Play(). Play returns
// at once: a "PlayCore" thread (idle priority) opens and starts the stream,
// and the result comes back as events on the main thread, always after
// Play has returned: OnAfterSongPlay after every attempt, then OnPlayFailed
// when the stream could not be opened. While playing, OnSongSeekChange
// comes every 100 ms; at the end of the stream OnSongPlayComplete. To move
// on: Stop(); Close(); then the next SetFileName/Open/Play.
//
// Threads: every call and every event on the main thread. The play thread
// only touches the kernel and posts to the core's hidden window. Play,
// Stop, Close, Open and SetFileName first wait for a play thread that is
// still opening a stream (serving messages sent to the main thread's
// windows meanwhile), so the stream can never start after the call that
// replaced or ended it. Pause, Resume, Seek and the queries never wait.
//
// Events raised from the window are held back while the core itself waits
// for its play thread, so that no event handler runs inside a core call.
//
// The hidden window also answers visualisation plug-ins (MdrPluginHost.h).

#include "playcore/MdrPlayCoreMessages.h"
#include "playcore/MdrPlayKernel.h"
#include "playcore/MdrPlayCoreWindow.h"
#include "rtl/Component.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TEvent;
class TMdrBassPlayKernel;
class TMdrPlayerAudioSettings;
class TUltraThread;

// sender: the core; param: the posted message's first parameter (0 for
// every notice this system posts).
using TMdrPlayCoreEvent = std::function<void(TObject* sender, WPARAM param)>;

class TMdrPlayCore : public TComponent {
    SONAVI_CLASS(TMdrPlayCore, TComponent)
public:
    explicit TMdrPlayCore(TComponent* owner = nullptr);
    // Ends the play thread, frees the window, then the kernel (which closes
    // the player and restores the floating-point control word).
    ~TMdrPlayCore() override;

    // Makes the BASS kernel current and hands it the name, the core's tag,
    // the notification slots and the volume.
    void SetFileName(const std::string& name);
    std::string GetFileName() const;
    // Local file: opens it now (false when the engine cannot). Network
    // address: only remembered; Play connects.
    bool Open();
    void Play();
    void Pause();
    void Resume();
    void Stop();
    void Close();
    void Seek(int64_t ms);
    // Milliseconds; 0 until the engine has the stream.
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
    // True while a play thread exists (opening, or parked after starting).
    bool HasPlayThread() const { return FPlayThread != nullptr; }
    // The OS id of the play thread, 0 when there is none.
    uint32_t PlayThreadId() const;

    // For kernels, any thread: posts to the window once it exists.
    bool PostCoreMessage(uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    // For kernels, main thread: functions handed over by the audio kit.
    TMdrPlayCoreWindow::TDispatcher Dispatcher();

    TMdrPlayCoreEvent OnSongSeekChange;
    TMdrPlayCoreEvent OnSongPlayComplete;
    TMdrPlayCoreEvent OnAfterSongPlay;
    TMdrPlayCoreEvent OnPlayFailed;
    TMdrNotifyEvent OnPlayStopped;   // synchronously from Stop
    TMdrNotifyEvent OnPlayClosed;    // from Close
    TMdrNotifyEvent OnKernelClosed;  // from Close
    TMdrNotifyEvent OnFileOpened;    // from Open; sender: the kernel

private:
    TMdrPlayCoreWindow& Window();
    void WindowProc(TMessage& message);
    void ConfigureKernel(const std::string& name);
    void PlayNow();
    void StopPlayThread();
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
    std::unique_ptr<TEvent> FPlayEvent;
    std::unique_ptr<TUltraThread> FPlayThread;
    bool FThreadedPlay = true;
    int FWaiting = 0; // nesting of waits for the play thread
    std::unique_ptr<TMdrPlayerAudioSettings> FAudioSettings;
};
