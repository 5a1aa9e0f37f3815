// Timetables (add, take away, unite, lookup) and the playlist (next, previous, lookups
// and locating by time or name).
#include "Playlist/Playlist.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FileRecords.h"
#include "support/LogCapture.h"

using General::Infra::CTime;
using General::Stream::CPlaylist;
using General::Stream::FileRecord;
using General::Stream::MediaInfo;
using General::Stream::TimeSection;
using General::Stream::Timetable;
using testing::ElementsAre;
using testing::ElementsAreArray;
using TestSupport::at;
using TestSupport::LogCapture;
using TestSupport::record;

namespace {

// Checks the interval arithmetic of Timetable and the cursor, lookups and merged times of
// CPlaylist against results worked out by hand. A timetable is compared through its boundaries, a
// flat ascending list in which starts and ends alternate, so {10, 20, 30, 40} means 10..20 and
// 30..40. The interval tests use bare numbers; the playlist tests build FileRecord arrays and turn
// clock times into timetable seconds before comparing. Where logging matters, a LogCapture is
// created before the list, so that it sees what the constructor prints.
typedef std::vector<uint64_t> Bounds;

// Goes through add for each pair, so a wrong add also upsets the unite and lookup tests. Comparing
// i + 1 with the size keeps an empty list out of the loop, where size() - 1 would wrap round, and
// leaves an unpaired last value unused.
Timetable table(const Bounds& bounds) {
    Timetable t;
    for (size_t i = 0; i + 1 < bounds.size(); i += 2) t.add({bounds[i], bounds[i + 1]});
    return t;
}

// Expected times go through the conversion instead of literals, so the tests pin which instants
// are boundaries and not which number an instant maps to.
uint64_t seconds(const CTime& t) {
    return General::Stream::toTimetableSeconds(t);
}

}  // namespace

TEST(Timetable, AddAndTakeAwayGiveTheWorkedResults) {
    // Adding 20..30 touches both neighbours and closes the gap to give 10..40, while 22..28
    // touches neither and becomes an interval of its own. Taking away 15..35 trims both intervals,
    // leaving 10..15 and 35..40.
    const struct {
        uint64_t start, end;
        bool add;
        Bounds result;
    } cases[] = {
        {20, 30, true, {10, 40}},
        {5, 10, true, {5, 20, 30, 40}},
        {22, 28, true, {10, 20, 22, 28, 30, 40}},
        {25, 35, true, {10, 20, 25, 40}},
        {12, 18, true, {10, 20, 30, 40}},  // already covered
        {0, 100, true, {0, 100}},
        {40, 50, true, {10, 20, 30, 50}},
        {12, 15, false, {10, 12, 15, 20, 30, 40}},
        {15, 35, false, {10, 15, 35, 40}},
        {10, 20, false, {30, 40}},
        {0, 100, false, {}},
        {22, 28, false, {10, 20, 30, 40}},  // in a gap
        {15, 20, false, {10, 15, 30, 40}},
        {20, 10, true, {10, 20, 30, 40}},  // start not before end: nothing
        {25, 25, false, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.add ? "add " : "take away ") << c.start << ".." << c.end);
        // Built anew for each case, so no result depends on the case before it.
        Timetable t = table({10, 20, 30, 40});
        t.update({c.start, c.end}, c.add);
        EXPECT_EQ(t.boundaries(), c.result);
    }
    Timetable empty;
    empty.subtract({1, 2});
    EXPECT_TRUE(empty.empty());
    empty.add({1, 2});
    EXPECT_THAT(empty.boundaries(), ElementsAre(1u, 2u));
}

TEST(Timetable, UniteMergesOverlappingAndTouchingIntervals) {
    // In the first case 15..25 overlaps 10..20 and stretches it to 10..25, while 40..50 is carried
    // over unchanged. A shared boundary is enough to merge: 10..20 and 20..30 leave no boundary at
    // 20.
    const struct {
        Bounds a, b, result;
    } cases[] = {
        {{10, 20}, {15, 25, 40, 50}, {10, 25, 40, 50}},
        {{10, 20}, {10, 20}, {10, 20}},
        {{10, 20}, {20, 30}, {10, 30}},
        {{10, 20, 50, 60}, {30, 40}, {10, 20, 30, 40, 50, 60}},
        {{5, 100}, {10, 20, 30, 40}, {5, 100}},
        {{}, {1, 2}, {1, 2}},
        {{1, 2}, {}, {1, 2}},
    };
    for (const auto& c : cases) {
        Timetable a = table(c.a);
        a.unite(table(c.b));
        EXPECT_EQ(a.boundaries(), c.result);
    }
    // Here the argument is the object being changed, so unite must not lose intervals it has yet
    // to read while it writes the result.
    Timetable self = table({10, 20, 30, 40});
    self.unite(self);
    EXPECT_THAT(self.boundaries(), ElementsAre(10u, 20u, 30u, 40u));
}

