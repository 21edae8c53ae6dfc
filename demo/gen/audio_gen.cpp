// Renders the demo tracks at build time: a short synthesised melody per track,
// encoded by GStreamer into the track's format. Usage: audio_gen OUTDIR
#include "demo/demo_songs.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sonavi::demo::AudioFormat;
using sonavi::demo::DemoTrack;

// Used for rendering, for the appsrc caps and for turning sample offsets into timestamps.
constexpr int kRate = 44100;

// A linear congruential generator; the uint32_t arithmetic wraps modulo 2^32, and next drops the
// low 8 bits, whose short cycles would repeat quickly. pick needs n > 0.
struct Rng {
    uint32_t s;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    int pick(int n) { return static_cast<int>(next() % static_cast<uint32_t>(n)); }
};

double noteHz(int semitonesFromA4)
{
    // Equal temperament around 440 Hz: every 12 semitones doubles the frequency, so -12 gives 220
    // Hz.
    return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0);
}

// A pentatonic tune over a bass line; the seed changes key, tempo, rhythm and
// the harmonic mix so that every track sounds (and encodes) differently.
std::vector<int16_t> renderMelody(const DemoTrack& t)
{
    // Multiplying the seed spreads neighbouring seeds far apart in the generator's state.
    Rng rng{static_cast<uint32_t>(t.seed) * 2654435761u};
    const size_t total = static_cast<size_t>(t.seconds) * kRate;
    std::vector<double> mix(total, 0.0);
    static constexpr int kPenta[] = {0, 2, 4, 7, 9, 12, 14, 16};
    // The key lies 3 to 12 semitones below A4 and the tempo at 84 to 153 beats a minute, a beat of
    // about 0.39 to 0.71 s.
    const int key = -12 + rng.pick(10);
    const double beat = 60.0 / (84 + rng.pick(70));
    // Weights of harmonics 1 to 4: the fundamental at 1.0, then 0.2–0.69, 0.1–0.39 and 0–0.19.
    double h[4] = {1.0, 0.2 + rng.pick(50) / 100.0, 0.1 + rng.pick(30) / 100.0, rng.pick(20) / 100.0};

    auto addNote = [&](double start, double len, double hz, double amp) {
        // Samples past the track's end are dropped by the s0 + i < total check; the attack rises
        // over 20 ms and the decay reaches about 5% (e^-3) at the note's end.
        const size_t s0 = static_cast<size_t>(start * kRate);
        const size_t n = static_cast<size_t>(len * kRate);
        for (size_t i = 0; i < n && s0 + i < total; ++i) {
            const double x = static_cast<double>(i) / kRate;
            const double attack = std::min(1.0, x / 0.02);
            const double env = attack * std::exp(-3.0 * x / len);
            double v = 0;
            for (int k = 0; k < 4; ++k)
                v += h[k] * std::sin(2 * M_PI * hz * (k + 1) * x);
            mix[s0 + i] += amp * env * v;
        }
    };

    int degree = rng.pick(5);
    for (double at = 0; at < t.seconds;) {
        // A note lasts two beats one time in four, otherwise half a beat one time in three, else
        // one beat; it sounds 10% longer than its step so neighbouring notes overlap.
        const double len = beat * (rng.pick(4) == 0 ? 2.0 : (rng.pick(3) == 0 ? 0.5 : 1.0));
        // The melody moves by at most two degrees per note and is clamped to 0..7, the indexes of
        // kPenta.
        degree = std::clamp(degree + rng.pick(5) - 2, 0, 7);
        addNote(at, len * 1.1, noteHz(key + kPenta[degree]), 0.25);
        at += len;
    }
    // The bass plays one note per four beats, two octaves below the key, from the first four scale
    // degrees.
    for (double at = 0; at < t.seconds; at += beat * 4)
        addNote(at, beat * 4, noteHz(key - 24 + kPenta[rng.pick(4)]), 0.2);

    std::vector<int16_t> pcm(total);
    for (size_t i = 0; i < total; ++i) {
        // Fades out over the last 0.3 s (13230 samples); clamping to ±1 before scaling by 30000
        // keeps every value within int16_t.
        const double fade = std::min(1.0, static_cast<double>(total - i) / (0.3 * kRate));
        pcm[i] = static_cast<int16_t>(std::clamp(mix[i] * fade, -1.0, 1.0) * 30000);
    }
    return pcm;
}

