// The playlist stream on real file stream helpers over fake "Local.MediaFileStream"
// sources, on the manual clock: the play clock (speed, step, seek, pause), opening the
// right file, skipping the gaps between recordings, failures of the file helper and its
// factory, and host getters racing it.
#include "Playlist/PlaylistStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/FileRecords.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"
#include "support/Statuses.h"

using namespace General::Stream;
using General::Infra::CTime;
using TestSupport::at;
using TestSupport::CallLog;
using TestSupport::eventually;
using TestSupport::FakeStreamSource;
using TestSupport::record;

namespace {

// Goes through whole seconds, so the result is a multiple of 1000.
uint64_t msOf(const CTime& t) {
    return static_cast<uint64_t>(t.makeTime()) * 1000;
}

// Numbers are not padded with zeros, because the result is compared with the text of a seek in the
// fake source's call log.
std::string text(const CTime& t) {
    return std::to_string(t.year) + "-" + std::to_string(t.month) + "-" + std::to_string(t.day) + " " +
           std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second);
}

using TestSupport::Statuses;

// Takes the "FileStreamHelper" factory of class "Local" out of the registry for a scope.
class WithoutFileHelperFactory {
public:
    WithoutFileHelperFactory() {
        General::Component::IClient* client = nullptr;
        m_factory = General::Component::getComponentFactory<IFileStreamHelper>(
            General::Component::s_localClassID, General::Component::s_localServerInfo, client);
        if (m_factory)
            General::Component::Detail::CComponentHelper::unregisterFactory(m_factory, IFileStreamHelper::iid());
    }
    ~WithoutFileHelperFactory() {
        if (m_factory) General::Component::Detail::CComponentHelper::registerFactory(m_factory, IFileStreamHelper::iid());
    }
    bool removed() const { return m_factory != nullptr; }

private:
    IFileStreamHelper::IFactory* m_factory;
};

class PlaylistStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        initStreamComponentLibrary();
        files().reset();
        // Two recordings of ten minutes with a ten-minute gap: 10:00 to 10:10 and 10:20 to 10:30.
        // The expected times in the tests below follow from these.
        m_records = {record("a.dav", at(10, 0), at(10, 10)), record("b.dav", at(10, 20), at(10, 30))};
    }
    void TearDown() override {
        // Waits for the count instead of reading it once, since a file need not be closed at the
        // moment its stream goes away. Each test's stream is a local, so it is gone before this
        // runs.
        EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "every file closed";
        files().reset();
    }
    static TestSupport::FakeStreamSourceFactory& files() { return TestSupport::fakeSources("Local.MediaFileStream"); }
    std::unique_ptr<CPlaylistStream> makeStream() {
        std::unique_ptr<CPlaylistStream> stream(
            new CPlaylistStream(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()));
        // Attached before the stream is used, so the statuses of the first play are recorded too.
        stream->attachStatusProc(statuses.proc());
        return stream;
    }
    // CTime is turned back into seconds, so steps below one second do not show in the result.
    static uint64_t nowMs(CPlaylistStream& stream) {
        CTime t;
        EXPECT_TRUE(stream.getCurrentTime(&t));
        return static_cast<uint64_t>(t.makeTime()) * 1000;
    }
    static int stateOf(CPlaylistStream& stream) {
        int state = -1;
        EXPECT_TRUE(stream.getState(&state));
        return state;
    }
    static std::string fileOf(CPlaylistStream& stream) {
        // Starts with a text, so a getter that appends or leaves the name alone is noticed.
        General::Infra::flex_string name("stale");
        EXPECT_TRUE(stream.getFileName(name));
        return name.c_str();
    }
    // The calls of the newest source.
    static CallLog latestCalls() {
        // latest() hands out a reference, so the log is copied first and the source released after
        // that; a reference kept here would hold the file alive and fail TearDown.
        FakeStreamSource* source = files().latest();
        if (!source) return {"no source"};
        CallLog calls = source->calls();
        source->release();
        return calls;
    }

    // Declared first, so the manual clock exists before the other members and outlives them.
    TestSupport::ManualTimers timers;
    Statuses statuses;
    std::vector<FileRecord> m_records;
};

