// --music: the user's own folder served as a site.
#include "tests/demo/demo_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

using namespace demo_test;
namespace fs = std::filesystem;

namespace {

// A second of silence as a WAV file: real audio in a format the site never
// served, so it must go out under the .mp3 extension.
void writeWav(const fs::path& p)
{
    // The file is 8000 Hz mono 16-bit, so one second is 8000 samples × 2 bytes = 16000 data bytes.
    // The RIFF size 36 + data counts everything after the first 8 bytes.
    const uint32_t rate = 8000, samples = 8000, data = samples * 2;
    std::ofstream out(p, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + data);
    out.write("WAVEfmt ", 8);
    // The fmt chunk: length 16, format 1 (PCM), 1 channel, the sample rate, a byte rate of rate*2,
    // a block align of 2 and 16 bits per sample.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(data);
    // All-zero samples, so the audio is silence.
    out << std::string(data, '\0');
}

class DemoSiteMusicFolder : public testing::Test {
protected:
    void SetUp() override
    {
        // Two folders, one with a non-ASCII name, hold copies of the installed demo media, a
        // generated WAV and a text file. The folders are rebuilt for every test.
        root_ = fs::temp_directory_path() / ("sonavi-music-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "华语");
        fs::create_directories(root_ / "Other");
        // Demo media lives in share/sonavi-demo next to the directory that holds the binaries.
        const fs::path content = fs::path(binDir()).parent_path() / "share" / "sonavi-demo";
        fs::copy_file(content / "1024.mp3", root_ / "华语" / "林小雨 - 晨光.mp3");
        fs::copy_file(content / "1026.wma", root_ / "华语" / "Zed.wma");
        writeWav(root_ / "Other" / "Band - Song.wav");
        std::ofstream(root_ / "Other" / "notes.txt") << "not music";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

}  // namespace

TEST_F(DemoSiteMusicFolder, ServesOneCatalogPerFolderInFileNameOrder)
{
    const fs::path engine = root_ / "engine.xml";
    DemoServer server;
    ASSERT_TRUE(server.start({"--port", "0", "--music", root_.string(), "--write-engine", engine.string()}));

    // The engine file is written in GBK, so it is converted before searching for UTF-8 titles.
    const std::string xml = gbkToUtf8(readFile(engine.string()));
    const size_t other = xml.find("Title=\"Other\"");
    const size_t chinese = xml.find("Title=\"华语\"");
    ASSERT_NE(other, std::string::npos) << xml;
    ASSERT_NE(chinese, std::string::npos) << xml;
    // Catalogs follow folder name order: ASCII "Other" sorts before the non-ASCII name.
    EXPECT_LT(other, chinese);

    struct Want {
        std::string title, ext;
        fs::path file;
    };
    // File names of the form "Artist - Title" are served as "Title - Artist"; a name without " - "
    // stays as it is. The WAV is served under ".mp3".
    const std::vector<Want> want{
        {"Song - Band", ".mp3", root_ / "Other" / "Band - Song.wav"},
        {"Zed", ".wma", root_ / "华语" / "Zed.wma"},
        {"晨光 - 林小雨", ".mp3", root_ / "华语" / "林小雨 - 晨光.mp3"},
    };
    const auto m1 = scrapeList(httpGet(server.url("/list/m1")).body, server.address());
    const auto m2 = scrapeList(httpGet(server.url("/list/m2")).body, server.address());
    ASSERT_EQ(m1.size(), 1u);  // notes.txt is no song
    ASSERT_EQ(m2.size(), 2u);
    // m1 is the Other folder and m2 is 华语. Inside m2, "Zed" sorts before the non-ASCII file name.
    const std::vector<ScrapedSong> songs{m1[0], m2[0], m2[1]};
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].title);
        EXPECT_EQ(gbkToUtf8(songs[i].songTitle), want[i].title);
        const auto stream = resolvePlay(httpGet(songs[i].songUrl).body);
        ASSERT_TRUE(stream.has_value());
        EXPECT_EQ(stream->substr(stream->size() - want[i].ext.size()), want[i].ext);
        const HttpResult media = httpGet(*stream);
        EXPECT_EQ(media.status, 200);
        // The stream must be byte-identical to the file on disk.
        EXPECT_EQ(media.body, readFile(want[i].file.string()));
    }
    // The WAV, served under .mp3, still decodes.
    EXPECT_TRUE(decodeUri(*resolvePlay(httpGet(songs[0].songUrl).body)).ok);
}

TEST_F(DemoSiteMusicFolder, RefusesAFolderWithoutAudio)
{
    const fs::path empty = root_ / "empty";
    fs::create_directories(empty / "sub");
    std::string err;
    // run returns the exit code directly, here 1, and hands over stderr for the message check.
    EXPECT_EQ(DemoServer::run({"--port", "0", "--music", empty.string()}, &err), 1);
    EXPECT_NE(err.find("no audio files"), std::string::npos) << err;
}
