// The audio kit against real GStreamer: generated clips on disk, the demo
// site on 127.0.0.1, and a fake or WAV-writing sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <gst/gst.h>

#include "tests/common/SanitizedBuild.h"
#include "tests/platform/audio/AudioTestSupport.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/log/Log.h"

using namespace audio_test;
using test_support::Scaled;

namespace {

struct Clips {
    std::string mp3;       // 1 s, 440 Hz
    std::string toneMp3;   // 3 s, 660 Hz, half scale: room for volume and frequency checks
    std::string wma;       // 1 s WMA
    std::string mp3AsWma;  // MP3 bytes under a .WMA name
    bool ok = false;
};

const Clips& TestClips()
{
    static const Clips clips = [] {
        Clips c;
        const std::string dir = TempDir();
        c.mp3 = dir + "/tone.mp3";
        c.toneMp3 = dir + "/tone660.mp3";
        c.wma = dir + "/tone.wma";
        c.mp3AsWma = dir + "/really-mp3.WMA";
        c.ok = MakeTone(c.mp3, "lamemp3enc ! xingmux", 440, 1, 0.5) &&
               MakeTone(c.toneMp3, "lamemp3enc ! xingmux", 660, 3, 0.5) &&
               MakeTone(c.wma, "avenc_wmav2 ! avmux_asf", 440, 1, 0.5) &&
               std::filesystem::copy_file(c.mp3, c.mp3AsWma, std::filesystem::copy_options::overwrite_existing);
        return c;
    }();
    return clips;
}

using Kind = TAudioPlayer::TEventKind;

class AudioPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        site_ = new DemoSite;
        siteUp_ = site_->Start(10s, TempDir() + "/audio-requests.log");
    }
    static void TearDownTestSuite()
    {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(TestClips().ok) << "could not render the test clips";
        ASSERT_TRUE(player_.Ready());
        player_.SetDispatcher([this](std::function<void()> f) { main_.Post(std::move(f)); });
        player_.OnEvent = [this](const TAudioPlayer::TEvent& e) {
            events_.push_back(e);
            eventThreads_.push_back(std::this_thread::get_id());
        };
    }
    bool Has(Kind kind) const
    {
        for (const auto& e : events_)
            if (e.kind == kind)
                return true;
        return false;
    }
    std::vector<Kind> Kinds() const
    {
        std::vector<Kind> kinds;
        for (const auto& e : events_)
            kinds.push_back(e.kind);
        return kinds;
    }
    std::string Reason() const { return events_.empty() ? std::string() : events_.back().reason; }
    // Until the open stream has its first audio or has failed to open.
    bool OpenAndWait(const std::string& name)
    {
        events_.clear();
        if (player_.Open(name) == 0)
            return false;
        main_.RunUntil([this] { return Has(Kind::Opened) || Has(Kind::OpenFailed); }, Scaled(20s));
        return Has(Kind::Opened);
    }
    bool RunToEnd(std::chrono::milliseconds deadline = 30s)
    {
        return main_.RunUntil([this] { return Has(Kind::Completed) || Has(Kind::Failed); }, Scaled(deadline));
    }
    // Plays name to its end through a WAV sink and reads what was written.
    std::optional<Wav> RecordWav(const std::string& name, int volume, const std::string& wavName)
    {
        const std::string path = TempDir() + "/" + wavName;
        ScopedSink sink(WavSink(path));
        player_.SetVolume(volume);
        if (!OpenAndWait(name))
            return std::nullopt;
        player_.Play();
        const bool ended = RunToEnd();
        player_.Close();
        if (!ended)
            return std::nullopt;
        return ReadWav(path);
    }

    static DemoSite* site_;
    static bool siteUp_;
    MainQueue main_;
    TAudioPlayer player_;
    std::vector<TAudioPlayer::TEvent> events_;
    std::vector<std::thread::id> eventThreads_;
};

DemoSite* AudioPlayerTest::site_ = nullptr;
bool AudioPlayerTest::siteUp_ = false;

