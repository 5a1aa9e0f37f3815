// The real-time stream helper on fake "Local.MediaRealStream" sources: frames to every
// host procedure, states and their log lines, reconnection on the 2000 ms schedule (on
// the manual clock), the live-frame cache, and teardown while frames are delivered.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Infra3/TimerService.h"
#include "RealStreamHelper.h"
#include "component/ComPtr.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Time.h"
#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Stream;
using General::Component::Detail::findOrCreateSingleton;
using General::Infra::TFunction1;
using TestSupport::eventually;
using TestSupport::FakeStreamSource;

namespace {

// What a host's procedures saw.
struct Host {
    // Guards both lists, since procedures append on a source's delivery thread while the test
    // thread reads them through seenFrames() and seenStates().
    std::mutex mutex;
    std::vector<int32_t> frames;  // sequences, in delivery order
    std::vector<int32_t> states;
    // Hooks are set before the host is attached, since the delivery thread reads them without the
    // mutex.
    std::function<void(CMediaFrame&)> onFrame;
    std::function<void(RealStreamHelperState)> onState;

    // The hook runs first and outside the lock, so it may detach or release the helper, and the
    // frame is still recorded when it returns. A frame that is not valid is recorded as -1000, a
    // value no expected range contains, so an empty frame reaching a procedure would fail the
    // comparison.
    void frame(CMediaFrame& f) {
        if (onFrame) onFrame(f);
        std::lock_guard<std::mutex> lock(mutex);
        frames.push_back(f.valid() ? f.getSequence() : -1000);
    }
    void state(RealStreamHelperState s) {
        if (onState) onState(s);
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(s);
    }
    // Binds the same method and object on every call, so a later call yields a procedure that
    // attach recognises as a duplicate and detach can find.
    FrameProc frameProc() { return FrameProc(&Host::frame, this); }
    RealStreamStateProc stateProc() { return RealStreamStateProc(&Host::state, this); }
    std::vector<int32_t> seenFrames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<int32_t> seenStates() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

// Takes a first value and a count, not an end: range(14, 6) is 14 to 19.
std::vector<int32_t> range(int32_t first, int32_t n) {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(first + i);
    return v;
}

// Text for a failed assertion. Asking for the latest source adds a reference of its own, so 1 is
// subtracted from the count shown and the reference is released afterwards.
std::string describeLive() {
    auto& f = TestSupport::fakeSources("Local.MediaRealStream");
    std::string out = " alive " + std::to_string(f.alive()) + " created " + std::to_string(f.created());
    FakeStreamSource* s = f.latest();
    if (s) {
        out += " refs " + std::to_string(getRefCount(s) - 1) + " calls:";
        for (auto& c : s->calls()) out += " " + c;
        s->release();
    }
    for (auto& c : f.calls()) out += " | " + c;
    return out;
}

class RealStreamHelperTest : public ::testing::Test {
protected:
    // The manual clock is installed before waiting for a tick, so the timer service has caught up
    // with it when a test starts. The factory is reset because the tests compare absolute counts
    // of calls and sources.
    void SetUp() override {
        General::Infra::CTimerManager::instance();
        m_clock.reset(new TestSupport::ScopedClock(TestSupport::lastingManualClock()));
        waitForTick();
        factory().reset();
    }
    void TearDown() override {
        factory().reset();
        m_clock.reset();
    }
    static TestSupport::FakeStreamSourceFactory& factory() {
        return TestSupport::fakeSources("Local.MediaRealStream");
    }
    static Json::Value description(int channel) {
        Json::Value d;
        d["VideoChannel"] = channel;
        d["VideoStream"] = "Main";
        return d;
    }
    // Every test uses its own channel number, so its description names no other test's helper. The
    // caller ends its use with release().
    static CRealStreamHelper* helperFor(int channel) {
        return findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(channel));
    }
    // The newest source, held for the test.
    static std::unique_ptr<FakeStreamSource, void (*)(FakeStreamSource*)> latest() {
        // Takes over the reference the factory hands out and gives it back on reset. Tests reset
        // it before expecting alive() == 0, because a held reference keeps the source from being
        // destroyed.
        return {factory().latest(), [](FakeStreamSource* s) {
                    if (s) s->release();
                }};
    }
    void waitForTick() {
        // The target is read once, and the wait ends when the timer service's own time has reached
        // it. A failed assertion here leaves just this function, not the calling test.
        const uint64_t target = General::Infra::CTime::getCurrentMilliSecond();
        ASSERT_TRUE(eventually([&] { return General::Infra::TimerAccess::serviceTime() >= target; }));
    }
    void advance(uint64_t ms) {
        TestSupport::lastingManualClock().advanceMilliseconds(ms);
        waitForTick();
    }
    // Waits until the connect timer is armed with no timer procedure running, then moves
    // the clock past its next due time.
    void nextConnectPeriod(CRealStreamHelper* helper, uint64_t ms = 2000) {
        // Moving the clock before the timer is armed could spend the period on nothing: the timer
        // would then count from the new time and the expected creation would not come.
        ASSERT_TRUE(eventually([&] { return helper->connectTimerArmed() && !helper->timerRunning(); }));
        // One millisecond more than asked puts the clock past the due time: the default 2000 moves
        // it by 2001.
        advance(ms + 1);
    }

private:
    std::unique_ptr<TestSupport::ScopedClock> m_clock;
};

TEST_F(RealStreamHelperTest, FramesReachEveryProcedureAndALossRecoversThroughANewSource) {
    TestSupport::LogCapture capture;
    Host a, b;
    CRealStreamHelper* helper = helperFor(101);
    // Obtaining the helper already asks the factory for a source, before any procedure is
    // attached.
    EXPECT_EQ(factory().calls(), TestSupport::CallLog{"instance(101,0,Varno3)"});
    // The status procedure goes in before the first frame procedure so that it sees every state
    // change from the start.
    ASSERT_TRUE(helper->attachStatusProc(a.stateProc()));
    EXPECT_TRUE(helper->attachStatusProc(a.stateProc())) << "attached already";
    EXPECT_TRUE(helper->attach(a.frameProc()));
    EXPECT_TRUE(helper->attach(b.frameProc()));
    EXPECT_TRUE(helper->attach(a.frameProc())) << "attached already";
    auto first = latest();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->calls(), TestSupport::CallLog{"attach"}) << "the handler is attached once";
    // Starts at a value that is none of the states, so the 0 below must have been written by
    // getState().
    int32_t state = 7;
    ASSERT_TRUE(helper->getState(&state));
    EXPECT_EQ(state, 0) << "no frame yet";

