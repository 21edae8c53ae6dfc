// The play core's contract, against real GStreamer (fake or WAV sink), the
// demo site on 127.0.0.1 and generated clips. Every test ends with the
// pairing checks of TearDown: each Play got exactly one OnAfterSongPlay, no
// OnPlayFailed came without one, every event ran on the main thread, and no
// "PlayCore" thread outlives the core.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/common/SanitizedBuild.h"
#include "tests/playcore/PlayCoreTestSupport.h"
#include "tests/platform/audio/AudioTestSupport.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/os/FpuControl.h"
#include "playcore/MdrBassPlayKernel.h"
#include "playcore/MdrPlayCore.h"
#include "playcore/MdrPluginHost.h"
#include "playcore/MdrThreadTimer.h"

using namespace playcore_test;
using audio_test::DemoSongSeconds;
using audio_test::ReadWav;
using audio_test::ScopedSink;
using audio_test::WavSink;
using test_support::Scaled;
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
        siteUp_ = site_->Start(10s, TempDir() + "/playcore-requests.log");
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
        PumpUntil([] { return false; }, 50ms);  // late notices, if any, still get counted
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
        if (const uint32_t tid = core_->PlayThreadId())
            playThreads_.push_back(tid);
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
        return PumpUntil([&] { return Count(e) >= count; }, Scaled(deadline));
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
    EXPECT_NE(core_->FailureReason().find("onnect"), std::string::npos) << core_->FailureReason();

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

