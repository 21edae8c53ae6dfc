/*
 * Keeps the newest audio that passes a GStreamer pad in a stereo ring and turns a recent stretch
 * of it into spectrum bands and waveform bytes. A buffer probe reads the pad's caps: while no
 * reader is counted it only records the format, otherwise it maps the buffer and pushes S16LE or
 * F32LE frames, as floats, into left_ and right_. Push, Format, NoteFormat, Reset and the copy in
 * Snapshot share lock_. Snapshot copies one window of frames under the lock and computes the
 * spectrum after releasing it.
 */
#include "platform/vis/SampleTap.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>

namespace {

constexpr size_t kFftSize = 1024;

// In-place iterative radix-2 FFT: a bit-reversal reordering, then butterfly passes of doubling
// length; n must be a power of two, as kFftSize is.
void Fft(std::vector<std::complex<float>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const float angle = -2.0f * std::numbers::pi_v<float> / static_cast<float>(len);
        const std::complex<float> step(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<float> w(1.0f, 0.0f);
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Band b spans the FFT bins from b * 512 / 576 up to the next band's
// first; a band narrower than a bin takes that bin.
void Spectrum(const float* samples, std::array<uint8_t, kTapBands>& out)
{
    // The Hann window is built once, on first use.
    static const std::vector<float> hann = [] {
        std::vector<float> w(kFftSize);
        for (size_t i = 0; i < kFftSize; ++i)
            w[i] = 0.5f - 0.5f * std::cos(2.0f * std::numbers::pi_v<float> * i / (kFftSize - 1));
        return w;
    }();
    std::vector<std::complex<float>> a(kFftSize);
    for (size_t i = 0; i < kFftSize; ++i)
        a[i] = {samples[i] * hann[i], 0.0f};
    Fft(a);
    // A full-scale sine through the Hann window peaks at n/4.
    const float fullScale = kFftSize / 4.0f;
    constexpr size_t bins = kFftSize / 2;
    for (int b = 0; b < kTapBands; ++b) {
        const size_t from = b * bins / kTapBands;
        const size_t to = std::max(from + 1, (b + 1) * bins / kTapBands);
        float peak = 0;
        for (size_t k = from; k < to && k < bins; ++k)
            peak = std::max(peak, std::abs(a[k]));
        // The floor of 1e-6 keeps log10 away from zero and gives -120 dB; the mapping sends -90 dB
        // to 0 and 0 dB to 255, so -45 dB gives 127.5, stored as 127.
        const float db = 20.0f * std::log10(std::max(peak / fullScale, 1e-6f));
        out[b] = static_cast<uint8_t>(std::clamp((db + 90.0f) * 255.0f / 90.0f, 0.0f, 255.0f));
    }
}

GstPadProbeReturn OnBuffer(GstPad* pad, GstPadProbeInfo* info, gpointer data)
{
    auto* tap = static_cast<TSampleTap*>(data);
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // Caps can be absent before negotiation; the buffer is passed on untouched.
    if (!caps || !buffer) {
        if (caps)
            gst_caps_unref(caps);
        return GST_PAD_PROBE_OK;
    }
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const char* format = gst_structure_get_string(s, "format");
    const char* layout = gst_structure_get_string(s, "layout");
    int rate = 0, channels = 0;
    gst_structure_get_int(s, "rate", &rate);
    gst_structure_get_int(s, "channels", &channels);
    // Caps without a layout field are treated as interleaved.
    const bool interleaved = !layout || std::strcmp(layout, "interleaved") == 0;
    if (!tap->HasReaders()) {
        if (rate > 0 && channels > 0)
            tap->NoteFormat(channels, rate);
    } else if (format && interleaved && rate > 0 && channels > 0) {
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (std::strcmp(format, "S16LE") == 0)
                tap->PushS16(reinterpret_cast<const int16_t*>(map.data), map.size / (2 * channels), channels, rate);
            else if (std::strcmp(format, "F32LE") == 0)
                tap->PushF32(reinterpret_cast<const float*>(map.data), map.size / (4 * channels), channels, rate);
            gst_buffer_unmap(buffer, &map);
        }
    }
    gst_caps_unref(caps);
    // The probe never drops or blocks a buffer.
    return GST_PAD_PROBE_OK;
}

}  // namespace

TSampleTap::TSampleTap() : left_(kCapacity), right_(kCapacity) {}

template <class T, class Scale>
void TSampleTap::Push(const T* samples, size_t frames, int channels, int rate, Scale scale)
{
    std::lock_guard guard(lock_);
    // A change of rate or channel count restarts the ring, so frames of two formats are never
    // mixed in one window.
    if (rate != rate_ || channels != channels_) {
        written_ = 0;
        rate_ = rate;
        channels_ = channels;
    }
    for (size_t f = 0; f < frames; ++f) {
        const T* frame = samples + f * channels;
        const size_t at = (written_ + f) % kCapacity;
        left_[at] = scale(frame[0]);
        // Mono input fills both channels from channel 0; channels beyond the second are skipped.
        right_[at] = scale(frame[channels > 1 ? 1 : 0]);
    }
    // written_ counts every frame pushed since the last restart; the write position is written_
    // modulo kCapacity.
    written_ += frames;
}

void TSampleTap::PushS16(const int16_t* samples, size_t frames, int channels, int rate)
{
    Push(samples, frames, channels, rate, [](int16_t v) { return v / 32768.0f; });
}

void TSampleTap::PushF32(const float* samples, size_t frames, int channels, int rate)
{
    Push(samples, frames, channels, rate, [](float v) { return v; });
}

void TSampleTap::Reset()
{
    std::lock_guard guard(lock_);
    written_ = 0;
}

void TSampleTap::AddReader()
{
    readers_.fetch_add(1);
}

void TSampleTap::RemoveReader()
{
    readers_.fetch_sub(1);
}

bool TSampleTap::Format(int& rate, int& channels) const
{
    std::lock_guard guard(lock_);
    if (rate_ <= 0)
        return false;
    rate = rate_;
    channels = channels_;
    return true;
}

void TSampleTap::NoteFormat(int channels, int rate)
{
    std::lock_guard guard(lock_);
    // Audio has passed unread: what the ring holds is no longer the newest.
    written_ = 0;
    rate_ = rate;
    channels_ = channels;
}

bool TSampleTap::Snapshot(int delayMs, TTapSnapshot& out) const
{
    std::vector<float> left(kFftSize), right(kFftSize);
    {
        std::lock_guard guard(lock_);
        if (rate_ <= 0)
            return false;
        // The delay in frames: 100 ms at 48000 Hz is 4800 frames.
        const uint64_t delay = static_cast<uint64_t>(std::max(delayMs, 0)) * rate_ / 1000;
        const uint64_t kept = std::min<uint64_t>(written_, kCapacity / 2);
        // Until kFftSize frames have arrived since the last restart there is nothing to show.
        if (kept < kFftSize)
            return false;
        // Never further back than the ring keeps.
        const uint64_t end = written_ - std::min(delay, kept - kFftSize);
        for (size_t i = 0; i < kFftSize; ++i) {
            const size_t at = (end - kFftSize + i) % kCapacity;
            left[i] = left_[at];
            right[i] = right_[at];
        }
        out.sampleRate = rate_;
        out.channels = channels_;
    }
    // The transforms run outside the lock on the copies, so a push waits only for the copy.
    Spectrum(left.data(), out.spectrum[0]);
    Spectrum(right.data(), out.spectrum[1]);
    for (int i = 0; i < kTapBands; ++i) {
        // The waveform is the last kTapBands samples of the window, centred on 128: a sample of
        // 0.5 gives 191.5, stored as 191.
        const size_t at = kFftSize - kTapBands + i;
        out.waveform[0][i] = static_cast<uint8_t>(std::clamp(128.0f + left[at] * 127.0f, 0.0f, 255.0f));
        out.waveform[1][i] = static_cast<uint8_t>(std::clamp(128.0f + right[at] * 127.0f, 0.0f, 255.0f));
    }
    return true;
}

unsigned long TSampleTap::AttachTo(GstPad* pad, TSampleTap* tap)
{
    // The tap goes in as probe data with no destroy callback, so it must outlive the probe; the
    // returned id is what removes the probe.
    return gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, OnBuffer, tap, nullptr);
}
