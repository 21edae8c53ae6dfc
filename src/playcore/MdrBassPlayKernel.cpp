/*
 * Drives one audio stream through a TAudioPlayer that is made on first need, and turns the
 * player's reports into the core's notices. Open starts an asynchronous open only for a name that
 * is an existing regular file. Any other name is marked as a network source, and Play opens it.
 * StartOpen records the stream's serial and sets FOpenState to Pending or Failed. OnPlayerEvent,
 * run on the main thread, later moves the state to Ok or Failed. A Play whose open is still
 * pending is counted in FPendingPlays, and AnswerPendingPlays answers it from Stop, Close, a later
 * Play or a player report.
 */
#include "playcore/MdrBassPlayKernel.h"

#include "platform/audio/AudioPlayer.h"
#include "platform/log/Log.h"
#include "platform/os/ProgramFolder.h"
#include "playcore/MdrPlayCore.h"
#include "playcore/MdrThreadTimer.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysTime.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vis/VisPlugin.h"

#include <filesystem>
#include <system_error>

namespace {

// The plug-in settings file, in the program's Plugins folder; playcore
// cannot see the shell's folders.
std::string PluginIniPathOfProgram()
{
    return os::ProgramPluginsFolder() + "Plugin.ini";
}

bool IsExistingFile(const std::string& name)
{
    // An empty name is never a file, so Open treats it as a network source.
    if (name.empty())
        return false;
    // With the error_code overload, a missing or unreadable path gives false instead of throwing.
    // Directories and other non-regular entries also count as not existing.
    std::error_code error;
    return std::filesystem::is_regular_file(AnsiToOsPath(name), error);
}

}  // namespace

const TClassInfo& TMdrBassPlayKernel::StaticClassInfo()
{
    static const TClassInfo info =
        TClassInfo::Define<TMdrBassPlayKernel>("TMdrBassPlayKernel", static_cast<TClassInfo::TFactory>(nullptr));
    return info;
}

TMdrBassPlayKernel::TMdrBassPlayKernel(TMdrPlayCore* core)
    : TMdrPlayKernelObject(core), FPluginIniPath(PluginIniPathOfProgram())
{
    FKernelKind = 0;
    // The kernel's volume scale is 0..100; the core's ToKernelVolume maps its own range into
    // VolumeMin..VolumeMax.
    FVolumeMax = 100;
    FBalanceMin = -100;
}

TMdrBassPlayKernel::~TMdrBassPlayKernel()
{
    // The progress timer must not tick into a kernel half gone.
    ProgressTimer().SetEnabled(false);
    // The player is closed before either pointer is dropped. FPlayer is cleared before the owner
    // is reset, so the atomic never points at a freed player.
    if (FPlayerOwner) {
        FPlayerOwner->Close();
        FPlayer.store(nullptr);
        FPlayerOwner.reset();
    }
}

void TMdrBassPlayKernel::CreatePlayer()
{
    // Two first calls racing each other build only one player: the second one sees FPlayerOwner
    // under the lock and returns.
    std::lock_guard lock(FPlayerLock);
    if (FPlayerOwner)
        return;
    auto player = std::make_unique<TAudioPlayer>("PlayCore");
    // 255 is full scale on the player; GetVolume and SetVolume map 0..100 onto it.
    player->SetVolume(255);
    if (Core())
        player->SetDispatcher(Core()->Dispatcher());
    // The lambda captures this without ownership, so the player must be closed before the kernel
    // goes, as the destructor does. The dispatcher set above brings the reports to the main
    // thread.
    player->OnEvent = [this](const TAudioPlayer::TEvent& event) { OnPlayerEvent(event); };
    // The kit's own drawer would be switched on here; it has none yet
    // (VisDrawerAvailable is false).
    FPlayerOwner = std::move(player);
    // The player is published only after it is fully set up, so HasPlayer and ReadyPlayer see
    // either no player or a complete one.
    FPlayer.store(FPlayerOwner.get());
}

