#pragma once
// The output end of every audio pipeline.

#include <string>

#include "platform/audio/GstHandles.h"

// The environment variable that replaces the sound card with a gst-launch
// description, e.g. "fakesink sync=true" or
// "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=out.wav".
inline constexpr const char* kAudioSinkVariable = "SONAVI_AUDIO_SINK";

// A fresh sink for one pipeline: the description in SONAVI_AUDIO_SINK when
// it is set and not empty, otherwise autoaudiosink. Empty, with error set,
// when the description does not parse or the element is missing.
TGstElementPtr BuildAudioSink(std::string& error);
