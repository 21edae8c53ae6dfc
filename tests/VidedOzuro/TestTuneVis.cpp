// The visualisation host: finding vis_avs in the Plugins folder, running it
// once, refusing broken plug-ins, and the audio a plug-in is fed while the
// demo song plays (real GStreamer, a synced fake sink).
#include "tests/VidedOzuro/TuneTestSupport.h"
#include "tests/platform/audio/AudioTestSupport.h"

#include "platform/vis/SampleTap.h"

#include <sonavi/vis.h>

#include <gst/gst.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>

using namespace tune_test;
namespace fs = std::filesystem;

namespace {

// Built test plug-ins sit one level above the binary folder, so variant "probe" gives BinDir() +
// "/../tests/plugins/vis_test_probe.so".
std::string TestPlugin(const std::string& variant)
{
    return test_support::BinDir() + "/../tests/plugins/vis_test_" + variant + ".so";
}

// A Plugins folder of its own per test, filled with copies under the names given.
std::string MakePluginsFolder(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files)
{
    // remove_all runs first, so a rerun of the same test starts with an empty folder.
    const fs::path folder = fs::path(test_support::TempDir()) / name / "Plugins";
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [file, variant] : files) {
        // An empty variant writes a text file. A variant starting with '/' is copied as an
        // absolute path, since rfind at 0 checks only the prefix. Any other variant is a test
        // plug-in name.
        if (variant.empty())
            std::ofstream(folder / file) << "not a plug-in";
        else
            fs::copy_file(variant.rfind('/', 0) == 0 ? variant : TestPlugin(variant), folder / file);
    }
    // The folder comes back with a trailing slash, the form SetPluginsFolder is given in every
    // test here.
    return folder.string() + "/";
}

struct TPixel {
    int r, g, b;
};
// Reads pixel x of the first row, 4 bytes apiece, and drops alpha. The plug-in tests read values
// packed into pixels 0 and 1.
TPixel PixelAt(const TVisFrame& frame, int x)
{
    const uint8_t* p = frame.rgba.data() + x * 4;
    return {p[0], p[1], p[2]};
}

// listed is the expected list, in lower case. index is where vis_avs stands in it, or -1, and runs
// says whether a run starts.
struct TScanCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // name on disk, variant ("" = not a library)
    std::vector<std::string> listed;
    int index;
    bool runs;
};

// Names match in any case and are listed in lower case, and .dll counts as well as .so. The
// expected lists are in name order, not creation order. readme.txt is left out, and a suffix or
// prefix around vis_avs keeps a file out entirely.
const TScanCase kScanCases[] = {
    {"Plain", {{"vis_avs.so", "probe"}}, {"vis_avs.so"}, 0, true},
    {"UpperCaseOnDisk", {{"VIS_AVS.SO", "probe"}}, {"vis_avs.so"}, 0, true},
    {"MixedCaseOnDisk", {{"Vis_Avs.So", "probe"}}, {"vis_avs.so"}, 0, true},
    {"WindowsNameRecognised", {{"vis_avs.dll", "probe"}}, {"vis_avs.dll"}, 0, true},
    // The others would fail if they were run; vis_avs runs alone.
    {"OthersListedNotRun",
     {{"vis_milk.so", "initfails"}, {"vis_avs.so", "probe"}, {"VIS_Other.dll", "noheader"}, {"readme.txt", ""}},
     {"vis_avs.so", "vis_milk.so", "vis_other.dll"},
     0,
     true},
    {"OthersWithoutAvs", {{"vis_milk.so", "probe"}}, {"vis_milk.so"}, -1, false},
    {"NamesThatOnlyLookAlike", {{"vis_avs.so.bak", "probe"}, {"xvis_avs.so", "probe"}}, {}, -1, false},
    {"EmptyFolder", {}, {}, -1, false},
};

class VisScanTest : public ::testing::TestWithParam<TScanCase> {};

