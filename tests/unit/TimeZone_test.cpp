/*
 * Checks two separate notions of time zone: the process's own offset, counted in seconds west of
 * UTC, and the zone configured in CTime with its daylight saving flag, counted in seconds east.
 * The configured values are process-wide, so the tests set what they rely on first.
 */
#include <gtest/gtest.h>

#include "infra/infra3/Time.h"
#include "support/LogCapture.h"
#include "support/ReferenceTime.h"
#include "support/TestClock.h"

using General::Infra::CTime;
using General::Infra::TimeZoneInfo;

TEST(TimeZone, RuntimeOffsetFollowsThePinnedZone) {
    EXPECT_EQ(CTime::getTimeZoneOffset(), -28800);
    TestSupport::ScopedTimeZone zone("EST5");
    EXPECT_EQ(CTime::getTimeZoneOffset(), 18000);
}

TEST(TimeZone, ConfiguredZoneBoundsAndInfo) {
    TestSupport::ManualClock clock;
    TestSupport::ScopedClock scoped(clock);
    clock.setLocal(General::Platform::DateTime{2021, 11, 6, 6, 9, 0, 0, 0});
    const int64_t local = CTime(2021, 11, 6, 9, 0, 0).makeUTCTime();

    ASSERT_TRUE(CTime::setTimeZone(28800));
    EXPECT_TRUE(CTime::setDST(true));
    EXPECT_EQ(CTime::getDST(), 1);
    TimeZoneInfo info = {};
    ASSERT_TRUE(CTime::getTimeZoneInfo(info));
    // 28800 for the zone plus 3600 for daylight saving are taken off the local time.
    EXPECT_EQ(info.utcSeconds, local - 32400);
    EXPECT_EQ(info.zoneOffset, 28800);
    EXPECT_EQ(info.daylightSaving, 1);

    const struct {
        int seconds;
        bool accepted;
    } cases[] = {{50400, true},  {-43200, true},  {0, true},
                 {50401, false}, {-43201, false}, {0x0FFFFFFF, false}};
    for (const auto& c : cases) {
        // Puts a known value in place, so that a refused setting can be seen to leave -18000
        // untouched. The limits, 14 hours east and 12 hours west, are themselves accepted.
        ASSERT_TRUE(CTime::setTimeZone(-18000));
        EXPECT_EQ(CTime::setTimeZone(c.seconds), c.accepted) << c.seconds;
        ASSERT_TRUE(CTime::getTimeZoneInfo(info));
        EXPECT_EQ(info.zoneOffset, c.accepted ? c.seconds : -18000) << c.seconds;
    }

    CTime::setDST(false);
    EXPECT_EQ(CTime::getDST(), 0);
    CTime::setTimeZone(-18000);
    ASSERT_TRUE(CTime::getTimeZoneInfo(info));
    // A zone to the west lies behind UTC, so its negative offset is added back.
    EXPECT_EQ(info.utcSeconds, local + 18000);
    EXPECT_EQ(info.daylightSaving, 0);
}

TEST(TimeZone, Table) {
    TestSupport::LogCapture log;
    const struct {
        int index, seconds;
    } cases[] = {{0, 0},       {9, 20700},   {13, 28800}, {19, 46800}, {20, -3600},
                 {32, -43200}, {33, -16200}, {34, 37800}, {35, 50400}};
    for (const auto& c : cases) EXPECT_EQ(CTime::getTimeZonefromTable(c.index), c.seconds) << c.index;
    EXPECT_TRUE(log.lines().empty());
    // Index 0 also yields 0, so the log line is what tells a bad index from a real result.
    EXPECT_EQ(CTime::getTimeZonefromTable(36), 0);
    EXPECT_EQ(CTime::getTimeZonefromTable(-1), 0);
    EXPECT_EQ(log.count("CTime::getTimeZonefromTable, zoneIndex error:36\n"), 1);
    EXPECT_EQ(log.count("CTime::getTimeZonefromTable, zoneIndex error:-1\n"), 1);
}
