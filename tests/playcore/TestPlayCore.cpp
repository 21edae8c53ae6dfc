// The play core's contract, against real GStreamer (fake sink), the demo
// site on 127.0.0.1 and generated clips. Every test ends with the pairing
// checks of TearDown: each Play got exactly one OnAfterSongPlay, no
// OnPlayFailed came without one, every event ran on the main thread, and no
// "PlayCore" thread outlives the core.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "PlayCoreTestSupport.h"
#include "audio/AudioPlayer.h"
#include "os/FpuControl.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayCore.h"
#include "playcore/MdrPluginHost.h"

using namespace playcore_test;
using Clock = std::chrono::steady_clock;

namespace {

enum class Ev { AfterSongPlay, PlayFailed, SongPlayComplete, SongSeekChange, PlayStopped, PlayClosed, FileOpened };

struct Seen {
    Ev event;
    std::thread::id thread;
};

// A slow stream: the demo site answers after this many milliseconds, with a
// page that is not audio, so the opening ends in a failure.
constexpr int kSlowMs = 1500;

class PlayCoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Real-time output, so positions move as they would on a sound card.
        setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
        EnsureApplication();
        site_ = new DemoSite;
        siteUp_ = site_->Start();
        clip_ = TempDir() + "/tone-1s.mp3";
        clipOk_ = MakeTone(clip_, "lamemp3enc ! xingmux", 1.0);
    }
    static void TearDownTestSuite()
    {
        delete site_;
        site_ = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(siteUp_) << "the demo site did not start";
        mainThread_ = std::this_thread::get_id();
        core_ = std::make_unique<TMdrPlayCore>();
        auto record = [this](Ev e) { seen_.push_back({e, std::this_thread::get_id()}); };
        core_->OnAfterSongPlay = [record](TObject*, WPARAM) { record(Ev::AfterSongPlay); };
        core_->OnPlayFailed = [record](TObject*, WPARAM) { record(Ev::PlayFailed); };
        core_->OnSongPlayComplete = [record](TObject*, WPARAM) { record(Ev::SongPlayComplete); };
        core_->OnSongSeekChange = [record](TObject*, WPARAM) { record(Ev::SongSeekChange); };
        core_->OnPlayStopped = [record](TObject*) { record(Ev::PlayStopped); };
        core_->OnPlayClosed = [record](TObject*) { record(Ev::PlayClosed); };
        core_->OnFileOpened = [record](TObject*) { record(Ev::FileOpened); };
    }

    void TearDown() override
    {
        if (!core_)
            return;
        EXPECT_TRUE(PumpUntil([this] { return Count(Ev::AfterSongPlay) >= plays_; }, 20s))
            << "a Play without its OnAfterSongPlay";
        core_->Stop();
        core_->Close();
        PumpUntil([] { return false; }, 50ms); // late notices, if any, still get counted
        EXPECT_EQ(Count(Ev::AfterSongPlay), plays_);
        int after = 0;
        for (const Seen& s : seen_) {
            EXPECT_EQ(s.thread, mainThread_) << "event " << static_cast<int>(s.event) << " off the main thread";
            if (s.event == Ev::AfterSongPlay)
                ++after;
            if (s.event == Ev::PlayFailed) {
                EXPECT_GT(after, 0) << "OnPlayFailed before its OnAfterSongPlay";
            }
        }
        EXPECT_LE(Count(Ev::PlayFailed), Count(Ev::AfterSongPlay));
        core_.reset();
        for (uint32_t tid : playThreads_) {
            EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(tid)))
                << "a play thread outlived the core";
        }
    }

    void StartPlay(const std::string& name)
    {
        core_->SetFileName(name);
        core_->Open();
        core_->Play();
        ++plays_;
        playThreads_.push_back(core_->PlayThreadId());
    }
    int Count(Ev e) const
    {
        int n = 0;
        for (const Seen& s : seen_)
            n += s.event == e;
        return n;
    }
    bool WaitFor(Ev e, int count = 1, std::chrono::milliseconds deadline = 20s)
    {
        return PumpUntil([&] { return Count(e) >= count; }, deadline);
    }
    TAudioPlayer& Player() { return core_->BassKernel()->Player(); }

    static inline DemoSite* site_ = nullptr;
    static inline bool siteUp_ = false;
    static inline std::string clip_;
    static inline bool clipOk_ = false;

    std::unique_ptr<TMdrPlayCore> core_;
    std::vector<Seen> seen_;
    std::thread::id mainThread_;
    int plays_ = 0;
    std::vector<uint32_t> playThreads_;
};