TEST_P(VisScanTest, ListsAndRunsOnlyVisAvs)
{
    const TScanCase& c = GetParam();
    TTuneVisHost host;
    host.SetPluginsFolder(MakePluginsFolder(c.name, c.files));
    // ShowVisualization scans the folder and starts a run only when vis_avs is listed.
    host.ShowVisualization();
    EXPECT_TRUE(host.Scanned());
    EXPECT_EQ(host.PluginNames(), c.listed);
    EXPECT_EQ(host.PluginIndex(), c.index);
    EXPECT_EQ(host.VisAvsVisible(), c.runs);
    if (c.runs) {
        // A run begins in Starting. Its thread has up to 5 s to reach Running, and it must then
        // deliver a frame of width kWidth.
        ASSERT_TRUE(PumpUntil([&] { return host.Run()->State() != TVisRun::TState::Starting; }, 5s));
        EXPECT_EQ(host.Run()->State(), TVisRun::TState::Running);
        TVisFrame frame;
        EXPECT_TRUE(PumpUntil([&] { return host.TakeFrame(frame); }, 5s));
        EXPECT_EQ(frame.width, TTuneVisHost::kWidth);
    } else {
        EXPECT_EQ(host.Run(), nullptr);
    }
    host.HideVisualization();
    EXPECT_FALSE(host.VisAvsVisible());
    // Hiding keeps the run object, so its thread can still be waited for.
    if (host.Run()) {
        EXPECT_TRUE(host.Run()->WaitFinished(5000));
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, VisScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VisHost, NoPluginsFolderShowsNothing)
{
    TTuneVisHost host;
    // The folder does not exist, so the scan lists nothing and no run starts.
    host.SetPluginsFolder(test_support::TempDir() + "/nowhere/Plugins/");
    host.ShowVisualization();
    EXPECT_FALSE(host.VisAvsVisible());
    EXPECT_TRUE(host.PluginNames().empty());
}

TEST(VisHost, SwitchingOnTwiceRunsOnceAndOffThenOnRunsAgain)
{
    TTuneVisHost host;
    host.SetPluginsFolder(MakePluginsFolder("twice", {{"vis_avs.so", "probe"}}));
    host.ShowVisualization();
    const auto first = host.Run();
    // A second show while a run exists hands back the same run.
    host.ShowVisualization();
    EXPECT_EQ(host.Run(), first);
    ASSERT_TRUE(PumpUntil([&] { return first->State() == TVisRun::TState::Running; }, 5s));

    host.HideVisualization();
    // Switching off and then on creates a new run object.
    host.ShowVisualization();
    const auto second = host.Run();
    EXPECT_NE(second, first);
    // The second run starts its module only once the first has quit it.
    ASSERT_TRUE(PumpUntil([&] { return second->State() == TVisRun::TState::Running; }, 5s));
    EXPECT_EQ(first->State(), TVisRun::TState::Ended);
    host.HideVisualization();
    EXPECT_TRUE(second->WaitFinished(5000));
}

TEST(VisHost, PluginDeletedAfterTheScanShowsNothing)
{
    TTuneVisHost host;
    const std::string folder = MakePluginsFolder("deleted", {{"vis_avs.so", "probe"}});
    host.SetPluginsFolder(folder);
    host.ShowVisualization();
    ASSERT_TRUE(host.VisAvsVisible());
    host.HideVisualization();
    const auto first = host.Run();
    // The host scans only once. After the file is removed, showing again finds no file, starts no
    // run and keeps the old list.
    fs::remove(folder + "vis_avs.so");
    host.ShowVisualization();
    EXPECT_FALSE(host.VisAvsVisible());
    EXPECT_EQ(host.Run(), first);                                           // no new run
    EXPECT_EQ(host.PluginNames(), std::vector<std::string>{"vis_avs.so"});  // never searched again
    EXPECT_TRUE(first->WaitFinished(5000));
}

// --- the sample tap ----------------------------------------------------------

std::vector<int16_t> Sine(double hz, double amplitude, int rate, int frames)
{
    // Interleaved stereo with the same value on both channels, so there are 2 * frames values. An
    // amplitude of 0.5 peaks near 16383.
    std::vector<int16_t> s(static_cast<size_t>(frames) * 2);
    for (int i = 0; i < frames; ++i)
        s[2 * i] = s[2 * i + 1] =
            static_cast<int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * hz * i / rate));
    return s;
}