TEST(PlayClockTest, FollowsSpeedPauseAndSaturatesInsideItsRange) {
    TestSupport::ManualTimers timers;
    PlayClock clock;
    EXPECT_TRUE(clock.isPaused());
    EXPECT_EQ(clock.getSpeed(), 1.0);
    EXPECT_EQ(clock.now(), 0u);

    // The position is base + elapsed * speed, cut to the range of uint64_t. For example, 5000 -
    // 7000 gives 0, and 1000 + 3 * 0.5 = 1001.5 gives 1001. The huge speeds and the base just
    // below the maximum would overflow if the result were converted without a check.
    struct Case {
        double speed;
        uint64_t base;
        int64_t elapsed;
        uint64_t expected;
    } cases[] = {
        {2.0, 0, 10000, 20000},
        {-1.0, 5000, 7000, 0},  // never negative
        {-1.0, 5000, 3000, 2000},
        {0.5, 1000, 3, 1001},  // truncated toward zero
        {1e300, 1000, 1000, std::numeric_limits<uint64_t>::max()},
        {-1e300, 1000, 1000, 0},
        {2.0, std::numeric_limits<uint64_t>::max() - 10, 1000, std::numeric_limits<uint64_t>::max()},
    };
    for (const Case& c : cases) {
        clock.setSpeed(c.speed);
        // The clock starts out paused; passing true here sets the base and lets it run.
        clock.set(c.base, true);
        EXPECT_EQ(clock.position(c.elapsed), c.expected) << c.speed << " " << c.base << " " << c.elapsed;
    }

    clock.setSpeed(2.0);
    clock.set(1000, true);
    timers.advance(500);
    // 1000 + 500 ms at double speed = 2000.
    EXPECT_EQ(clock.now(), 2000u);
    clock.pause();
    timers.advance(500);
    EXPECT_EQ(clock.now(), 2000u) << "paused";
    clock.resume();
    clock.setSpeed(std::nan(""));
    clock.setSpeed(std::numeric_limits<double>::infinity());
    EXPECT_EQ(clock.getSpeed(), 2.0) << "a speed that is not finite is ignored";
    timers.advance(250);
    // Continues from the 2000 at which it was paused: 250 ms at double speed add 500. The time
    // spent in the pause is not caught up.
    EXPECT_EQ(clock.now(), 2500u);
}

TEST_F(PlaylistStreamTest, ANewStreamIsStoppedAtSecondZeroAndRefusesNullOutputs) {
    auto stream = makeStream();
    EXPECT_EQ(stateOf(*stream), 0);
    float speed = 0;
    ASSERT_TRUE(stream->getSpeed(&speed));
    EXPECT_EQ(speed, 1.0f);
    CTime t;
    ASSERT_TRUE(stream->getCurrentTime(&t));
    EXPECT_EQ(t, CTime(static_cast<time_t>(0)));
    EXPECT_EQ(fileOf(*stream), "a.dav") << "the first record";
    EXPECT_FALSE(stream->getSpeed(nullptr));
    EXPECT_FALSE(stream->getCurrentTime(nullptr));
    EXPECT_FALSE(stream->getState(nullptr));
    EXPECT_EQ(stream->getCurrentIndex(), 0);
    // An index past the end, here 5 of 2 records, yields the last record, whereas an unknown name
    // yields an empty one.
    EXPECT_EQ(std::string(stream->getMediaInfo(5, false).name.c_str()), "b.dav");
    EXPECT_EQ(std::string(stream->getMediaInfo("nothing").name.c_str()), "");
    // An unknown name fails before any source is created, which the empty call list confirms.
    EXPECT_FALSE(stream->playFile("nothing"));
    EXPECT_TRUE(files().calls().empty()) << "nothing opened";
}