// The progress timer runs only while OnSongSeekChange has a listener; one
// set in the middle of a song gets its ticks at once.
TEST_F(PlayCoreTest, ProgressTicksFollowTheirListener)
{
    StartPlay(site_->Url("/media/1024.mp3"));
    ASSERT_TRUE(WaitFor(Ev::SongSeekChange, 2));
    TMdrThreadTimer& timer = core_->BassKernel()->ProgressTimer();
    EXPECT_TRUE(timer.Enabled());

    core_->OnSongSeekChange = nullptr;
    EXPECT_FALSE(timer.Enabled()) << "nobody listens";
    EXPECT_TRUE(core_->IsPlaying());

    int late = 0;
    core_->OnSongSeekChange = [&late](TObject*, WPARAM) { ++late; };
    EXPECT_TRUE(timer.Enabled());
    EXPECT_TRUE(PumpUntil([&] { return late >= 3; }, 5s)) << "no ticks for a listener set while playing";

    core_->Pause();
    EXPECT_FALSE(timer.Enabled());
    core_->Resume();
    EXPECT_TRUE(timer.Enabled());
    core_->OnSongSeekChange = nullptr;  // it counts into this scope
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

// What the main thread does to a stream that is stalled, cut, or still
// being opened: every call returns at once, and the main loop never stops.
struct Troubled {
    const char* name;
    const char* path;
};
struct Call {
    const char* name;
    void (*act)(TMdrPlayCore&, const std::string& next);
    bool playsAgain;
};
constexpr Troubled kTroubled[] = {
    {"Stalled", "/fault/stream/stall/8192/1024.mp3"},
    {"CutForGood", "/fault/stream/short/40000/1024.mp3"},
    {"CutOnce", "/fault/stream/cutonce/40000/1024.mp3"},
    {"SlowToAnswer", "/fault/slow/1500"},
};
constexpr Call kCalls[] = {
    {"Stop", [](TMdrPlayCore& core, const std::string&) { core.Stop(); }, false},
    {"Close", [](TMdrPlayCore& core, const std::string&) { core.Close(); }, false},
    {"PlayNext",
     [](TMdrPlayCore& core, const std::string& next) {
         core.Stop();
         core.Close();
         core.SetFileName(next);
         core.Open();
         core.Play();
     },
     true},
};

class PlayCoreNoWaitTest : public PlayCoreTest, public ::testing::WithParamInterface<std::tuple<Troubled, Call>> {};

TEST_P(PlayCoreNoWaitTest, ReturnsAtOnceAndTheMainLoopKeepsRunning)
{
    const auto& [stream, call] = GetParam();
    GapWatch gaps;
    StartPlay(site_->Url(stream.path));
    PumpUntil([] { return false; }, 400ms);  // stalled, cut, or still opening by now
    const auto start = Clock::now();
    call.act(*core_, site_->Url("/media/1025.MP3"));
    const auto took = Clock::now() - start;
    plays_ += call.playsAgain;
    EXPECT_LT(took, Scaled(50ms)) << call.name << " waited";
    PumpUntil([] { return false; }, 400ms);
    EXPECT_LT(gaps.Worst(), Scaled(50ms) + gaps.MachineStall()) << "the main loop stopped";
    if (!call.playsAgain) {
        EXPECT_FALSE(core_->IsPlaying());
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayCoreNoWaitTest,
                         ::testing::Combine(::testing::ValuesIn(kTroubled), ::testing::ValuesIn(kCalls)),
                         [](const ::testing::TestParamInfo<std::tuple<Troubled, Call>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
                         });

TEST_F(PlayCoreTest, CloseRightAfterPlayLeavesNothingPlaying)
{
    StartPlay(site_->Url("/media/1025.MP3"));
    core_->Close();
    // Whatever the player was opening is retired: nothing of it plays, and
    // the attempt is answered by the Close.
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

// The cut-once stream: the first connection ends at about 40 % of the
// song, the player resumes from there and plays to the end.
INSTANTIATE_TEST_SUITE_P(Clips, PlayCoreCompleteTest,
                         ::testing::Values(ShortClip{"LocalFile", "", false, true},
                                           ShortClip{"StreamSeekedNearItsEnd", "/media/1024.mp3", true, true},
                                           ShortClip{"StreamCutOnce", "/fault/stream/cutonce/40000/1027.Mp3", true,
                                                     true}),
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
    // Threads made from the play thread carry its name too, so look at the
    // play thread by its id (known once it runs).
    ASSERT_TRUE(PumpUntil([this] { return core_->PlayThreadId() != 0; }, 5s));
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
    bool answered;  // not passed on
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

// The short-stream route: on loopback the 40000 bytes it sends before every
// connection is cut arrive at once, racing the pipeline getting ready. The
// outcome must not depend on that race.
TEST_F(PlayCoreTest, StreamCutForGoodEndsTheSameWayEveryTime)
{
    const double arrived = DemoSongSeconds("1024.mp3") * 40000 / 96495;  // the site's file is 96495 bytes
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string wavPath = TempDir() + "/short-" + std::to_string(run) + ".wav";
        {
            ScopedSink sink(WavSink(wavPath), "fakesink sync=true");
            seen_.clear();
            StartPlay(site_->Url("/fault/stream/short/40000/1024.mp3"));
            ASSERT_TRUE(WaitFor(Ev::AfterSongPlay));
        }
        ASSERT_TRUE(PumpUntil([this] { return Count(Ev::PlayFailed) + Count(Ev::SongPlayComplete) > 0; }, 20s));
        PumpUntil([] { return false; }, 20ms);
        std::vector<Ev> order;
        for (const Seen& s : seen_)
            if (s.event == Ev::AfterSongPlay || s.event == Ev::PlayFailed || s.event == Ev::SongPlayComplete)
                order.push_back(s.event);
        EXPECT_EQ(order, (std::vector<Ev>{Ev::AfterSongPlay, Ev::PlayFailed}));
        EXPECT_EQ(core_->FailureReason().rfind("connection lost at ", 0), 0u) << core_->FailureReason();
        core_->Stop();
        core_->Close();
        ASSERT_TRUE(PumpUntil([this] { return Player().Finishing() == 0; }, 10s));
        const auto wav = ReadWav(wavPath);
        ASSERT_TRUE(wav);
        EXPECT_NEAR(wav->Seconds(), arrived, 0.3) << "the audio that arrived was not all heard";
        plays_ = 0;
        seen_.clear();
    }
}

// A song played to its end, and one stopped after 3 s, are each fetched
// once: stopping, ending and closing ask the site for nothing more.
TEST_F(PlayCoreTest, EachPlayFetchesItsSongOnce)
{
    // The site and its request log serve the whole suite: count from here.
    const size_t before1030 = site_->Requests("/media/1030.mp3").size();
    const size_t before1027 = site_->Requests("/media/1027.Mp3").size();
    {
        const std::string wavPath = TempDir() + "/whole-1030.wav";
        ScopedSink sink(WavSink(wavPath), "fakesink sync=true");
        StartPlay(site_->Url("/media/1030.mp3"));
        ASSERT_TRUE(WaitFor(Ev::SongPlayComplete, 1, 30s));
        core_->Stop();
        core_->Close();
        ASSERT_TRUE(PumpUntil([this] { return Player().Finishing() == 0; }, Scaled(10s)));
        const auto wav = ReadWav(wavPath);
        ASSERT_TRUE(wav);
        EXPECT_NEAR(wav->Seconds(), DemoSongSeconds("1030.mp3"), 0.02) << "the song was not written whole";
    }
    {
        const std::string wavPath = TempDir() + "/stopped-1027.wav";
        ScopedSink sink(WavSink(wavPath, true), "fakesink sync=true");
        StartPlay(site_->Url("/media/1027.Mp3"));
        ASSERT_TRUE(WaitFor(Ev::AfterSongPlay, 2));
        PumpUntil([] { return false; }, 3s);
        core_->Stop();
        core_->Close();
        ASSERT_TRUE(PumpUntil([this] { return Player().Finishing() == 0; }, Scaled(10s)));
        const auto wav = ReadWav(wavPath);
        ASSERT_TRUE(wav);
        // Three seconds were played; a sanitizer build may not keep up with
        // real time, but whatever it played must still be in the file.
        EXPECT_GE(wav->Seconds(), test_support::kSanitizedBuild ? 0.5 : 2.7)
            << "what was heard before the stop is not in the file";
        EXPECT_LE(wav->Seconds(), 3.3);
    }
    for (const auto& [path, before] :
         {std::pair{"/media/1030.mp3", before1030}, std::pair{"/media/1027.Mp3", before1027}}) {
        // The site logs a request once its connection has ended.
        PumpUntil([&] { return site_->Requests(path).size() > before; }, Scaled(5s));
        PumpUntil([] { return false; }, Scaled(500ms));
        EXPECT_EQ(site_->Requests(path).size() - before, 1u) << path;
    }
}

int CountEntries(const char* folder)
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}

// Songs played back to back, faults included: every retired stream gives
// back its threads and descriptors.
TEST_F(PlayCoreTest, SongAfterSongLeavesNoThreadsOrDescriptorsBehind)
{
    const std::vector<std::string> songs = {
        "/media/1024.mp3",
        "/fault/stream/short/40000/1024.mp3",
        "/media/1026.wma",
        "/fault/stream/stall/8192/1025.MP3",
        "/media/1027.Mp3",
        "/fault/stream/cutonce/40000/1024.mp3",
        "/fault/stream/notaudio/0/1024.mp3",
        "/media/999999.mp3",
        "/media/1029.mp3",
        "/fault/slow/300",
        "/media/1030.mp3",
    };
    int baseThreads = 0, baseFds = 0;
    for (int i = 0; i < 22; ++i) {
        SCOPED_TRACE("song " + std::to_string(i));
        const std::string& path = songs[static_cast<size_t>(i) % songs.size()];
        StartPlay(site_->Url(path));
        ASSERT_TRUE(WaitFor(Ev::AfterSongPlay, plays_));
        PumpUntil([] { return false; }, 300ms);
        core_->Stop();
        core_->Close();
        ASSERT_TRUE(PumpUntil([this] { return Player().Finishing() == 0; }, 10s));
        if (i == 0) {
            PumpUntil([] { return false; }, 200ms);
            baseThreads = CountEntries("/proc/self/task");
            baseFds = CountEntries("/proc/self/fd");
        }
    }
    PumpUntil([] { return false; }, 500ms);
    EXPECT_LE(CountEntries("/proc/self/task"), baseThreads);
    EXPECT_LE(CountEntries("/proc/self/fd"), baseFds);
}

}  // namespace
