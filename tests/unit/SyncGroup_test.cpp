// Sync groups on a refresh thread whose passes the test runs by hand: commands one per
// pass in posting order on every member, play-file turned into a seek on the others,
// ids, the group timetable, a group emptied from inside its own tick, and the refresh
// thread started and stopped as groups come and go.
#include "Playlist/SyncGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/FileRecords.h"
#include "support/ManualTimers.h"

using namespace General::Stream;
using General::Infra::CTime;
using TestSupport::at;
using TestSupport::eventually;
using TestSupport::record;

namespace {

// Builds sync groups from playlist streams over fake files, posts commands to them and then reads
// speed, time and file name back from each stream. In the fixture tests nothing happens between
// passes: a posted command takes effect in a later thread.runPass(). A fixture group lives as long
// as it has members, so a test removes each member and leaves the group pointer alone after the
// last removal. The refresh thread tests instead hold groups without members in unique_ptr and
// watch how they attach to the thread and detach from it.
uint64_t secondsOf(const CTime& t) {
    return static_cast<uint64_t>(t.makeTime());
}

uint64_t nowSeconds(CPlaylistStream& stream) {
    CTime t;
    // A non-fatal check, because gtest's ASSERT macros can be used only in functions that return
    // void.
    EXPECT_TRUE(stream.getCurrentTime(&t));
    return secondsOf(t);
}

float speedOf(CPlaylistStream& stream) {
    // Starts at 0, a speed that no test here expects.
    float speed = 0.0f;
    EXPECT_TRUE(stream.getSpeed(&speed));
    return speed;
}

// Fills in only the type and the origin; the caller adds what the type needs, such as speed, time,
// or name and seconds.
SyncCommand command(uint32_t type, CPlaylistStream* origin) {
    SyncCommand c;
    c.type = type;
    c.origin = origin;
    return c;
}

class SyncGroupTest : public ::testing::Test {
protected:
    void SetUp() override {
        initStreamComponentLibrary();
        files().reset();
        // The lists share no file name. Stream a has two records with a gap between them, and b
        // has a single later one, so one command can meet the two members in different situations.
        m_records = {record("a.dav", at(10, 0), at(10, 10)), record("b.dav", at(10, 20), at(10, 30))};
        m_otherRecords = {record("c.dav", at(11, 0), at(11, 10))};
        a.reset(new CPlaylistStream(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()));
        b.reset(new CPlaylistStream(m_otherRecords.data(), 1, Json::Value()));
    }
    void TearDown() override {
        // The streams must go before the check below, which expects no fake file to be alive. That
        // check polls, so files may close a little after their stream is gone.
        a.reset();
        b.reset();
        EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "every file closed";
        files().reset();
    }
    static TestSupport::FakeStreamSourceFactory& files() { return TestSupport::fakeSources("Local.MediaFileStream"); }
    // A group of a and b on the manual thread.
    CSyncGroup* pair() {
        // No smart pointer owns the group: it deletes itself when its last member is removed. A
        // test that calls pair() therefore has to remove both a and b.
        CSyncGroup* group = new CSyncGroup(thread);
        group->insertAndAddRef(a.get());
        group->insertAndAddRef(b.get());
        return group;
    }

