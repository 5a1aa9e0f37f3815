// CTime and the calendar functions reached through the shared library's exports.
#include <gtest/gtest.h>

#include "infra/infra3/Calendar.h"
#include "infra/infra3/Time.h"

using General::Infra::CTime;

// Takes one fixed date through UTC seconds, day count and text and back, expecting an equal time
// after each round trip.
TEST(ExportedTime, ConvertsFormatsAndParses) {
    const CTime t(2021, 11, 6, 9, 5, 7);
    EXPECT_EQ(t.weekday, 6);
    EXPECT_EQ(CTime(t.makeUTCTime(), false), t);
    EXPECT_EQ(Infra_daysSince1970(2021, 11, 6), static_cast<int>(t.makeUTCTime() / 86400));
    char text[32];
    // The result counts characters without the terminator.
    EXPECT_EQ(t.format(text, sizeof text, "yyyy-MM-dd HH:mm:ss"), 19);
    EXPECT_STREQ(text, "2021-11-06 09:05:07");
    CTime back;
    EXPECT_TRUE(back.parse(text));
    EXPECT_EQ(back, t);
    // Two reads may fall in the same millisecond, so equality passes.
    const uint64_t first = CTime::getCurrentMilliSecond();
    EXPECT_GE(CTime::getCurrentMilliSecond(), first);
}