TEST_F(PlayCoreTest, AddressThatDoesNotAnswerGivesAfterSongPlayThenPlayFailed)
{
    StartPlay(DeadAddress("/media/1024.mp3"));
    // Events are posted: none can have run inside Play.
    EXPECT_TRUE(seen_.empty() || seen_.back().event == Ev::FileOpened);
    ASSERT_TRUE(WaitFor(Ev::PlayFailed));

    std::vector<Ev> order;
    for (const Seen& s : seen_)
        if (s.event == Ev::AfterSongPlay || s.event == Ev::PlayFailed)
            order.push_back(s.event);
    EXPECT_EQ(order, (std::vector<Ev>{Ev::AfterSongPlay, Ev::PlayFailed}));
    EXPECT_TRUE(core_->IsPlaying()) << "the playing flag stays set after a failed open";
    EXPECT_EQ(core_->GetPosition(), 0);
    EXPECT_EQ(core_->GetLength(), 0);

    core_->Stop();
    EXPECT_FALSE(core_->IsPlaying());
    EXPECT_EQ(Count(Ev::PlayStopped), 1);
}

TEST_F(PlayCoreTest, PauseAndResumeKeepTheSameStream)
{
    StartPlay(site_->Url("/media/1024.mp3"));
    ASSERT_TRUE(WaitFor(Ev::AfterSongPlay));
    ASSERT_EQ(Count(Ev::PlayFailed), 0);
    ASSERT_TRUE(PumpUntil([this] { return core_->GetPosition() > 300; }, 10s));
    EXPECT_GT(core_->GetLength(), 10000);

    core_->Pause();
    EXPECT_FALSE(core_->IsPlaying());
    const int64_t paused = core_->GetPosition();
    const int ticks = Count(Ev::SongSeekChange);
    // A paused stream neither moves nor ticks, however long we look.
    EXPECT_FALSE(PumpUntil([&] { return core_->GetPosition() > paused + 100; }, 500ms));
    EXPECT_LE(Count(Ev::SongSeekChange), ticks + 1);

    core_->Resume();
    EXPECT_TRUE(core_->IsPlaying());
    ASSERT_TRUE(PumpUntil([&] { return core_->GetPosition() > paused + 200; }, 10s))
        << "the stream did not go on from where it paused";
    EXPECT_TRUE(WaitFor(Ev::SongSeekChange, ticks + 2));
    EXPECT_EQ(Count(Ev::AfterSongPlay), 1) << "resume must not start the song again";
    EXPECT_EQ(Count(Ev::FileOpened), 1);
}

TEST_F(PlayCoreTest, PositionAndLengthAreZeroUntilTheEngineHasTheStream)
{
    EXPECT_EQ(core_->GetPosition(), 0);
    EXPECT_EQ(core_->GetLength(), 0);
    core_->SetFileName(site_->Url("/fault/slow/" + std::to_string(kSlowMs)));
    EXPECT_TRUE(core_->Open()) << "a network address opens only when played";
    EXPECT_EQ(core_->GetPosition(), 0);
    EXPECT_EQ(core_->GetLength(), 0);
    core_->Play();
    ++plays_;
    // The play thread is still waiting for the first byte; the queries must
    // neither block nor invent a value.
    const auto before = Clock::now();
    EXPECT_EQ(core_->GetPosition(), 0);
    EXPECT_EQ(core_->GetLength(), 0);
    EXPECT_LT(Clock::now() - before, 500ms);
    ASSERT_TRUE(WaitFor(Ev::PlayFailed));
    EXPECT_EQ(core_->GetPosition(), 0);
}

// What the main thread does while the play thread is still opening a slow
// stream: each of these must wait until that opening has finished.
struct WhileOpening {
    const char* name;
    void (*act)(TMdrPlayCore&);
    bool playsAgain;
};

