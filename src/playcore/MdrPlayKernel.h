#pragma once
// The play kernel: what the play core asks of an audio engine, with the
// bookkeeping every engine shares (flags, progress timer, posted notices).
// TMdrBassPlayKernel (MdrBassPlayKernel.h) is the only real engine; this
// base answers 0 and does nothing where an engine would act.
//
// States, in plain words:
// - closed: nothing open; position and length are 0.
// - opened: Open has accepted the name. A local file is being opened by the
//   engine; a network address is only remembered, the engine connects when
//   Play asks.
// - playing: Play has run. The playing flag is set before a network stream
//   has been reached and stays set when reaching it fails (the core then
//   raises OnPlayFailed); only Stop clears it.
// - paused: Pause cleared the playing flag and stopped the progress timer;
//   Resume continues the same stream without opening it again.
// - completed: the engine reached the end of the stream (play state 2,
//   OnSongPlayComplete). The kernel is idle but the playing flag stays set
//   until Stop, so callers can tell "ended" from "stopped".
// - stopped: Stop cleared the flag; the stream is still open at its start.
// Close takes any state back to closed.
//
// Threads: the core calls everything on the main thread; an engine does its
// slow work (connecting, prerolling, teardown) on threads of its own and
// hands results back to the main thread. Notices to the core are posted to
// its window, so they arrive on the main thread after the call that caused
// them has returned. The progress timer ticks on the main thread.

#include "platform/rtl/Component.h"
#include "platform/vcl/MessageWindow.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TMdrPlayCore;
class TMdrThreadTimer;

using TMdrNotifyEvent = std::function<void(TObject* sender)>;
using TMdrTextEvent = std::function<void(TObject* sender, const std::string& text)>;

// Play state values.
constexpr uint8_t kMdrPlayStatePlaying = 0;
constexpr uint8_t kMdrPlayStateCompleted = 2;

class TMdrPlayKernelObject : public TComponent {
    SONAVI_CLASS(TMdrPlayKernelObject, TComponent)
public:
    // core: the core whose window receives the notices; may be none (the
    // notices are then dropped).
    explicit TMdrPlayKernelObject(TMdrPlayCore* core);
    ~TMdrPlayKernelObject() override;

    TMdrPlayCore* Core() const { return FCore; }
    void SetCore(TMdrPlayCore* core) { FCore = core; }
    uint8_t KernelKind() const { return FKernelKind; }
    std::string FileName() const;
    bool Playing() const { return FPlaying.load(); }
    bool Opened() const { return FOpened.load(); }
    uint8_t PlayState() const { return FPlayState.load(); }
    uint8_t Mode() const { return FMode; }
    int32_t KernelTag() const { return FKernelTag; }
    int VolumeMax() const { return FVolumeMax; }
    int VolumeMin() const { return FVolumeMin; }
    int BalanceMax() const { return FBalanceMax; }
    int BalanceMin() const { return FBalanceMin; }
    // Tick counts (GetTickCount) of the last Play, and of the last Play or
    // Resume.
    uint32_t LastPlayTick() const { return FLastPlayTick.load(); }
    uint32_t LastResumeTick() const { return FLastResumeTick.load(); }
    TMdrThreadTimer& ProgressTimer() { return *FProgressTimer; }
    // The progress timer ticks while playing, when the switch allows it and
    // the core's OnSongSeekChange has a listener (nobody else sees a tick).
    // Any thread.
    void UpdateProgressTimer();
    // The progress timer runs while playing when set (the default).
    bool TimerWhilePlaying() const { return FTimerWhilePlaying; }
    void SetTimerWhilePlaying(bool value) { FTimerWhilePlaying = value; }

    virtual void TimerTick();
    virtual void SetFileName(const std::string& name);
    // Volume on the kernel's own scale (VolumeMin..VolumeMax).
    virtual int GetVolume();
    virtual void SetVolume(int volume);
    virtual int GetBalance();
    virtual void SetBalance(int balance);
    // Milliseconds.
    virtual int64_t GetLength();
    virtual void SetPosition(int64_t ms);
    virtual int64_t GetPosition();
    virtual void DoFileOpened();
    virtual void CheckProgress();
    virtual void DoPlayComplete();
    virtual void DoSongPlaying();
    virtual void SetKernelTag(int32_t value);
    virtual void SetMode(uint8_t mode);
    virtual void DoKernelClosed();
    virtual void DoAfterSongPlay();
    virtual void DoPlayText(const std::string& text);
    virtual void DoPlayFailed();
    // True when the stream is ready to play.
    virtual bool Open();
    virtual void Close();
    virtual void Pause();
    virtual void Resume();
    virtual void Play();
    virtual void Stop();

    // Filled by the core (SetFileName). OnFileOpened gets the kernel as
    // sender, the others the core.
    TMdrNotifyEvent OnFileOpened;
    TMdrNotifyEvent OnKernelClosed;
    TMdrNotifyEvent OnStopped;
    TMdrTextEvent OnPlayText;

protected:
    // To the core's window, stamped with the core's event epoch (LParam);
    // dropped without a core or window.
    void PostToCore(uint32_t message, WPARAM wParam = 0) const;

    uint8_t FKernelKind = 4;
    int FVolumeMax = 99;
    int FVolumeMin = 0;
    int FBalanceMax = 100;
    int FBalanceMin = 0;

private:
    TMdrPlayCore* FCore;
    mutable std::mutex FNameLock;  // the name may be read off the main thread
    std::string FFileName;
    std::atomic<bool> FPlaying{false};
    std::atomic<bool> FOpened{false};
    std::unique_ptr<TMdrThreadTimer> FProgressTimer;
    std::mutex FTimerLock;  // one decision at a time, on the latest state
    std::atomic<uint32_t> FLastPlayTick{0};
    std::atomic<uint32_t> FLastResumeTick{0};
    std::atomic<uint32_t> FProgressCount{0};
    int32_t FKernelTag = 0;
    uint8_t FMode = 0;
    std::atomic<uint8_t> FPlayState{kMdrPlayStatePlaying};
    bool FTimerWhilePlaying = true;
};
