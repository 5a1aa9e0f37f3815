// A frame procedure attaches a procedure while a host thread is inside detach: the host
// holds the helper's attach lock while it waits for that very delivery to return, so the
// procedure's attach must neither take that lock nor be lost. Two forms: the procedure
// attaches to its own helper as the host detaches the last procedure (the stream stops,
// then starts again for the new procedure), and the frame procedures of two helpers
// attach to each other's helper while two hosts are inside detach on both.
// A third: state procedures, fired on two host threads inside attach (which holds each
// helper's attach lock), attach to each other's helper. A fourth: the frame procedures of two helpers release
// each other's helper, each inside its own delivery, at the same moment. Its own executable: before the mend
// the threads deadlocked, and the watchdog ends the process once it has said what hung.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RealStreamHelper.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Timer.h"
#include "support/FakeStreamSource.h"
#include "support/ManualTimers.h"

using namespace General::Stream;
using General::Component::Detail::findOrCreateSingleton;
using TestSupport::eventually;

namespace {

Json::Value description(int channel) {
    Json::Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    return d;
}

// Ends the process when done does not hold in time: a hang is reported, never waited out.
void watchdog(const std::function<bool()>& done, const std::string& what) {
    if (eventually(done, 20000)) return;
    std::fprintf(stderr, "watchdog: still waiting after 20 s: %s\n", what.c_str());
    ADD_FAILURE() << "hung: " << what;
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// Counts the frames it is given.
struct Counter {
    std::atomic<int> frames{0};
    void frame(CMediaFrame&) { ++frames; }
    FrameProc proc() { return FrameProc(&Counter::frame, this); }
};

// On its first call, waits until host threads hold the attach locks of the helpers in
// waitFor (inside detach; once seen by any procedure sharing the latch, it counts for
// all), then attaches another procedure to the target.
struct Attaching {
    CRealStreamHelper* target = nullptr;
    std::vector<CRealStreamHelper*> waitFor;
    std::atomic<bool>* latch = nullptr;
    FrameProc attachWhat;
    std::atomic<bool> inside{false};
    std::atomic<bool> sawHostInside{false};
    std::atomic<int> result{-1};  // -1 not yet, 0 false, 1 true
    FrameProc proc() { return FrameProc(&Attaching::frame, this); }
    void frame(CMediaFrame&) {
        if (inside.exchange(true)) return;
        sawHostInside = eventually([&] {
            if (latch->load()) return true;
            for (CRealStreamHelper* h : waitFor)
                if (!h->attachLockHeld()) return false;
            *latch = true;
            return true;
        });
        result = target->attach(attachWhat) ? 1 : 0;
    }
};

class RealStreamHelperAttachInDetach : public ::testing::Test {
protected:
    void SetUp() override { factory().reset(); }
    void TearDown() override { factory().reset(); }
    static TestSupport::FakeStreamSourceFactory& factory() {
        return TestSupport::fakeSources("Local.MediaRealStream");
    }
    TestSupport::ManualTimers m_timers;
};

// With wait, the host's detach returns once the procedure's call has, so it finds the new
// procedure attached and the stream goes on with its source; without, the host stops the
// stream while the call runs, and the new procedure starts it again with a new source.
TEST_F(RealStreamHelperAttachInDetach, AttachingToItsOwnHelperWhileAHostDetachesTheLastProcedure) {
    for (bool wait : {true, false}) {
        SCOPED_TRACE(wait ? "host waits" : "host does not wait");
        factory().reset();
        CRealStreamHelper* helper =
            findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(wait ? 1 : 4));
        ASSERT_NE(helper, nullptr);
        Counter next;
        std::atomic<bool> latch{false};
        Attaching procedure;
        procedure.target = helper;
        procedure.waitFor = {helper};
        procedure.latch = &latch;
        procedure.attachWhat = next.proc();
        ASSERT_TRUE(helper->attach(procedure.proc()));
        TestSupport::FakeStreamSource* first = factory().latest();
        ASSERT_NE(first, nullptr);
        first->deliver(TestSupport::FakeStreamSource::makeFrame(0));
        watchdog([&] { return procedure.inside.load(); }, "the first frame");

        std::atomic<int> hostResult{-1};
        std::thread host([&] { hostResult = helper->detach(procedure.proc(), wait) ? 1 : 0; });
        watchdog([&] { return hostResult.load() != -1 && procedure.result.load() != -1; },
                 "the host's detach of the last procedure and that procedure's attach wait for each other");
        host.join();
        EXPECT_TRUE(procedure.sawHostInside);
        EXPECT_EQ(1, hostResult.load());
        EXPECT_EQ(1, procedure.result.load()) << "the procedure attached is accepted";

        TestSupport::FakeStreamSource* feeding = first;
        if (!wait) {
            // Stopped by the host, started again for the procedure attached: a new source.
            ASSERT_TRUE(eventually([&] { return first->calls().size() == 2; }));
            EXPECT_EQ(first->calls().back(), "detach");
            first->release();
            ASSERT_TRUE(factory().waitCreated(2)) << "a new source for the procedure attached";
            feeding = factory().latest();
            ASSERT_NE(feeding, nullptr);
            ASSERT_TRUE(feeding->waitAttached());
        } else {
            EXPECT_EQ(first->calls(), TestSupport::CallLog{"attach"}) << "the stream went on";
        }
        const int before = next.frames.load();  // it may see the rest of the fire it was attached in
        feeding->deliverBurst(3, 32, 1);
        ASSERT_TRUE(feeding->waitIdle());
        EXPECT_EQ(next.frames.load() - before, 3);
        int32_t state = 0;
        EXPECT_TRUE(helper->getState(&state));
        EXPECT_EQ(realStreamOnline, state);

        EXPECT_TRUE(helper->detach(next.proc(), true));
        feeding->release();
        helper->release();
        EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    }
}

TEST_F(RealStreamHelperAttachInDetach, TwoHelpersWhoseProceduresAttachToEachOther) {
    CRealStreamHelper* a = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(2));
    ASSERT_NE(a, nullptr);
    CRealStreamHelper* b = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(3));
    ASSERT_NE(b, nullptr);
    Counter keepA, keepB, intoA, intoB;
    Attaching fromA, fromB;  // fromA runs in A's deliveries and attaches to B
    std::atomic<bool> bothInside{false};
    fromA.target = b;
    fromA.attachWhat = intoB.proc();
    fromB.target = a;
    fromB.attachWhat = intoA.proc();
    for (Attaching* p : {&fromA, &fromB}) {
        p->waitFor = {a, b};
        p->latch = &bothInside;
    }
    // A second procedure on each keeps its stream running through the hosts' detaches.
    ASSERT_TRUE(a->attach(keepA.proc()));
    ASSERT_TRUE(a->attach(fromA.proc()));
    TestSupport::FakeStreamSource* s1 = factory().latest();  // A's
    ASSERT_TRUE(b->attach(keepB.proc()));
    ASSERT_TRUE(b->attach(fromB.proc()));
    TestSupport::FakeStreamSource* s2 = factory().latest();  // B's
    ASSERT_TRUE(s1 && s2 && s1 != s2);
    s1->deliver(TestSupport::FakeStreamSource::makeFrame(0));
    s2->deliver(TestSupport::FakeStreamSource::makeFrame(0));
    watchdog([&] { return fromA.inside.load() && fromB.inside.load(); }, "the first frames");

    // Each host waits, holding its helper's attach lock, for the delivery whose procedure
    // attaches to the other helper.
    std::atomic<int> hostA{-1}, hostB{-1};
    std::thread detachA([&] { hostA = a->detach(fromA.proc(), true) ? 1 : 0; });
    std::thread detachB([&] { hostB = b->detach(fromB.proc(), true) ? 1 : 0; });
    watchdog(
        [&] {
            return hostA.load() != -1 && hostB.load() != -1 && fromA.result.load() != -1 &&
                   fromB.result.load() != -1;
        },
        "two hosts inside detach and two frame procedures attaching to each other's helper");
    detachA.join();
    detachB.join();
    EXPECT_EQ(1, hostA.load());
    EXPECT_EQ(1, hostB.load());
    EXPECT_EQ(1, fromA.result.load());
    EXPECT_EQ(1, fromB.result.load());

    // The procedures attached receive the next frames of their helpers.
    const int beforeA = intoA.frames.load(), beforeB = intoB.frames.load();
    s1->deliverBurst(2, 32, 1);
    s2->deliverBurst(3, 32, 1);
    ASSERT_TRUE(s1->waitIdle() && s2->waitIdle());
    EXPECT_EQ(intoA.frames.load() - beforeA, 2);
    EXPECT_EQ(intoB.frames.load() - beforeB, 3);

    for (CRealStreamHelper* h : {a, b}) {
        h->detach(keepA.proc(), true);
        h->detach(keepB.proc(), true);
        h->detach(intoA.proc(), true);
        h->detach(intoB.proc(), true);
    }
    s1->release();
    s2->release();
    a->release();
    b->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
}