int StrongestBand(const std::array<uint8_t, kTapBands>& spectrum)
{
    // max_element returns the first of equal maxima, so a tie goes to the lower band.
    return static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin());
}

double BandHz(int band, int rate)
{
    // The bands split 0 to rate / 2 evenly, and this gives a band's centre: band 0 at 44100 Hz
    // centres on 11025 / kTapBands Hz.
    return (band + 0.5) * rate / 2.0 / kTapBands;
}

TEST(SampleTap, StrongestBandAndWaveformFollowTheTone)
{
    for (const int rate : {44100, 48000, 22050})
        for (const double hz : {110.0, 440.0, 1000.0, 3000.0, 9000.0}) {
            // The lowest half rate here is 11025, above the highest tone of 9000, so no pair is
            // actually skipped.
            if (hz >= rate / 2.0)
                continue;
            TSampleTap tap;
            const auto s = Sine(hz, 0.5, rate, 4096);
            // 4096 frames of 2 channels.
            tap.PushS16(s.data(), 4096, 2, rate);
            TTapSnapshot snap;
            ASSERT_TRUE(tap.Snapshot(0, snap));
            EXPECT_EQ(snap.sampleRate, rate);
            // A band is narrower than an FFT bin: within a bin and a band.
            EXPECT_NEAR(BandHz(StrongestBand(snap.spectrum[0]), rate), hz, rate / 1024.0 + rate / 2.0 / kTapBands)
                << rate << " Hz rate, " << hz << " Hz tone";
            // Half scale is -6 dB: 255 * 84 / 90.
            EXPECT_NEAR(*std::max_element(snap.spectrum[0].begin(), snap.spectrum[0].end()), 238, 6);
            // Waveform bytes sit around 128, and a half-scale tone reaches about 191 and 64. This
            // is checked only for tones under 1000 Hz.
            const auto [low, high] = std::minmax_element(snap.waveform[0].begin(), snap.waveform[0].end());
            if (hz < 1000) {
                EXPECT_NEAR(*high, 128 + 63, 3);
                EXPECT_NEAR(*low, 128 - 64, 3);
            }
        }
}

TEST(SampleTap, SilenceTooLittleAndTheDelay)
{
    TSampleTap tap;
    TTapSnapshot snap;
    EXPECT_FALSE(tap.Snapshot(0, snap));  // nothing yet
    const std::vector<int16_t> quiet(2 * 2048, 0);
    // Only the first 500 frames are pushed, below one window. After 2048 more, the snapshot
    // succeeds.
    tap.PushS16(quiet.data(), 500, 2, 44100);
    EXPECT_FALSE(tap.Snapshot(0, snap));  // less than one window
    tap.PushS16(quiet.data(), 2048, 2, 44100);
    ASSERT_TRUE(tap.Snapshot(0, snap));
    // Silence gives an all-zero spectrum and a waveform flat at 128 on channel 1.
    EXPECT_EQ(*std::max_element(snap.spectrum[0].begin(), snap.spectrum[0].end()), 0);
    EXPECT_EQ(*std::min_element(snap.waveform[1].begin(), snap.waveform[1].end()), 128);

    // 200 ms of 440 Hz then 200 ms of 1000 Hz: no delay sees 1000, a 200 ms delay sees 440.
    const auto a = Sine(440, 0.5, 44100, 8820), b = Sine(1000, 0.5, 44100, 8820);
    // 8820 frames at 44100 Hz is 200 ms.
    tap.PushS16(a.data(), 8820, 2, 44100);
    tap.PushS16(b.data(), 8820, 2, 44100);
    ASSERT_TRUE(tap.Snapshot(0, snap));
    // 45 Hz is about one bin at 44100 Hz.
    EXPECT_NEAR(BandHz(StrongestBand(snap.spectrum[0]), 44100), 1000, 45);
    ASSERT_TRUE(tap.Snapshot(200, snap));
    EXPECT_NEAR(BandHz(StrongestBand(snap.spectrum[0]), 44100), 440, 45);
    // Further back than the ring keeps: the oldest window it has.
    EXPECT_TRUE(tap.Snapshot(60000, snap));
}