    first->deliverBurst(5, 128);
    ASSERT_TRUE(first->waitIdle());
    EXPECT_EQ(a.seenFrames(), range(0, 5));
    EXPECT_EQ(b.seenFrames(), range(0, 5));
    // Five frames give one online report: the state is reported when it changes, not per frame.
    EXPECT_EQ(a.seenStates(), std::vector<int32_t>{1});
    EXPECT_EQ(capture.count("chan(101)Src\\RealStreamHelper:"), 1);
    EXPECT_EQ(capture.count(" online detected!\n"), 1);

    // A loss: -1, the source dropped at once, a new one made 2000 ms later.
    first->deliverEmpty();
    ASSERT_TRUE(first->waitIdle());
    EXPECT_EQ(a.seenStates(), (std::vector<int32_t>{1, -1}));
    // The detach is made by a timer, not by the delivering thread, so it can come after the source
    // is idle and has to be waited for.
    ASSERT_TRUE(eventually([&] { return first->calls().size() == 2; }));
    EXPECT_EQ(first->calls(), (TestSupport::CallLog{"attach", "detach"}));
    // The test's own reference has to go first, or the lost source could not be destroyed.
    first.reset();
    EXPECT_TRUE(eventually([&] { return factory().destroyed() == 1; })) << "the lost source is released";
    nextConnectPeriod(helper);
    ASSERT_TRUE(factory().waitCreated(2));
    // The creation count can rise while the timer procedure is still inside the creation call, so
    // its end is awaited as well before the source is used.
    ASSERT_TRUE(eventually([&] { return !helper->timerRunning(); })) << "creation call returned";
    auto second = latest();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->waitAttached());
    ASSERT_TRUE(helper->getState(&state));
    EXPECT_EQ(state, -1) << "online only with the next valid frame";
    // The third argument is the first sequence: 5, 6 and 7 continue the earlier 0 to 4, which
    // makes the range of eight below.
    second->deliverBurst(3, 128, 5);
    ASSERT_TRUE(second->waitIdle());
    EXPECT_EQ(a.seenFrames(), range(0, 8)) << "every valid frame, none of the empty ones";
    EXPECT_EQ(b.seenFrames(), range(0, 8));
    EXPECT_EQ(a.seenStates(), (std::vector<int32_t>{1, -1, 1}));
    EXPECT_EQ(capture.count(" online detected!\n"), 2);

    Host stranger;
    EXPECT_FALSE(helper->detach(stranger.frameProc(), true)) << "not attached";
    EXPECT_TRUE(helper->detach(a.frameProc(), true));
    EXPECT_EQ(a.seenStates().size(), 3u) << "not the last procedure";
    EXPECT_TRUE(helper->detach(b.frameProc(), true));
    // The states are read without waiting, so the last detach has to report 0 before it returns.
    EXPECT_EQ(a.seenStates(), (std::vector<int32_t>{1, -1, 1, 0}));
    ASSERT_TRUE(helper->getState(&state));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(second->calls(), (TestSupport::CallLog{"attach", "detach"}));
    second.reset();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    // A stop by the last detach is not a loss, so no reconnection is scheduled.
    EXPECT_FALSE(helper->connectTimerArmed());
    helper->release();
}