TEST_F(AudioPlayerTest, LocalMp3PlaysToItsEndWithTheEventsOnTheDispatchingThread)
{
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Length(), 0);
    ASSERT_TRUE(OpenAndWait(TestClips().mp3));
    EXPECT_NEAR(player_.Length(), 1000, 150);  // the encoder's padding counts
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Opened, Kind::Completed}));
    for (const auto& id : eventThreads_)
        EXPECT_EQ(id, std::this_thread::get_id());
    ASSERT_FALSE(main_.posters.empty());
    EXPECT_NE(main_.posters.front(), std::this_thread::get_id()) << "an event was raised directly, not posted";
    player_.Close();
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Length(), 0);
    EXPECT_EQ(player_.Serial(), 0u);
}

TEST_F(AudioPlayerTest, EndOfAReplacedOrStoppedStreamIsDropped)
{
    ASSERT_TRUE(OpenAndWait(TestClips().mp3));
    player_.Play();
    // The end has been posted but the main thread has not run it yet.
    ASSERT_TRUE(WaitFor([this] { return main_.Pending() > 0; }, Scaled(30s)));
    player_.Stop();
    main_.RunUntil([] { return false; }, 200ms);
    EXPECT_FALSE(Has(Kind::Completed)) << "the end of a stopped play-through came through";

    // Played again from the start: its own end arrives, once.
    player_.Play();
    ASSERT_TRUE(WaitFor([this] { return main_.Pending() > 0; }, Scaled(30s)));
    events_.clear();
    ASSERT_TRUE(player_.Open(TestClips().mp3) != 0);
    main_.RunUntil([] { return false; }, 200ms);
    EXPECT_FALSE(Has(Kind::Completed)) << "the end of a replaced stream came through";
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Opened, Kind::Completed}));
}

TEST_F(AudioPlayerTest, SeekWithinTheLengthMovesAndBeyondItIsIgnored)
{
    ASSERT_TRUE(OpenAndWait(TestClips().toneMp3));
    const int64_t length = player_.Length();
    ASSERT_NEAR(length, 3000, 150);
    player_.SetPosition(length + 500);
    EXPECT_EQ(player_.Position(), 0);
    player_.SetPosition(2000);
    EXPECT_EQ(player_.Position(), 2000) << "a seek reads as done at once";
    EXPECT_TRUE(WaitFor([this] { return std::abs(player_.Position() - 2000) < 100; }, Scaled(5s)))
        << player_.Position();
    player_.SetPosition(length + 1);
    EXPECT_NEAR(player_.Position(), 2000, 100);
}

TEST_F(AudioPlayerTest, PauseHoldsThePositionAndStopReturnsToTheStart)
{
    ScopedSink sink("fakesink sync=true");
    ASSERT_TRUE(OpenAndWait(TestClips().toneMp3));
    player_.Play();
    ASSERT_TRUE(WaitFor([this] { return player_.Position() >= 300; }, Scaled(5s)));
    player_.Pause(true);
    std::this_thread::sleep_for(Scaled(100ms));  // the pause is the worker's to carry out
    const int64_t held = player_.Position();
    std::this_thread::sleep_for(Scaled(300ms));  // a paused position must not move over time
    EXPECT_NEAR(player_.Position(), held, 30);
    player_.Pause(false);
    EXPECT_TRUE(WaitFor([&] { return player_.Position() >= held + 200; }, Scaled(5s)));
    player_.Stop();
    EXPECT_EQ(player_.Position(), 0) << "Stop reads as the start at once";
    std::this_thread::sleep_for(Scaled(300ms));
    EXPECT_EQ(player_.Position(), 0) << "a stopped stream does not move";
    EXPECT_GT(player_.Length(), 0);
    player_.Play();
    EXPECT_TRUE(WaitFor([this] { return player_.Position() >= 200; }, Scaled(5s)))
        << "Play after Stop did not start again";
    EXPECT_LT(player_.Position(), 2000);
}

