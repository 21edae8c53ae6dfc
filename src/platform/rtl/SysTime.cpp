/*
 * Converts between calendar fields, TDateTime day numbers and the system clocks. Dates are counted
 * from 0001-01-01 under the Gregorian leap-year rule and shifted by kDateDelta. DecodeDate undoes
 * this by peeling off 400-, 100-, 4- and 1-year cycles, and both directions read the month table
 * row chosen by IsLeapYear. Now and NowUTC split a clock reading into calendar fields and encode
 * them.
 */
#include "platform/rtl/SysTime.h"

#include "platform/rtl/Exception.h"

#include <cmath>
#include <sys/time.h>

namespace {

// The row is picked by IsLeapYear; the difference between neighbouring entries is a month's
// length.
constexpr int kDaysBeforeMonth[2][13] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},
};

// Day 1 is 0001-01-01; 1899-12-30 is day 693594.
constexpr int64_t kDateDelta = 693594;

TDateTime FromTimespec(const timespec& ts, bool local)
{
    std::tm parts{};
    if (local)
        localtime_r(&ts.tv_sec, &parts);
    else
        gmtime_r(&ts.tv_sec, &parts);
    TDateTime date = EncodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday);
    // tm_sec can reach 60, which EncodeTime refuses, so it is capped at 59.
    TDateTime time =
        EncodeTime(parts.tm_hour, parts.tm_min, std::min(parts.tm_sec, 59), static_cast<int>(ts.tv_nsec / 1000000));
    return date + time;
}

}  // namespace

uint32_t GetTickCount()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Only the low 32 bits are kept; TickDiff relies on unsigned wraparound.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

TDateTime Now()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromTimespec(ts, true);
}

TDateTime NowUTC()
{
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return FromTimespec(ts, false);
}

TDateTime Date()
{
    return std::trunc(Now());
}

bool IsLeapYear(int year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12)
        return false;
    const auto& table = kDaysBeforeMonth[IsLeapYear(year)];
    if (day < 1 || day > table[month] - table[month - 1])
        return false;
    int64_t y = year - 1;
    // For example, 1970-01-01 gives 719163 days; minus 693594 that is 25569, which is
    // UnixDateDelta.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + table[month - 1] + day;
    result = static_cast<double>(days - kDateDelta);
    return true;
}

TDateTime EncodeDate(int year, int month, int day)
{
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError("Invalid argument to date encode");
    return r;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result)
{
    if (hour < 0 || hour > 23 || min < 0 || min > 59 || sec < 0 || sec > 59 || msec < 0 || msec > 999)
        return false;
    result = ((hour * 3600000.0) + (min * 60000.0) + (sec * 1000.0) + msec) / MSecsPerDay;
    return true;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec)
{
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError("Invalid argument to time encode");
    return r;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
    // Civil-from-days over 0001-01-01 based day numbers.
    int64_t n = static_cast<int64_t>(std::trunc(value)) + kDateDelta - 1;  // days since 0001-01-01
    int64_t y400 = n / 146097;
    n %= 146097;
    // The cap at 3 keeps the last day of a 400-year cycle in its fourth century; the cap on y1
    // does the same for 31 December of a leap year.
    int64_t y100 = std::min<int64_t>(n / 36524, 3);
    n -= y100 * 36524;
    int64_t y4 = n / 1461;
    n %= 1461;
    int64_t y1 = std::min<int64_t>(n / 365, 3);
    n -= y1 * 365;
    // For example, 25569 gives n = 719162, which splits into cycle counts 4, 3, 17 and 1 with n
    // left at 0: 1970-01-01.
    year = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    const auto& table = kDaysBeforeMonth[IsLeapYear(year)];
    month = 1;
    while (month < 12 && n >= table[month])
        ++month;
    day = static_cast<int>(n - table[month - 1] + 1);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec)
{
    double frac = std::fabs(value - std::trunc(value));
    auto ms = static_cast<int64_t>(std::llround(frac * MSecsPerDay));
    // Rounding a fraction just under 1 could give a full day, so it is held at 23:59:59.999.
    if (ms >= 86400000)
        ms = 86399999;
    hour = static_cast<int>(ms / 3600000);
    min = static_cast<int>(ms / 60000 % 60);
    sec = static_cast<int>(ms / 1000 % 60);
    msec = static_cast<int>(ms % 1000);
}

TDateTime UnixToDateTime(std::time_t value)
{
    return UnixDateDelta + static_cast<double>(value) / 86400.0;
}

std::time_t DateTimeToUnix(TDateTime value)
{
    // The result is rounded to the nearest second.
    return static_cast<std::time_t>(std::llround((value - UnixDateDelta) * 86400.0));
}

int64_t Round(double value)
{
    double lower = std::floor(value);
    double diff = value - lower;
    double r = lower;
    // Halves go to the even neighbour: for 3.5 the lower value 3 is odd, so the result is 4; 2.5
    // stays 2.
    if (diff > 0.5 || (diff == 0.5 && std::fmod(lower, 2.0) != 0.0))
        r = lower + 1.0;
    return static_cast<int64_t>(r);
}