// The probe on a playing pad: with no reader it keeps only the format (a run
// starting later still learns the stream's rate); a reader gets fresh audio,
// never what passed before it came.
TEST(SampleTap, CopiesOnlyWhileSomeoneReads)
{
    TSampleTap tap;
    // Each call plays 20 buffers of 1024 frames at 22050 Hz, 2 channels, through a fakesink whose
    // sink pad gets the tap.
    auto play = [&](const std::string& wave) {
        ASSERT_TRUE(audio_test::RunPipeline("audiotestsrc num-buffers=20 samplesperbuffer=1024 freq=1000 wave=" + wave +
                                                " ! audio/x-raw,format=S16LE,rate=22050,channels=2 ! fakesink name=out",
                                            [&](GstElement* pipeline) {
                                                // Both lookups return a new reference, which is
                                                // released once the tap is attached.
                                                GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
                                                GstPad* pad = gst_element_get_static_pad(out, "sink");
                                                TSampleTap::AttachTo(pad, &tap);
                                                gst_object_unref(pad);
                                                gst_object_unref(out);
                                            }));
    };

    play("sine");
    TTapSnapshot snap;
    // Nothing was kept while no reader was registered, but the format was.
    EXPECT_FALSE(tap.Snapshot(0, snap));
    int rate = 0, channels = 0;
    ASSERT_TRUE(tap.Format(rate, channels));
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(channels, 2);

    tap.AddReader();
    // Adding a reader brings back none of the audio that played before it.
    EXPECT_FALSE(tap.Snapshot(0, snap));
    play("silence");
    // The silence played after the reader came is there, at the stream's rate.
    ASSERT_TRUE(tap.Snapshot(0, snap));
    EXPECT_EQ(snap.sampleRate, 22050);
    EXPECT_EQ(*std::max_element(snap.spectrum[0].begin(), snap.spectrum[0].end()), 0);

    // The last reader gone: what it read is dropped as the stream goes on.
    tap.RemoveReader();
    play("sine");
    EXPECT_FALSE(tap.Snapshot(0, snap));
}

// --- our plug-in ---------------------------------------------------------------