TEST_F(RealStreamHelperTest, WithoutSourcesItReportsOfflineOnceAndRetriesEvery2000Ms) {
    // Set before the helper exists, so the request made by its constructor gets null too.
    factory().alwaysNull = true;
    TestSupport::LogCapture capture;
    Host host;
    CRealStreamHelper* helper = helperFor(102);
    ASSERT_TRUE(factory().waitCalls(1)) << "the constructor asks once";
    helper->attachStatusProc(host.stateProc());
    EXPECT_TRUE(helper->attach(host.frameProc())) << "attached, reconnecting";
    // The failed start is reported from within attach, which is why the status procedure was
    // attached before the frame procedure.
    EXPECT_EQ(host.seenStates(), std::vector<int32_t>{-1});
    EXPECT_TRUE(capture.hasMessage("chan(102) create stream source in start failed!\n"));
    uint32_t code = 0;
    ASSERT_TRUE(helper->getErrorCode(&code));
    EXPECT_EQ(code, 0x1003000Eu) << "the factory's null, as the creation helper reports it";
    // The manual clock has not moved since the attach, so this retry does not depend on a 2000 ms
    // period passing.
    ASSERT_TRUE(factory().waitCalls(2)) << "a first retry at once";
    for (size_t calls = 3; calls <= 5; ++calls) {
        // The helper adds 1, so the clock moves 1991 ms and the timer is 9 ms short. The advance
        // of 10 below brings it to 2001 ms, past the period. In the first pass two calls are on
        // record before that and three after it.
        nextConnectPeriod(helper, 1990);  // not yet due
        EXPECT_EQ(factory().calls().size(), calls - 1);
        advance(10);
        ASSERT_TRUE(factory().waitCalls(calls));
    }
    EXPECT_EQ(host.seenStates(), std::vector<int32_t>{-1}) << "reported once";
    // The retries fail without repeating the warning, just as they do not repeat the state.
    EXPECT_EQ(capture.count("create stream source in start failed!"), 1);

    // A source at last: attached on the next period, online with its first frame.
    factory().alwaysNull = false;
    nextConnectPeriod(helper);
    ASSERT_TRUE(factory().waitCreated(1));
    ASSERT_TRUE(eventually([&] { return !helper->timerRunning(); })) << "creation call returned";
    auto source = latest();
    ASSERT_TRUE(source && source->waitAttached());
    EXPECT_TRUE(eventually([&] { return !helper->connectTimerArmed(); })) << "stops once attached";
    source->deliverBurst(2, 64);
    ASSERT_TRUE(source->waitIdle());
    // Attaching the source alone does not change the state; the first frame turns -1 into 1.
    EXPECT_EQ(host.seenStates(), (std::vector<int32_t>{-1, 1}));
    EXPECT_EQ(host.seenFrames(), range(0, 2));

    EXPECT_TRUE(helper->detach(host.frameProc(), true));
    EXPECT_EQ(host.seenStates(), (std::vector<int32_t>{-1, 1, 0}));
    source.reset();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));

    // The next first procedure finds no source: the warning, -1, and a source made at once.
    capture.clear();
    EXPECT_TRUE(helper->attach(host.frameProc()));
    EXPECT_TRUE(capture.hasMessage("chan(102) create stream source in start failed!\n"));
    // The clock is not advanced here: the factory works again, so the immediate retry after the
    // failed start succeeds.
    ASSERT_TRUE(factory().waitCreated(2));
    EXPECT_TRUE(helper->detach(host.frameProc(), true));
    helper->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
}

