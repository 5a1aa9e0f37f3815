// One-way zone settings: the configured zone starts unset, and the runtime offset can
// be switched off for the process only once.
#include <gtest/gtest.h>

#include "infra/infra3/Calendar.h"
#include "infra/infra3/Time.h"

using General::Infra::CTime;
using General::Infra::SystemTime;

TEST(TimeZoneOneWay, InfoNeedsBothZoneAndDaylightSaving) {
    General::Infra::TimeZoneInfo info = {};
    EXPECT_EQ(CTime::getDST(), -1);
    EXPECT_FALSE(CTime::getTimeZoneInfo(info));
    EXPECT_FALSE(CTime::setTimeZone(50401));
    EXPECT_FALSE(CTime::getTimeZoneInfo(info));
    ASSERT_TRUE(CTime::setTimeZone(3600));
    EXPECT_FALSE(CTime::getTimeZoneInfo(info));
    ASSERT_TRUE(CTime::setDST(false));
    EXPECT_TRUE(CTime::getTimeZoneInfo(info));
    EXPECT_EQ(info.zoneOffset, 3600);
}

TEST(TimeZoneOneWay, DisablingTheRuntimeOffsetMakesLocalTimeUtc) {
    const CTime t(2021, 11, 6, 9, 5, 7);
    SystemTime r = {};
    r.year = 2021, r.month = 11, r.day = 6, r.hour = 9, r.minute = 5, r.second = 7;
    ASSERT_EQ(CTime::getTimeZoneOffset(), -28800);  // pinned zone, switch still on
    EXPECT_EQ(t.makeTime(), t.makeUTCTime() - 28800);

    EXPECT_EQ(CTime::disableTimeZone(), 0);
    EXPECT_EQ(CTime::getTimeZoneOffset(), 0);
    EXPECT_EQ(Infra_getTimeZoneOffset(), 0);
    EXPECT_EQ(Infra_localTimeToSeconds(&r), Infra_timeToSeconds(&r));
    EXPECT_EQ(t.makeTime(), t.makeUTCTime());
    EXPECT_EQ(CTime(t.makeUTCTime()), CTime(t.makeUTCTime(), false));
}
