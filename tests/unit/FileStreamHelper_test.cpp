// The file stream helper on fake recorded-file sources: the source it makes, playback
// calls forwarded with their results, losses with the doubling re-attach on the manual
// clock, recovery, teardown during a re-attach or from inside a procedure, the first
// attach made once by plays that race, and every operation called from inside a delivery.
#include "FileStreamHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/FakeStreamSource.h"
#include "support/LogCapture.h"
#include "support/ManualTimers.h"
#include "support/Watchdog.h"

using namespace General::Stream;
using TestSupport::CallLog;
using TestSupport::eventually;
using TestSupport::FakeStreamSource;

namespace {

struct Host {
    std::mutex mutex;
    std::vector<int32_t> frames, states;
    std::function<void(CMediaFrame&)> onFrame;
    std::function<void(FileStreamHelperState)> onState;

    void frame(CMediaFrame& f) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            frames.push_back(f.getSequence());
        }
        if (onFrame) onFrame(f);
    }
    void state(FileStreamHelperState s) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(s);
        }
        if (onState) onState(s);
    }
    FrameProc frameProc() { return FrameProc(&Host::frame, this); }
    FileStreamStateProc stateProc() { return FileStreamStateProc(&Host::state, this); }
    std::vector<int32_t> seenFrames() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
    std::vector<int32_t> seenStates() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

// Ends with release() instead of delete, because the helper shares the source. Holding one lets a
// test read the source's call list after the helper is gone.
typedef std::unique_ptr<FakeStreamSource, void (*)(FakeStreamSource*)> HeldSource;

class FileStreamHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        local().reset();
        rtsp().reset();
        TestSupport::streamClients("Rtsp").reset();
        TestSupport::streamClients("Rtsp").registerAgain();
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return local().alive() == 0 && rtsp().alive() == 0; })) << "sources released";
        local().reset();
        rtsp().reset();
    }
    static TestSupport::FakeStreamSourceFactory& local() { return TestSupport::fakeSources("Local.MediaFileStream"); }
    static TestSupport::FakeStreamSourceFactory& rtsp() { return TestSupport::fakeSources("Rtsp.MediaFileStream"); }
    static HeldSource latest(TestSupport::FakeStreamSourceFactory& factory) {
        return {factory.newest(), [](FakeStreamSource* s) {
                    if (s) s->release();
                }};
    }
    // Waits until the helper has scheduled its next re-attach with delay ms, moves the
    // clock to just before it (nothing happens), then onto it: one detach and attach more.
    // At the cap the interval no longer changes, so the wait also lets the last timer call
    // end: the re-attach it schedules counts from the time it starts.
    void expectReattachAfter(CFileStreamHelper& helper, FakeStreamSource& source, uint32_t ms) {
        ASSERT_TRUE(eventually([&] {
            return helper.retryScheduled() && helper.interval() == ms &&
                   General::Infra::TimerAccess::busyWorkers() == 0;
        })) << ms;
        const size_t before = source.calls().size();
        timers.advance(ms - 10);
        EXPECT_EQ(source.calls().size(), before) << "not due before " << ms << " ms";
        timers.advance(11);
        ASSERT_TRUE(eventually([&] { return source.calls().size() == before + 2; })) << ms;
        const CallLog calls = source.calls();
        EXPECT_EQ(calls[before], "detach");
        EXPECT_EQ(calls[before + 1], "attach");
    }

    // Time stands still until a test calls advance(), so delays of up to 1024 s are checked
    // without real waiting.
    TestSupport::ManualTimers timers;
};

