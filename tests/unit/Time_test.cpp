/*
 * Pins how CTime and SystemTime behave as values: clamping in the constructors, conversion to and
 * from epoch seconds, arithmetic that stops at both ends of the range, and text in both
 * directions. Many cases are table rows whose result is turned into one string, so a single
 * comparison covers the record. Two things are shared by the whole process: the time zone, 8 hours
 * east unless a ScopedTimeZone changes it, and the format settings, which setFormat changes and
 * FormatReset puts back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/infra3/Time.h"
#include "support/LogCapture.h"
#include "support/ReferenceTime.h"

using General::Infra::CTime;
using General::Infra::SystemTime;
using testing::HasSubstr;

namespace {

// Uses snprintf and not CTime::format, so a mistake there cannot hide one in the fields. It also
// shows the weekday, which operator== ignores.
std::string fields(const CTime& t) {
    char text[64];
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d w%d", t.year, t.month, t.day, t.hour, t.minute,
             t.second, t.weekday);
    return text;
}

std::string formatted(const CTime& t, const char* pattern, int flags) {
    // The unsized format may write four characters per pattern character plus the terminator, so
    // patterns of up to 63 characters fit.
    char buffer[256];
    t.format(buffer, pattern, flags);
    return buffer;
}

// Puts the process-wide format back to its initial settings.
struct FormatReset {
    // Done in a destructor, so the settings also return to normal when an ASSERT leaves the test
    // early.
    ~FormatReset() { CTime::setFormat("yyyy-MM-dd HH:mm:ss"); }
};

}  // namespace

// The default constructor leaves all date fields at zero, while the six-argument form clamps. A
// day beyond the end of February becomes 28 even in the leap year 2024, where 29 itself is kept.
// An hour of 25 makes the time 23:59:59, but an hour of -1 becomes 0 and leaves minutes and
// seconds alone.
TEST(Time, ConstructorsNormalise) {
    EXPECT_EQ(fields(CTime()), "0000-00-00 00:00:00 w0");
    EXPECT_EQ(CTime().reserved, -1);
    const struct {
        int y, mo, d, h, mi, s;
        const char* expected;
    } cases[] = {
        {2024, 2, 29, 10, 0, 0, "2024-02-29 10:00:00 w4"}, {2023, 2, 29, 10, 0, 0, "2023-02-28 10:00:00 w2"},
        {2024, 2, 30, 10, 0, 0, "2024-02-28 10:00:00 w3"}, {1969, 0, 0, -1, 30, 30, "1970-01-01 00:30:30 w4"},
        {2021, 5, 5, 25, 1, 1, "2021-05-05 23:59:59 w3"},  {2000, 1, 1, 0, 0, 0, "2000-01-01 00:00:00 w6"},
    };
    for (const auto& c : cases) {
        const CTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        EXPECT_EQ(fields(t), c.expected);
        EXPECT_EQ(t.reserved, -1);
    }
}

TEST(Time, EpochConversionsFollowTheZone) {
    // Pinned to 8 hours east of UTC.
    const CTime local(2021, 11, 6, 17, 5, 7);
    const time_t utc = TestSupport::referenceTimegm({2021, 11, 6, 0, 9, 5, 7});
    EXPECT_EQ(local.makeTime(), utc);
    // makeUTCTime takes the fields as UTC without a zone shift, so its count is 8 hours higher
    // than that of makeTime.
    EXPECT_EQ(local.makeUTCTime(), utc + 28800);
    EXPECT_EQ(CTime(utc), local);
    EXPECT_EQ(fields(CTime(utc, false)), "2021-11-06 09:05:07 w6");
    EXPECT_EQ(CTime(CTime(1970, 1, 1, 0, 0, 0).makeTime()), CTime(1970, 1, 1, 0, 0, 0));

    CTime broken;
    // A marker: breakTime fills in date and time but must leave reserved alone.
    broken.reserved = 7;
    broken.breakTime(utc);
    EXPECT_EQ(broken, local);
    EXPECT_EQ(broken.reserved, 7);

    // makeTime clamps a copy; the record stays as it was.
    CTime wild = local;
    wild.month = 14;
    EXPECT_EQ(wild.makeTime(), CTime(2021, 12, 6, 17, 5, 7).makeTime());
    EXPECT_EQ(wild.month, 14);
}

// The limit applies after the zone shift. With EST5, count 0 would be 19:00 on 31 December 1969
// and is raised to the first instant, while 18000 + 59 lands at 59 seconds past midnight by the
// shift alone.
TEST(Time, NegativeAndWestZoneCountsGiveTheFirstInstant) {
    EXPECT_EQ(fields(CTime(time_t(-5), false)), "1970-01-01 00:00:00 w4");
    TestSupport::ScopedTimeZone zone("EST5");
    EXPECT_EQ(fields(CTime(time_t(0))), "1970-01-01 00:00:00 w4");
    EXPECT_EQ(fields(CTime(time_t(-100000))), "1970-01-01 00:00:00 w4");
    EXPECT_EQ(fields(CTime(time_t(18000 + 59))), "1970-01-01 00:00:59 w4");
}

TEST(Time, ArithmeticAndComparison) {
    const CTime a(2021, 12, 31, 23, 59, 59);
    const CTime b = a + 1;
    EXPECT_EQ(fields(b), "2022-01-01 00:00:00 w6");
    EXPECT_EQ(b - a, 1);
    EXPECT_EQ(a - b, -1);
    EXPECT_EQ(b - 1, a);
    EXPECT_EQ(b.reserved, -1);

    CTime c = a;
    // A marker again: += and -= change the record in place and must keep reserved while they
    // recompute the weekday.
    c.reserved = 9;
    c += 86400 * 2;
    EXPECT_EQ(fields(c), "2022-01-02 23:59:59 w0");
    c -= 86400;
    EXPECT_EQ(fields(c), "2022-01-01 23:59:59 w6");
    EXPECT_EQ(c.reserved, 9);

    CTime sameButWeekday = a;
    sameButWeekday.weekday = 2;
    EXPECT_TRUE(sameButWeekday == a);
    EXPECT_FALSE(sameButWeekday != a);
    EXPECT_TRUE(a < b && b > a && a <= b && b >= a && a <= a && a >= a);
    EXPECT_FALSE(b < a || a > b || b <= a || a >= b || a < a);
    // The earlier date has the larger day, and in the next line the earlier time has the larger
    // second, so fields must be weighed from the year downward.
    EXPECT_TRUE(CTime(2021, 1, 2, 0, 0, 0) < CTime(2021, 2, 1, 0, 0, 0));
    EXPECT_TRUE(CTime(2021, 1, 1, 0, 0, 5) < CTime(2021, 1, 1, 0, 1, 0));
}

TEST(Time, ArithmeticSaturatesAtBothEnds) {
    const CTime first(1970, 1, 1, 0, 0, 0);
    const CTime last(2106, 12, 31, 23, 59, 59);
    EXPECT_EQ(first - 1, first);
    EXPECT_EQ(first + time_t(-10), first);
    EXPECT_EQ(CTime(1970, 1, 1, 0, 0, 30) - 3600, first);
    EXPECT_EQ(last + 1, last);
    EXPECT_EQ(first + INT64_MAX, last);
    // INT64_MIN has no positive counterpart in 64 bits, so subtraction cannot simply add the
    // negated count. The result must still stop at the last instant.
    EXPECT_EQ(last - INT64_MIN, last);
    EXPECT_EQ(last + INT64_MIN, first);
    CTime t = first;
    t -= 100;
    EXPECT_EQ(t, first);
    EXPECT_EQ(fields(last - (last - first)), fields(first));
}

TEST(Time, SystemTimeMillisecondArithmetic) {
    SystemTime t = {};
    t.year = 2021, t.month = 12, t.day = 31, t.hour = 23, t.minute = 59, t.second = 59, t.millisecond = 900;
    // 900 + 150 gives 1050 ms: one second is carried through minute, hour, day and month into the
    // new year, and 50 ms remain.
    const SystemTime later = t + 150;
    EXPECT_EQ(later.year, 2022);
    EXPECT_EQ(later.day, 1);
    EXPECT_EQ(later.second, 0);
    EXPECT_EQ(later.millisecond, 50);
    EXPECT_EQ(later.weekday, 6);
    EXPECT_EQ(later - t, 150);
    EXPECT_EQ(t - later, -150);
    // The amount is unsigned and far beyond the range. The result stops at the last millisecond of
    // 2106 and does not wrap around to an earlier time.
    const SystemTime end = t + UINT64_MAX;
    EXPECT_EQ(end.year, 2106);
    EXPECT_EQ(end.millisecond, 999);
}

TEST(Time, FormatPatterns) {
    FormatReset reset;
    const struct {
        CTime time;
        const char* pattern;
        // A sum of bits: 1 keeps the pattern's separators, 2 its order of year, month and day, and
        // 4 lets it decide on the twelve-hour clock. For a bit that is not set, the process-wide
        // setting counts.
        int flags;
        const char* expected;
    } cases[] = {
        {CTime(2021, 11, 6, 9, 5, 7), "yyyy-MM-dd HH:mm:ss", 0, "2021-11-06 09:05:07"},
        {CTime(2021, 3, 4, 5, 6, 7), "yyyy-M-d H:m:s", 0, "2021-3-4 5:6:7"},
        {CTime(2021, 11, 6, 0, 0, 0), "yy.M.d", 1, "21.11.6"},
        {CTime(2021, 11, 6, 0, 0, 0), "dd.MM.yyyy", 3, "06.11.2021"},
        {CTime(2021, 11, 6, 0, 0, 0), "dd.MM.yyyy", 1, "2021.11.06"},  // slots filled in pattern order
        {CTime(2021, 11, 6, 0, 0, 0), "MM/dd/yyyy", 3, "11/06/2021"},
        {CTime(2021, 11, 6, 0, 0, 0), "MM/dd", 3, "11/06"},  // no year: the slots close up
        {CTime(2021, 11, 6, 0, 0, 0), "hh:mm t", 4, "12:00 AM"},
        {CTime(2021, 11, 6, 13, 5, 0), "hh:mm t", 4, "01:05 PM"},
        {CTime(2021, 11, 6, 12, 5, 0), "h:mm tt", 4, "12:05 PM"},
        {CTime(2021, 11, 6, 13, 5, 0), "HH:mm t", 0, "13:05"},  // no trailing blank
        {CTime(2021, 11, 6, 13, 5, 0), "HH:mm  t t", 0, "13:05"},
        {CTime(2021, 11, 6, 13, 5, 0), "yyyy-MM-dd-yy", 1, "2021-11-06-"},  // a fourth run has no slot
    };
    for (const auto& c : cases) EXPECT_EQ(formatted(c.time, c.pattern, c.flags), c.expected) << c.pattern;
}

TEST(Time, SetFormatDrivesTheProcessWideSettings) {
    FormatReset reset;
    const CTime t(2021, 11, 6, 13, 5, 7);
    EXPECT_EQ(CTime::getFormat(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(CTime::getSeparator(), '-');
    EXPECT_EQ(CTime::getDateOrder(), 0);
    EXPECT_FALSE(CTime::isTwelveHour());

    CTime::setFormat("yyyy/MM/dd");
    // With flags 0 the stored '/' replaces the '-' in the pattern, while flag 1 on the next line
    // keeps it.
    EXPECT_EQ(formatted(t, "yyyy-MM-dd", 0), "2021/11/06");
    EXPECT_EQ(formatted(t, "yyyy-MM-dd", 1), "2021-11-06");

    CTime::setFormat(General::Infra::flex_string("dd.MM.yyyy hh:mm t"));
    EXPECT_EQ(CTime::getFormat(), "dd.MM.yyyy hh:mm t");
    EXPECT_EQ(CTime::getSeparator(), '.');
    EXPECT_EQ(CTime::getDateOrder(), 2);
    EXPECT_TRUE(CTime::isTwelveHour());
    // Separator, date order and twelve-hour clock all come from the stored format, so a pattern
    // that starts with the year still prints the day first.
    EXPECT_EQ(formatted(t, "yyyy-MM-dd hh:mm t", 0), "06.11.2021 01:05 PM");

    TestSupport::LogCapture log;
    // This format has no date part to take a separator or an order from. Both go back to their
    // defaults instead of keeping the '.' and day-first order stored before, and each logs a line.
    CTime::setFormat("HH:mm:ss");
    EXPECT_EQ(log.count("setFormat separator is invalid,set default separator: - \n"), 1);
    EXPECT_EQ(log.count("setFormat dateFormat is invalid,set default separator: ymd \n"), 1);
    EXPECT_EQ(CTime::getSeparator(), '-');
    EXPECT_EQ(CTime::getDateOrder(), 0);
    CTime::setFormat(static_cast<const char*>(nullptr));
    // A null format is stored as an empty one.
    EXPECT_EQ(CTime::getFormat(), "");
}

TEST(Time, FormatBuffers) {
    const CTime t(2021, 11, 6, 9, 5, 7);
    {
        TestSupport::LogCapture log;
        t.format(nullptr, "yyyy");
        EXPECT_EQ(t.format(nullptr, 8, "yyyy"), -1);
        EXPECT_EQ(log.count("buf is NULL!!\n"), 2);
    }
    char small[8];
    memset(small, 'x', sizeof small);
    // Size 6 leaves room for five characters and the terminator. The result is the length of the
    // whole text, 10, so a caller can tell that it was cut when the result is not below the size.
    EXPECT_EQ(t.format(small, 6, "yyyy-MM-dd"), 10);
    EXPECT_STREQ(small, "2021-");
    // The first byte past the stated size must stay untouched.
    EXPECT_EQ(small[6], 'x');
    EXPECT_EQ(t.format(small, 1, "yyyy"), 4);
    EXPECT_STREQ(small, "");
    // Blanks trimmed by 't' are taken off the whole text, also beyond a short buffer.
    EXPECT_EQ(t.format(small, 4, "HH:mm   t!", 0), 6);
    // The whole text is "09:05!", six characters, because the three blanks went away with the 't'.
    // Size 4 keeps the first three.
    EXPECT_STREQ(small, "09:");

    // The unsized form stays within 4 characters per pattern character.
    const char* pattern = "M-d-yyy";  // a one-letter run may carry the four-digit year
    char guarded[64];
    memset(guarded, 'x', sizeof guarded);
    t.format(guarded, pattern, 0);
    // The default order puts the year first, so the single M receives 2021. That makes 9
    // characters, against a bound of 4 * 7 + 1 = 29.
    EXPECT_STREQ(guarded, "2021-11-6");
    const size_t bound = 4 * strlen(pattern) + 1;
    EXPECT_LE(strlen(guarded) + 1, bound);
    for (size_t i = bound; i < sizeof guarded; ++i) ASSERT_EQ(guarded[i], 'x') << i;
}

// Numbers out of range are pulled into it and still count as success. Too few numbers, a missing
// or lowercase PM, or hour 13 with PM make parse fail and leave date and time at zero. On the
// twelve-hour clock 01 PM becomes 13, 12 AM becomes 0 and 12 PM stays 12.
TEST(Time, ParsePatterns) {
    const struct {
        const char* text;
        const char* pattern;
        bool ok;
        const char* expected;
    } cases[] = {
        {"2021-11-06 09:05:07", "yyyy-MM-dd HH:mm:ss", true, "2021-11-06 09:05:07 w6"},
        {"06/11/2021 01:05:07 PM", "dd/MM/yyyy hh:mm:ss t", true, "2021-11-06 13:05:07 w6"},
        {"11/06/2021 12:05:07 AM", "MM/dd/yyyy hh:mm:ss t", true, "2021-11-06 00:05:07 w6"},
        {"11/06/2021 12:05:07 PM", "MM/dd/yyyy hh:mm:ss t", true, "2021-11-06 12:05:07 w6"},
        {"2021-02-30 25:00:00", "yyyy-MM-dd HH:mm:ss", true, "2021-02-28 23:59:59 w0"},
        {"99999999999999-1-1 0:0:0", "yyyy-MM-dd HH:mm:ss", true, "2106-01-01 00:00:00 w5"},
        // Runs that would wrap a 32-bit value to small numbers (2022, 11) saturate.
        {"4294969318-11-06 09:05:07", "yyyy-MM-dd HH:mm:ss", true, "2106-11-06 09:05:07 w6"},
        {"2021-11-06 09:05:4294967307", "yyyy-MM-dd HH:mm:ss", true, "2021-11-06 09:05:59 w6"},
        {"2021-11-4294967302 4294967302:05:07", "yyyy-MM-dd HH:mm:ss", true, "2021-11-30 23:59:59 w2"},
        {"06/11/2021 01:05:07", "dd/MM/yyyy hh:mm:ss t", false, "0000-00-00 00:00:00 w3"},
        {"06/11/2021 13:05:07 PM", "dd/MM/yyyy hh:mm:ss t", false, "0000-00-00 00:00:00 w3"},
        {"06/11/2021 01:05:07 pm", "dd/MM/yyyy hh:mm:ss t", false, "0000-00-00 00:00:00 w3"},
        {"2021-11-06 09:05", "yyyy-MM-dd HH:mm:ss", false, "0000-00-00 00:00:00 w3"},
        {"", "yyyy-MM-dd HH:mm:ss", false, "0000-00-00 00:00:00 w3"},
    };
    TestSupport::LogCapture quiet;
    for (const auto& c : cases) {
        CTime t(2000, 1, 5, 1, 2, 3);  // a Wednesday: the weekday survives a failure
        t.reserved = 42;
        EXPECT_EQ(t.parse(c.text, c.pattern), c.ok) << c.text;
        EXPECT_EQ(fields(t), c.expected) << c.text;
        EXPECT_EQ(t.reserved, 42);
    }
}

TEST(Time, ParseLogsItsFailuresAndKeepsTheDateWithoutDateLetters) {
    TestSupport::LogCapture log;
    CTime t(2000, 1, 5, 1, 2, 3);
    // The numbers are taken as date first and time second even when the pattern has no date
    // letters, so three placeholders must precede the time. Without them, "14:15:16" on its own is
    // too short.
    EXPECT_TRUE(t.parse("0 0 0 14:15:16", "HH:mm:ss"));
    EXPECT_EQ(fields(t), "2000-01-05 14:15:16 w3");
    EXPECT_FALSE(t.parse("14:15:16", "HH:mm:ss"));
    EXPECT_FALSE(t.parse(nullptr, "HH:mm:ss"));
    EXPECT_FALSE(t.parse("2021-11-06 09:05:07", nullptr));
    // One each for the short text, the null text and the null pattern.
    EXPECT_EQ(log.count("CTime parser input information is not enough.\n"), 3);
    EXPECT_FALSE(t.parse("1/1/2021 13:00:00 PM", "M/d/yyyy hh:mm:ss t"));
    EXPECT_EQ(log.count("CTime parser input hour format is not accord with real value format.\n"), 1);
    EXPECT_FALSE(t.parse("1/1/2021 11:00:00", "M/d/yyyy hh:mm:ss t"));
    EXPECT_EQ(log.count("12 hours time point is unclear.\n"), 1);
    EXPECT_THAT(log.lines().back(), HasSubstr("this:"));
}

TEST(Time, FormatAndParseRoundTrip) {
    for (const char* pattern : {"yyyy-MM-dd HH:mm:ss", "dd/MM/yyyy hh:mm:ss t", "MM.dd.yyyy H:m:s"}) {
        // With all three flags format follows the pattern alone, as parse does. Otherwise
        // "dd/MM/yyyy" would be printed year first and read back as another date.
        const int flags = CTime::kOwnSeparator | CTime::kPatternOrder | CTime::kPatternTwelveHour;
        // The hours cover both twelve o'clock cases, midnight as 12 AM and noon as 12 PM, and the
        // last value is the end of the range.
        for (const CTime& t :
             {CTime(2021, 11, 6, 0, 5, 7), CTime(1999, 1, 31, 12, 0, 59), CTime(2106, 12, 31, 23, 59, 59)}) {
            CTime back;
            EXPECT_TRUE(back.parse(formatted(t, pattern, flags).c_str(), pattern)) << pattern;
            EXPECT_EQ(fields(back), fields(t)) << pattern;
        }
    }
}
