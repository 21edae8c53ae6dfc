/*
 * Implements the core, which owns the BASS kernel, a hidden message window made on first need, and
 * the event epoch. Play, Open, Stop and Close call NewEpoch before passing on to the kernel.
 * Kernel notices carry that epoch in LParam, and WindowProc drops any whose epoch is outdated
 * before raising the matching event slot. FUnansweredPlays counts Plays until their
 * OnAfterSongPlay is raised, and holds GetPosition and GetLength at 0 meanwhile. WM_USER on the
 * same window goes to the plug-in host.
 */
#include "playcore/MdrPlayCore.h"

#include "platform/audio/AudioPlayer.h"
#include "platform/log/Log.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayerAudioSettings.h"
#include "playcore/MdrPluginHost.h"
#include "platform/rtl/SysTime.h"

#include <exception>

const TClassInfo& TMdrPlayCore::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TMdrPlayCore>("TMdrPlayCore");
    return info;
}

const TClassInfo& TMdrPlayerAudioSettings::StaticClassInfo()
{
    static const TClassInfo info = TClassInfo::Define<TMdrPlayerAudioSettings>("TMdrPlayerAudioSettings");
    return info;
}

TMdrPlayCore::TMdrPlayCore(TComponent* owner)
    : TComponent(owner), FBassKernel(std::make_unique<TMdrBassPlayKernel>(this)),
      FAudioSettings(std::make_unique<TMdrPlayerAudioSettings>())
{
    // FKernel is a non-owning alias; only FBassKernel owns the kernel.
    FKernel = FBassKernel.get();
}

TMdrPlayCore::~TMdrPlayCore()
{
    // The handle is cleared first, so PostCoreMessage finds 0 and posts nothing while the window
    // goes. The kernel is freed after the window.
    FWindowHandle.store(0);
    FWindow.reset();
    FKernel = nullptr;
    FBassKernel.reset();
    FAudioSettings.reset();
}

// Main thread: a listener came or went.
void TMdrPlayCore::SeekChangeListened(bool listened)
{
    FSeekChangeListened.store(listened);
    if (FBassKernel)
        FBassKernel->UpdateProgressTimer();
    // The current kernel is updated separately only when it is not the BASS kernel.
    if (FKernel && FKernel != FBassKernel.get())
        FKernel->UpdateProgressTimer();
}

TMdrPlayCoreWindow& TMdrPlayCore::Window()
{
    if (!FWindow) {
        FWindow = std::make_unique<TMdrPlayCoreWindow>();
        // The hook captures this. The core owns the window and frees it in its destructor.
        FWindow->Hook([this](TMessage& message) { WindowProc(message); });
        // The handle is cached in an atomic so that PostCoreMessage can read it from any thread.
        FWindowHandle.store(FWindow->Handle());
    }
    return *FWindow;
}

HWND TMdrPlayCore::WindowHandle()
{
    return Window().Handle();
}

TMdrPlayCoreWindow::TDispatcher TMdrPlayCore::Dispatcher()
{
    return Window().Dispatcher();
}

bool TMdrPlayCore::PostCoreMessage(uint32_t message, WPARAM wParam, LPARAM lParam) const
{
    const HWND window = FWindowHandle.load();
    // Returns false before the window exists or when the post fails.
    return window != 0 && PostMessage(window, message, wParam, lParam);
}

// Main thread.
void TMdrPlayCore::WindowProc(TMessage& message)
{
    if (message.Msg == WM_USER) {
        // The plug-in host gets the ini path and service entry. A request it does not answer gets
        // Result 0 and then goes to the previous handler.
        const TMdrPluginHostInfo info{FBassKernel ? &FBassKernel->PluginIniPath() : nullptr,
                                      FBassKernel ? FBassKernel->PluginServiceEntry() : 0};
        if (AnswerPluginRequest(message, info))
            return;
        message.Result = 0;
        FWindow->CallPrevious(message);
        return;
    }

    const TMdrPlayCoreEvent* event = nullptr;
    if (message.Msg == FMessages.SongSeekChange)
        event = &OnSongSeekChange;
    else if (message.Msg == FMessages.SongPlayComplete)
        event = &OnSongPlayComplete;
    else if (message.Msg == FMessages.AfterSongPlay)
        event = &OnAfterSongPlay;
    else if (message.Msg == FMessages.PlayFailed)
        event = &OnPlayFailed;

    // A notice posted before the call that ended or replaced its stream
    // (OnAfterSongPlay, the answer to a Play, carries no epoch: 0).
    if (event && message.LParam != 0 && message.LParam != FEventEpoch.load()) {
        // For example, a PlayFailed posted in epoch 5 reaches the window after Stop has moved the
        // epoch to 6, so it is passed on without raising OnPlayFailed. An LParam of 0 always gets
        // through.
        FWindow->CallPrevious(message);
        return;
    }
    // The count drops even when no handler is attached, so GetPosition is released either way.
    if (event == &OnAfterSongPlay && FUnansweredPlays > 0)
        --FUnansweredPlays;
    if (event && *event)
        (*event)(this, message.WParam);
    // Every message, handled or not, goes on to the previous handler.
    FWindow->CallPrevious(message);
}

