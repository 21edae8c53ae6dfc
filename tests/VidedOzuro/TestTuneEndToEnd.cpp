// Headless, as the program starts: the demo engine file, page 1 of the first
// list, its first song played to the end into a WAV file.
#include "tests/VidedOzuro/TuneTestSupport.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

using namespace tune_test;

namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Seconds of audio in a PCM WAV file; 0 when it is not one.
double WavSeconds(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return 0;
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    std::memcpy(&channels, bytes.data() + 22, 2);
    std::memcpy(&rate, bytes.data() + 24, 4);
    std::memcpy(&bits, bytes.data() + 34, 2);
    const double frameBytes = channels * (bits / 8.0);
    return frameBytes > 0 && rate > 0 ? (bytes.size() - 44) / frameBytes / rate : 0;
}

TEST(TuneEndToEnd, FirstSongOfFirstListPlaysToTheEnd)
{
    ASSERT_TRUE(DemoSite::Get().Up);
    const std::string wav = tune_site::TempDir() + "/e2e.wav";
    std::remove(wav.c_str());
    ScopedEnv sink("SONAVI_AUDIO_SINK", "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=" + wav);

    TEventLog log;
    auto dm = MakeModule(log);
    RecordPlayCore(*dm, log);
    TTuneSongItem playing;  // the window's own copy of the row
    dm->TuneObj()->OnSongsGetOk = [&](TObject*) {
        log.Events.push_back("OnSongsGetOk");
        playing = *dm->GetSong(0);
        dm->StopSong();
        dm->PlaySong(&playing);
    };

    ASSERT_TRUE(dm->LoadEngineFile());
    ASSERT_TRUE(dm->SelectFirstSongList());
    dm->SetCurrentPageIndex(1);
    dm->TuneObj()->RequestSongs();
    ASSERT_TRUE(PumpUntil([&] { return log.Has("OnSongPlayComplete") || log.Has("OnPlayFailed"); }, 60s));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"OnSongsGetOk", "OnAfterPlay", "OnSongPlayComplete"}));
    EXPECT_EQ(playing.SongTitle, Gbk("晨光"));
    EXPECT_EQ(playing.SongFileUrl, DemoSite::Get().Url("/media/1024.mp3"));
    EXPECT_TRUE(dm->IsPlayingSong(&playing));
    // Read before StopSong: the core's Stop rewinds the stream, and the
    // rewind rewrites the file. The end is seen as it enters the sink, so
    // the file's last bytes may still be on their way.
    PumpUntil([&] { return WavSeconds(wav) > 11.5; }, 5s);
    EXPECT_NEAR(WavSeconds(wav), 12.0, 0.5);  // song 1024 is 12 s long
}

}  // namespace
