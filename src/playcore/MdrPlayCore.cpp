#include "playcore/MdrPlayCore.h"

#include "EasySystem/UltraThreads.h"
#include "log/Log.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayerAudioSettings.h"
#include "playcore/MdrPluginHost.h"
#include "rtl/SysTime.h"
#include "vcl/SyncObjs.h"

#include <exception>

namespace {

// Not idle: threads that GLib and GStreamer make from the play thread (the
// HTTP session thread, GIO's worker) live on for the whole process with the
// play thread's scheduling; at SCHED_IDLE every later stream starves
// whenever the machine is busy.
constexpr TThreadPriority kPlayThreadPriority = tpNormal;

}  // namespace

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
    : TComponent(owner),
      FBassKernel(std::make_unique<TMdrBassPlayKernel>(this)),
      FAudioSettings(std::make_unique<TMdrPlayerAudioSettings>())
{
    FKernel = FBassKernel.get();
}

TMdrPlayCore::~TMdrPlayCore()
{
    StopPlayThread();
    FWindowHandle.store(0);
    FWindow.reset();
    FKernel = nullptr;
    FBassKernel.reset();
    FAudioSettings.reset();
}

TMdrPlayCoreWindow& TMdrPlayCore::Window()
{
    if (!FWindow) {
        FWindow = std::make_unique<TMdrPlayCoreWindow>();
        FWindow->Hook([this](TMessage& message) { WindowProc(message); });
        FWindowHandle.store(FWindow->Handle());
    }
    return *FWindow;
}

HWND TMdrPlayCore::WindowHandle() { return Window().Handle(); }

TMdrPlayCoreWindow::TDispatcher TMdrPlayCore::Dispatcher() { return Window().Dispatcher(); }

bool TMdrPlayCore::PostCoreMessage(uint32_t message, WPARAM wParam, LPARAM lParam) const
{
    const HWND window = FWindowHandle.load();
    return window != 0 && PostMessage(window, message, wParam, lParam);
}

// Main thread.
void TMdrPlayCore::WindowProc(TMessage& message)
{
    if (message.Msg == WM_USER) {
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

    if (event && FWaiting > 0) {
        // Served by the wait inside a core call: raise it once that call
        // has returned, behind what is queued already.
        PostMessage(FWindow->Handle(), message.Msg, message.WParam, message.LParam);
        return;
    }
    if (event && *event)
        (*event)(this, message.WParam);
    FWindow->CallPrevious(message);
}

int TMdrPlayCore::ToKernelVolume(int volume) const
{
    if (!FKernel || FVolumeMax == FVolumeMin)
        return volume;
    const double scaled = static_cast<double>(volume - FVolumeMin) * (FKernel->VolumeMax() - FKernel->VolumeMin()) /
                          (FVolumeMax - FVolumeMin);
    return static_cast<int>(Round(scaled)) + FKernel->VolumeMin();
}

void TMdrPlayCore::ConfigureKernel(const std::string& name)
{
    FKernel = FBassKernel.get();
    FKernel->SetCore(this);
    FKernel->SetFileName(name);
    FKernel->SetKernelTag(Tag());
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
    StopPlayThread();
    Window();
    if (!FBassKernel)
        FBassKernel = std::make_unique<TMdrBassPlayKernel>(this);
    ConfigureKernel(name);
}

std::string TMdrPlayCore::GetFileName() const { return FKernel ? FKernel->FileName() : std::string(); }

bool TMdrPlayCore::Open()
{
    FOpenRequested.store(true);
    if (!FKernel)
        return false;
    StopPlayThread();
    bool result = FKernel->Open();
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

// On the play thread, or on the main thread when threaded play is off.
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
    // The window and the player exist before the play thread needs them:
    // both belong to the main thread.
    CreatePlayer();
    if (!FThreadedPlay) {
        PlayNow();
        return;
    }
    StopPlayThread();
    FPlayEvent = std::make_unique<TEvent>(true, false);
    FPlayThread = std::make_unique<TUltraThread>(this, "PlayCore");
    FPlayThread->OnExecute = [this, parked = FPlayEvent.get()](TObject*) {
        try {
            PlayNow();
        } catch (const std::exception& e) {
            logging::Error(std::string("Play thread failed: ") + e.what());
        }
        parked->WaitFor();
    };
    FPlayThread->SetPriority(kPlayThreadPriority);
    FPlayThread->Resume();
}

void TMdrPlayCore::StopPlayThread()
{
    if (!FPlayThread)
        return;
    ++FWaiting;
    if (FPlayThread->Suspended())
        FPlayThread->Resume();
    FPlayEvent->SetEvent();
    // No Terminate: a thread told to terminate before it got to run skips
    // its body, and that Play would never get its OnAfterSongPlay. The body
    // ends by itself once the event is set.
    try {
        FPlayThread->WaitForThread();
    } catch (...) {
        --FWaiting;
        throw;
    }
    --FWaiting;
    FPlayThread.reset();
    FPlayEvent.reset();
}

uint32_t TMdrPlayCore::PlayThreadId() const { return FPlayThread ? FPlayThread->ThreadID() : 0; }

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
    StopPlayThread();
    FKernel->Stop();
}

void TMdrPlayCore::Close()
{
    // The play thread first: a stream it is still opening would otherwise
    // start playing after the kernel had been closed.
    if (FThreadedPlay)
        StopPlayThread();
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

int64_t TMdrPlayCore::GetPosition() const { return FKernel ? FKernel->GetPosition() : 0; }
int64_t TMdrPlayCore::GetLength() const { return FKernel ? FKernel->GetLength() : 0; }
bool TMdrPlayCore::IsPlaying() const { return FKernel && FKernel->Playing(); }

void TMdrPlayCore::SetVolume(int volume)
{
    FVolume.store(volume);
    if (FKernel)
        FKernel->SetVolume(ToKernelVolume(volume));
}