int TMdrPlayCore::ToKernelVolume(int volume) const
{
    // With no kernel or a zero-width core range, the volume passes through unchanged.
    if (!FKernel || FVolumeMax == FVolumeMin)
        return volume;
    // For example, with the core at 0..100 and a kernel at 0..255, a volume of 50 gives 127.5,
    // which rounds to 128 and then has the kernel minimum added.
    const double scaled = static_cast<double>(volume - FVolumeMin) * (FKernel->VolumeMax() - FKernel->VolumeMin()) /
                          (FVolumeMax - FVolumeMin);
    return static_cast<int>(Round(scaled)) + FKernel->VolumeMin();
}

void TMdrPlayCore::ConfigureKernel(const std::string& name)
{
    // This always rebinds to the BASS kernel.
    FKernel = FBassKernel.get();
    FKernel->SetCore(this);
    FKernel->SetFileName(name);
    FKernel->SetKernelTag(Tag());
    // OnFileOpened passes the kernel as sender; the other two slots pass the core.
    FKernel->OnFileOpened = [this](TObject* sender) {
        if (OnFileOpened)
            OnFileOpened(sender);
    };
    FKernel->OnKernelClosed = [this](TObject*) {
        if (OnKernelClosed)
            OnKernelClosed(this);
    };
    FKernel->OnStopped = [this](TObject*) {
        if (OnPlayStopped)
            OnPlayStopped(this);
    };
    FKernel->SetVolume(ToKernelVolume(FVolume.load()));
}

void TMdrPlayCore::SetFileName(const std::string& name)
{
    // The window exists before the kernel might need its dispatcher.
    Window();
    if (!FBassKernel)
        FBassKernel = std::make_unique<TMdrBassPlayKernel>(this);
    ConfigureKernel(name);
}

std::string TMdrPlayCore::GetFileName() const
{
    return FKernel ? FKernel->FileName() : std::string();
}

bool TMdrPlayCore::Open()
{
    // The flag is set even when no kernel exists; PlayNow clears it.
    FOpenRequested.store(true);
    if (!FKernel)
        return false;
    // The new epoch comes before the kernel opens, so notices of the previous stream are dropped.
    NewEpoch();
    bool result = FKernel->Open();
    // One retry after reconfiguring with the same name; a second false is returned.
    if (!result) {
        ConfigureKernel(FKernel->FileName());
        result = FKernel->Open();
    }
    FKernel->SetVolume(ToKernelVolume(FVolume.load()));
    return result;
}

void TMdrPlayCore::CreatePlayer()
{
    Window();
    if (FBassKernel)
        FBassKernel->CreatePlayer();
}

void TMdrPlayCore::PlayNow()
{
    if (!FKernel)
        return;
    FKernel->Play();
    FKernel->SetVolume(ToKernelVolume(FVolume.load()));
    FOpenRequested.store(false);
}

void TMdrPlayCore::Play()
{
    if (!FKernel)
        return;
    // The window and the player exist before the kernel needs them.
    CreatePlayer();
    // The epoch moves and the Play is counted before the kernel can answer. An answer posted from
    // inside Play then finds the count already raised.
    NewEpoch();
    ++FUnansweredPlays;
    // The kernel only asks the player's worker to open and start the
    // stream, so with the threaded-play switch on or off this returns at
    // once; the worker is the play thread.
    PlayNow();
}

uint32_t TMdrPlayCore::PlayThreadId() const
{
    // HasPlayer keeps this query from creating the player through Player().
    return FBassKernel && FBassKernel->HasPlayer() ? FBassKernel->Player().WorkerThreadId() : 0;
}

std::string TMdrPlayCore::FailureReason() const
{
    return FBassKernel ? FBassKernel->FailureReason() : std::string();
}

void TMdrPlayCore::Pause()
{
    if (FKernel)
        FKernel->Pause();
}

void TMdrPlayCore::Resume()
{
    if (FKernel)
        FKernel->Resume();
}

void TMdrPlayCore::Stop()
{
    if (!FKernel)
        return;
    // Notices of the stopped stream posted before this point carry the old epoch and are dropped.
    // Answers to waiting Plays carry 0 and get through.
    NewEpoch();
    FKernel->Stop();
}

void TMdrPlayCore::Close()
{
    // The epoch moves and OnPlayClosed is raised even when no kernel exists.
    NewEpoch();
    if (FKernel)
        FKernel->Close();
    if (OnPlayClosed)
        OnPlayClosed(this);
}

void TMdrPlayCore::Seek(int64_t ms)
{
    if (FKernel)
        FKernel->SetPosition(ms);
}

// Nothing moves for the windows before they have heard OnAfterSongPlay.
int64_t TMdrPlayCore::GetPosition() const
{
    // For example, between Play and its OnAfterSongPlay, FUnansweredPlays is 1 and the position
    // reads 0.
    return FKernel && FUnansweredPlays == 0 ? FKernel->GetPosition() : 0;
}
int64_t TMdrPlayCore::GetLength() const
{
    return FKernel && FUnansweredPlays == 0 ? FKernel->GetLength() : 0;
}
bool TMdrPlayCore::IsPlaying() const
{
    return FKernel && FKernel->Playing();
}

void TMdrPlayCore::SetVolume(int volume)
{
    FVolume.store(volume);
    if (FKernel)
        FKernel->SetVolume(ToKernelVolume(volume));
}