TEST_F(RealStreamHelperTest, AFailedAttachDropsTheSourceAndTheNextPeriodMakesAnother) {
    // The refusals are counted per source, so a newly made source refuses its first attach as well
    // until this is set back to 0.
    factory().failAttaches = 1;
    TestSupport::LogCapture capture;
    Host host;
    CRealStreamHelper* helper = helperFor(103);
    EXPECT_TRUE(helper->attach(host.frameProc()));
    EXPECT_TRUE(capture.hasMessage("chan(103) create stream source in start failed!\n"));
    // The first retry comes at once: a new source, whose first attach fails too.
    ASSERT_TRUE(factory().waitCreated(2));
    // Both sources must be gone before refusals are switched off, so that the third source is the
    // one that gets attached.
    ASSERT_TRUE(eventually([&] { return factory().alive() == 0; }))
        << "each refused source is dropped" << describeLive();
    factory().failAttaches = 0;
    nextConnectPeriod(helper);
    ASSERT_TRUE(factory().waitCreated(3));
    ASSERT_TRUE(eventually([&] { return !helper->timerRunning(); })) << "creation call returned";
    auto source = latest();
    ASSERT_TRUE(source && source->waitAttached());
    EXPECT_TRUE(helper->detach(host.frameProc(), true));
    source.reset();
    helper->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
}