TEST_F(PlaylistStreamTest, PlayOpensTheCurrentFilePauseAndPlayResumeAndTheClockRuns) {
    TestSupport::LogCapture capture;
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    EXPECT_EQ(files().calls(), CallLog{"create(a.dav,Varno)"});
    EXPECT_EQ(latestCalls(), CallLog{"attach"});
    EXPECT_EQ(statuses.take(), (std::vector<uint32_t>{1, 0})) << "opened, then the state changed";
    EXPECT_EQ(stateOf(*stream), 1);
    // Opening a file moves the clock from 0 to the start of its recording.
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 0)));
    timers.advance(5000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 0, 5)));

    EXPECT_FALSE(stream->play()) << "open and playing";
    EXPECT_TRUE(capture.hasMessage("this file is opened \n"));
    ASSERT_TRUE(stream->pause());
    EXPECT_EQ(stateOf(*stream), 2);
    timers.advance(5000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 0, 5))) << "paused";
    // The same call opens a file when none is open, resumes a paused one and refuses one that is
    // playing. Here the existing source just gets a play call.
    ASSERT_TRUE(stream->play()) << "paused: resumes";
    EXPECT_EQ(stateOf(*stream), 1);
    EXPECT_EQ(latestCalls(), (CallLog{"attach", "pause", "play"}));
    EXPECT_EQ(files().calls().size(), 1u) << "the same file";
    EXPECT_EQ(statuses.take(), (std::vector<uint32_t>{0, 0}));

    // A seek inside the open file: the warning, the file seeks, still one file.
    capture.clear();
    ASSERT_TRUE(stream->seek(at(10, 5)));
    EXPECT_TRUE(capture.hasMessage("this file is opened \n"));
    // After seeking, the stream asks the file where it really landed and sets its clock to that
    // answer.
    EXPECT_EQ(latestCalls().back(), "getCurrentTime");
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 5))) << "the file's own position";
    EXPECT_EQ(stateOf(*stream), 1);

    ASSERT_TRUE(stream->playNext());
    EXPECT_EQ(fileOf(*stream), "b.dav");
    EXPECT_EQ(files().calls().size(), 2u);
    EXPECT_EQ(files().alive(), 1) << "the old file is closed";
    // Moving on to the next file puts the clock at that file's start, across the gap.
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 20)));
    EXPECT_TRUE(stream->stop());
    EXPECT_EQ(stateOf(*stream), 0);
}

TEST_F(PlaylistStreamTest, PlayingBackwardsStartsAtTheEndAndTheFileSeeksThere) {
    auto stream = makeStream();
    // Set before play, because the direction decides at which end of the recording the file is
    // entered.
    ASSERT_TRUE(stream->setSpeed(-1.0f));
    ASSERT_TRUE(stream->play());
    // The order matters: speed and position are set before the frame receiver is attached, so no
    // frame from the start of the file gets through.
    EXPECT_EQ(latestCalls(), (CallLog{"setSpeed(-1.000000)", "seek(" + text(at(10, 10)) + ")", "attach"}));
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 10)));
    timers.advance(3000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 9, 57)));
    ASSERT_TRUE(stream->setSpeed(std::numeric_limits<float>::quiet_NaN()));
    float speed = 0;
    stream->getSpeed(&speed);
    EXPECT_EQ(speed, -1.0f) << "not finite: ignored";
    EXPECT_EQ(latestCalls().size(), 3u) << "nor passed on";
}