TEST(Timetable, LookupFindsTheTimeOrTheNextOrPreviousInterval) {
    const Timetable t = table({10, 20, 30, 40});
    // A time outside the table moves to the start of the next interval or the end of the previous
    // one, and wraps at the edges: 45 forward gives 10, 5 backward gives 40. An interval's end
    // counts as inside, so 20 and 40 come back unchanged.
    const struct {
        uint64_t t;
        bool forward;
        uint64_t time;
        bool notInTable;
    } cases[] = {
        {25, true, 30, true},  {25, false, 20, true},  {45, true, 10, true},  {45, false, 40, true},
        {5, true, 10, true},   {5, false, 40, true},   {20, true, 20, false}, {40, false, 40, false},
        {10, true, 10, false}, {15, false, 15, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t << (c.forward ? " forward" : " backward"));
        Timetable::LookupResult r = t.lookup(c.t, c.forward);
        EXPECT_EQ(r.playback_time, c.time);
        EXPECT_EQ(r.is_not_in_table, c.notInTable);
    }
    // An index equal to the count means that no interval holds the time.
    EXPECT_EQ(t.intervalIndex(45), t.intervalCount());
    EXPECT_EQ(t.intervalIndex(30), 1u);
    EXPECT_EQ(t.interval(1).end, 40u);

    // With no interval to move to, the time asked for comes back as it was, flagged as not in the
    // table.
    Timetable::LookupResult r = Timetable().lookup(77, true);
    EXPECT_EQ(r.playback_time, 77u);
    EXPECT_TRUE(r.is_not_in_table);
}