TAudioPlayer& TMdrBassPlayKernel::Player()
{
    // The unlocked load is a fast path; CreatePlayer checks again under the lock.
    if (!FPlayer.load())
        CreatePlayer();
    return *FPlayer.load();
}

TAudioPlayer* TMdrBassPlayKernel::ReadyPlayer() const
{
    TAudioPlayer* player = FPlayer.load();
    return player && player->Ready() ? player : nullptr;
}

void TMdrBassPlayKernel::SetFileName(const std::string& name)
{
    TMdrPlayKernelObject::SetFileName(name);
}

int TMdrBassPlayKernel::GetVolume()
{
    TAudioPlayer* player = &Player();
    // For example, a player volume of 128 gives 128 * 100 / 255 = 50.2, which rounds to 50. A
    // player whose engine is not ready reads as 0.
    return player->Ready() ? static_cast<int>(Round(player->Volume() * 100.0 / 255.0)) : 0;
}

void TMdrBassPlayKernel::SetVolume(int volume)
{
    TAudioPlayer* player = &Player();
    if (player->Ready())
        player->SetVolume(static_cast<int>(Round(volume / 100.0 * 255.0)));
}

int TMdrBassPlayKernel::GetBalance()
{
    return 0;
}
void TMdrBassPlayKernel::SetBalance(int) {}

int64_t TMdrBassPlayKernel::GetLength()
{
    // Called only to make the player, so a first query starts the engine; the length reads 0 until
    // the player is Ready.
    Player();
    TAudioPlayer* player = ReadyPlayer();
    return player ? player->Length() : 0;
}

void TMdrBassPlayKernel::SetPosition(int64_t ms)
{
    // The base records the position even when the player cannot take it yet.
    TMdrPlayKernelObject::SetPosition(ms);
    Player();
    if (TAudioPlayer* player = ReadyPlayer())
        player->SetPosition(ms);
}

int64_t TMdrBassPlayKernel::GetPosition()
{
    Player();
    TAudioPlayer* player = ReadyPlayer();
    return player ? player->Position() : 0;
}

void TMdrBassPlayKernel::SetKernelTag(int32_t value)
{
    TMdrPlayKernelObject::SetKernelTag(value);
}

bool TMdrBassPlayKernel::StartOpen(const std::string& name)
{
    // A serial of 0 means the player would not begin. Any other value names the stream, and Play
    // compares it with player.Serial() to tell whether the player still holds this stream.
    FStreamSerial = Player().Open(name);
    FOpenState = FStreamSerial != 0 ? TOpenState::Pending : TOpenState::Failed;
    return FStreamSerial != 0;
}

// The attempt cannot even begin: answered at once, after the caller returns.
void TMdrBassPlayKernel::FailNow(const std::string& name, const std::string& reason)
{
    // DoAfterSongPlay comes before DoPlayFailed, so a failed attempt still gets its answer first.
    logging::Error(Format("Bass open %s is failed!", name.c_str()));
    FFailure = reason;
    FOpenState = TOpenState::Failed;
    DoAfterSongPlay();
    DoPlayFailed();
}

void TMdrBassPlayKernel::AnswerPendingPlays()
{
    // Each counted attempt gets exactly one DoAfterSongPlay, and the count ends at 0.
    for (; FPendingPlays > 0; --FPendingPlays)
        DoAfterSongPlay();
}

bool TMdrBassPlayKernel::Open()
{
    TMdrPlayKernelObject::Open();
    TAudioPlayer& player = Player();
    const std::string name = FileName();
    // FailureReason is empty again from here until something fails.
    FFailure.clear();
    FOpenState = TOpenState::None;
    bool result = true;
    if (IsExistingFile(name)) {
        // Started here, finished on the player's worker: a file that turns
        // out not to be audio fails the Play that follows.
        FSourceKind.store(kMdrSourceLocalFile);
        // A player whose engine is still loading also makes Open fail. The early return skips
        // DoFileOpened.
        if (!player.Ready() || !StartOpen(name)) {
            logging::Error(Format("Bass open %s is failed!", name.c_str()));
            FFailure = "the file cannot be opened";
            return false;
        }
        result = player.Ready();
    } else {
        // Play opens it.
        FSourceKind.store(kMdrSourceNetwork);
    }
    // Reached for a local open that has started and for every network name.
    DoFileOpened();
    return result;
}

