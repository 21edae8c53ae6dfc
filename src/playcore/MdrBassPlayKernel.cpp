#include "playcore/MdrBassPlayKernel.h"

#include "audio/AudioPlayer.h"
#include "log/Log.h"
#include "os/ProgramFolder.h"
#include "playcore/MdrPlayCore.h"
#include "playcore/MdrThreadTimer.h"
#include "rtl/CodePage.h"
#include "rtl/SysTime.h"
#include "rtl/SysUtils.h"

#include <filesystem>
#include <system_error>

namespace {

// The plug-in settings file of the program (beside it, or in the installed
// data folder); playcore cannot see the shell's folders.
std::string PluginIniPathOfProgram()
{
    return os::ProgramDataFile("Plugins/Plugin.ini");
}

bool IsExistingFile(const std::string& name)
{
    if (name.empty())
        return false;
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
    FVolumeMax = 100;
    FBalanceMin = -100;
}

TMdrBassPlayKernel::~TMdrBassPlayKernel()
{
    // The progress timer must not tick into a kernel half gone.
    ProgressTimer().SetEnabled(false);
    if (FPlayerOwner) {
        FPlayerOwner->Close();
        FPlayer.store(nullptr);
        FPlayerOwner.reset();
    }
}

void TMdrBassPlayKernel::CreatePlayer()
{
    std::lock_guard lock(FPlayerLock);
    if (FPlayerOwner)
        return;
    auto player = std::make_unique<TAudioPlayer>();
    // Loads the plug-ins now, so that the first song starts as fast as the
    // next (the first pipeline of a process is ~10x slower otherwise).
    if (player->Ready())
        TAudioPlayer::WarmUp();
    player->SetVolume(255);
    if (Core())
        player->SetDispatcher(Core()->Dispatcher());
    player->OnEndOfStream = [this] { DoPlayComplete(); };
    // The kit's own drawer would be switched on here; it has none yet
    // (VisDrawerAvailable is false).
    FPlayerOwner = std::move(player);
    FPlayer.store(FPlayerOwner.get());
}

TAudioPlayer& TMdrBassPlayKernel::Player()
{
    if (!FPlayer.load())
        CreatePlayer();
    return *FPlayer.load();
}

TAudioPlayer* TMdrBassPlayKernel::ReadyPlayer() const
{
    TAudioPlayer* player = FPlayer.load();
    return player && player->Ready() ? player : nullptr;
}

void TMdrBassPlayKernel::SetFileName(const std::string& name) { TMdrPlayKernelObject::SetFileName(name); }

int TMdrBassPlayKernel::GetVolume()
{
    TAudioPlayer* player = &Player();
    return player->Ready() ? static_cast<int>(Round(player->Volume() * 100.0 / 255.0)) : 0;
}

void TMdrBassPlayKernel::SetVolume(int volume)
{
    TAudioPlayer* player = &Player();
    if (player->Ready())
        player->SetVolume(static_cast<int>(Round(volume / 100.0 * 255.0)));
}

int TMdrBassPlayKernel::GetBalance() { return 0; }
void TMdrBassPlayKernel::SetBalance(int) {}

int64_t TMdrBassPlayKernel::GetLength()
{
    Player();
    TAudioPlayer* player = ReadyPlayer();
    return player ? player->Length() : 0;
}

void TMdrBassPlayKernel::SetPosition(int64_t ms)
{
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

void TMdrBassPlayKernel::SetKernelTag(int32_t value) { TMdrPlayKernelObject::SetKernelTag(value); }

bool TMdrBassPlayKernel::Open()
{
    TMdrPlayKernelObject::Open();
    TAudioPlayer& player = Player();
    const std::string name = FileName();
    bool result = true;
    if (IsExistingFile(name)) {
        FSourceKind.store(kMdrSourceLocalFile);
        if (!player.Ready() || !player.Open(name)) {
            logging::Error(Format("Bass open %s is failed!", name.c_str()));
            return false;
        }
        result = player.Ready();
    } else {
        // Reached only by Play, on the play thread.
        FSourceKind.store(kMdrSourceNetwork);
    }
    DoFileOpened();
    return result;
}

void TMdrBassPlayKernel::Close()
{
    TMdrPlayKernelObject::Close();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Close();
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

// On the play thread (or the main thread when threaded play is off).
void TMdrBassPlayKernel::Play()
{
    TMdrPlayKernelObject::Play();
    TAudioPlayer& player = Player();
    const std::string name = FileName();
    if (FSourceKind.load() == kMdrSourceNetwork) {
        if (player.Ready() && player.Open(name)) {
            StartPlayback();
        } else {
            logging::Error(Format("Bass open %s is failed!", name.c_str()));
            DoAfterSongPlay();
            DoPlayFailed();
        }
    } else if (IsExistingFile(name)) {
        if (player.Ready())
            StartPlayback();
        else
            DoAfterSongPlay();
    } else {
        // The file went away after Open (or was never there): a failed
        // attempt still gets its OnAfterSongPlay, and says it failed.
        logging::Error(Format("Bass open %s is failed!", name.c_str()));
        DoAfterSongPlay();
        DoPlayFailed();
    }
}

void TMdrBassPlayKernel::StartPlayback()
{
    SetVolume(GetVolume());
    Player().Play();
    DoAfterSongPlay();
}

void TMdrBassPlayKernel::Stop()
{
    TMdrPlayKernelObject::Stop();
    if (TAudioPlayer* player = ReadyPlayer())
        player->Stop();
}