TEST(Playlist, EmptyListAnswersTheEmptyRecord) {
    LogCapture log;
    CPlaylist list(nullptr, 0);
    EXPECT_EQ(list.size(), 0);
    // Compares addresses, not contents: callers may recognise "nothing found" by the shared empty
    // record.
    EXPECT_EQ(&list.current(), &General::Stream::s_emptyMediaInfo);
    EXPECT_EQ(&list.at(0, true), &General::Stream::s_emptyMediaInfo);
    EXPECT_TRUE(list.current().name.empty());
    EXPECT_EQ(list.current().start.year, 0);
    // Both moves report success on an empty list, yet next leaves the index at 0 and prev takes it
    // to -1, so the index alone does not show that a record exists.
    EXPECT_TRUE(list.next());
    EXPECT_EQ(list.currentIndex(), 0);
    EXPECT_TRUE(list.prev());
    EXPECT_EQ(list.currentIndex(), -1);
    EXPECT_FALSE(list.locate(at(10, 0)));
    EXPECT_FALSE(list.locate("a"));
    EXPECT_TRUE(list.timetable().empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(Playlist, NextPrevAndAtWrapAroundTheList) {
    const FileRecord files[] = {record("a", at(10, 0), at(10, 10)), record("b", at(10, 10), at(10, 20)),
                                record("c", at(11, 0), at(11, 5))};
    CPlaylist list(files, 3);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.current().name, "a");
    list.prev();
    EXPECT_EQ(list.currentIndex(), 2);
    list.next();
    EXPECT_EQ(list.currentIndex(), 0);
    list.next();
    list.next();
    list.next();
    EXPECT_EQ(list.currentIndex(), 0);

    // Any index outside the list gives the first record with wrap and the last without. So at(-1,
    // true) is "a", unlike prev, which goes from the first record to the last.
    const struct {
        int i;
        bool wrap;
        const char* name;
    } cases[] = {{3, true, "a"}, {-1, false, "c"}, {5, false, "c"}, {-1, true, "a"}, {1, false, "b"}};
    for (const auto& c : cases) EXPECT_EQ(list.at(c.i, c.wrap).name, c.name) << c.i << c.wrap;
    EXPECT_EQ(list.currentIndex(), 0);  // at moves nothing
}

TEST(Playlist, LocateAndFindTakeTheFirstMatch) {
    const FileRecord files[] = {record("same", at(10, 0), at(10, 10)), record("b", at(10, 10), at(10, 20)),
                                record("same", at(12, 0), at(12, 10))};
    CPlaylist list(files, 3);

    EXPECT_TRUE(list.locate(at(10, 10)));  // a record's end is not inside it; the next starts there
    EXPECT_EQ(list.currentIndex(), 1);
    EXPECT_TRUE(list.locate(at(12, 9, 59)));
    EXPECT_EQ(list.currentIndex(), 2);
    EXPECT_FALSE(list.locate(at(11, 0)));  // in the gap: index kept
    EXPECT_FALSE(list.locate(at(9, 59, 59)));
    EXPECT_FALSE(list.locate(at(12, 10)));
    EXPECT_EQ(list.currentIndex(), 2);

    // The cursor stands at 2, itself a record named "same", but the search runs from the front and
    // lands on 0.
    EXPECT_TRUE(list.locate("same"));
    EXPECT_EQ(list.currentIndex(), 0);
    // Moves off the record that find is about to return, so a find that moved the cursor would
    // show.
    list.next();
    EXPECT_EQ(list.find("same").start, at(10, 0));
    EXPECT_EQ(list.currentIndex(), 1);  // find moves nothing
    EXPECT_EQ(&list.find("none"), &General::Stream::s_emptyMediaInfo);
    EXPECT_FALSE(list.locate("Same"));
    // The cast picks the text overload, as locate also takes a time. A null name matches nothing
    // and keeps the index.
    EXPECT_FALSE(list.locate(static_cast<const char*>(nullptr)));
    EXPECT_EQ(list.currentIndex(), 1);
}

TEST(Playlist, TimetableJoinsTouchingRecordsAndSkipsEmptyOnes) {
    char name[] = "first";
    // The first two records share 10:10 and become one interval, 10:00..10:20. The third starts
    // after it ends, so it adds no time but keeps its place in the list.
    const FileRecord files[] = {record(name, at(10, 0), at(10, 10)), record("b", at(10, 10), at(10, 20)),
                                record("backwards", at(11, 0), at(10, 30)),
                                record("c", at(12, 0), at(13, 0))};
    CPlaylist list(files, 4);
    name[0] = 'X';  // the text was copied
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(list.at(0, true).name, "first");
    EXPECT_EQ(list.at(2, true).name, "backwards");
    EXPECT_THAT(list.timetable().boundaries(),
                ElementsAre(seconds(at(10, 0)), seconds(at(10, 20)), seconds(at(12, 0)), seconds(at(13, 0))));

    // The cuts are out of time order on purpose. The first splits 12:00..13:00 in two, the second
    // trims the start of 10:00..10:20 to 10:05.
    const TimeSection cut[] = {{at(12, 20), at(12, 30)}, {at(10, 0), at(10, 5)}};
    list.removeTimeSections(cut, 2);
    EXPECT_THAT(list.timetable().boundaries(),
                ElementsAreArray({seconds(at(10, 5)), seconds(at(10, 20)), seconds(at(12, 0)),
                                  seconds(at(12, 20)), seconds(at(12, 30)), seconds(at(13, 0))}));
}

TEST(Playlist, CountAboveTheSignedRangeListsNothingAndIsLogged) {
    const FileRecord files[] = {record("a", at(10, 0), at(10, 10))};
    LogCapture log;
    // The count is one above the largest int and the array holds one record, so the constructor
    // must turn the count down before reading by it. The log shows the same bits as a signed
    // number, -2147483648.
    CPlaylist list(files, 0x80000000u);
    EXPECT_EQ(list.size(), 0);
    EXPECT_TRUE(list.timetable().empty());
    EXPECT_TRUE(log.hasMessage("count:-2147483648, m_media_list.size:0\n"));

    log.clear();
    // A null array with a count above zero is treated the same way: nothing listed, and the
    // mismatch between count and size logged.
    CPlaylist null(nullptr, 2);
    EXPECT_EQ(null.size(), 0);
    EXPECT_TRUE(log.hasMessage("count:2, m_media_list.size:0\n"));
}

TEST(Playlist, HostRecordLayout) {
    // Records arrive as plain arrays, so a changed size would shift every element after the first.
    // Offsets 8 and 40 leave 32 bytes for the start time, as in TimeSection, where two times fill
    // the 64 bytes.
    EXPECT_EQ(sizeof(FileRecord), 88u);
    EXPECT_EQ(sizeof(TimeSection), 64u);
    EXPECT_EQ(offsetof(FileRecord, start), 8u);
    EXPECT_EQ(offsetof(FileRecord, end), 40u);
    EXPECT_EQ(offsetof(TimeSection, end), 32u);
}
