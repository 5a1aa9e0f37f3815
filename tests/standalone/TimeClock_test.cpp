// The clocks and the default setter in a fresh process: the millisecond clock starts
// near 0, and with no time-change procedure ever attached a successful setting says so.
#include <gtest/gtest.h>

#include "infra/infra3/Time.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using General::Infra::CTime;

TEST(TimeClockFirstUse, MilliSecondClockCountsFromLoad) {
    const uint64_t first = CTime::getCurrentMilliSecond();
    EXPECT_LT(first, 60000u);
    EXPECT_LT(CTime::getCurrentMicroSecond(), 60000000);
}

TEST(TimeClockFirstUse, SuccessWithoutProceduresIsLoggedOncePerSetting) {
    TestSupport::ManualClock clock;
    TestSupport::ScopedClock scoped(clock);
    TestSupport::LogCapture log;
    CTime::setCurrentTime(CTime(2021, 6, 2, 0, 0, 0), 0);
    EXPECT_EQ(log.count("CTime::setCurrentTime() success without callback function\n"), 1);
    CTime::setCurrentTime(CTime(2021, 6, 2, 0, 0, 1), 5);  // within the tolerance: silent
    EXPECT_EQ(log.lines().size(), 1u);
    clock.setRefuseSettings(true);
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2022, 6, 2, 0, 0, 0), 0));  // refused: silent
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(TestSupport::recordedTimeSettings().size(), 1u);
}