class PlayCoreWaitTest : public PlayCoreTest, public ::testing::WithParamInterface<WhileOpening> {};

TEST_P(PlayCoreWaitTest, WaitsForTheOpeningPlayThread)
{
    const WhileOpening& c = GetParam();
    StartPlay(site_->Url("/fault/slow/" + std::to_string(kSlowMs)));
    ASSERT_TRUE(core_->HasPlayThread());
    const auto start = Clock::now();
    c.act(*core_);
    const auto waited = Clock::now() - start;
    plays_ += c.playsAgain;
    EXPECT_GE(waited, std::chrono::milliseconds(kSlowMs - 300)) << c.name << " did not wait for the opening";
    // The first attempt's events come after the call, on the main thread.
    ASSERT_TRUE(WaitFor(Ev::PlayFailed));
    if (!c.playsAgain) {
        EXPECT_FALSE(core_->IsPlaying());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PlayCoreWaitTest,
    ::testing::Values(WhileOpening{"Play", [](TMdrPlayCore& core) { core.Play(); }, true},
                      WhileOpening{"Close", [](TMdrPlayCore& core) { core.Close(); }, false},
                      WhileOpening{"Stop", [](TMdrPlayCore& core) { core.Stop(); }, false}),
    [](const ::testing::TestParamInfo<WhileOpening>& info) { return std::string(info.param.name); });

TEST_F(PlayCoreTest, CloseRightAfterPlayLeavesNothingPlaying)
{
    StartPlay(site_->Url("/media/1025.MP3"));
    core_->Close();
    // Close waited for the play thread; whatever it opened is closed too.
    EXPECT_FALSE(core_->IsPlaying());
    EXPECT_EQ(Player().DecoderName(), "");
    EXPECT_EQ(core_->GetPosition(), 0);
    EXPECT_EQ(Count(Ev::PlayClosed), 1);
    ASSERT_TRUE(WaitFor(Ev::AfterSongPlay));
    EXPECT_FALSE(PumpUntil([this] { return core_->GetPosition() > 0 || Count(Ev::SongSeekChange) > 0; }, 300ms));
}

struct ShortClip {
    const char* name;
    const char* path;  // on the demo site; empty: the generated 1 s clip
    bool seekNearEnd;  // jump to a second and a half before the end first
    bool ticks;        // progress ticks are expected before the end
};

class PlayCoreCompleteTest : public PlayCoreTest, public ::testing::WithParamInterface<ShortClip> {};

TEST_P(PlayCoreCompleteTest, RaisesSongPlayCompleteAtTheEnd)
{
    const ShortClip& c = GetParam();
    ASSERT_TRUE(clipOk_);
    StartPlay(*c.path ? site_->Url(c.path) : clip_);
    if (c.seekNearEnd) {
        ASSERT_TRUE(PumpUntil([this] { return core_->GetPosition() > 100 && core_->GetLength() > 5000; }, 10s));
        core_->Seek(core_->GetLength() - 1500);
        EXPECT_GE(core_->GetPosition(), core_->GetLength() - 2000);
    }
    ASSERT_TRUE(WaitFor(Ev::SongPlayComplete, 1, 30s));
    EXPECT_EQ(Count(Ev::PlayFailed), 0);
    EXPECT_EQ(Count(Ev::SongPlayComplete), 1);
    if (c.ticks) {
        EXPECT_GE(Count(Ev::SongSeekChange), 1) << "no progress ticks while playing";
    }
    EXPECT_TRUE(core_->IsPlaying()) << "the flag stays set at the end, until Stop";
    core_->Stop();
    EXPECT_FALSE(core_->IsPlaying());
}

// The cut stream: the server closes the connection after about 40 % of the
// song, which counts as the song's end.
INSTANTIATE_TEST_SUITE_P(Clips, PlayCoreCompleteTest,
                         ::testing::Values(ShortClip{"LocalFile", "", false, true},
                                           ShortClip{"StreamSeekedNearItsEnd", "/media/1024.mp3", true, true},
                                           ShortClip{"StreamCutShort", "/fault/stream/short/40000/1024.mp3", false,
                                                     false}),
                         [](const ::testing::TestParamInfo<ShortClip>& info) { return std::string(info.param.name); });

TEST_F(PlayCoreTest, WmaStreamPlays)
{
    StartPlay(site_->Url("/media/1026.wma"));
    ASSERT_TRUE(WaitFor(Ev::AfterSongPlay));
    EXPECT_EQ(Count(Ev::PlayFailed), 0);
    EXPECT_NE(Player().DecoderName().find("wma"), std::string::npos) << Player().DecoderName();
    EXPECT_GT(core_->GetLength(), 10000);
    EXPECT_TRUE(PumpUntil([this] { return core_->GetPosition() > 300; }, 10s));
}

// Threads that the play thread makes (GStreamer's and GLib's) keep its
// scheduling for good; none of them may be left at idle priority, where a
// busy machine starves the stream.
TEST_F(PlayCoreTest, PlayThreadIsNamedPlayCoreAndLeavesNoIdleThreads)
{
    StartPlay(site_->Url("/media/1027.Mp3"));
    // Helper threads made by earlier play threads carry the name too, so
    // look at this play thread by its id.
    ASSERT_NE(core_->PlayThreadId(), 0u);
    std::ifstream comm("/proc/self/task/" + std::to_string(core_->PlayThreadId()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "PlayCore");
    ASSERT_TRUE(WaitFor(Ev::AfterSongPlay));
    ASSERT_TRUE(PumpUntil([this] { return core_->GetPosition() > 200; }, 10s));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::stoi(task.path().filename().string());
        EXPECT_NE(sched_getscheduler(tid), SCHED_IDLE) << "thread " << tid;
    }
}

struct HostRequest {
    LPARAM request;
    bool answered; // not passed on
};

TEST_F(PlayCoreTest, AnswersPluginRequestsFromAnyThread)
{
    const HWND window = core_->WindowHandle();
    const std::string ini = core_->BassKernel()->PluginIniPath();
    ASSERT_GE(ini.size(), 18u);
    EXPECT_EQ(ini.substr(ini.size() - 18), "Plugins/Plugin.ini");

    auto check = [&](const char* from) {
        SCOPED_TRACE(from);
        EXPECT_EQ(SendMessage(window, WM_USER, 0, kIpcGetVersion), 0x5010);
        const auto* path = reinterpret_cast<const char*>(SendMessage(window, WM_USER, 0, kIpcGetIniFile));
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(std::string(path), ini);
        EXPECT_EQ(SendMessage(window, WM_USER, 0, kIpcGetApiService),
                  static_cast<LRESULT>(core_->BassKernel()->PluginServiceEntry()));
        EXPECT_EQ(SendMessage(window, WM_USER, 0, 211), 0);
    };
    check("main thread");

    // A plug-in runs its own thread: the main thread answers while it pumps.
    std::atomic<bool> done{false};
    std::thread plugin([&] {
        check("plug-in thread");
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }, 10s));
    plugin.join();
}