TEST_F(AudioPlayerTest, WavThroughTheSinkVariableHasTheClipsLengthAndTone)
{
    const auto wav = RecordWav(TestClips().toneMp3, 255, "tone.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(wav->Seconds(), 3.0, 3.0 * 0.02);
    EXPECT_NEAR(DominantHz(*wav, 100, 4000, 5), 660, 5);
}

// A real-time sink with a queue before it: the end is the moment the sink
// has rendered the last sample, not when the end enters the sink bin.
TEST_F(AudioPlayerTest, EveryTenSecondSampleReachesARealTimeSinkBeforeTheEnd)
{
    const std::string source = TempDir() + "/ten-seconds.wav";
    // 1000 buffers of 441 samples: exactly 10.000 s at 44.1 kHz.
    ASSERT_TRUE(RunPipeline("audiotestsrc num-buffers=1000 samplesperbuffer=441 ! "
                            "audio/x-raw,format=S16LE,rate=44100,channels=1 ! wavenc ! filesink location=\"" +
                            source + "\""));
    const std::string raw = TempDir() + "/ten-seconds.raw";
    ScopedSink sink("audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! queue ! "
                    "filesink sync=true location=\"" +
                    raw + "\"");
    ASSERT_TRUE(OpenAndWait(source));
    player_.Play();
    std::uintmax_t atEnd = 0;
    player_.OnEvent = [&](const TAudioPlayer::TEvent& e) {
        events_.push_back(e);
        if (e.kind == Kind::Completed)
            atEnd = std::filesystem::file_size(raw);
    };
    ASSERT_TRUE(RunToEnd(30s));
    EXPECT_EQ(Kinds().back(), Kind::Completed);
    EXPECT_EQ(atEnd, 441000u * 2) << "samples were still on their way to the sink at the end";
}

TEST_F(AudioPlayerTest, DemoMp3OverHttpWritesTheWholeSongWithOneRequest)
{
    ASSERT_TRUE(siteUp_);
    const auto wav = RecordWav(site_->Url("/media/1024.mp3"), 255, "demo1024.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(wav->Seconds(), DemoSongSeconds("1024.mp3"), 0.02);
    EXPECT_GT(Rms(wav->mono, 0, wav->mono.size()), 0.01);
    std::this_thread::sleep_for(Scaled(300ms));  // the site logs a request once it is answered
    EXPECT_EQ(site_->Requests("/media/1024.mp3").size(), 1u) << "the song was fetched more than once";

    // The melody heard is the melody served: each second's strongest
    // frequency matches a plain decode of the same file.
    const std::string refPath = TempDir() + "/demo1024-ref.wav";
    ASSERT_TRUE(RunPipeline("souphttpsrc location=" + site_->Url("/media/1024.mp3") +
                            " ! decodebin ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=" +
                            std::to_string(wav->rate) + " ! wavenc ! filesink location=\"" + refPath + "\""));
    const auto ref = ReadWav(refPath);
    ASSERT_TRUE(ref);
    const size_t window = static_cast<size_t>(wav->rate) / 4;
    int compared = 0;
    for (int second = 1; second < 11; ++second) {
        const size_t from = static_cast<size_t>(second) * wav->rate;
        if (Rms(ref->mono, from, window) < 0.01)
            continue;  // a rest in the melody
        EXPECT_NEAR(DominantHzAt(*wav, from, window, 80, 2000, 4), DominantHzAt(*ref, from, window, 80, 2000, 4), 8)
            << "at " << second << " s";
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

// A song several times the feed's queue: the feed waits for room again and
// again, and must be woken each time the pipeline asks for more.
TEST_F(AudioPlayerTest, SongLongerThanTheFeedQueueArrivesWholeInOneRequest)
{
    const std::string music = TempDir() + "/long-music";
    std::filesystem::create_directories(music);
    ASSERT_TRUE(MakeTone(music + "/long.mp3", "lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux", 440, 40, 0.5));
    ASSERT_GT(std::filesystem::file_size(music + "/long.mp3"), 600u * 1024) << "not several queues long";
    DemoSite site;
    ASSERT_TRUE(site.Start({"--music", music}, 10s, TempDir() + "/long-requests.log"));
    const auto wav = RecordWav(site.Url("/media/1.mp3"), 255, "long.wav");
    ASSERT_TRUE(wav) << "the song did not end in time: the feed waited for room and was not woken";
    EXPECT_NEAR(wav->Seconds(), 40.0, 0.1);
    std::this_thread::sleep_for(Scaled(300ms));  // the site logs a request once it is answered
    EXPECT_EQ(site.Requests("/media/1.mp3").size(), 1u);
}

TEST_F(AudioPlayerTest, Volume128GivesHalfTheAmplitudeOf255)
{
    const auto full = RecordWav(TestClips().toneMp3, 255, "full.wav");
    const auto half = RecordWav(TestClips().toneMp3, 128, "half.wav");
    ASSERT_TRUE(full && half);
    const size_t from = static_cast<size_t>(full->rate) / 2, count = static_cast<size_t>(full->rate) * 2;
    const double ratio = Rms(half->mono, from, count) / Rms(full->mono, from, count);
    EXPECT_NEAR(ratio, 0.5, 0.5 * 0.05);

    player_.SetVolume(300);
    EXPECT_EQ(player_.Volume(), 255);
    player_.SetVolume(-3);
    EXPECT_EQ(player_.Volume(), 0);
}

TEST_F(AudioPlayerTest, WmaStreamOverHttpPlaysWithTheWmaDecoder)
{
    ASSERT_TRUE(siteUp_);
    ASSERT_TRUE(OpenAndWait(site_->Url("/media/1026.wma")));
    EXPECT_EQ(player_.DecoderName().rfind("avdec_wma", 0), 0u) << player_.DecoderName();
    EXPECT_NEAR(player_.Length(), 15000, 15000 * 0.02);
    player_.Play();
    EXPECT_TRUE(RunToEnd());
    EXPECT_EQ(Kinds().back(), Kind::Completed);
}

TEST_F(AudioPlayerTest, WmaNameDecidesTheDecoder)
{
    // A .wma name only takes a WMA decoder: MP3 bytes under it do not play.
    EXPECT_FALSE(OpenAndWait(TestClips().mp3AsWma));
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::OpenFailed}));
    ASSERT_TRUE(OpenAndWait(TestClips().wma));
    EXPECT_EQ(player_.DecoderName().rfind("avdec_wma", 0), 0u) << player_.DecoderName();
}

// On loopback the whole cut stream arrives at once, often before the sink
// has started: whichever way that goes, what arrived is played, and the
// song ends as failed (every connection of this route is cut, the resume too).
TEST_F(AudioPlayerTest, StreamCutForGoodPlaysWhatCameThenFails)
{
    ASSERT_TRUE(siteUp_);
    const std::string path = TempDir() + "/cut.wav";
    ScopedSink sink(WavSink(path));
    // About 40 % of the 12 s song arrives before the server closes the connection.
    ASSERT_TRUE(OpenAndWait(site_->Url("/fault/stream/short/40000/1024.mp3")));
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Opened, Kind::Failed}));
    EXPECT_NE(Reason().find("connection lost at 00:0"), std::string::npos) << Reason();
    EXPECT_NE(Reason().find(" of 00:1"), std::string::npos) << Reason();
    player_.Close();
    const auto wav = ReadWav(path);
    ASSERT_TRUE(wav);
    // The site's 1024.mp3 holds 96495 bytes: 40000 of them are about 5 s.
    const double arrived = DemoSongSeconds("1024.mp3") * 40000 / 96495;
    EXPECT_NEAR(wav->Seconds(), arrived, 0.3) << "the audio that arrived was not all played";
}