TEST_F(RealStreamHelperTest, TheCacheKeepsWhatItsSizeSaysAndEmptiesOnALoss) {
    Host host;
    CRealStreamHelper* helper = helperFor(104);
    ASSERT_TRUE(helper->attach(host.frameProc()));
    auto source = latest();
    ASSERT_TRUE(source);
    // Reads from position 0 until getFrame() yields an invalid frame, which marks the end although
    // the call still returns true. A position older than the cache starts at the oldest frame
    // kept, and getFrame() advances it.
    auto cached = [&] {
        std::vector<int32_t> seen;
        uint64_t position = 0;
        int64_t lost = 0;
        for (;;) {
            CMediaFrame frame;
            EXPECT_TRUE(helper->getFrame(position, lost, &frame));
            if (!frame.valid()) return seen;
            seen.push_back(frame.getSequence());
        }
    };
    // Waits until the source is idle, so every frame has passed through the helper before the
    // cache is read.
    auto deliver = [&](int n, int first) {
        source->deliverBurst(n, 16, first);
        ASSERT_TRUE(source->waitIdle());
    };

    deliver(3, 0);
    EXPECT_TRUE(cached().empty()) << "caching is off at first";
    // A size of 3 is raised to the limit of 5. Before 16 is pushed, the six frames 10 to 15 are
    // cut to five, so six remain after each further push and the last are 14 to 19.
    ASSERT_TRUE(helper->setCacheSize(3));
    deliver(10, 10);
    EXPECT_EQ(cached(), range(14, 6)) << "limit 5, trimmed before each push";
    uint64_t position = 0;
    ASSERT_TRUE(helper->findPosition(0x80000000u, &position));
    // Positions count cached frames from 0, so sequences 10 to 19 have positions 0 to 9 and the
    // oldest kept, 14, has position 4. The three frames delivered while caching was off took no
    // position.
    EXPECT_EQ(position, 4u) << "seconds of 2^31 and more reach the oldest frame";
    ASSERT_TRUE(helper->findPosition(0, &position));
    EXPECT_EQ(position, 9u) << "the newest";

    // However large the size, 1680 frames are kept. Delivering 1700 exceeds that, so trimming must
    // take place, and the last two values would be negative as signed 32-bit numbers.
    for (uint32_t size : {1680u, 100000u, 0x80000000u, 0xFFFFFFFFu}) {
        ASSERT_TRUE(helper->setCacheSize(size));
        deliver(1700, 100);
        EXPECT_EQ(cached().size(), 1680u) << size;
    }
    ASSERT_TRUE(helper->setCacheSize(5));
    deliver(2, 1);
    // Shrinking removes the whole surplus, not one frame per push: the 1680 frames are down to 5
    // plus the newest after two deliveries.
    EXPECT_EQ(cached().size(), 6u);

    source->deliverEmpty();
    ASSERT_TRUE(source->waitIdle());
    EXPECT_TRUE(cached().empty()) << "a loss clears the cache";

    ASSERT_TRUE(helper->setCacheSize(5));
    // The loss has to be fully handled before the clock moves on to the next connect period.
    ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; })) << "detached after the loss";
    nextConnectPeriod(helper);
    ASSERT_TRUE(factory().waitCreated(2));
    ASSERT_TRUE(eventually([&] { return !helper->timerRunning(); })) << "creation call returned";
    // The assignment releases the old source, and deliver() uses the new one because it captures
    // the variable by reference.
    source = latest();
    ASSERT_TRUE(source && source->waitAttached());
    deliver(4, 0);
    EXPECT_EQ(cached().size(), 4u);
    ASSERT_TRUE(helper->setCacheSize(0));
    EXPECT_TRUE(cached().empty()) << "off: emptied";
    deliver(4, 0);
    EXPECT_TRUE(cached().empty()) << "off: nothing kept";

    ASSERT_TRUE(helper->setCacheSize(5));
    deliver(2, 0);
    EXPECT_TRUE(helper->detach(host.frameProc(), true));
    EXPECT_TRUE(cached().empty()) << "the last detach clears the cache";
    source.reset();
    helper->release();
}

