/*
 * Checks the calendar functions against hand-computed dates and against the C runtime. Days are
 * counted from 1 January 1970, day 0, and weekdays from Sunday, 0. Dates outside 1970 to 2106 are
 * clamped field by field, while counts outside that range give its first or last instant. Counts
 * are passed as unsigned 64-bit values but read as signed, so a negative one means a time before
 * 1970.
 */
#include <gtest/gtest.h>

#include <climits>

#include "infra/infra3/Calendar.h"
#include "infra/infra3/Time.h"
#include "support/ReferenceTime.h"

using General::Infra::SystemTime;
using TestSupport::CivilTime;

namespace {

// The weekday stays 0, so a test that needs another value sets it itself.
SystemTime record(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    SystemTime r = {};
    r.year = y, r.month = mo, r.day = d, r.hour = h, r.minute = mi, r.second = s, r.millisecond = ms;
    return r;
}

void expectFields(const SystemTime& r, int y, int mo, int d, int wd, int h, int mi, int s) {
    EXPECT_EQ(r.year, y);
    EXPECT_EQ(r.month, mo);
    EXPECT_EQ(r.day, d);
    EXPECT_EQ(r.weekday, wd);
    EXPECT_EQ(r.hour, h);
    EXPECT_EQ(r.minute, mi);
    EXPECT_EQ(r.second, s);
}

}  // namespace

TEST(Calendar, LeapYears) {
    // 2000 is a leap year because 400 divides it, while 1900 and 2100 below are divisible by 100
    // only.
    for (int y : {1972, 2000, 2024, 2096, 2104}) EXPECT_TRUE(Infra_isLeapYear(y)) << y;
    for (int y : {1900, 1970, 2023, 2100, 2106}) EXPECT_FALSE(Infra_isLeapYear(y)) << y;
}

TEST(Calendar, DayCountsAndWeekdays) {
    EXPECT_EQ(Infra_daysSince1970(1970, 1, 1), 0);
    // January and February 1970 have 31 + 28 = 59 days. For 1 March 1972 it is two years of 365
    // days plus 31 + 29, which makes 790.
    EXPECT_EQ(Infra_daysSince1970(1970, 3, 1), 59);
    EXPECT_EQ(Infra_daysSince1970(1972, 3, 1), 790);
    EXPECT_EQ(Infra_calcWeekDay(1970, 1, 1), 4);
    EXPECT_EQ(Infra_calcWeekDay(2000, 1, 1), 6);
    EXPECT_EQ(Infra_getWeekDay(2100, 3, 1), 1);
    EXPECT_EQ(Infra_daysSince1970(2100, 3, 1), Infra_daysSince1970(2100, 2, 28) + 1);
    EXPECT_EQ(Infra_daysSince1970(2000, 2, 29), Infra_daysSince1970(2000, 2, 28) + 1);
}

// Fields far outside the calendar are counted in 64 bits (no overflow); the day count
// is cut to the int range, the weekday comes from the whole count.
TEST(Calendar, FieldsFarOutsideTheRangeDoNotOverflow) {
    // Only the third row stays within int: 1 January 2000 is day 10957, and 10957 + INT_MIN - 1 =
    // -2147472692. The other day counts are cut to INT_MAX or INT_MIN.
    const struct {
        int year, month, day;
        int days, weekday;
    } cases[] = {
        {INT_MAX, 1, 1, INT_MAX, 2},        {INT_MIN, 1, 1, INT_MIN, 3},
        {2000, 1, INT_MIN, -2147472692, 3}, {2000, 12, INT_MAX, INT_MAX, 5},
        {INT_MAX, 12, INT_MAX, INT_MAX, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Infra_daysSince1970(c.year, c.month, c.day), c.days) << c.year << " " << c.day;
        EXPECT_EQ(Infra_calcWeekDay(c.year, c.month, c.day), c.weekday) << c.year << " " << c.day;
        EXPECT_EQ(Infra_getWeekDay(c.year, c.month, c.day), c.weekday) << c.year << " " << c.day;
    }
}