TEST(VisAvs, DrawsBarsInTheSkinsColoursOverTheBackground)
{
    // This is the plug-in built with the program, not a test variant. Its header must load and
    // list one module.
    const std::string built = test_support::BinDir() + "/Plugins/vis_avs.so";
    ASSERT_TRUE(fs::exists(built));
    const TVisHeader header = LoadVisHeader(built);
    ASSERT_TRUE(header.Ok()) << header.error;
    EXPECT_EQ(header.modules.size(), 1u);

    // The colours carry 0xff in the top byte, but the counts below key on the low 24 bits, so
    // 0xff101010 is counted as 0x101010.
    SetVisSkinColors(0xff101010u, 0xff20c040u, 0xffffffffu, 0xff4080ffu);
    auto tap = std::make_shared<TSampleTap>();
    const auto tone = Sine(440, 0.8, 44100, 44100);
    // One second of a 440 Hz tone at 0.8 scale is in the tap before the run starts.
    tap->PushS16(tone.data(), 44100, 2, 44100);
    // The service entry comes with the request, as the play core answers it.
    auto request = [](intptr_t, intptr_t lparam) -> intptr_t {
        // Only the services request gets an answer, the service entry; any other request gets 0.
        return lparam == SONAVI_VIS_REQ_SERVICES ? reinterpret_cast<intptr_t>(VisServiceEntry()) : 0;
    };
    // Module 0 of the plug-in draws at 320 by 240.
    auto run = TVisRun::Start(built, 0, tap, 320, 240, request, nullptr);
    TVisFrame frame;
    // Polls until a frame with serial 5 or more has been taken.
    ASSERT_TRUE(PumpUntil([&] { return run->TakeFrame(frame) && frame.serial >= 5; }, 5s));
    run->Quit();
    ASSERT_TRUE(run->WaitFinished(5000));
    std::map<uint32_t, int> colours;
    for (size_t i = 0; i < frame.rgba.size(); i += 4)
        ++colours[(frame.rgba[i] << 16) | (frame.rgba[i + 1] << 8) | frame.rgba[i + 2]];
    EXPECT_GT(colours[0x101010], 320 * 240 / 2);  // background
    EXPECT_GT(colours[0x20c040], 200);            // a bar at 440 Hz
    EXPECT_GT(colours[0xffffff], 10);             // its cap
    EXPECT_GT(colours[0x4080ff], 300);            // the oscilloscope line
    EXPECT_EQ(run->State(), TVisRun::TState::Ended);
}

// --- the demo song, heard by a plug-in ----------------------------------------

class VisPlayTest : public ::testing::Test {
protected:
    // Every test in this fixture stops at once when the demo site is down.
    void SetUp() override { ASSERT_TRUE(DemoSite::Get().Up); }
};

