// The audio kit against real GStreamer: generated clips on disk, the demo
// site on 127.0.0.1, and a fake or WAV-writing sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "AudioTestSupport.h"
#include "audio/AudioPlayer.h"

using namespace audio_test;

namespace {

struct Clips {
    std::string mp3;        // 1 s, 440 Hz
    std::string toneMp3;    // 3 s, 660 Hz, half scale: room for volume and frequency checks
    std::string wma;        // 1 s WMA
    std::string mp3AsWma;   // MP3 bytes under a .WMA name
    bool ok = false;
};

const Clips& TestClips() {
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

// Points SONAVI_AUDIO_SINK at a description for one test.
class ScopedSink {
public:
    explicit ScopedSink(const std::string& description) { setenv("SONAVI_AUDIO_SINK", description.c_str(), 1); }
    ~ScopedSink() { setenv("SONAVI_AUDIO_SINK", "fakesink", 1); }
};

std::string WavSink(const std::string& path) {
    return "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=\"" + path + "\"";
}

class AudioPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site_ = new DemoSite;
        siteUp_ = site_->Start();
    }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(TestClips().ok) << "could not render the test clips";
        ASSERT_TRUE(player_.Ready());
        player_.SetDispatcher([this](std::function<void()> f) { main_.Post(std::move(f)); });
        player_.OnEndOfStream = [this] {
            ++ends_;
            endThread_ = std::this_thread::get_id();
        };
    }
    bool RunToEnd(std::chrono::milliseconds deadline = 30s) {
        return main_.RunUntil([this] { return ends_ > 0; }, deadline);
    }
    // Plays name to its end through a WAV sink and reads what was written.
    std::optional<Wav> RecordWav(const std::string& name, int volume, const std::string& wavName) {
        const std::string path = TempDir() + "/" + wavName;
        ScopedSink sink(WavSink(path));
        player_.SetVolume(volume);
        ends_ = 0;
        if (!player_.Open(name)) return std::nullopt;
        player_.Play();
        const bool ended = RunToEnd();
        player_.Close();  // finishes the file
        if (!ended) return std::nullopt;
        return ReadWav(path);
    }

    static DemoSite* site_;
    static bool siteUp_;
    MainQueue main_;
    TAudioPlayer player_;
    int ends_ = 0;
    std::thread::id endThread_;
};

DemoSite* AudioPlayerTest::site_ = nullptr;
bool AudioPlayerTest::siteUp_ = false;

TEST_F(AudioPlayerTest, LocalMp3PlaysToItsEndWithTheEventOnTheDispatchingThread) {
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Length(), 0);
    ASSERT_TRUE(player_.Open(TestClips().mp3));
    EXPECT_NEAR(player_.Length(), 1000, 150);  // the encoder's padding counts
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ends_, 1);
    EXPECT_EQ(endThread_, std::this_thread::get_id());
    ASSERT_FALSE(main_.posters.empty());
    EXPECT_NE(main_.posters.front(), std::this_thread::get_id()) << "the end was raised directly, not posted";
    player_.Close();
    EXPECT_EQ(player_.Position(), 0);
    EXPECT_EQ(player_.Length(), 0);
}

TEST_F(AudioPlayerTest, EndOfAReplacedStreamIsDropped) {
    ASSERT_TRUE(player_.Open(TestClips().mp3));
    player_.Play();
    // The end has been posted but the main thread has not run it yet.
    ASSERT_TRUE(WaitFor([this] { return main_.Pending() > 0; }, 30s));
    ASSERT_TRUE(player_.Open(TestClips().mp3));
    main_.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(ends_, 0);
    // The new stream's own end still arrives.
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ends_, 1);
}

TEST_F(AudioPlayerTest, SeekWithinTheLengthMovesAndBeyondItIsIgnored) {
    ASSERT_TRUE(player_.Open(TestClips().toneMp3));
    const int64_t length = player_.Length();
    ASSERT_NEAR(length, 3000, 150);
    player_.SetPosition(length + 500);
    EXPECT_EQ(player_.Position(), 0);
    player_.SetPosition(2000);
    EXPECT_TRUE(WaitFor([this] { return std::abs(player_.Position() - 2000) < 100; }, 5s)) << player_.Position();
    player_.SetPosition(length + 1);
    EXPECT_NEAR(player_.Position(), 2000, 100);
}