TEST_F(AudioPlayerTest, StreamCutOnceResumesAndPlaysToItsEnd)
{
    ASSERT_TRUE(siteUp_);
    const auto wav = RecordWav(site_->Url("/fault/stream/cutonce/40000/1024.mp3"), 255, "cutonce.wav");
    ASSERT_TRUE(wav);
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::Opened, Kind::Completed}));
    EXPECT_NEAR(wav->Seconds(), DemoSongSeconds("1024.mp3"), 0.02);
    std::this_thread::sleep_for(Scaled(300ms));
    EXPECT_EQ(site_->Requests("/fault/stream/cutonce/40000/1024.mp3").size(), 2u) << "one cut, one resume";
}

TEST_F(AudioPlayerTest, WhatCannotBePlayedFailsToOpenWithAReason)
{
    ASSERT_TRUE(siteUp_);
    EXPECT_EQ(player_.Open(TempDir() + "/no-such-song.mp3"), 0u) << "a missing file is known at once";
    struct Case {
        const char* what;
        std::string name;
        const char* reason;  // part of the reason given
    };
    const Case cases[] = {
        {"not audio", site_->Url("/fault/stream/notaudio/0/1024.mp3"), ""},
        {"missing on the server", site_->Url("/media/999999.mp3"), "HTTP 404"},
        {"nothing listening", DeadAddress("/1024.mp3"), "onnect"},
        {"no source for the scheme", "nosuchscheme://host/a.mp3", "no source element"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(OpenAndWait(c.name)) << c.what;
        EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::OpenFailed})) << c.what;
        EXPECT_NE(Reason().find(c.reason), std::string::npos) << c.what << ": " << Reason();
        EXPECT_EQ(player_.Position(), 0) << c.what;
        EXPECT_EQ(player_.Length(), 0) << c.what;
    }
}