TEST_F(PlaylistStreamTest, StepMovesThePausedClockAndCrossesIntoTheNeighbouringFile) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    EXPECT_FALSE(stream->step(1, false)) << "the clock runs";
    ASSERT_TRUE(stream->pause());
    const uint64_t start = msOf(at(10, 0));
    // moved is in milliseconds: 40 for each step without the flag and 2000 with it, so three steps
    // give 120 or 6000.
    struct Case {
        uint32_t count;
        bool flag;
        int64_t moved;
    } forwards[] = {{3, false, 120}, {3, true, 6000}};
    uint64_t expected = start;
    for (const Case& c : forwards) {
        ASSERT_TRUE(stream->step(c.count, c.flag));
        expected += c.moved;
        // The getter reports whole seconds, so both sides are cut to seconds: the first step of
        // 120 ms does not show, and the second takes the total to 6120 ms.
        EXPECT_EQ(nowMs(*stream) / 1000, expected / 1000);
    }
    EXPECT_EQ(latestCalls(), (CallLog{"attach", "pause", "step(3,0)", "step(3,1)"}));

    // At or past the end of the open file: the next file, paused.
    ASSERT_TRUE(stream->step(300, true));
    // 300 steps of 2 seconds are ten minutes, and from about 10:00:06 that lies beyond the end at
    // 10:10. The stream does not stop inside the gap but at the start of b.dav.
    EXPECT_EQ(fileOf(*stream), "b.dav");
    EXPECT_EQ(stateOf(*stream), 2);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 20)));

    // Backwards at or before the start: the previous file; 64-bit arithmetic stops at 0.
    ASSERT_TRUE(stream->setSpeed(-1.0f));
    // The sign of the speed gives the direction of a step. 120 ms before the start of b.dav is
    // outside it, so the previous file is opened.
    ASSERT_TRUE(stream->step(3, false));
    EXPECT_EQ(fileOf(*stream), "a.dav");
    EXPECT_EQ(stateOf(*stream), 2);
    // With no file open, the steps below move only the clock and no file boundary can catch them.
    ASSERT_TRUE(stream->stop());
    EXPECT_TRUE(stream->step(0xFFFFFFFFu, true));
    EXPECT_EQ(nowMs(*stream), 0u) << "clamped at 0, not wrapped";
    ASSERT_TRUE(stream->setSpeed(1.0f));
    // 2000000 * 2000 = 4000000000 ms, which is above the signed 32-bit maximum of 2147483647.
    EXPECT_TRUE(stream->step(2000000, true));
    EXPECT_EQ(nowMs(*stream), 4000000000ull) << "no 32-bit product";
}

TEST_F(PlaylistStreamTest, InspectSkipsTheGapBetweenRecordingsBothWays) {
    TestSupport::LogCapture capture;
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    stream->inspect();
    EXPECT_FALSE(capture.contains("not in timetable"));
    timers.advance(601000);  // 10:10:01
    // One second past the end of a.dav lies in the gap, so the clock jumps forward to the start of
    // b.dav, which is opened and keeps playing.
    stream->inspect();
    EXPECT_TRUE(capture.hasMessage("not in timetable \n"));
    EXPECT_EQ(fileOf(*stream), "b.dav");
    EXPECT_EQ(files().calls(), (CallLog{"create(a.dav,Varno)", "create(b.dav,Varno)"}));
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 20)));
    EXPECT_EQ(stateOf(*stream), 1);
    capture.clear();
    stream->inspect();
    EXPECT_FALSE(capture.contains("not in timetable")) << "once per clock second";

    // Backwards from 10:20 to 10:19:59: to the end of the previous recording.
    ASSERT_TRUE(stream->setSpeed(-1.0f));
    // Playing backwards leaves b.dav at its start, so the jump goes the other way, over the same
    // gap.
    timers.advance(1000);
    stream->inspect();
    EXPECT_TRUE(capture.hasMessage("not in timetable \n"));
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 10)));
    // The jump landed exactly on the end of a.dav; one second further back is inside the
    // recording, and the inspection then opens it as the third source.
    timers.advance(1000);  // 10:09:59, inside a.dav
    stream->inspect();
    EXPECT_EQ(fileOf(*stream), "a.dav") << "the file that covers the position";
    EXPECT_EQ(files().calls().size(), 3u);

    // A seek before 1970 sets the clock to 0, and the next inspections move it into the
    // timetable: backwards, to the end of the last recording, then into its file.
    ASSERT_TRUE(stream->seek(CTime(1969, 1, 1, 0, 0, 0)));
    // Allows a second of tolerance instead of asking for exactly 0.
    EXPECT_LE(nowMs(*stream), 1000u);
    stream->inspect();
    // Going backwards from before the first recording there is no earlier one, so the search
    // continues from the end of the list, at 10:30.
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 30)));
    timers.advance(1000);
    stream->inspect();
    EXPECT_EQ(fileOf(*stream), "b.dav");
}

