/*
 * Implements the base play kernel, which keeps bookkeeping only: opened, playing and play state
 * are atomics, and engine events become messages posted to the core's window, stamped with the
 * core's event epoch. Play, Resume, Pause and Stop flip the playing flag with exchange, so only a
 * real change reaches UpdateProgressTimer. Open closes an open stream first, and Close stops a
 * playing one first. Volume, balance, length and position answer 0 here.
 */
#include "playcore/MdrPlayKernel.h"

#include "playcore/MdrPlayCore.h"
#include "playcore/MdrThreadTimer.h"
#include "platform/rtl/SysTime.h"

const TClassInfo& TMdrPlayKernelObject::StaticClassInfo()
{
    static const TClassInfo info =
        TClassInfo::Define<TMdrPlayKernelObject>("TMdrPlayKernelObject", static_cast<TClassInfo::TFactory>(nullptr));
    return info;
}

// Ticks every 100 ms. Each tick goes through TimerTick to CheckProgress.
TMdrPlayKernelObject::TMdrPlayKernelObject(TMdrPlayCore* core)
    : TComponent(nullptr), FCore(core), FProgressTimer(std::make_unique<TMdrThreadTimer>(100))
{
    FProgressTimer->OnTimer = [this] { TimerTick(); };
}

TMdrPlayKernelObject::~TMdrPlayKernelObject()
{
    // The timer's tick calls back into this object, so the timer is destroyed first, while every
    // member of the kernel still exists.
    FProgressTimer.reset();
}

std::string TMdrPlayKernelObject::FileName() const
{
    std::lock_guard lock(FNameLock);
    return FFileName;
}

void TMdrPlayKernelObject::PostToCore(uint32_t message, WPARAM wParam) const
{
    if (FCore)
        FCore->PostCoreMessage(message, wParam, FCore->EventEpoch());
}

void TMdrPlayKernelObject::UpdateProgressTimer()
{
    std::lock_guard lock(FTimerLock);
    // All four conditions must hold. For example, Pause clears playing, so the timer is disabled
    // even when the core still listens. The lock keeps decisions from two threads from
    // interleaving, and each decision reads the latest state.
    FProgressTimer->SetEnabled(FPlaying.load() && FTimerWhilePlaying && FCore && FCore->SeekChangeListened());
}

void TMdrPlayKernelObject::TimerTick()
{
    CheckProgress();
}

void TMdrPlayKernelObject::SetFileName(const std::string& name)
{
    std::lock_guard lock(FNameLock);
    FFileName = name;
}

int TMdrPlayKernelObject::GetVolume()
{
    return 0;
}
void TMdrPlayKernelObject::SetVolume(int) {}
int TMdrPlayKernelObject::GetBalance()
{
    return 0;
}
void TMdrPlayKernelObject::SetBalance(int) {}
int64_t TMdrPlayKernelObject::GetLength()
{
    return 0;
}
void TMdrPlayKernelObject::SetPosition(int64_t)
{
    // A seek restarts the tick count from 0.
    FProgressCount.store(0);
}
int64_t TMdrPlayKernelObject::GetPosition()
{
    return 0;
}

void TMdrPlayKernelObject::DoFileOpened()
{
    if (OnFileOpened)
        OnFileOpened(this);
}

void TMdrPlayKernelObject::CheckProgress()
{
    // Counts the ticks since the last Play or seek, and tells the core on each one.
    FProgressCount.fetch_add(1);
    if (FCore)
        PostToCore(FCore->Messages().SongSeekChange);
}

void TMdrPlayKernelObject::DoPlayComplete()
{
    // The state is stored before posting, so when the notice is handled, PlayState already reads
    // completed.
    FPlayState.store(kMdrPlayStateCompleted);
    if (FCore)
        PostToCore(FCore->Messages().SongPlayComplete);
}

void TMdrPlayKernelObject::DoSongPlaying()
{
    FPlayState.store(kMdrPlayStatePlaying);
    if (FCore)
        PostToCore(FCore->Messages().SongPlaying);
}

void TMdrPlayKernelObject::SetKernelTag(int32_t value)
{
    FKernelTag = value;
}
void TMdrPlayKernelObject::SetMode(uint8_t mode)
{
    FMode = mode;
}

void TMdrPlayKernelObject::DoKernelClosed()
{
    if (OnKernelClosed)
        OnKernelClosed(FCore);
}

// Every Play attempt gets its answer, even when a later call has ended the
// stream: the only notice posted without the epoch stamp.
void TMdrPlayKernelObject::DoAfterSongPlay()
{
    if (FCore)
        FCore->PostCoreMessage(FCore->Messages().AfterSongPlay, 0, 0);
}

void TMdrPlayKernelObject::DoPlayText(const std::string& text)
{
    if (OnPlayText)
        OnPlayText(FCore, text);
}

void TMdrPlayKernelObject::DoPlayFailed()
{
    if (FCore)
        PostToCore(FCore->Messages().PlayFailed);
}

bool TMdrPlayKernelObject::Open()
{
    // Reopening goes through Close, which also stops any stream that is playing.
    if (FOpened.load())
        Close();
    FOpened.store(true);
    // The base has no engine, so nothing is ever ready to play.
    return false;
}

void TMdrPlayKernelObject::Close()
{
    if (!FOpened.load())
        return;
    // Stops first, so OnStopped fires and the timer is switched off before the kernel counts as
    // closed.
    if (FPlaying.load())
        Stop();
    FOpened.store(false);
}

void TMdrPlayKernelObject::Pause()
{
    // exchange returns the old value, so pausing while already paused changes nothing.
    if (FPlaying.exchange(false))
        UpdateProgressTimer();
}

void TMdrPlayKernelObject::Resume()
{
    if (!FPlaying.exchange(true)) {
        UpdateProgressTimer();
        // Only the resume tick moves; the play tick and the progress count carry on from before
        // the pause.
        FLastResumeTick.store(GetTickCount());
    }
}

void TMdrPlayKernelObject::Play()
{
    // The flag stays set after completion, so Play does nothing until Stop has cleared it.
    if (FPlaying.exchange(true))
        return;
    UpdateProgressTimer();
    const uint32_t now = GetTickCount();
    FLastPlayTick.store(now);
    FLastResumeTick.store(now);
    FProgressCount.store(0);
}

void TMdrPlayKernelObject::Stop()
{
    // OnStopped fires on every Stop, even when nothing is playing, and before the flag is cleared.
    if (OnStopped)
        OnStopped(FCore);
    if (FPlaying.exchange(false))
        UpdateProgressTimer();
}