TEST_F(PlayCoreTest, ControlWordIsSetWhileTheKernelLivesAndRestoredAfter)
{
    core_.reset();
    const uint16_t before = os::Get8087CW();
    ASSERT_NE(before, kMdrKernelControlWord);
    {
        TMdrPlayCore core;
        // Bit 6 of the x87 word always reads as set; the others are ours.
        EXPECT_EQ(os::Get8087CW() & ~0x40, kMdrKernelControlWord);
        EXPECT_EQ(core.BassKernel()->SavedControlWord(), before);
    }
    EXPECT_EQ(os::Get8087CW(), before);
}

TEST_F(PlayCoreTest, VolumeMapsOntoTheEngineScale)
{
    struct Case {
        int core;
        int engine;
    };
    // Rounding is to nearest, halves to even: 50 -> 127.5 -> 128.
    for (const Case& c : {Case{100, 255}, Case{0, 0}, Case{50, 128}, Case{33, 84}, Case{1, 3}}) {
        core_->SetVolume(c.core);
        EXPECT_EQ(Player().Volume(), c.engine) << c.core;
        EXPECT_EQ(core_->Kernel()->GetVolume(), c.core) << c.core;
    }
    // The core's volume survives a new song.
    core_->SetVolume(40);
    core_->SetFileName(site_->Url("/media/1024.mp3"));
    EXPECT_EQ(Player().Volume(), 102);
}

}  // namespace