TEST_F(RealStreamHelperTest, SlotsOfTheInterface) {
    CRealStreamHelper* helper = helperFor(105);
    IRealStreamHelper* face = helper;
    // Options are accepted even when they are a plain string and not an object.
    EXPECT_TRUE(face->setOptions(Json::Value("anything")));
    uint64_t position = 0;
    int64_t lost = 0;
    // Methods with an output pointer return false when it is null.
    EXPECT_FALSE(face->getFrame(position, lost, nullptr));
    EXPECT_FALSE(face->findPosition(1, nullptr));
    EXPECT_FALSE(face->getState(nullptr));
    EXPECT_FALSE(face->getErrorCode(nullptr));
    // Cleared first, so the code read below must come from the reserved slot and not from an
    // earlier call.
    General::Infra::setLastError(0);
    EXPECT_FALSE(face->reserved15());
    EXPECT_EQ(General::Infra::getLastError(), 0x10030010);
    General::Infra::setLastError(0);
    EXPECT_FALSE(face->reserved36());
    EXPECT_EQ(General::Infra::getLastError(), 0x10030010);
    const General::Infra::CVersion version = face->getVersion();
    EXPECT_STREQ(version.name, "RealStreamHelper");
    EXPECT_EQ(version.major, 1);
    EXPECT_EQ(version.buildDate.year, 2021);
    EXPECT_EQ(version.buildDate.month, 11);
    EXPECT_EQ(version.buildDate.day, 6);
    Host host;
    TestSupport::LogCapture capture;
    // An empty procedure is refused with a log line, without starting the stream.
    EXPECT_FALSE(face->attach(FrameProc()));
    EXPECT_TRUE(capture.count("proc not attached!") == 1 &&
                capture.contains("chan(105)Src\\RealStreamHelper:"));
    EXPECT_FALSE(face->detachStatusProc(host.stateProc(), false));
    EXPECT_TRUE(face->attachStatusProc(host.stateProc()));
    EXPECT_TRUE(face->detachStatusProc(host.stateProc(), false));
    helper->release();
}

TEST_F(RealStreamHelperTest, ReleasedWhileASourceThreadIsMidDelivery) {
    Host host;
    CRealStreamHelper* helper = helperFor(106);
    ASSERT_TRUE(helper->attach(host.frameProc()));
    auto source = latest();
    ASSERT_TRUE(source);
    source->deliverBurst(2, 16);
    source->holdNextDelivery();
    ASSERT_TRUE(source->waitHeld());
    // The release blocks until the held delivery ends, and this thread is the one that lets it go,
    // so releasing here would deadlock.
    std::thread releaser([&] { helper->release(); });
    // The destructor's detach waits for the held delivery, which then still runs.
    ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; }));
    EXPECT_EQ(source->calls().back(), "detach");
    source->releaseHold();
    releaser.join();
    // The two frames of the burst and the held one: a delivery already under way still reaches the
    // procedure during the release.
    EXPECT_EQ(host.seenFrames().size(), 3u);
    source.reset();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
}

TEST_F(RealStreamHelperTest, ReleasedFromInsideItsOwnFrameAndStateProcedures) {
    for (bool fromState : {false, true}) {
        SCOPED_TRACE(fromState ? "state procedure" : "frame procedure");
        Host host;
        CRealStreamHelper* helper = helperFor(107);
        // Exchanging the pointer for null gives up the reference once, however often the procedure
        // is called; a second release would touch a helper that has ended.
        std::atomic<CRealStreamHelper*> held{helper};
        auto releaseOnce = [&] {
            if (CRealStreamHelper* h = held.exchange(nullptr)) h->release();
        };
        if (fromState) {
            host.onState = [&](RealStreamHelperState s) {
                // The first frame switches the state to online, so this release happens while that
                // frame's delivery is still in progress.
                if (s == realStreamOnline) releaseOnce();
            };
        } else {
            host.onFrame = [&](CMediaFrame&) { releaseOnce(); };
        }
        helper->attachStatusProc(host.stateProc());
        ASSERT_TRUE(helper->attach(host.frameProc()));
        auto source = latest();
        ASSERT_TRUE(source);
        source->deliverBurst(3, 16);
        // The helper ends after the delivery: its source is detached and released.
        ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; }));
        EXPECT_EQ(source->calls().back(), "detach");
        EXPECT_EQ(host.seenFrames().size(), 1u) << "the releasing delivery completes; no frame after it";
        source.reset();
        EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
        // The second pass uses the same channel and again expects fresh counts.
        factory().reset();
    }
}