// Releases another helper (its last reference) from its first call, once the procedures
// sharing the latch are all inside their deliveries.
struct Releasing {
    CRealStreamHelper* other = nullptr;
    std::atomic<int>* inside = nullptr;
    int together = 2;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    FrameProc proc() { return FrameProc(&Releasing::frame, this); }
    void frame(CMediaFrame&) {
        if (started.exchange(true)) return;
        ++*inside;
        eventually([&] { return inside->load() >= together; });
        other->release();
        done = true;
    }
};

TEST_F(RealStreamHelperAttachInDetach, TwoHelpersReleasedFromEachOthersDeliveries) {
    CRealStreamHelper* a = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(5));
    CRealStreamHelper* b = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(6));
    ASSERT_TRUE(a && b);
    std::atomic<int> inside{0};
    Releasing inA, inB;  // inA runs in A's deliveries and releases B
    inA.other = b;
    inA.inside = &inside;
    inB.other = a;
    inB.inside = &inside;
    ASSERT_TRUE(a->attach(inA.proc()));
    TestSupport::FakeStreamSource* s1 = factory().latest();
    ASSERT_TRUE(b->attach(inB.proc()));
    TestSupport::FakeStreamSource* s2 = factory().latest();
    ASSERT_TRUE(s1 && s2 && s1 != s2);
    s1->deliver(TestSupport::FakeStreamSource::makeFrame(0));
    s2->deliver(TestSupport::FakeStreamSource::makeFrame(0));
    watchdog([&] { return inA.done.load() && inB.done.load(); },
             "two frame procedures releasing each other's helper from inside their deliveries");
    // Both helpers end: their sources are detached and released, the table is empty.
    ASSERT_TRUE(eventually([&] { return s1->calls().size() == 2 && s2->calls().size() == 2; }));
    EXPECT_EQ(s1->calls().back(), "detach");
    EXPECT_EQ(s2->calls().back(), "detach");
    s1->release();
    s2->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
    EXPECT_TRUE(eventually([&] {
        return General::Component::Detail::ObjectTableHolder<CRealStreamHelper>::table().size() == 0;
    }));
}