// The sink is the one in effect when the song was opened, whatever the
// environment says by the time the worker builds the pipeline.
TEST_F(AudioPlayerTest, AnUnusableSinkFailsTheSongOpenedWithIt)
{
    events_.clear();
    {
        ScopedSink broken("nosuchsinkelement");
        ASSERT_NE(player_.Open(TestClips().mp3), 0u);
    }
    main_.RunUntil([this] { return Has(Kind::Opened) || Has(Kind::OpenFailed); }, Scaled(20s));
    EXPECT_EQ(Kinds(), (std::vector<Kind>{Kind::OpenFailed}));
    EXPECT_NE(Reason().find("\"nosuchsinkelement\" is not a usable sink"), std::string::npos) << Reason();
    EXPECT_TRUE(OpenAndWait(TestClips().mp3)) << "the next song takes the restored sink";
}

// A machine with no sound server and no sound card: the automatic output
// falls back to playing into nothing. The song still plays through (the
// player does not stall), and the log says why nothing is heard.
TEST_F(AudioPlayerTest, AutomaticOutputWithNothingToPlayIntoSaysSoInTheLog)
{
    // Every audio output out of autoaudiosink's choice, as on such a machine.
    struct DemotedSinks {
        GList* sinks = gst_element_factory_list_get_elements(
            GST_ELEMENT_FACTORY_TYPE_SINK | GST_ELEMENT_FACTORY_TYPE_MEDIA_AUDIO, GST_RANK_NONE);
        std::vector<guint> ranks;
        DemotedSinks()
        {
            for (GList* item = sinks; item != nullptr; item = item->next) {
                ranks.push_back(gst_plugin_feature_get_rank(GST_PLUGIN_FEATURE(item->data)));
                gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(item->data), GST_RANK_NONE);
            }
        }
        ~DemotedSinks()
        {
            size_t i = 0;
            for (GList* item = sinks; item != nullptr; item = item->next)
                gst_plugin_feature_set_rank(GST_PLUGIN_FEATURE(item->data), ranks[i++]);
            gst_plugin_feature_list_free(sinks);
        }
    } demoted;
    ScopedSink automatic("");
    const std::string logDir = TempDir() + "/no-output-log";
    ASSERT_TRUE(logging::Open(logDir, "audio"));
    ASSERT_TRUE(OpenAndWait(TestClips().mp3));
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(Kinds().back(), Kind::Completed);
    logging::Flush();
    std::ifstream in(logDir + "/audio.log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("error: No sound output: no sound server"), std::string::npos) << log;
}

TEST_F(AudioPlayerTest, VisualisationCallsKeepTheirArgumentRules)
{
    EXPECT_FALSE(player_.VisDrawerAvailable());
    struct Case {
        int scale;
        int expected;
    };
    const Case cases[] = {{300, 300}, {255, 300}, {1025, 300}, {256, 256}, {1024, 1024}};
    for (const Case& c : cases) {
        player_.SetVisScale(c.scale);
        EXPECT_EQ(player_.VisScale(), c.expected) << c.scale;
    }
    player_.SetVisWindow(0x2a00007);
    EXPECT_EQ(player_.VisWindow(), 0x2a00007u);
    EXPECT_FALSE(player_.RunVisPlugin("/nonexistent/vis_avs.so", 0));
    player_.QuitVisPlugin();
}

TEST(AudioWarmUp, LoadsThePipelineOnce)
{
    EXPECT_TRUE(TAudioPlayer::WarmUp());
    EXPECT_TRUE(TAudioPlayer::WarmUp());
}

}  // namespace
