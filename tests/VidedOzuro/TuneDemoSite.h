// The demo site in a child process, an event pump for the main thread and a
// temporary folder: shared by the tune engine's tests, sonavi-tool's tests
// and the tune benchmark.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

#include "tests/common/TestSupport.h"

namespace tune_site {

using namespace std::chrono_literals;

using TDemoSite = test_support::DemoSite;
using test_support::BinDir;
using test_support::DeadAddress;
using test_support::EnsureApplication;
using test_support::PumpUntil;
using test_support::TempDir;

}  // namespace tune_site
