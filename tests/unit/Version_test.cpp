// The version record: parsing of revision and date texts, print form, build date.
#include "infra/infra3/Version.h"

#include <gtest/gtest.h>

#include <string>

#include "support/LogCapture.h"

using namespace General::Infra;

namespace {

TEST(Version, RecordsAndPrintsTheReferenceVersion) {
    // The capture must exist before print() runs, since the printed line is read back from it.
    TestSupport::LogCapture capture;
    CVersion v("RealStreamHelper", 1, 0, 0, "", "Nov  6 2021");
    EXPECT_STREQ(v.name, "RealStreamHelper");
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.build, 0);
    EXPECT_EQ(v.revision, 0);
    EXPECT_EQ(v.buildDate.year, 2021);
    EXPECT_EQ(v.buildDate.month, 11);
    EXPECT_EQ(v.buildDate.day, 6);
    // The date text holds no hour or weekday, so these fields are expected to be zero.
    EXPECT_EQ(v.buildDate.hour + v.buildDate.weekday + v.buildDate.reserved, 0);
    v.print();
    std::vector<std::string> lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    // The day is padded with a blank to two places, hence "11/ 6".
    const std::string expected = "[*] RealStreamHelper 1.0.0.0 Built in 2021/11/ 6 [*]\n";
    // The log puts its own prefix before the message, so only the tail is compared; this check
    // keeps the unsigned subtraction below from wrapping.
    ASSERT_GE(lines[0].size(), expected.size());
    EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected);
    EXPECT_NE(lines[0].find(" info "), std::string::npos);
}

TEST(Version, ReadsRevisionTexts) {
    // A leading digit starts the number at once; otherwise it is read after a colon, where a blank
    // and a sign are accepted. So "-5" gives 0 but "Rev: -3" gives -3, and a value beyond 32 bits
    // ends at the maximum.
    struct Case {
        const char* text;
        int32_t revision;
    } cases[] = {{"57", 57},
                 {"$Revision: 57 $", 57},
                 {"$Rev:1234$", 1234},
                 {"57abc", 57},
                 {"letters", 0},
                 {" 57", 0},
                 {"-5", 0},
                 {"", 0},
                 {nullptr, 0},
                 {"Rev: -3", -3},
                 {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        CVersion v("V", 1, 2, 3, c.text, "Jan  1 2020");
        EXPECT_EQ(v.revision, c.revision) << (c.text ? c.text : "null");
    }
}

TEST(Version, ReadsDateTexts) {
    // Month names match case-sensitively, and an unmatched one gives 13 while day and year are
    // still read. Parts the text doesn't reach are 0.
    struct Case {
        const char* text;
        int32_t year, month, day;
    } cases[] = {{"Nov  6 2021", 2021, 11, 6},  {"Jan 31 1999", 1999, 1, 31}, {"Dec  1 2030", 2030, 12, 1},
                 {"Xyz 10 2020", 2020, 13, 10}, {"nov  6 2021", 2021, 13, 6}, {"No", 0, 13, 0},
                 {nullptr, 0, 13, 0},           {"Feb 29", 0, 2, 29}};
    for (const Case& c : cases) {
        CVersion v("V", 1, 0, 0, "", c.text);
        EXPECT_EQ(v.buildDate.year, c.year) << (c.text ? c.text : "null");
        EXPECT_EQ(v.buildDate.month, c.month) << (c.text ? c.text : "null");
        EXPECT_EQ(v.buildDate.day, c.day) << (c.text ? c.text : "null");
    }
}

TEST(Version, LongNameKeepsItsFirst31Characters) {
    std::string name(40, 'n');
    // Index 30 is the last character kept, so the marker shows a cut made one too early.
    name[30] = 'L';
    CVersion v(name.c_str(), 1, 0, 0, "", "");
    EXPECT_EQ(std::string(v.name), name.substr(0, 31));
    CVersion none(nullptr, 1, 0, 0, nullptr, nullptr);
    EXPECT_STREQ(none.name, "");
}

TEST(Version, BuildDateStartsAtTwoThousandAndTakesYearMonthDay) {
    // The build date outlives each call, so the starting values must be read before anything sets
    // it.
    CTime initial = getBuildDate();
    EXPECT_EQ(initial.year, 2000);
    EXPECT_EQ(initial.month, 1);
    EXPECT_EQ(initial.day, 1);
    EXPECT_EQ(initial.weekday, 6);
    setBuildDate("Mar 15 2024");
    CTime set = getBuildDate();
    EXPECT_EQ(set.year, 2024);
    EXPECT_EQ(set.month, 3);
    EXPECT_EQ(set.day, 15);
    // March 15, 2024 was a Friday, so 6 shows that the weekday isn't recomputed.
    EXPECT_EQ(set.weekday, 6) << "fields other than year, month and day stay";
    setBuildDate("Ma");
    EXPECT_EQ(getBuildDate().month, 13);
    EXPECT_EQ(getBuildDate().year, 2024) << "a short text reads no day or year";
}

}  // namespace