TEST_F(PlaylistStreamTest, CommandsCarryOutTheirOperationAndUnknownOnesNothing) {
    TestSupport::LogCapture capture(6);
    auto stream = makeStream();
    // One command object is reused throughout; each action reads its type, and fields set for
    // earlier commands stay in place.
    SyncCommand command;
    command.type = SyncCommand::kPlayFile;
    command.name = "b.dav";
    stream->action(command);
    EXPECT_EQ(fileOf(*stream), "b.dav");
    EXPECT_EQ(capture.count("tracepoint:\n"), 1);
    command.type = SyncCommand::kPause;
    stream->action(command);
    EXPECT_EQ(stateOf(*stream), 2);
    command.type = SyncCommand::kSeek;
    // Seconds since 1970, unlike the milliseconds that nowMs returns.
    command.time = static_cast<uint64_t>(at(10, 25).makeTime());
    stream->action(command);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 25)));
    EXPECT_EQ(stateOf(*stream), 1) << "a seek always ends playing";
    capture.clear();
    // A value that matches no command; the capture is cleared first so that earlier trace lines do
    // not count.
    command.type = 8;
    stream->action(command);
    EXPECT_FALSE(capture.contains("tracepoint")) << "unknown: nothing, not logged";
    command.type = SyncCommand::kStop;
    stream->action(command);
    EXPECT_EQ(stateOf(*stream), 0);
}

TEST_F(PlaylistStreamTest, HostGettersRaceCommandsAndFramesCleanly) {
    auto stream = makeStream();
    // Atomic because frames may arrive on a different thread from the one that reads the count.
    std::atomic<int> frames{0};
    struct Counter {
        std::atomic<int>* n;
        void onFrame(CMediaFrame&) { ++*n; }
    } counter{&frames};
    // Holds a pointer to the local counter, which must stay alive as long as the stream can
    // deliver frames.
    stream->attach(General::Infra::TFunction1<void, CMediaFrame&>(&Counter::onFrame, &counter));
    ASSERT_TRUE(stream->play());
    {
        // Frames reach the host while it plays; the commands below may switch files before
        // a burst of theirs is delivered, so the check that frames flowed is made here.
        FakeStreamSource* source = files().latest();
        ASSERT_NE(source, nullptr);
        source->deliverBurst(3, 32);
        source->release();
        ASSERT_TRUE(eventually([&] { return frames.load() > 0; }));
    }
    std::atomic<bool> done{false};
    // The values read are not checked. The thread only keeps the getters busy while files are
    // opened, switched and closed below, so that a missing lock shows as a crash or in a race
    // detector.
    std::thread reader([&] {
        while (!done) {
            General::Infra::flex_string name;
            CTime t;
            float speed;
            int state;
            stream->getFileName(name);
            stream->getCurrentTime(&t);
            stream->getSpeed(&speed);
            stream->getState(&state);
            stream->getMediaInfo(stream->getCurrentIndex(), true);
        }
    });
    for (int i = 0; i < 20; ++i) {
        FakeStreamSource* source = files().latest();
        ASSERT_NE(source, nullptr);
        source->deliverBurst(3, 32);
        source->release();
        stream->setSpeed(i % 2 ? 2.0f : 1.0f);
        // Odd rounds switch to the next file; even rounds pause and then seek to 10:25, which
        // starts playing again. The file is thus replaced again and again while a burst of frames
        // may still be on its way.
        i % 2 ? stream->playNext() : (stream->pause(), stream->seek(at(10, 25)));
        timers.advance(700);
        stream->inspect();
    }
    done = true;
    // The reader uses the stream without owning it, so it must have ended before the reset below.
    reader.join();
    // Destroys the stream explicitly while counter still exists. Locals are destroyed in reverse
    // order, so otherwise counter would go first and a late frame could reach a dead object.
    stream.reset();
}

