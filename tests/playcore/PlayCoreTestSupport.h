// Helpers for the play core's tests and benchmark: the demo site in a child
// process, a clip rendered by GStreamer and an event pump for the main thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

#include "common/TestSupport.h"

namespace playcore_test {

using namespace std::chrono_literals;

using test_support::DeadAddress;
using test_support::DemoSite;
using test_support::EnsureApplication;
using test_support::PumpUntil;
using test_support::TempDir;

// A tone rendered to a file: encoder is a gst-launch fragment such as
// "lamemp3enc ! xingmux".
bool MakeTone(const std::string& path, const std::string& encoder, double seconds);

}  // namespace playcore_test
