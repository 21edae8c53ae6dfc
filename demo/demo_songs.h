// The generated demo content: one row per track. The audio generator renders
// these rows and the server lists them, so both read the same table.
#pragma once

#include <array>
#include <string_view>

namespace sonavi::demo {

enum class AudioFormat { Mp3, Wma };

struct DemoTrack {
    int id;                   // song id on the site; also the audio file's stem
    std::string_view title;   // UTF-8; turned into GBK when served
    std::string_view singer;  // may be empty: the page then names no singer
    std::string_view uploader;
    int uploaderId;
    std::string_view typeCode;  // the play call's type code, spelled as served
    AudioFormat format;
    int seconds;  // length of the rendered melody
    int seed;     // picks scale, tempo and timbre
};

// Type codes deliberately mix spellings and cases: a client has to compare them
// without regard to case, and one code is unknown (it must fall back to .mp3).
inline constexpr std::array<DemoTrack, 12> kDemoTracks{{
    {1024, "晨光", "林小雨", "清风", 77, "b3a7a4e64bcd8aabe4cabe0e55b57af5", AudioFormat::Mp3, 12, 1},
    {1025, "夜空中的灯", "陈默", "月下", 78, "D82029F73BCAF052BE8930F6F4247184", AudioFormat::Mp3, 18, 2},
    {1026, "海边的风", "王一", "清风", 77, "7d99bb4c7bd4602c342e2bb826ee8777", AudioFormat::Wma, 15, 3},
    {1027, "山间小路", "", "旅人", 79, "5fd91d90d9618feca4740ac1f2e7948f", AudioFormat::Mp3, 22, 4},
    {1028, "雨后", "张晴", "月下", 78, "25E4F07F5123910814D9B8F3958385BA", AudioFormat::Wma, 10, 5},
    {1029, "远方的信", "李白云", "旅人", 79, "0f1e2d3c4b5a69788796a5b4c3d2e1f0", AudioFormat::Mp3, 26, 6},
    {1030, "春天的花", "周小舟", "花开", 80, "b3a7a4e64bcd8aabe4cabe0e55b57af5", AudioFormat::Mp3, 30, 7},
    {1031, "老城旧事", "", "花开", 80, "51BBD020689D1CE1C845A484995C0CCE", AudioFormat::Wma, 14, 8},
    {1032, "星星点灯", "赵天", "清风", 77, "d82029f73bcaf052be8930f6f4247184", AudioFormat::Mp3, 20, 9},
    {1033, "安静的午后", "孙悦", "月下", 78, "5FD91D90D9618FECA4740AC1F2E7948F", AudioFormat::Mp3, 16, 10},
    {1034, "回家", "", "旅人", 79, "b3a7a4e64bcd8aabe4cabe0e55b57af5", AudioFormat::Mp3, 35, 11},
    {1035, "梦里水乡", "吴江", "花开", 80, "B3A7A4E64BCD8AABE4CABE0E55B57AF5", AudioFormat::Mp3, 40, 12},
}};

inline constexpr std::string_view fileExtension(AudioFormat f)
{
    return f == AudioFormat::Wma ? ".wma" : ".mp3";
}

}  // namespace sonavi::demo