TEST_F(VisPlayTest, PluginIsFedTheMelodySecondBySecond)
{
    const std::string url = DemoSite::Get().Url("/media/1024.mp3");
    const std::string refPath = test_support::TempDir() + "/vis-ref.wav";
    // The whole song is first decoded on its own into a mono WAV, which serves as the reference.
    ASSERT_TRUE(audio_test::RunPipeline("souphttpsrc location=" + url +
                                        " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! wavenc "
                                        "! filesink location=\"" +
                                        refPath + "\""));
    const auto ref = audio_test::ReadWav(refPath);
    ASSERT_TRUE(ref);

    // The play core's window answers the plug-in, as in the program.
    auto dm = std::make_unique<TdmTune>();
    TTuneVisHost& host = dm->Vis();
    host.SetPluginsFolder(MakePluginsFolder("melody", {{"vis_avs.so", "probe"}}));
    dm->ShowVisualization();
    ASSERT_TRUE(host.VisAvsVisible());

    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(("souphttpsrc location=" + url +
                                             " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=2 ! "
                                             "fakesink name=out sync=true")
                                                .c_str(),
                                            &error);
    ASSERT_TRUE(pipeline) << (error ? error->message : "");
    GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    GstPad* pad = gst_element_get_static_pad(out, "sink");
    // The tap belongs to the host, so the plug-in is fed this pipeline's audio. sync=true makes it
    // arrive in real time.
    TSampleTap::AttachTo(pad, host.Tap().get());
    gst_object_unref(pad);
    gst_object_unref(out);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);

    // (position in ms, strongest band, peak-to-peak) of every new frame.
    struct TSeen {
        int64_t ms;
        int band;
        int swing;
    };
    std::vector<TSeen> seen;
    TVisFrame frame;
    int version = 0;
    // Each pass records a frame only when a new one is taken and the position is known. The pump
    // ends past 11 s of song or after 20 s of waiting.
    PumpUntil(
        [&] {
            gint64 pos = 0;
            if (host.TakeFrame(frame) && gst_element_query_position(pipeline, GST_FORMAT_TIME, &pos)) {
                const TPixel p = PixelAt(frame, 0);
                // Positions are in nanoseconds, so dividing by GST_MSECOND gives ms. Pixel 0
                // carries the band in red and green and the swing in blue.
                seen.push_back({pos / GST_MSECOND, p.r * 256 + p.g, p.b});
                version = PixelAt(frame, 1).r * 256 + PixelAt(frame, 1).g;
            }
            // pos stays 0 when the query fails, so the loop goes on.
            return pos > 11 * GST_SECOND;
        },
        20s);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    dm->HideVisualization();
    ASSERT_TRUE(host.Run()->WaitFinished(5000));

    // Pixel 1 carries the version, read from the last frame taken.
    EXPECT_EQ(version, 0x5010);
    ASSERT_GT(seen.size(), 200u);  // 50 frames a second

    // The reference: the strongest band of the same song decoded on its own,
    // every 5 ms; the frames' times may be off by a buffer or two.
    auto bandAt = [&](int64_t ms) {
        // This is the sample index where the window ends: 1000 ms at 44100 Hz gives 44100. Fewer
        // than 1024 samples before it, or an index past the end, gives -1.
        const size_t end = static_cast<size_t>(ms) * ref->rate / 1000;
        if (end < 1024 || end > ref->mono.size())
            return -1;
        std::vector<int16_t> pcm;
        for (size_t i = end - 1024; i < end; ++i)
            pcm.push_back(static_cast<int16_t>(std::lround(ref->mono[i] * 32767)));
        TSampleTap t;
        t.PushS16(pcm.data(), pcm.size(), 1, ref->rate);
        TTapSnapshot snap;
        if (!t.Snapshot(0, snap))
            return -1;
        // As the probe looks: 80 to 2000 Hz.
        int best = -1, level = -1;
        for (int band = 0; band < kTapBands; ++band) {
            const double hz = BandHz(band, ref->rate);
            // The strict > keeps the lower band on a tie, and bands centred outside 80 to 2000 Hz
            // are ignored.
            if (hz >= 80 && hz <= 2000 && snap.spectrum[0][band] > level) {
                level = snap.spectrum[0][band];
                best = band;
            }
        }
        return best;
    };
    int compared = 0, loud = 0;
    // Seconds 1 to 10 are compared. A second whose first quarter second has an RMS under 0.01 is
    // skipped.
    for (int second = 1; second < 11; ++second) {
        const size_t from = static_cast<size_t>(second) * ref->rate;
        if (audio_test::Rms(ref->mono, from, ref->rate / 4) < 0.01)
            continue;  // a rest in the melody
        int frames = 0, matching = 0;
        for (const TSeen& s : seen) {
            // Only frames whose position falls from second * 1000 ms up to, but not including, the
            // next second are counted.
            if (s.ms < second * 1000 || s.ms >= second * 1000 + 1000)
                continue;
            ++frames;
            loud += s.swing > 10;
            bool match = false;
            // A frame matches when any reference band from 80 ms before it to 80 ms after it, in 5
            // ms steps, equals its band: 33 tries at most.
            for (int64_t ms = s.ms - 80; ms <= s.ms + 80 && !match; ms += 5)
                match = bandAt(ms) == s.band;
            matching += match;
        }
        EXPECT_GE(frames, 30) << "at " << second << " s";
        // The share is taken in integer terms, so 50 frames need 45 matches.
        EXPECT_GE(matching, frames * 9 / 10) << "at " << second << " s";
        ++compared;
    }
    EXPECT_GE(compared, 5);
    // loud counts frames swinging more than 10 across all compared seconds, and it must average
    // over 40 per second.
    EXPECT_GT(loud, compared * 40);  // the waveform is not silence
}

struct TPlayCase {
    const char* name;
    const char* variant;
    TVisRun::TState state;  // Starting: refused before a thread starts
};

// The song plays through the play core with its own tap, in real time.
class VisWhilePlayingTest : public ::testing::TestWithParam<TPlayCase> {
protected:
    void SetUp() override
    {
        const char* sink = std::getenv("SONAVI_AUDIO_SINK");
        // SetUp saves the sink variable and sets a synced fakesink; TearDown writes the saved
        // value back.
        savedSink_ = sink ? sink : "";
        ::setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    }
    void TearDown() override { ::setenv("SONAVI_AUDIO_SINK", savedSink_.c_str(), 1); }
    std::string savedSink_;
};