TEST_F(AudioPlayerTest, PauseHoldsThePositionAndStopReturnsToTheStart) {
    ScopedSink sink("fakesink sync=true");
    ASSERT_TRUE(player_.Open(TestClips().toneMp3));
    player_.Play();
    ASSERT_TRUE(WaitFor([this] { return player_.Position() >= 300; }, 5s));
    player_.Pause(true);
    const int64_t held = player_.Position();
    std::this_thread::sleep_for(300ms);  // a paused position must not move over time
    EXPECT_NEAR(player_.Position(), held, 30);
    player_.Pause(false);
    EXPECT_TRUE(WaitFor([&] { return player_.Position() >= held + 200; }, 5s));
    player_.Stop();
    EXPECT_TRUE(WaitFor([this] { return player_.Position() == 0; }, 5s)) << player_.Position();
    EXPECT_GT(player_.Length(), 0);
}

TEST_F(AudioPlayerTest, WavThroughTheSinkVariableHasTheClipsLengthAndTone) {
    const auto wav = RecordWav(TestClips().toneMp3, 255, "tone.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(wav->Seconds(), 3.0, 3.0 * 0.02);
    EXPECT_NEAR(DominantHz(*wav, 100, 4000, 5), 660, 5);
}

TEST_F(AudioPlayerTest, DemoMp3OverHttpWritesTheWholeSong) {
    ASSERT_TRUE(siteUp_);
    const auto wav = RecordWav(site_->Url("/media/1024.mp3"), 255, "demo1024.wav");
    ASSERT_TRUE(wav);
    EXPECT_NEAR(wav->Seconds(), 12.0, 12.0 * 0.02);  // demo_songs.h: song 1024 lasts 12 s
    EXPECT_GT(Rms(wav->mono, 0, wav->mono.size()), 0.01);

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
        if (Rms(ref->mono, from, window) < 0.01) continue;  // a rest in the melody
        EXPECT_NEAR(DominantHzAt(*wav, from, window, 80, 2000, 4), DominantHzAt(*ref, from, window, 80, 2000, 4), 8)
            << "at " << second << " s";
        ++compared;
    }
    EXPECT_GE(compared, 5);
}

TEST_F(AudioPlayerTest, Volume128GivesHalfTheAmplitudeOf255) {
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

TEST_F(AudioPlayerTest, WmaStreamOverHttpPlaysWithTheWmaDecoder) {
    ASSERT_TRUE(siteUp_);
    ASSERT_TRUE(player_.Open(site_->Url("/media/1026.wma")));
    EXPECT_EQ(player_.DecoderName().rfind("avdec_wma", 0), 0u) << player_.DecoderName();
    EXPECT_NEAR(player_.Length(), 15000, 15000 * 0.02);
    player_.Play();
    EXPECT_TRUE(RunToEnd());
}

TEST_F(AudioPlayerTest, WmaNameDecidesTheDecoder) {
    // A .wma name only takes a WMA decoder: MP3 bytes under it do not play.
    EXPECT_FALSE(player_.Open(TestClips().mp3AsWma));
    ASSERT_TRUE(player_.Open(TestClips().wma));
    EXPECT_EQ(player_.DecoderName().rfind("avdec_wma", 0), 0u) << player_.DecoderName();
}

// On loopback the whole cut stream arrives at once, often before the sink
// has started; whichever way the race goes, the song must end, once.
TEST_F(AudioPlayerTest, StreamCutShortEndsAsItsEnd) {
    ASSERT_TRUE(siteUp_);
    // About 40 % of the 12 s song arrives before the server closes the connection.
    ASSERT_TRUE(player_.Open(site_->Url("/fault/stream/short/40000/1024.mp3")));
    player_.Play();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(ends_, 1);
    EXPECT_LT(player_.Position(), 9000);
}

TEST_F(AudioPlayerTest, OpenFailsForWhatCannotBePlayed) {
    ASSERT_TRUE(siteUp_);
    struct Case {
        const char* what;
        std::string name;
    };
    const Case cases[] = {
        {"not audio", site_->Url("/fault/stream/notaudio/0/1024.mp3")},
        {"missing on the server", site_->Url("/media/999999.mp3")},
        {"nothing listening", "http://127.0.0.1:1/1024.mp3"},
        {"missing file", TempDir() + "/no-such-song.mp3"},
        {"no source for the scheme", "nosuchscheme://host/a.mp3"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(player_.Open(c.name)) << c.what;
        EXPECT_EQ(player_.Position(), 0) << c.what;
        EXPECT_EQ(player_.Length(), 0) << c.what;
    }
}

TEST_F(AudioPlayerTest, VisualisationCallsKeepTheirArgumentRules) {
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

TEST(AudioWarmUp, LoadsThePipelineOnce) {
    EXPECT_TRUE(TAudioPlayer::WarmUp());
    EXPECT_TRUE(TAudioPlayer::WarmUp());
}

}  // namespace
