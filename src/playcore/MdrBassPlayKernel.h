#pragma once
// The play kernel over the audio kit's player (audio/AudioPlayer.h).
//
// A local file is opened by Open on the main thread; a network address is
// opened by Play, which the core runs on the "PlayCore" thread because
// connecting and prerolling may take seconds. The player's end of stream
// reaches DoPlayComplete on the main thread through the core's window.
//
// While the kernel lives, the x87 control word of the thread that made it
// (the main thread) is 0x133F: every floating-point exception masked,
// 64-bit precision, round to nearest; the previous word comes back when the
// kernel goes.

#include "os/FpuControl.h"
#include "playcore/MdrPlayKernel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class TAudioPlayer;

constexpr uint16_t kMdrKernelControlWord = 0x133F;

// Source kinds.
constexpr uint8_t kMdrSourceLocalFile = 0;
constexpr uint8_t kMdrSourceNetwork = 1;

class TMdrBassPlayKernel : public TMdrPlayKernelObject {
    SONAVI_CLASS(TMdrBassPlayKernel, TMdrPlayKernelObject)
public:
    explicit TMdrBassPlayKernel(TMdrPlayCore* core);
    ~TMdrBassPlayKernel() override;

    // Makes the engine player once: volume 255, end of stream to
    // DoPlayComplete through the core's window. Call on the main thread
    // (the core does, before the play thread needs it).
    void CreatePlayer();
    // The player, made on first need; the visualisation host drives it.
    TAudioPlayer& Player();

    uint8_t SourceKind() const { return FSourceKind.load(); }
    // Program folder + "Plugins/Plugin.ini", in the process code page.
    const std::string& PluginIniPath() const { return FPluginIniPath; }
    // The entry plug-ins ask their host for. The audio kit hosts no
    // plug-ins yet, so there is none (0).
    uintptr_t PluginServiceEntry() const { return 0; }
    uint16_t SavedControlWord() const { return FControlWord.Saved(); }

    void SetFileName(const std::string& name) override;
    int GetVolume() override;
    void SetVolume(int volume) override;
    int GetBalance() override;
    void SetBalance(int balance) override;
    int64_t GetLength() override;
    void SetPosition(int64_t ms) override;
    int64_t GetPosition() override;
    void SetKernelTag(int32_t value) override;
    bool Open() override;
    void Close() override;
    void Pause() override;
    void Resume() override;
    void Play() override;
    void Stop() override;

private:
    // The player when it exists and its engine is ready, else none.
    TAudioPlayer* ReadyPlayer() const;
    void StartPlayback();

    os::TScoped8087CW FControlWord{kMdrKernelControlWord}; // restored last
    std::mutex FPlayerLock;                                 // guards making the player
    std::unique_ptr<TAudioPlayer> FPlayerOwner;
    std::atomic<TAudioPlayer*> FPlayer{nullptr};
    std::atomic<uint8_t> FSourceKind{kMdrSourceLocalFile};
    std::string FPluginIniPath;
};