TEST_F(RealStreamHelperTest, AFrameProcedureMayDetachItself) {
    Host host;
    CRealStreamHelper* helper = helperFor(108);
    // Detaches with wait from inside its own call, so the helper must not wait for the call it is
    // in.
    host.onFrame = [&](CMediaFrame& f) {
        if (f.getSequence() == 1) {
            EXPECT_TRUE(helper->detach(host.frameProc(), true));
        }
    };
    helper->attachStatusProc(host.stateProc());
    ASSERT_TRUE(helper->attach(host.frameProc()));
    auto source = latest();
    ASSERT_TRUE(source);
    source->deliverBurst(4, 16);
    // The stream stops once the delivering thread has left the helper.
    ASSERT_TRUE(eventually([&] { return host.seenStates() == std::vector<int32_t>{1, 0}; }));
    // Frame 1 is recorded after its hook has detached, so 0 and 1 are seen while 2 and 3 no longer
    // arrive.
    EXPECT_EQ(host.seenFrames(), range(0, 2));
    EXPECT_EQ(source->calls(), (TestSupport::CallLog{"attach", "detach"}));
    source.reset();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    helper->release();
}

// The delay timer's worker waits in the source's detach for a delivery whose procedure
// detaches itself as the last one: the stop must not wait for that worker.
TEST_F(RealStreamHelperTest, ASelfDetachDoesNotWaitForATimerWaitingForItsDelivery) {
    Host host;
    CRealStreamHelper* helper = helperFor(109);
    std::atomic<bool> detached{false};
    host.onFrame = [&](CMediaFrame&) {
        if (!detached.exchange(true)) {
            EXPECT_TRUE(helper->detach(host.frameProc(), true));
        }
    };
    helper->attachStatusProc(host.stateProc());
    ASSERT_TRUE(helper->attach(host.frameProc()));
    auto source = latest();
    ASSERT_TRUE(source);
    source->deliverThenHold(CMediaFrame());
    ASSERT_TRUE(source->waitHeld());
    // The delay timer has taken the source out and waits in its detach.
    ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; }));
    source->releaseHold();
    // The held frame comes from the source being dropped: delivered, but not online.
    ASSERT_TRUE(eventually([&] { return host.seenStates() == std::vector<int32_t>{-1, 0}; }));
    EXPECT_TRUE(detached);
    source.reset();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    helper->release();
}

