#pragma once
// The audio benchmarks' common start: a real-time fake sink, the demo site,
// and a wait that needs no main loop (no end event is waited for).
#include <cstdio>
#include <cstdlib>

#include "bench/FirstBuffer.h"
#include "tests/platform/audio/AudioTestSupport.h"

namespace audio_bench {

inline const first_buffer::TWait kPoll = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return audio_test::WaitFor(done, limit);
};

// False (and a line on stderr) when the demo site does not start.
inline bool StartDemoSite(audio_test::DemoSite& site)
{
    setenv("SONAVI_AUDIO_SINK", "fakesink sync=true", 1);
    if (!std::getenv("SONAVI_BIN_DIR"))
        setenv("SONAVI_BIN_DIR", SONAVI_BENCH_BIN_DIR, 1);
    if (site.Start())
        return true;
    std::fprintf(stderr, "demo site did not start\n");
    return false;
}

}  // namespace audio_bench