TEST_P(VisWhilePlayingTest, PluginRunsOrIsRefusedAndTheSongPlaysOn)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    const TPlayCase& c = GetParam();
    TEventLog log;
    auto dm = MakeModule(log);
    // Play-core events are recorded into the same log, which is where OnAfterPlay and OnPlayFailed
    // are looked for.
    RecordPlayCore(*dm, log);
    dm->Vis().SetPluginsFolder(MakePluginsFolder(c.name, {{"vis_avs.so", c.variant}}));
    TTuneSongItem item;
    item.SongUrl = DemoSite::Get().Url("/song/1025/");
    // Only SongUrl is set on the item.
    ASSERT_TRUE(dm->PlaySong(&item));
    ASSERT_TRUE(PumpUntil([&] { return log.Has("OnAfterPlay"); }, 20s));

    // The visualisation is switched on only after playback has started.
    dm->ShowVisualization();
    switch (c.state) {
    // A plug-in with no header function, or a file that is not a library, is refused before any
    // run is made.
    case TVisRun::TState::Starting:
        EXPECT_FALSE(dm->VisAvsVisible());
        EXPECT_EQ(dm->Vis().Run(), nullptr);
        break;
    case TVisRun::TState::Failed:
        // A plug-in whose init fails gets a run that finishes in Failed, and the plug-in stays
        // hidden.
        ASSERT_TRUE(PumpUntil([&] { return dm->Vis().Run()->Finished(); }, 5s));
        EXPECT_EQ(dm->Vis().Run()->State(), TVisRun::TState::Failed);
        EXPECT_FALSE(dm->VisAvsVisible());
        break;
    default: {
        // Fed from the player's own tap: the song's waveform, not silence.
        TVisFrame frame;
        int loud = 0;
        // ++loud runs only after a frame is taken with a blue swing above 10, so the pump stops at
        // the tenth such frame.
        PumpUntil([&] { return dm->Vis().TakeFrame(frame) && PixelAt(frame, 0).b > 10 && ++loud >= 10; }, 5s);
        EXPECT_GE(loud, 10);
        EXPECT_EQ(PixelAt(frame, 1).r * 256 + PixelAt(frame, 1).g, 0x5010);
        EXPECT_EQ(PixelAt(frame, 1).b, 1) << "the service entry was handed over";
        EXPECT_TRUE(dm->VisAvsVisible());
    }
    }
    // Whatever the plug-in did, the position must advance by more than 500 within 10 s, the song
    // must keep playing, and OnPlayFailed must never be reported.
    const int64_t at = dm->PlayCore()->GetPosition();
    EXPECT_TRUE(PumpUntil([&] { return dm->PlayCore()->GetPosition() > at + 500; }, 10s));
    EXPECT_TRUE(dm->IsSongPlaying());
    EXPECT_FALSE(log.Has("OnPlayFailed"));
    dm->HideVisualization();
    // A refused plug-in leaves no run to wait for.
    if (dm->Vis().Run()) {
        EXPECT_TRUE(dm->Vis().Run()->WaitFinished(5000));
    }
    dm->StopSong();
}

// NotALibrary's empty variant makes MakePluginsFolder write a text file under the plug-in's name.
const TPlayCase kPlayCases[] = {
    {"Runs", "probe", TVisRun::TState::Running},
    {"NoHeaderFunction", "noheader", TVisRun::TState::Starting},
    {"NotALibrary", "", TVisRun::TState::Starting},
    {"InitFails", "initfails", TVisRun::TState::Failed},
};

INSTANTIATE_TEST_SUITE_P(Plugins, VisWhilePlayingTest, ::testing::ValuesIn(kPlayCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
