/*
 * Helpers for the play-information display: time texts, conversions between the 0..100 bars and
 * the player's volume and position, text centring, page-number parsing, and a tick-based guard
 * that refuses commands repeated within IntervalMs of the last accepted one.
 */
#include "shell/PlayInfo.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "EasySystem/UltraSysUtils.h"
#include "platform/rtl/SysTime.h"

std::string FormatPlayTime(int64_t milliseconds)
{
    // Unit 0 is the play kernel's time unit: milliseconds.
    return TUltraSysUtils::FormatDuration(false, 0, 18, milliseconds);
}

std::string PlayTimeText(int64_t position, int64_t length)
{
    // Without a length there is no text at all, not even the position.
    if (length <= 0)
        return {};
    std::string text = FormatPlayTime(position);
    // The separator goes in only when the position formatted to something.
    if (!text.empty())
        text += "|";
    return text + FormatPlayTime(length);
}

int VolumeForBar(int barValue, int volumeMin, int volumeMax)
{
    // Maps a 0..100 bar onto volumeMin..volumeMax: bar 50 with a range of -10000..0 gives -5000.
    return static_cast<int>(Round((volumeMax - volumeMin) * (barValue / 100.0) + volumeMin));
}

int PositionPercent(int64_t position, int64_t length)
{
    if (length <= 0)
        return 0;
    // 45,000 ms of 180,000 gives 25.
    return static_cast<int>(Round(static_cast<double>(position) / static_cast<double>(length) * 100.0));
}

int64_t SeekTarget(int64_t length, int barValue, int barMax)
{
    if (barMax <= 0)
        return 0;
    // A length of 200,000 with the bar at 30 of 100 gives 60,000.
    return Round(static_cast<double>(length) * (static_cast<double>(barValue) / barMax));
}

int CentredLeft(int rectLeft, int rectWidth, int textWidth)
{
    // Text wider than the rect is pinned to its left edge: left 10, width 100 and text 40 give 40,
    // while text 140 gives 10 instead of -10.
    return std::max(rectLeft, rectLeft + rectWidth / 2 - textWidth / 2);
}

int PageNumberFromText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    int value = 0;
    // Leading spaces and tabs and one '+' are allowed; "  +3" gives 3, while empty text, trailing
    // characters such as "3a", or overflow give page 1.
    const auto [end, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || end != last)
        return 1;
    return value;
}

bool TCommandGuard::Accept(uint32_t now)
{
    // A command within IntervalMs of the last accepted one is refused and does not restart the
    // interval.
    if (TickDiff(FLastAccepted, now) < IntervalMs)
        return false;
    FLastAccepted = now;
    return true;
}

uint32_t TCommandGuard::RemainingMs(uint32_t now) const
{
    const uint32_t since = TickDiff(FLastAccepted, now);
    // With IntervalMs at 500 and 200 ms since the last accepted command, 300 remains; at or past
    // the interval it is 0.
    return since < IntervalMs ? IntervalMs - since : 0;
}
