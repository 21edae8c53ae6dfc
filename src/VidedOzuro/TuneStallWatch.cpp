/*
 * Detects a stalled play position. Check restarts the timing whenever the position changes or the
 * watch is off. It returns true once the position has stayed the same for more than IntervalMs,
 * and stops the watch at that point.
 */
#include "VidedOzuro/TuneStallWatch.h"

#include "platform/rtl/SysTime.h"

bool TStallWatch::Check(int64_t position, uint32_t now)
{
    // An FSince of 0 means off, so a Check while off starts watching from now. After Start(1000),
    // with the position still 0 as Stop left it, Check(0, 16001) gives a difference of 15001,
    // which is over 15000, so it returns true.
    if (FSince != 0 && position == FPosition) {
        if (TickDiff(FSince, now) > IntervalMs) {
            Stop();
            return true;
        }
        return false;
    }
    FSince = now;
    FPosition = position;
    return false;
}