// Every day of the supported range, against the C runtime as an independent reference.
TEST(Calendar, EveryDayMatchesTheRuntimeAndRoundTrips) {
    const int last = Infra_daysSince1970(2106, 12, 31);
    // Ties the day count to the supported range: the last second is 23:59:59 on day 50037. The
    // product needs 64 bits.
    ASSERT_EQ(static_cast<int64_t>(last) * 86400 + 86399, Infra_lastSupportedSecond);
    int failures = 0;
    // Stops after five failures, since one wrong rule could otherwise report thousands of days.
    for (int days = 0; days <= last && failures < 5; ++days) {
        // 43200 + 61 seconds is 12:01:01, the time that the fields are compared with below.
        const int64_t seconds = static_cast<int64_t>(days) * 86400 + 43200 + 61;
        const CivilTime ref = TestSupport::referenceGmtime(seconds);
        int y = 0, m = 0, d = 0;
        Infra_daysToDate(days, &y, &m, &d);
        SystemTime r = {};
        Infra_secondsToTime(static_cast<uint64_t>(seconds), &r);
        const SystemTime back = record(ref.year, ref.month, ref.day, 12, 1, 1);
        // Covers both directions for each day: count to date and back, seconds to record, and
        // record to seconds.
        const bool ok =
            y == ref.year && m == ref.month && d == ref.day && Infra_daysSince1970(y, m, d) == days &&
            Infra_calcWeekDay(y, m, d) == ref.weekday && r.year == ref.year && r.month == ref.month &&
            r.day == ref.day && r.weekday == ref.weekday && r.hour == 12 && r.minute == 1 && r.second == 1 &&
            static_cast<int64_t>(Infra_timeToSeconds(&back)) ==
                TestSupport::referenceTimegm(CivilTime{ref.year, ref.month, ref.day, 0, 12, 1, 1});
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << days << ": " << y << "-" << m << "-" << d << " expected " << ref.year
                          << "-" << ref.month << "-" << ref.day;
        }
    }
}

TEST(Calendar, ClampDate) {
    struct Case {
        int y, m, d, ey, em, ed;
    } cases[] = {
        {2023, 2, 29, 2023, 2, 28}, {2024, 2, 30, 2024, 2, 28}, {2024, 2, 31, 2024, 2, 28},
        {2024, 2, 29, 2024, 2, 29}, {1969, 13, 0, 1970, 12, 1}, {2107, 4, 31, 2106, 4, 30},
        {2021, -5, -5, 2021, 1, 1},
    };
    for (const Case& c : cases) {
        int y = c.y, m = c.m, d = c.d;
        Infra_clampDate(&y, &m, &d);
        // Packs the date into one number, such as 20230228, so that a single comparison covers all
        // three fields.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.ey * 10000 + c.em * 100 + c.ed)
            << c.y << "-" << c.m << "-" << c.d;
    }
}

TEST(Calendar, ClampTime) {
    struct Case {
        int h, m, s, eh, em, es;
    } cases[] = {
        {24, 10, 10, 23, 59, 59},
        {-1, -1, 75, 0, 0, 59},
        {25, 0, 0, 23, 59, 59},
        {12, 60, -3, 12, 59, 0},
    };
    for (const Case& c : cases) {
        int h = c.h, m = c.m, s = c.s;
        Infra_clampTime(&h, &m, &s);
        EXPECT_EQ(h * 10000 + m * 100 + s, c.eh * 10000 + c.em * 100 + c.es)
            << c.h << ":" << c.m << ":" << c.s;
    }
}

TEST(Calendar, NormalizeRecomputesTheWeekday) {
    SystemTime r = record(2024, 2, 30, 25, 0, 0);
    r.weekday = 3;
    Infra_normalizeTime(&r);
    expectFields(r, 2024, 2, 28, 3, 23, 59, 59);  // 2024-02-28 was a Wednesday
    r = record(2000, 1, 1);
    // 1 January 2000 was a Saturday, so the wrong 0 set here must come out as 6.
    r.weekday = 0;
    Infra_normalizeTime(&r);
    EXPECT_EQ(r.weekday, 6);
}

