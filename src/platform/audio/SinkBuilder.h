#pragma once
// The output end of every audio pipeline.

#include <string>

#include "platform/audio/GstHandles.h"

// The environment variable that replaces the sound card with a gst-launch
// description, e.g. "fakesink sync=true" or
// "audioconvert ! audio/x-raw,format=S16LE ! wavenc ! filesink location=out.wav".
inline constexpr const char* kAudioSinkVariable = "SONAVI_AUDIO_SINK";

// SONAVI_AUDIO_SINK as it stands now, "" when unset. The environment is
// read only here, on the thread that opens a song, never on a worker: a
// setenv on another thread could free the string under a reader.
std::string AudioSinkDescription();

// A fresh sink for one pipeline: a gst-launch description (as read by
// AudioSinkDescription), or autoaudiosink when it is empty. Empty, with
// error set, when the description does not parse or the element is missing.
TGstElementPtr BuildAudioSink(const std::string& description, std::string& error);