TEST_F(PlaylistStreamTest, PlayWithoutAFileHelperFactoryClosesTheOldFileAndRunsTheClockAtTheNewRecord) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    statuses.take();
    {
        WithoutFileHelperFactory none;
        ASSERT_TRUE(none.removed());
        EXPECT_TRUE(stream->playFile("b.dav")) << "in the list, though nothing can open it";
        EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "a.dav is closed";
        EXPECT_EQ(stateOf(*stream), 0);
        EXPECT_EQ(statuses.take(), std::vector<uint32_t>{0}) << "the close; no status 1";
        EXPECT_EQ(fileOf(*stream), "b.dav");
        EXPECT_EQ(nowMs(*stream), msOf(at(10, 20)));
        timers.advance(2000);
        EXPECT_EQ(nowMs(*stream), msOf(at(10, 20, 2))) << "the clock runs at the new record";
        EXPECT_FALSE(stream->play());
        EXPECT_EQ(nowMs(*stream), msOf(at(10, 20))) << "started again at the record";
        EXPECT_TRUE(statuses.take().empty());
        EXPECT_EQ(files().calls(), CallLog{"create(a.dav,Varno)"});
    }
    ASSERT_TRUE(stream->play()) << "the factory is back: b.dav opens";
    EXPECT_EQ(files().calls().back(), "create(b.dav,Varno)");
    EXPECT_EQ(statuses.take(), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(stateOf(*stream), 1);
}

TEST_F(PlaylistStreamTest, AFailedPauseOfTheFileKeepsTheStateAndPausesTheClock) {
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    statuses.take();
    FakeStreamSource* source = files().latest();
    ASSERT_NE(source, nullptr);
    source->result = false;
    timers.advance(3000);
    EXPECT_FALSE(stream->pause());
    EXPECT_EQ(latestCalls(), (CallLog{"attach", "pause"}));
    EXPECT_EQ(stateOf(*stream), 1);
    EXPECT_TRUE(statuses.take().empty()) << "no state change";
    timers.advance(5000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 0, 3))) << "the clock is paused";

    source->result = true;
    source->release();
    ASSERT_TRUE(stream->pause()) << "a pause that works";
    EXPECT_EQ(stateOf(*stream), 2);
    ASSERT_TRUE(stream->play());
    timers.advance(1000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 0, 4))) << "resumed from where the clock stopped";
}

// In state 2 every inspection of a new clock second pauses the open file again; an
// inspection that jumps (out of a gap, or into the file that covers the position) opens
// the file there and leaves the stream paused, as the host left it.
TEST_F(PlaylistStreamTest, InspectKeepsAPausedStreamPausedAndItsFilePaused) {
    TestSupport::LogCapture capture;
    auto stream = makeStream();
    ASSERT_TRUE(stream->play());
    timers.advance(2000);
    ASSERT_TRUE(stream->pause());
    stream->inspect();
    EXPECT_EQ(latestCalls(), (CallLog{"attach", "pause", "pause"})) << "the file is paused again";
    stream->inspect();
    timers.advance(5000);
    stream->inspect();
    EXPECT_EQ(latestCalls().size(), 3u) << "a paused clock is inspected once";
    EXPECT_EQ(stateOf(*stream), 2);

    // Paused in the gap after a.dav: the inspection moves to b.dav and stays paused.
    ASSERT_TRUE(stream->seek(at(10, 15)));
    ASSERT_TRUE(stream->pause());
    statuses.take();
    stream->inspect();
    EXPECT_TRUE(capture.hasMessage("not in timetable \n"));
    EXPECT_EQ(fileOf(*stream), "b.dav");
    EXPECT_EQ(stateOf(*stream), 2) << "the host paused the stream";
    EXPECT_EQ(latestCalls().back(), "pause") << "b.dav is paused";
    EXPECT_EQ(statuses.take().back(), 0u);
    timers.advance(5000);
    EXPECT_EQ(nowMs(*stream), msOf(at(10, 20))) << "the clock stays at b.dav's start";
    ASSERT_TRUE(stream->play()) << "play resumes b.dav";
    EXPECT_EQ(stateOf(*stream), 1);
    EXPECT_EQ(latestCalls().back(), "play");
}

}  // namespace