TEST(Calendar, SecondsAndMillisecondsConversions) {
    SystemTime r = {};
    Infra_secondsToTime(86399, &r);
    expectFields(r, 1970, 1, 1, 4, 23, 59, 59);
    const SystemTime nextDay = record(1970, 1, 2);
    EXPECT_EQ(Infra_timeToSeconds(&nextDay), 86400u);

    // The record is read clamped and left unchanged.
    SystemTime wild = record(2021, 2, 31, 30, 0, 0);
    const SystemTime copy = wild;
    EXPECT_EQ(Infra_timeToSeconds(&wild), Infra_timeToSeconds(&copy));
    EXPECT_EQ(wild.day, 31);
    // 31 February at 30:00:00 is read as 28 February 23:59:59, so both records must give the same
    // count.
    const SystemTime clamped = record(2021, 2, 28, 23, 59, 59);
    EXPECT_EQ(Infra_timeToSeconds(&wild), Infra_timeToSeconds(&clamped));

    const SystemTime withMs = record(1970, 1, 2, 0, 0, 1, 250);
    // One day and one second are 86401 seconds, which with 250 ms makes 86401250.
    EXPECT_EQ(Infra_timeToMs(&withMs), 86401250u);
    r.millisecond = 777;
    Infra_secondsToTime(0, &r);
    EXPECT_EQ(r.millisecond, 777);  // seconds leave the milliseconds alone
    Infra_msToTime(86401250, &r);
    expectFields(r, 1970, 1, 2, 5, 0, 0, 1);
    EXPECT_EQ(r.millisecond, 250);
}

// Counts below 1970 or beyond 2106 give the first or last supported instant.
TEST(Calendar, CountsSaturateAtTheEndsOfTheRange) {
    SystemTime r = {};
    Infra_secondsToTime(static_cast<uint64_t>(-1), &r);
    expectFields(r, 1970, 1, 1, 4, 0, 0, 0);
    Infra_secondsToTime(static_cast<uint64_t>(Infra_lastSupportedSecond) + 1, &r);
    expectFields(r, 2106, 12, 31, 5, 23, 59, 59);
    // The largest positive signed count; the multiplication or addition inside must not wrap it
    // into the past.
    Infra_secondsToTime(UINT64_MAX / 2, &r);
    EXPECT_EQ(r.year, 2106);
    Infra_msToTime(static_cast<uint64_t>(-5), &r);
    expectFields(r, 1970, 1, 1, 4, 0, 0, 0);
    EXPECT_EQ(r.millisecond, 0);
    int y, m, d;
    Infra_daysToDate(-3, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 19700101);
    // Beyond day 50037, the last one supported.
    Infra_daysToDate(60000, &y, &m, &d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 21061231);
}

TEST(Calendar, LocalConversionsApplyTheRuntimeOffset) {
    // The offset is what must be added to local time to get UTC: 08:00 local minus 28800 seconds
    // is 00:00 UTC. The expectations below hold only for this zone, so the test stops if it
    // differs.
    ASSERT_EQ(Infra_getTimeZoneOffset(), -28800);  // pinned: 8 hours east of UTC
    const SystemTime local = record(2021, 11, 6, 8, 0, 0);
    EXPECT_EQ(static_cast<int64_t>(Infra_localTimeToSeconds(&local)),
              TestSupport::referenceTimegm(CivilTime{2021, 11, 6, 0, 0, 0, 0}));
    SystemTime r = {};
    Infra_secondsToLocalTime(0, &r);
    expectFields(r, 1970, 1, 1, 4, 8, 0, 0);

    // East of UTC the start of 1970 is a negative count, and it comes back.
    const SystemTime first = record(1970, 1, 1);
    const uint64_t seconds = Infra_localTimeToSeconds(&first);
    EXPECT_EQ(static_cast<int64_t>(seconds), -28800);
    Infra_secondsToLocalTime(seconds, &r);
    expectFields(r, 1970, 1, 1, 4, 0, 0, 0);
}

TEST(Calendar, WestOfUtcNear1970SaturatesInsteadOfWrapping) {
    TestSupport::ScopedTimeZone zone("EST5");
    ASSERT_EQ(Infra_getTimeZoneOffset(), 18000);
    SystemTime r = {};
    // 3600 - 18000 = -14400 lies before 1970 and must give its first instant. At 18000 + 61 the
    // local count is 61 again, which is 00:01:01.
    Infra_secondsToLocalTime(3600, &r);  // 1969-12-31 20:00 local
    expectFields(r, 1970, 1, 1, 4, 0, 0, 0);
    Infra_secondsToLocalTime(18000 + 61, &r);
    expectFields(r, 1970, 1, 1, 4, 0, 1, 1);
}

TEST(Calendar, HighestBit) {
    const struct {
        uint32_t value;
        int bit;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {256, 8}, {0x7FFFFFFFu, 30}, {0x80000000u, 31}};
    for (const auto& c : cases) EXPECT_EQ(Infra_highestBit(c.value), c.bit) << c.value;
}