// A loss and then at once valid frames from the same source (the source contract allows
// a recovery): the helper drops that source all the same, so it must stay offline and
// reconnect, and only a frame of the new source brings it online. Held: the late frame
// comes while the delay timer waits in the source's detach; free: the two race, which is
// why the free form runs many rounds.
TEST_F(RealStreamHelperTest, ALossFollowedAtOnceByFramesStaysOfflineUntilTheNextSourceDelivers) {
    struct Form {
        bool held;
        int rounds;
    };
    for (const Form form : {Form{true, 3}, Form{false, 40}}) {
        SCOPED_TRACE(form.held ? "late frame held" : "late frames free");
        Host host;
        CRealStreamHelper* helper = helperFor(form.held ? 110 : 111);
        helper->attachStatusProc(host.stateProc());
        ASSERT_TRUE(helper->attach(host.frameProc()));
        auto source = latest();
        ASSERT_TRUE(source);
        source->deliverBurst(2, 32);
        ASSERT_TRUE(source->waitIdle());
        std::vector<int32_t> expected{1};
        for (int round = 0; round < form.rounds; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            if (form.held) {
                source->deliverThenHold(CMediaFrame());
                ASSERT_TRUE(source->waitHeld());
                ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; }))
                    << "delay timer detaching";
                source->releaseHold();
            } else {
                source->deliverEmpty();
                source->deliverBurst(3, 32, 100);
            }
            ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; }));
            EXPECT_EQ(source->calls().back(), "detach") << "the lost source is dropped";
            ASSERT_TRUE(source->waitIdle());
            ASSERT_TRUE(eventually([&] { return helper->connectTimerArmed() && !helper->timerRunning(); }));
            int32_t state = 0;
            ASSERT_TRUE(helper->getState(&state));
            ASSERT_EQ(state, realStreamOffline) << "no source, so not online";
            expected.push_back(-1);
            ASSERT_EQ(host.seenStates(), expected);

            const int made = factory().created();
            source.reset();
            advance(2001);
            ASSERT_TRUE(factory().waitCalls(static_cast<size_t>(made) + 1)) << "a new source asked for";
            ASSERT_TRUE(eventually([&] { return !helper->timerRunning(); }));
            source = {factory().newest(), [](FakeStreamSource* s) {
                          if (s) s->release();
                      }};
            ASSERT_TRUE(source);
            ASSERT_TRUE(source->attached()) << "the new source is attached, not left aside";
            EXPECT_FALSE(helper->connectTimerArmed());
            ASSERT_TRUE(helper->getState(&state));
            EXPECT_EQ(state, realStreamOffline) << "online only with the new source's first frame";
            source->deliverBurst(2, 32);
            ASSERT_TRUE(source->waitIdle());
            expected.push_back(1);
            ASSERT_EQ(host.seenStates(), expected);
        }
        EXPECT_TRUE(helper->detach(host.frameProc(), true));
        source.reset();
        helper->release();
        EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
        factory().reset();
    }
}

// An unsigned "VideoChannel" equals its signed form as a JSON value, but can never give a
// source: the factory must not hand its sourceless helper to the valid description.
TEST_F(RealStreamHelperTest, AnUnsignedChannelsHelperIsNotSharedWithTheSignedForm) {
    initStreamComponentLibrary();
    General::Component::IClient* client = nullptr;
    IRealStreamHelper::IFactory* helpers = General::Component::getComponentFactory<IRealStreamHelper>(
        General::Component::s_localClassID, General::Component::s_localServerInfo, client);
    ASSERT_NE(helpers, nullptr);
    Json::Value unsignedForm = description(112);
    unsignedForm["VideoChannel"] = Json::Value::UInt(112);
    ASSERT_EQ(unsignedForm, description(112)) << "equal as JSON values";

    TestSupport::LogCapture capture(3);
    IRealStreamHelper* sourceless = helpers->instance(unsignedForm);
    ASSERT_NE(sourceless, nullptr);
    EXPECT_TRUE(factory().calls().empty()) << "refused before any factory";
    EXPECT_TRUE(capture.hasMessage(
        "live stream description refused, no source: \"VideoChannel\" is not a signed 32-bit integer\n"));

    IRealStreamHelper* live = helpers->instance(description(112));
    ASSERT_NE(live, nullptr);
    EXPECT_NE(live, sourceless) << "the valid description gets a helper of its own";
    EXPECT_EQ(factory().calls(), TestSupport::CallLog{"instance(112,0,Varno3)"});
    Host host;
    live->attachStatusProc(host.stateProc());
    ASSERT_TRUE(live->attach(host.frameProc()));
    auto source = latest();
    ASSERT_TRUE(source);
    source->deliverBurst(2, 32);
    ASSERT_TRUE(source->waitIdle());
    EXPECT_EQ(host.seenStates(), std::vector<int32_t>{1});

    IRealStreamHelper* again = helpers->instance(unsignedForm);
    EXPECT_EQ(again, live) << "the unsigned form shares the live helper once there is one";
    again->release();
    EXPECT_TRUE(live->detach(host.frameProc(), true));
    source.reset();
    live->release();
    sourceless->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    EXPECT_EQ(General::Component::Detail::ObjectTableHolder<CRealStreamHelper>::table().size(), 0u);
}

}  // namespace
