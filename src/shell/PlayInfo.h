#pragma once
// The arithmetic behind the play display and the command pacing of the
// windows: time texts, volume and position mapping, the command guard (and
// the tune engine's stall watch, for the windows). No widgets; main thread
// only.

#include <cstdint>
#include <string>

#include "VidedOzuro/TuneStallWatch.h"

// "MM:SS" or "HH:MM:SS" of a play time; empty below half a second.
std::string FormatPlayTime(int64_t milliseconds);
// The text after "时长: ": position, "|" and length, the position left out
// (with its bar) while it is empty. Empty for a length of 0 or less.
std::string PlayTimeText(int64_t position, int64_t length);

// Volume for the bar's value (0..100) in the core's range, rounded halves
// to even.
int VolumeForBar(int barValue, int volumeMin, int volumeMax);
// Thumb position (0..100) for the play position; 0 without a length.
int PositionPercent(int64_t position, int64_t length);
// Milliseconds a release of the bar at value (0..barMax) seeks to.
int64_t SeekTarget(int64_t length, int barValue, int barMax = 100);

// Left edge of a text of textWidth centred in a rectangle, never left of it.
int CentredLeft(int rectLeft, int rectWidth, int textWidth);

// The page number typed into the page edit: decimal, blanks and a sign
// allowed, 1 for anything else.
int PageNumberFromText(const std::string& text);

// One guard for every toolbar command, the page edit and the auto-advance:
// a command within IntervalMs of the last accepted one is refused.
class TCommandGuard {
public:
    static constexpr uint32_t IntervalMs = 1000;
    bool Accept(uint32_t now);
    // Milliseconds until a command would be accepted; 0 now.
    uint32_t RemainingMs(uint32_t now) const;

private:
    uint32_t FLastAccepted = 0;
};