    TestSupport::ManualTimers timers;
    // The second argument is the number of groups the thread can tick, and with true as the last
    // one the tests run the passes themselves through runPass().
    CTimesliceThread thread{"testRefresh", 16, 100, true};
    std::vector<FileRecord> m_records;
    std::vector<FileRecord> m_otherRecords;
    std::unique_ptr<CPlaylistStream> a;
    std::unique_ptr<CPlaylistStream> b;
};

TEST_F(SyncGroupTest, CommandsRunOnePerPassInPostingOrderOnEveryMember) {
    CSyncGroup* group = pair();
    SyncCommand faster = command(SyncCommand::kSetSpeed, a.get());
    faster.speed = 2.0f;
    // Posted with b as origin, yet a is expected to change speed as well: the origin does not
    // limit who follows a speed command.
    SyncCommand fastest = command(SyncCommand::kSetSpeed, b.get());
    fastest.speed = 4.0f;
    SyncCommand seek = command(SyncCommand::kSeek, a.get());
    // This time lies inside a.dav but before c.dav, the only record of b. Stream b is still
    // expected to report it after the seek.
    seek.time = secondsOf(at(10, 5));
    group->postCommand(faster);
    group->postCommand(fastest);
    group->postCommand(seek);
    EXPECT_EQ(1.0f, speedOf(*a)) << "posting runs nothing";

    // One command per pass: the first sets 2.0 on both streams, the second 4.0, and the third
    // performs the seek. Had a pass drained the whole queue, the speed would already be 4.0 here.
    thread.runPass();
    EXPECT_EQ(2.0f, speedOf(*a));
    EXPECT_EQ(2.0f, speedOf(*b));
    thread.runPass();
    EXPECT_EQ(4.0f, speedOf(*a));
    EXPECT_EQ(4.0f, speedOf(*b));
    EXPECT_NE(secondsOf(at(10, 5)), nowSeconds(*a)) << "the seek waits for its own pass";
    thread.runPass();
    EXPECT_EQ(secondsOf(at(10, 5)), nowSeconds(*a));
    EXPECT_EQ(secondsOf(at(10, 5)), nowSeconds(*b));

    group->removeAndRelease(a.get());
    group->removeAndRelease(b.get());  // the group deletes itself
    EXPECT_EQ(0, thread.count());
}

TEST_F(SyncGroupTest, PlayFileOpensTheFileOnTheOriginAndSeeksTheOthersToItsTime) {
    CSyncGroup* group = pair();
    SyncCommand playFile = command(SyncCommand::kPlayFile, a.get());
    playFile.name = "b.dav";
    // The start of b.dav in a's playlist. It is the time that b, which cannot open that file, has
    // to seek to.
    playFile.seconds = secondsOf(at(10, 20));
    group->postCommand(playFile);
    thread.runPass();

    General::Infra::flex_string name;
    ASSERT_TRUE(a->getFileName(name));
    EXPECT_STREQ("b.dav", name.c_str());
    EXPECT_EQ(secondsOf(at(10, 20)), nowSeconds(*a));
    EXPECT_EQ(secondsOf(at(10, 20)), nowSeconds(*b)) << "b lists no b.dav: it seeks to its time";

    group->removeAndRelease(a.get());
    group->removeAndRelease(b.get());
}

TEST_F(SyncGroupTest, IdsRiseAndAGroupOfOneHasNone) {
    CSyncGroup* group = pair();
    CSyncGroup* later = new CSyncGroup(thread);
    EXPECT_GE(group->id(), 1u);
    // Holds because no other group is created between the two; ids rise by one with each new
    // group.
    EXPECT_EQ(group->id() + 1, later->id());
    // id() is fixed from the start, while getId() depends on membership: it gives the id with two
    // members and -1 with one or none.
    EXPECT_EQ(static_cast<int>(group->id()), group->getId());
    EXPECT_EQ(-1, later->getId()) << "empty";
    later->insertAndAddRef(b.get());
    later->insertAndAddRef(b.get());  // a member already: changes nothing
    EXPECT_EQ(-1, later->getId());
    EXPECT_EQ(1u, later->memberCount());
    // One removal is enough although b was inserted twice. Stream b is also still a member of the
    // first group, which this leaves untouched.
    later->removeAndRelease(b.get());

    group->removeAndRelease(b.get());
    EXPECT_EQ(-1, group->getId()) << "alone again";
    group->removeAndRelease(a.get());
    EXPECT_EQ(0, thread.count());
}

TEST_F(SyncGroupTest, TimeSectionsStayUntilAMemberLeaves) {
    CSyncGroup* group = pair();
    // Two intervals come from a and one from b.
    EXPECT_EQ(3u, group->timetable().intervalCount()) << "both playlists";
    TimeSection section{at(12, 0), at(12, 30)};
    EXPECT_TRUE(group->addTimeSections(nullptr, 4)) << "adds nothing";
    EXPECT_EQ(3u, group->timetable().intervalCount());
    // The section overlaps none of the three intervals, so it is counted as a fourth.
    EXPECT_TRUE(group->addTimeSections(&section, 1));
    EXPECT_EQ(4u, group->timetable().intervalCount());

    group->removeAndRelease(b.get());
    const Timetable left = group->timetable();
    // Of the four intervals, the one from b is gone and so is the added section, although that did
    // not come from b. Sections added by hand must be added again after a member leaves.
    ASSERT_EQ(2u, left.intervalCount()) << "rebuilt from a's playlist alone";
    EXPECT_EQ(secondsOf(at(10, 0)), left.interval(0).start);
    EXPECT_EQ(secondsOf(at(10, 30)), left.interval(1).end);
    group->removeAndRelease(a.get());
}

// The group timetable reaches its members at the next pass: a member playing inside a
// gap of its own list that the host's sections cover stays where it is, also when it
// joined after the sections were added; without the sections it jumps on.
TEST_F(SyncGroupTest, AMemberPlaysThroughAGapTheHostsSectionsCover) {
    struct Case {
        const char* name;
        bool sections;
        bool joinsLater;  // b joins after the sections were handed to a
        bool stays;
    };
    const Case cases[] = {
        {"sections, both members", true, false, true},
        {"sections, b joins later", true, true, true},
        {"no sections", false, false, false},
    };
    const TimeSection gap{at(10, 10), at(10, 20)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh streams: a member keeps the timetable it was last handed.
        a.reset(new CPlaylistStream(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()));
        b.reset(new CPlaylistStream(m_otherRecords.data(), 1, Json::Value()));
        CSyncGroup* group = new CSyncGroup(thread);
        group->insertAndAddRef(a.get());
        if (!c.joinsLater) group->insertAndAddRef(b.get());
        if (c.sections) group->addTimeSections(&gap, 1);
        thread.runPass();
        if (c.joinsLater) group->insertAndAddRef(b.get());
        // b lists only 11:00 to 11:10; 10:15 lies in the covered gap between a's files.
        ASSERT_TRUE(b->seek(at(10, 15)));
        thread.runPass();  // inspects b
        if (c.stays) {
            EXPECT_EQ(secondsOf(at(10, 15)), nowSeconds(*b));
        } else {
            EXPECT_NE(secondsOf(at(10, 15)), nowSeconds(*b)) << "skips the gap";
        }
        group->removeAndRelease(a.get());
        group->removeAndRelease(b.get());
        EXPECT_EQ(0, thread.count());
    }
}

// A status procedure empties the group inside its own tick: the group goes after the
// pass, and the tick that called it finishes on live memory.
struct Emptier {
    CSyncGroup* group = nullptr;
    CPlaylistStream* first = nullptr;
    CPlaylistStream* second = nullptr;
    std::atomic<int> calls{0};
    void onStatus(uint32_t) {
        // Only the first call may touch the group. Later status calls can arrive when it has
        // already been deleted.
        if (calls++ != 0) return;
        group->removeAndRelease(first);
        group->removeAndRelease(second);
    }
};

TEST_F(SyncGroupTest, AGroupEmptiedInsideItsOwnTickIsDeletedAfterThePass) {
    Emptier emptier;
    emptier.group = pair();
    emptier.first = a.get();
    emptier.second = b.get();
    // Kept in a variable because the same procedure is needed again to detach it.
    const General::Infra::TFunction1<void, uint32_t> proc(&Emptier::onStatus, &emptier);
    a->attachStatusProc(proc);
    emptier.group->postCommand(command(SyncCommand::kPlay, a.get()));
    thread.runPass();
    EXPECT_GE(emptier.calls.load(), 1);
    EXPECT_EQ(0, thread.count()) << "deleted after the pass";
    // The stream outlives this test body, as it is reset only in TearDown, while emptier is a
    // local. The procedure must be detached before emptier goes out of scope.
    a->detachStatusProc(proc, true);
}

TEST(TimesliceThreadTest, RefusesProcsBeyondItsSlotsAndUnknownDetaches) {
    CTimesliceThread thread("testRefresh", 2, 100, true);
    std::vector<std::unique_ptr<CSyncGroup>> groups;
    groups.emplace_back(new CSyncGroup(thread));
    groups.emplace_back(new CSyncGroup(thread));
    std::unique_ptr<CSyncGroup> third(new CSyncGroup(thread));
    EXPECT_TRUE(groups[0]->isTicked());
    EXPECT_TRUE(groups[1]->isTicked());
    // With both slots taken, the third group is still constructed and usable as an object; it is
    // just not ticked.
    EXPECT_FALSE(third->isTicked());
    EXPECT_EQ(2, thread.count());
    third.reset();
    EXPECT_EQ(2, thread.count()) << "a refused group detaches nothing";
    groups.clear();
    EXPECT_EQ(0, thread.count());
    General::Infra::TFunction0<void> none;
    // An empty procedure was never attached, so detaching it reports false.
    EXPECT_FALSE(thread.detach(none, true));
}

// Groups made and destroyed from several threads on a running refresh thread: whenever
// a group exists, the thread loops.
TEST(TimesliceThreadTest, AGroupMadeWhileTheLastOneGoesIsAlwaysTicked) {
    // Without the last argument the thread runs by itself. Its 16 slots are ample for four hosts
    // with one group each, so a failed isTicked() cannot come from a lack of slots.
    CTimesliceThread thread("testRefresh", 16, 1);
    std::vector<std::thread> hosts;
    for (int h = 0; h < 4; ++h) {
        hosts.emplace_back([&thread] {
            for (int i = 0; i < 100; ++i) {
                // Destroyed at the end of each round, so the number of groups keeps falling to
                // zero and rising again while other hosts do the same.
                std::unique_ptr<CSyncGroup> group(new CSyncGroup(thread));
                EXPECT_TRUE(group->isTicked());
                EXPECT_TRUE(thread.looping());
            }
        });
    }
    for (std::thread& t : hosts) t.join();
    EXPECT_EQ(0, thread.count());
    EXPECT_FALSE(thread.looping());
    std::unique_ptr<CSyncGroup> group(new CSyncGroup(thread));
    // Stopping is not final: a new group starts the loop again.
    EXPECT_TRUE(thread.looping());
}

}  // namespace