void TMdrBassPlayKernel::Close()
{
    TMdrPlayKernelObject::Close();
    // A Play still waiting for its stream is answered before the stream is torn down.
    AnswerPendingPlays();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Close();
    // With the state back to None, the next Play on a local file starts a fresh open.
    FOpenState = TOpenState::None;
    FStreamSerial = 0;
    DoKernelClosed();
}

void TMdrBassPlayKernel::Pause()
{
    TMdrPlayKernelObject::Pause();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Pause(true);
}

void TMdrBassPlayKernel::Resume()
{
    TMdrPlayKernelObject::Resume();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Pause(false);
}

void TMdrBassPlayKernel::Play()
{
    // An attempt still waiting for its stream is replaced: it is answered now.
    AnswerPendingPlays();
    TMdrPlayKernelObject::Play();
    TAudioPlayer& player = Player();
    const std::string name = FileName();
    // A network name is opened anew by every Play.
    if (FSourceKind.load() == kMdrSourceNetwork) {
        FFailure.clear();
        if (!player.Ready() || !StartOpen(name)) {
            FailNow(name, player.Ready() ? "not an address the player can open" : "GStreamer is not available");
            return;
        }
    } else if (!IsExistingFile(name)) {
        // The file went away after Open (or was never there): a failed
        // attempt still gets its OnAfterSongPlay, and says it failed.
        FailNow(name, "no such file");
        return;
    } else if (!player.Ready()) {
        DoAfterSongPlay();
        return;
    } else if (FOpenState == TOpenState::None || player.Serial() != FStreamSerial) {
        if (!StartOpen(name)) {
            FailNow(name, "the file cannot be opened");
            return;
        }
    }
    SetVolume(GetVolume());
    player.Play();
    // Ok means the open finished before this Play, so it is answered now. Failed means the open's
    // report already came, so the attempt is answered and reported as failed. Pending waits for
    // OnPlayerEvent.
    switch (FOpenState) {
    case TOpenState::Ok:
        DoAfterSongPlay();
        break;
    case TOpenState::Failed:
        DoAfterSongPlay();
        DoPlayFailed();
        break;
    default:
        ++FPendingPlays;
        break;
    }
}

// Main thread, through the core's window; the player has already dropped
// reports of streams that were replaced or stopped since.
void TMdrBassPlayKernel::OnPlayerEvent(const TAudioPlayer::TEvent& event)
{
    using Kind = TAudioPlayer::TEventKind;
    switch (event.kind) {
    case Kind::Opened:
        FOpenState = TOpenState::Ok;
        // Opened answers every waiting Play at once.
        AnswerPendingPlays();
        break;
    case Kind::OpenFailed: {
        FOpenState = TOpenState::Failed;
        FFailure = event.reason;
        logging::Error(Format("Bass open %s is failed!", FileName().c_str()));
        // OnPlayFailed is raised only if a Play was waiting. Otherwise only the reason is kept,
        // and the next Play finds the state Failed and reports it.
        const bool asked = FPendingPlays > 0;
        AnswerPendingPlays();
        if (asked)
            DoPlayFailed();
        break;
    }
    case Kind::Completed:
        // Any waiting attempt is answered before the completion notice.
        AnswerPendingPlays();
        DoPlayComplete();
        break;
    case Kind::Failed:
        FFailure = event.reason;
        AnswerPendingPlays();
        DoPlayFailed();
        break;
    }
}

void TMdrBassPlayKernel::Stop()
{
    TMdrPlayKernelObject::Stop();
    AnswerPendingPlays();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Stop();
}

uintptr_t TMdrBassPlayKernel::PluginServiceEntry() const
{
    // The service entry becomes an integer so that TMdrPluginHostInfo can carry it.
    return reinterpret_cast<uintptr_t>(VisServiceEntry());
}