bool encode(const DemoTrack& t, const std::vector<int16_t>& pcm, const std::string& path)
{
    // WMA goes through the WMA v2 encoder into an ASF container, MP3 through constant-bitrate LAME
    // with a Xing header added.
    const char* encoder = t.format == AudioFormat::Wma ? "avenc_wmav2 bitrate=64000 ! avmux_asf"
                                                       : "lamemp3enc target=bitrate bitrate=64 cbr=true ! xingmux";
    const std::string desc = std::string("appsrc name=src format=time ! audioconvert ! audioresample ! ") + encoder +
                             " ! filesink location=\"" + path + "\"";
    GError* err = nullptr;
    GstElement* pipe = gst_parse_launch(desc.c_str(), &err);
    if (!pipe) {
        std::fprintf(stderr, "audio_gen: %s\n", err ? err->message : "pipeline failed");
        if (err)
            g_error_free(err);
        return false;
    }
    GstElement* src = gst_bin_get_by_name(GST_BIN(pipe), "src");
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, kRate,
                                        "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
    gst_app_src_set_caps(GST_APP_SRC(src), caps);
    gst_caps_unref(caps);
    gst_element_set_state(pipe, GST_STATE_PLAYING);

    constexpr size_t kChunk = 4096;
    for (size_t off = 0; off < pcm.size(); off += kChunk) {
        const size_t n = std::min(kChunk, pcm.size() - off);
        GstBuffer* buf = gst_buffer_new_memdup(pcm.data() + off, n * sizeof(int16_t));
        // Timestamps come from the sample offset: the chunk at offset 44100 starts at 1 s.
        GST_BUFFER_PTS(buf) = gst_util_uint64_scale(off, GST_SECOND, kRate);
        GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(n, GST_SECOND, kRate);
        // The buffer is a copy of the samples; pushing hands it to the appsrc.
        gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    }
    // End of stream after the last buffer lets the encoders finish and the filesink close, which
    // then posts the EOS the bus wait expects.
    gst_app_src_end_of_stream(GST_APP_SRC(src));
    gst_object_unref(src);

    // Only a guard against a hang: an instrumented (sanitizer) build on a
    // busy machine takes minutes for a song.
    GstBus* bus = gst_element_get_bus(pipe);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 600 * GST_SECOND,
                                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Only an EOS counts as success; an error message or the timeout fails the track.
    bool ok = msg && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS;
    if (msg && !ok) {
        GError* e = nullptr;
        gst_message_parse_error(msg, &e, nullptr);
        std::fprintf(stderr, "audio_gen: %s: %s\n", path.c_str(), e->message);
        g_error_free(e);
    } else if (!msg) {
        std::fprintf(stderr, "audio_gen: %s: timed out\n", path.c_str());
    }
    if (msg)
        gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_object_unref(pipe);
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    gst_init(nullptr, nullptr);
    const std::filesystem::path out = argv[1];
    std::filesystem::create_directories(out);
    for (const DemoTrack& t : sonavi::demo::kDemoTracks) {
        const auto final = out / (std::to_string(t.id) + std::string(sonavi::demo::fileExtension(t.format)));
        // Rename into place so that an interrupted build never leaves a
        // truncated file that looks up to date.
        const auto part = final.string() + ".part";
        if (!encode(t, renderMelody(t), part))
            return 1;
        std::filesystem::rename(part, final);
    }
    return 0;
}
