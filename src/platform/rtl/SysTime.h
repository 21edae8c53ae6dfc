#pragma once
// Tick counts and date-times.

#include <cstdint>
#include <ctime>

// Milliseconds of a monotonic clock, cut to 32 bits: wraps after ~49.7 days.
uint32_t GetTickCount();
// Elapsed ticks from earlier to later, correct across one wrap.
inline uint32_t TickDiff(uint32_t earlier, uint32_t later)
{
    return later - earlier;
}

// Days since 1899-12-30 00:00; the fraction is the time of day. For days
// before that date the time of day is the absolute fraction (-1.25 is
// 1899-12-29 06:00).
using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;
constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01

TDateTime Now();  // local time
TDateTime NowUTC();
TDateTime Date();  // today, local, time 00:00

bool TryEncodeDate(int year, int month, int day, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);  // EConvertError if invalid
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);
TDateTime EncodeTime(int hour, int min, int sec, int msec);  // EConvertError if invalid
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
bool IsLeapYear(int year);

// Plain arithmetic, no time zone: a UTC date-time gives a UTC time_t.
TDateTime UnixToDateTime(std::time_t value);
std::time_t DateTimeToUnix(TDateTime value);

// Nearest integer, halves to even: Round(2.5) == 2, Round(-1.5) == -2.
int64_t Round(double value);