TEST_F(FileStreamHelperTest, ALocalFileAttachesOnFirstPlayAndForwardsPlaybackWithItsResults) {
    // A null Json value selects the local source. An object value, even an empty one, selects the
    // Rtsp source, as the next test shows.
    CFileStreamHelper* helper = new CFileStreamHelper("rec-001.dav", Json::Value());
    EXPECT_EQ(local().calls(), CallLog{"create(rec-001.dav,Varno)"});
    auto source = latest(local());
    ASSERT_TRUE(source);
    EXPECT_TRUE(source->calls().empty()) << "nothing attached before play";

    EXPECT_TRUE(helper->play());
    EXPECT_TRUE(helper->play());
    EXPECT_EQ(source->calls(), (CallLog{"attach", "play"})) << "first play attaches, the next resumes";

    General::Infra::CTime when(2024, 5, 1, 10, 0, 0), now;
    // Both outcomes are tried so that a method returning a fixed value fails in one of the rounds.
    // The order of the calls must match the forwarded list below.
    for (bool result : {true, false}) {
        source->result = result;
        EXPECT_EQ(helper->pause(), result);
        EXPECT_EQ(helper->setSpeed(2.0f), result);
        EXPECT_EQ(helper->passParam(7), result);
        EXPECT_EQ(helper->setParams(1, 2), result);
        EXPECT_EQ(helper->seek(when), result);
        EXPECT_EQ(helper->step(3, true), result);
        EXPECT_EQ(helper->getCurrentTime(&now), result);
        EXPECT_EQ(helper->setOptions(Json::Value()), result);
        EXPECT_EQ(helper->play(), result);
    }
    const CallLog forwarded{"pause", "setSpeed(2.000000)", "passParam(7)", "setParams(1,2)", "seek(2024-5-1 10:0:0)", "step(3,1)",
                            "getCurrentTime", "setOptions", "play"};
    // The two plays above, then the nine calls twice: 20 entries. Comparing the whole list also
    // catches an extra call to the source.
    CallLog expected{"attach", "play"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), forwarded.begin(), forwarded.end());
    EXPECT_EQ(source->calls(), expected) << "a local file never asks for an error code";

    // Starting at 5 proves that the getters write the zeros checked below.
    int32_t state = 5;
    uint32_t code = 5;
    EXPECT_FALSE(helper->getCurrentTime(nullptr));
    EXPECT_FALSE(helper->getState(nullptr));
    EXPECT_FALSE(helper->getErrorCode(nullptr));
    EXPECT_TRUE(helper->getState(&state));
    EXPECT_TRUE(helper->getErrorCode(&code));
    EXPECT_EQ(state, 0);
    EXPECT_EQ(code, 0u);
    // Cleared first, so the code read afterwards must come from reserved20().
    General::Infra::setLastError(0);
    EXPECT_FALSE(helper->reserved20());
    EXPECT_EQ(General::Infra::getLastError(), 0x10030010);
    const General::Infra::CVersion version = helper->getVersion();
    EXPECT_STREQ(version.name, "FileStreamHelper");
    EXPECT_EQ(version.major * 100 + version.minor * 10 + version.build, 100);
    EXPECT_EQ(version.buildDate.year * 10000 + version.buildDate.month * 100 + version.buildDate.day, 20211106);

    // Frames reach every frame procedure once attached; an empty procedure is refused.
    Host a, b;
    EXPECT_TRUE(helper->attach(a.frameProc()));
    EXPECT_TRUE(helper->attach(b.frameProc()));
    // A repeated attach returns true but adds no second entry: host a still sees 0, 1, 2 once, and
    // a single detach removes it.
    EXPECT_TRUE(helper->attach(a.frameProc())) << "attached already";
    source->deliverBurst(3, 64);
    ASSERT_TRUE(source->waitIdle());
    EXPECT_EQ(a.seenFrames(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(b.seenFrames(), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_TRUE(helper->detach(a.frameProc(), true));
    EXPECT_FALSE(helper->detach(a.frameProc(), true)) << "not attached";

    // Host b is still attached here, so the release also covers a helper that has procedures left.
    helper->release();
    EXPECT_EQ(source->calls().back(), "detach") << "teardown detaches the handler";
}

TEST_F(FileStreamHelperTest, ADescribedFileReadsTheSourcesErrorCodeAndRefusesSetParams) {
    rtsp().failAttaches = 0;
    Json::Value description(Json::objectValue);
    CFileStreamHelper* helper = new CFileStreamHelper("rec-002.dav", description);
    EXPECT_EQ(rtsp().calls(), CallLog{"create(rec-002.dav,)"});
    auto source = latest(rtsp());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->calls(), CallLog{"getErrorCode"}) << "read at creation";
    EXPECT_FALSE(helper->setParams(1, 2));
    EXPECT_EQ(source->calls(), CallLog{"getErrorCode"}) << "setParams never reaches the source";

    Host host;
    helper->attachStatusProc(host.stateProc());
    ASSERT_TRUE(helper->play());
    // Changed after the read at creation, so 0x2A can be seen only if the helper asks the source
    // again. The empty delivery is what counts as a loss and gives state -1.
    source->errorCode = 0x2A;
    source->deliverEmpty();
    ASSERT_TRUE(source->waitIdle());
    uint32_t code = 0;
    ASSERT_TRUE(helper->getErrorCode(&code));
    EXPECT_EQ(code, 0x2Au) << "refreshed at the loss";
    EXPECT_EQ(host.seenStates(), std::vector<int32_t>{-1});
    helper->release();
}

TEST_F(FileStreamHelperTest, ALossReattachesAtDoublingDelaysUpToTheCapAndTheNextFrameRecovers) {
    TestSupport::LogCapture capture(5);
    CFileStreamHelper* helper = new CFileStreamHelper("rec-003.dav", Json::Value());
    auto source = latest(local());
    ASSERT_TRUE(source);
    Host host;
    helper->attach(host.frameProc());
    helper->attachStatusProc(host.stateProc());
    ASSERT_TRUE(helper->play());
    source->deliverBurst(2, 64);
    source->deliverEmpty();
    ASSERT_TRUE(source->waitIdle());
    EXPECT_EQ(host.seenStates(), std::vector<int32_t>{-1});
    int32_t state = 0;
    ASSERT_TRUE(helper->getState(&state));
    EXPECT_EQ(state, -1);

    // 2, 4, 8 ... 512 s, then 1024 s from then on.
    for (uint32_t ms = 2000; ms <= 1024000; ms *= 2) expectReattachAfter(*helper, *source, ms);
    expectReattachAfter(*helper, *source, 1024000);
    expectReattachAfter(*helper, *source, 1024000);

    // The third argument is the first sequence number, giving 10, 11, 12. Three frames produce a
    // single state 1, because only the first one ends the loss.
    source->deliverBurst(3, 64, 10);
    ASSERT_TRUE(source->waitIdle());
    EXPECT_EQ(host.seenStates(), (std::vector<int32_t>{-1, 1}));
    EXPECT_EQ(host.seenFrames(), (std::vector<int32_t>{0, 1, 10, 11, 12})) << "the first frame after the loss too";
    EXPECT_TRUE(capture.hasMessage("NULL packet>>stateRunning()\n"));
    EXPECT_TRUE(eventually([&] { return !helper->retryScheduled(); })) << "recovery stops the re-attach";

    // The next loss starts again at 2000 ms.
    source->deliverEmpty();
    ASSERT_TRUE(source->waitIdle());
    expectReattachAfter(*helper, *source, 2000);
    helper->release();
}

TEST_F(FileStreamHelperTest, PlayWithoutASourceRetriesOnceThenAttachesOnceWhenTheSourceComes) {
    local().alwaysNull = true;
    CFileStreamHelper* helper = new CFileStreamHelper("rec-004.dav", Json::Value());
    // The constructor makes the first attempt to create a source, and the retry after play() makes
    // the second.
    ASSERT_TRUE(local().waitCalls(1));
    EXPECT_FALSE(helper->play());
    EXPECT_FALSE(helper->pause()) << "no source: false";
    EXPECT_TRUE(helper->retryScheduled());
    timers.advance(2001);
    ASSERT_TRUE(local().waitCalls(2));
    EXPECT_TRUE(eventually([&] { return !helper->retryScheduled(); })) << "no source: the retries end";
    // Far past another 2000 ms delay, so a retry that was still running would show as a third
    // create call.
    timers.advance(10000);
    EXPECT_EQ(local().calls(), (CallLog{"create(rec-004.dav,Varno)", "create(rec-004.dav,Varno)"}))
        << "a local retry asks the local component, never the described-file path";
    EXPECT_TRUE(rtsp().calls().empty());

    local().alwaysNull = false;
    // The retries have ended, so it takes another play() to start them. It still returns false,
    // since the source comes later, from the timer.
    EXPECT_FALSE(helper->play());
    timers.advance(2001);
    ASSERT_TRUE(local().waitCreated(1));
    auto source = latest(local());
    ASSERT_TRUE(source && source->waitAttached());
    EXPECT_TRUE(eventually([&] { return !helper->retryScheduled(); })) << "attached once, then stopped";
    timers.advance(10000);
    // The retry attached the source by itself, without a play call. The play() that follows finds
    // it attached and therefore resumes instead of attaching again.
    EXPECT_EQ(source->calls(), CallLog{"attach"});
    EXPECT_TRUE(helper->play());
    EXPECT_EQ(source->calls(), (CallLog{"attach", "play"})) << "attached: play resumes";
    helper->release();
}

TEST_F(FileStreamHelperTest, DestructionDuringAReattachWaitingForADeliveryIsClean) {
    CFileStreamHelper* helper = new CFileStreamHelper("rec-005.dav", Json::Value());
    auto source = latest(local());
    ASSERT_TRUE(source);
    Host host;
    helper->attach(host.frameProc());
    ASSERT_TRUE(helper->play());
    source->deliverEmpty();
    ASSERT_TRUE(source->waitIdle());
    // Without a scheduled retry, the clock move below would trigger nothing and no detach would be
    // waiting.
    ASSERT_TRUE(eventually([&] { return helper->retryScheduled(); }));

    // A frame (sequence 0) held inside its delivery; the re-attach then waits in the
    // source's detach.
    source->holdNextDelivery();
    ASSERT_TRUE(source->waitHeld());
    timers.advance(2001);
    // The two calls are the attach from play() and the detach from the retry, which cannot return
    // until the held delivery ends.
    ASSERT_TRUE(eventually([&] { return source->calls().size() == 2; })) << "the timer call is in detach";
    // Runs on its own thread because the release may have to wait for the timer call, which waits
    // for the held frame. On this thread releaseHold() would then never be reached.
    std::thread teardown([&] { helper->release(); });
    source->releaseHold();
    teardown.join();
    EXPECT_EQ(host.seenFrames(), std::vector<int32_t>{0}) << "the held frame, delivered";
    EXPECT_EQ(source->calls().back(), "detach") << "the destructor detached after the timer call";
    EXPECT_FALSE(source->attached());
}

TEST_F(FileStreamHelperTest, AHelperReleasedInsideItsOwnFrameProcedureIsDestroyedAfterTheDelivery) {
    CFileStreamHelper* helper = new CFileStreamHelper("rec-006.dav", Json::Value());
    auto source = latest(local());
    ASSERT_TRUE(source);
    Host host;
    host.onFrame = [&](CMediaFrame& f) {
        // Sequence 1 is the second of four frames. The helper cannot be destroyed while its own
        // procedure is still running, so the detach is waited for below, and the pointer must not
        // be used after this call.
        if (f.getSequence() == 1) helper->release();
    };
    helper->attach(host.frameProc());
    ASSERT_TRUE(helper->play());
    source->deliverBurst(4, 64);
    ASSERT_TRUE(source->waitIdle());
    ASSERT_TRUE(eventually([&] { return !source->attached(); })) << "destroyed: handler detached";
    EXPECT_EQ(host.seenFrames(), (std::vector<int32_t>{0, 1})) << "nothing after the release";
}

TEST_F(FileStreamHelperTest, FirstPlaysFromTwoThreadsAtOnceAttachTheHandlerOnce) {
    TestSupport::Watchdog watchdog("two first plays at once");
    for (int round = 0; round < 300 && !HasFailure(); ++round) {
        watchdog.stage("round " + std::to_string(round));
        CFileStreamHelper* helper = new CFileStreamHelper("race.dav", Json::Value());
        auto source = latest(local());
        ASSERT_TRUE(source);
        std::atomic<int> ready{0};
        bool results[2] = {false, false};
        auto player = [&](int i) {
            ++ready;
            while (ready.load() < 2) {
            }
            results[i] = helper->play();
        };
        std::thread a(player, 0), b(player, 1);
        a.join();
        b.join();
        EXPECT_EQ(source->calls(), (CallLog{"attach", "play"})) << "one attach, then a resume; round " << round;
        EXPECT_TRUE(results[0] && results[1]) << "round " << round;
        helper->release();
    }
}

// Every operation, called by a frame procedure on a delivery, by a state procedure at a
// loss, and by a frame procedure whose delivery a re-attach of the connect timer waits
// for: each is carried out, nothing waits for the delivery it runs in, and a release is
// finished once the delivery has returned.
TEST_F(FileStreamHelperTest, AProcedureMayCallEveryOperationFromInsideADelivery) {
    struct Operation {
        const char* name;
        const char* call;  // what the source sees, or null
        std::function<void(CFileStreamHelper*, Host&)> act;
    };
    General::Infra::CTime when(2024, 5, 1, 10, 0, 0);
    Host other;
    const Operation operations[] = {
        {"play", "play", [](CFileStreamHelper* h, Host&) { EXPECT_TRUE(h->play()); }},
        {"pause", "pause", [](CFileStreamHelper* h, Host&) { EXPECT_TRUE(h->pause()); }},
        {"seek", "seek(2024-5-1 10:0:0)", [&](CFileStreamHelper* h, Host&) { EXPECT_TRUE(h->seek(when)); }},
        {"step", "step(2,0)", [](CFileStreamHelper* h, Host&) { EXPECT_TRUE(h->step(2, false)); }},
        {"setSpeed", "setSpeed(4.000000)", [](CFileStreamHelper* h, Host&) { EXPECT_TRUE(h->setSpeed(4.0f)); }},
        {"getCurrentTime", "getCurrentTime",
         [](CFileStreamHelper* h, Host&) {
             General::Infra::CTime t;
             EXPECT_TRUE(h->getCurrentTime(&t));
         }},
        {"detach with wait", nullptr,
         [](CFileStreamHelper* h, Host& host) {
             EXPECT_TRUE(h->detach(host.frameProc(), true));
             EXPECT_TRUE(h->detachStatusProc(host.stateProc(), true));
         }},
        {"attach and detach another", nullptr,
         [&](CFileStreamHelper* h, Host&) {
             EXPECT_TRUE(h->attach(other.frameProc()));
             EXPECT_TRUE(h->attachStatusProc(other.stateProc()));
             EXPECT_TRUE(h->detach(other.frameProc(), true));
             EXPECT_TRUE(h->detachStatusProc(other.stateProc(), true));
         }},
        {"release", nullptr, [](CFileStreamHelper* h, Host&) { h->release(); }},
    };
    TestSupport::Watchdog watchdog("operations from inside a delivery");
    enum Where { kFrame, kLoss, kReattach };
    const char* const whereNames[] = {"a frame procedure", "a state procedure at a loss",
                                      "a frame procedure during a re-attach"};
    for (const Operation& op : operations) {
        for (Where where : {kFrame, kLoss, kReattach}) {
            const std::string what = std::string(op.name) + " from " + whereNames[where];
            SCOPED_TRACE(what);
            watchdog.stage(what);
            CFileStreamHelper* helper = new CFileStreamHelper("inside.dav", Json::Value());
            auto source = latest(local());
            ASSERT_TRUE(source);
            const bool releases = std::string(op.name) == "release";
            Host host;
            std::atomic<bool> started{false};
            std::atomic<int> acted{0};
            auto act = [&] {
                if (started.exchange(true)) return;
                op.act(helper, host);
                ++acted;
            };
            helper->attach(host.frameProc());
            helper->attachStatusProc(host.stateProc());
            ASSERT_TRUE(helper->play());
            size_t before = 0;
            if (where == kLoss) {
                host.onState = [&](FileStreamHelperState s) {
                    if (s == fileStreamLost) act();
                };
                before = source->calls().size();
                source->deliverEmpty();
            } else if (where == kFrame) {
                host.onFrame = [&](CMediaFrame&) { act(); };
                before = source->calls().size();
                source->deliverBurst(3, 64);
            } else {
                source->deliverEmpty();
                ASSERT_TRUE(source->waitIdle());
                ASSERT_TRUE(eventually([&] { return helper->retryScheduled(); }));
                host.onFrame = [&](CMediaFrame&) { act(); };
                source->holdNextDelivery();
                ASSERT_TRUE(source->waitHeld());
                before = source->calls().size();
                timers.advance(2001);
                ASSERT_TRUE(eventually([&] { return source->calls().size() == before + 1; }))
                    << "the re-attach waits in the source's detach";
                ++before;
                source->releaseHold();
            }
            ASSERT_TRUE(source->waitIdle()) << "the delivery returned";
            EXPECT_EQ(acted.load(), 1);
            if (op.call) {
                const CallLog calls = source->calls();
                ASSERT_GT(calls.size(), before);
                EXPECT_EQ(calls[before], op.call);
            }
            if (releases) {
                EXPECT_TRUE(eventually([&] { return !source->attached(); })) << "destroyed after the delivery";
                continue;
            }
            if (where == kReattach) {
                EXPECT_TRUE(eventually([&] { return source->attached(); })) << "re-attached";
            }
            if (std::string(op.name) == "detach with wait") {
                const size_t seen = host.seenFrames().size();
                source->deliverBurst(2, 64, 50);
                ASSERT_TRUE(source->waitIdle());
                EXPECT_EQ(host.seenFrames().size(), seen) << "detached: no more frames";
            }
            helper->release();
        }
    }
}

}  // namespace