// On its first offline state, waits until a host thread holds the other helper's attach
// lock (inside its attach) or the partner procedure has attached already, then attaches
// a frame procedure to the other helper. (A thread sees its own re-entrant lock as free,
// so each waits for the other host only; neither host leaves its attach before its own
// state procedure has returned.)
struct AttachingOnState {
    CRealStreamHelper* target = nullptr;
    AttachingOnState* partner = nullptr;
    FrameProc attachWhat;
    std::atomic<bool> started{false};
    std::atomic<bool> sawOtherInside{false};
    std::atomic<int> result{-1};
    RealStreamStateProc proc() { return RealStreamStateProc(&AttachingOnState::state, this); }
    void state(RealStreamHelperState s) {
        if (s != realStreamOffline || started.exchange(true)) return;
        eventually([&] {
            if (target->attachLockHeld()) sawOtherInside = true;
            return sawOtherInside || partner->result.load() != -1;
        });
        result = target->attach(attachWhat) ? 1 : 0;
    }
};

TEST_F(RealStreamHelperAttachInDetach, StateProceduresOfTwoHelpersAttachToEachOther) {
    factory().alwaysNull = true;  // the first attach reports -1 on the attaching thread
    CRealStreamHelper* a = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(7));
    CRealStreamHelper* b = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description(8));
    ASSERT_TRUE(a && b);
    Counter firstA, firstB, intoA, intoB;
    AttachingOnState ofA, ofB;  // ofA is A's state procedure and attaches to B
    ofA.target = b;
    ofA.partner = &ofB;
    ofA.attachWhat = intoB.proc();
    ofB.target = a;
    ofB.partner = &ofA;
    ofB.attachWhat = intoA.proc();
    ASSERT_TRUE(a->attachStatusProc(ofA.proc()));
    ASSERT_TRUE(b->attachStatusProc(ofB.proc()));
    std::atomic<int> hostA{-1}, hostB{-1};
    std::thread attachA([&] { hostA = a->attach(firstA.proc()) ? 1 : 0; });
    std::thread attachB([&] { hostB = b->attach(firstB.proc()) ? 1 : 0; });
    watchdog(
        [&] {
            return hostA.load() != -1 && hostB.load() != -1 && ofA.result.load() != -1 &&
                   ofB.result.load() != -1;
        },
        "two hosts inside attach whose state procedures attach to each other's helper");
    attachA.join();
    attachB.join();
    EXPECT_EQ(1, hostA.load());
    EXPECT_EQ(1, hostB.load());
    EXPECT_EQ(1, ofA.result.load());
    EXPECT_EQ(1, ofB.result.load());
    EXPECT_TRUE(ofA.sawOtherInside || ofB.sawOtherInside) << "the two attaches overlapped";

    // Sources at last: each helper reconnects, and the procedures attached from the state
    // procedures receive its frames.
    factory().alwaysNull = false;
    for (int i = 0; i < 2; ++i) TestSupport::ManualTimers::advance(2001);
    ASSERT_TRUE(factory().waitCreated(2));
    TestSupport::FakeStreamSource* s1 = factory().pick(0);
    TestSupport::FakeStreamSource* s2 = factory().pick(1);
    ASSERT_TRUE(s1 && s2 && s1 != s2);
    ASSERT_TRUE(s1->waitAttached() && s2->waitAttached());
    s1->deliverBurst(2, 32);
    s2->deliverBurst(2, 32);
    ASSERT_TRUE(s1->waitIdle() && s2->waitIdle());
    EXPECT_EQ(intoA.frames.load(), firstA.frames.load());
    EXPECT_EQ(intoB.frames.load(), firstB.frames.load());
    EXPECT_EQ(intoA.frames.load() + intoB.frames.load(), 4);

    for (Counter* c : {&firstA, &intoA}) a->detach(c->proc(), true);
    for (Counter* c : {&firstB, &intoB}) b->detach(c->proc(), true);
    s1->release();
    s2->release();
    a->release();
    b->release();
    EXPECT_TRUE(eventually([&] { return factory().alive() == 0; }));
}

}  // namespace
