#pragma once
// The play kernel over the audio kit's player (audio/AudioPlayer.h).
//
// Everything is called on the main thread and returns at once: the player
// opens, starts and tears down streams on its own "PlayCore" worker. Open
// starts opening a local file; a network address is only remembered, and
// Play starts opening it. The player's reports come back on the main thread
// through the core's window and become the notices: OnAfterSongPlay once
// the first audio has reached the sink or the stream failed to open (then
// OnPlayFailed), OnSongPlayComplete when the sink has played the last
// sample, OnPlayFailed when a started stream ends by a fault. A Play, Stop
// or Close that ends an attempt still waiting for its stream answers it
// with OnAfterSongPlay; nothing else of that stream follows.
//
// While the kernel lives, the x87 control word of the thread that made it
// (the main thread) is 0x133F: every floating-point exception masked,
// 64-bit precision, round to nearest; the previous word comes back when the
// kernel goes.

#include "platform/audio/AudioPlayer.h"
#include "platform/os/FpuControl.h"
#include "playcore/MdrPlayKernel.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

constexpr uint16_t kMdrKernelControlWord = 0x133F;

// Source kinds.
constexpr uint8_t kMdrSourceLocalFile = 0;
constexpr uint8_t kMdrSourceNetwork = 1;

class TMdrBassPlayKernel : public TMdrPlayKernelObject {
    SONAVI_CLASS(TMdrBassPlayKernel, TMdrPlayKernelObject)
public:
    explicit TMdrBassPlayKernel(TMdrPlayCore* core);
    ~TMdrBassPlayKernel() override;

    // Makes the engine player once: volume 255, its reports through the
    // core's window. Main thread; returns at once (the player loads
    // GStreamer on its worker).
    void CreatePlayer();
    // The player, made on first need; the visualisation host drives it.
    TAudioPlayer& Player();
    bool HasPlayer() const { return FPlayer.load() != nullptr; }

    uint8_t SourceKind() const { return FSourceKind.load(); }
    // Program folder + "Plugins/Plugin.ini", in the process code page.
    const std::string& PluginIniPath() const { return FPluginIniPath; }
    // The entry plug-ins ask their host for: the skin's colours and the log
    // (vis/VisPlugin.h).
    uintptr_t PluginServiceEntry() const;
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

    // Why the last attempt failed or the last song ended early ("HTTP 404",
    // "connection lost at 00:05 of 00:12"); empty when nothing failed since
    // the last Open.
    const std::string& FailureReason() const { return FFailure; }

private:
    enum class TOpenState { None, Pending, Ok, Failed };

    // The player when it exists and its engine is ready, else none.
    TAudioPlayer* ReadyPlayer() const;
    bool StartOpen(const std::string& name);
    void FailNow(const std::string& name, const std::string& reason);
    void AnswerPendingPlays();
    void OnPlayerEvent(const TAudioPlayer::TEvent& event);

    os::TScoped8087CW FControlWord{kMdrKernelControlWord};  // restored last
    std::mutex FPlayerLock;                                 // guards making the player
    std::unique_ptr<TAudioPlayer> FPlayerOwner;
    std::atomic<TAudioPlayer*> FPlayer{nullptr};
    std::atomic<uint8_t> FSourceKind{kMdrSourceLocalFile};
    std::string FPluginIniPath;
    TOpenState FOpenState = TOpenState::None;
    uint64_t FStreamSerial = 0;
    int FPendingPlays = 0;  // Play attempts not yet answered with OnAfterSongPlay
    std::string FFailure;
};
