#pragma once
// Watches the play position while the engine says it plays: a position
// unchanged for longer than IntervalMs is a stall. Used by the song list
// window and by sonavi-tool; tick counts in milliseconds.

#include <cstdint>

class TStallWatch {
public:
    static constexpr uint32_t DefaultIntervalMs = 15000;

    uint32_t IntervalMs = DefaultIntervalMs;
    // True once the position has not moved for more than IntervalMs; the
    // watch is then off until Start.
    bool Check(int64_t position, uint32_t now);
    void Start(uint32_t now) { FSince = now; }
    void Stop()
    {
        FSince = 0;
        FPosition = 0;
    }
    bool Watching() const { return FSince != 0; }

private:
    uint32_t FSince = 0;  // 0: off
    int64_t FPosition = 0;
};
