/*
 * Tests tick counting, the day-serial date type and Round. TickDiff must give the forward distance
 * between two 32-bit tick values even after the counter wraps. Dates are counted in days from
 * 1899-12-30, with the time of day as the fraction, so the checks run both through EncodeDate and
 * back through DecodeDate, across leap days, negative serials and Unix time.
 */
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysTime.h"

#include <array>

#include <gtest/gtest.h>

namespace {

TEST(SysTime, TickDifferencesSurviveTheWrap)
{
    // From 0xFFFFFF00 to 0x100 is 0x100 up to the wrap plus 0x100 after it, which makes 0x200.
    EXPECT_EQ(TickDiff(0xFFFFFF00u, 0x00000100u), 0x200u);
    EXPECT_EQ(TickDiff(1000, 1500), 500u);
    uint32_t a = GetTickCount();
    uint32_t b = GetTickCount();
    EXPECT_LT(TickDiff(a, b), 1000u) << "monotonic, no jump backwards";
}

TEST(SysTime, DatesCountDaysFrom18991230)
{
    struct Case {
        int y, m, d;
        double serial;
    };
    const Case cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 29, -1},  {1900, 1, 1, 2},       {1970, 1, 1, 25569},
        {2000, 2, 29, 36585}, {2000, 3, 1, 36586}, {2024, 12, 31, 45657}, {1, 1, 1, -693593},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial) << c.y << '-' << c.m << '-' << c.d;
        int y, m, d;
        // 0.75 of a day is 18:00. For negative serials it is subtracted, because the size of the
        // fraction gives the time, and decoding must still give the same day.
        DecodeDate(c.serial < 0 ? c.serial - 0.75 : c.serial + 0.75, y, m, d);  // 18:00 that day
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d) << c.serial;
    }
    TDateTime r;
    // 1900 is not a leap year, so February 29 fails.
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, r));
    EXPECT_FALSE(TryEncodeDate(2023, 13, 1, r));
    EXPECT_THROW(EncodeDate(2023, 4, 31), EConvertError);

    int h, mi, s, ms;
    DecodeTime(-1.25, h, mi, s, ms);
    // -1.25 has a fraction of 0.25, a quarter of a day, so the hour is 6.
    EXPECT_EQ(h, 6) << "time of a negative date is its absolute fraction";
    DecodeTime(EncodeTime(23, 59, 58, 999), h, mi, s, ms);
    EXPECT_EQ((std::array{h, mi, s, ms}), (std::array{23, 59, 58, 999}));

    // 2001-09-09 01:46:40 is one billion seconds after the Unix epoch.
    EXPECT_EQ(DateTimeToUnix(EncodeDate(2001, 9, 9) + EncodeTime(1, 46, 40, 0)), 1000000000);
    // 86400 * 3 / 2 seconds is 1.5 days after 1970-01-01, which is serial 25569, so the result is
    // 25570.5.
    EXPECT_DOUBLE_EQ(UnixToDateTime(86400 * 3 / 2), 25570.5);
    EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(SysTime, RoundGoesHalvesToEven)
{
    const std::pair<double, int64_t> cases[] = {
        {0.5, 0},   {1.5, 2},    {2.5, 2},    {3.5, 4},   {-0.5, 0}, {-1.5, -2},
        {-2.5, -2}, {2.4999, 2}, {2.5001, 3}, {-2.6, -3}, {7.0, 7},  {1e15 + 0.5, 1000000000000000},
    };
    // Exact halves go to the even neighbour and other values to the nearest integer, including
    // 1e15 + 0.5, where the half is still representable in a double.
    for (auto [x, want] : cases)
        EXPECT_EQ(Round(x), want) << x;
}

}  // namespace
