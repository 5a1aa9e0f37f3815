// A host detaches, waiting, a frame procedure that is detaching itself at that moment.
// The host holds the helper's attach lock while it waits for the procedure's call to
// end, so the procedure's own detach on the delivering thread must not need that lock.
// Its own executable: before the mend the two threads deadlocked, and the test ends the
// process once it has reported that.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "RealStreamHelper.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Timer.h"
#include "support/FakeStreamSource.h"
#include "support/TestClock.h"

using namespace General::Stream;
using General::Component::Detail::findOrCreateSingleton;
using TestSupport::eventually;

namespace {

struct SelfDetaching {
    CRealStreamHelper* helper = nullptr;
    std::atomic<bool> inside{false};
    std::atomic<bool> sawHostInside{false};
    std::atomic<int> ownResult{-1};  // -1 not yet, 0 false, 1 true
    FrameProc proc() { return FrameProc(&SelfDetaching::onFrame, this); }
    void onFrame(CMediaFrame&) {
        if (inside.exchange(true)) return;
        // Detaches itself only once the host is inside its detach of this procedure.
        sawHostInside = eventually([&] { return helper->attachLockHeld(); });
        ownResult = helper->detach(proc(), false) ? 1 : 0;
    }
};

TEST(RealStreamHelperSelfDetach, AHostDetachWaitsForAProcedureDetachingItself) {
    General::Infra::CTimerManager::instance();
    TestSupport::ScopedClock clock(TestSupport::lastingManualClock());
    TestSupport::FakeStreamSourceFactory& factory = TestSupport::fakeSources("Local.MediaRealStream");
    factory.reset();
    Json::Value description;
    description["VideoChannel"] = 7;
    description["VideoStream"] = "Main";
    SelfDetaching procedure;
    procedure.helper = findOrCreateSingleton<CRealStreamHelper, Json::Value>(description);
    ASSERT_NE(procedure.helper, nullptr);
    ASSERT_TRUE(procedure.helper->attach(procedure.proc()));
    TestSupport::FakeStreamSource* source = factory.latest();
    ASSERT_NE(source, nullptr);
    source->deliver(TestSupport::FakeStreamSource::makeFrame(0));
    ASSERT_TRUE(eventually([&] { return procedure.inside.load(); }));

    std::atomic<int> hostResult{-1};
    std::thread host([&] { hostResult = procedure.helper->detach(procedure.proc(), true) ? 1 : 0; });
    if (!eventually([&] { return hostResult.load() != -1 && procedure.ownResult.load() != -1; }, 20000)) {
        ADD_FAILURE() << "the host's detach and the procedure's own detach wait for each other";
        std::fflush(stdout);
        std::_Exit(1);
    }
    host.join();
    EXPECT_TRUE(procedure.sawHostInside);
    EXPECT_EQ(1, hostResult.load()) << "the host's detach took the procedure off";
    EXPECT_EQ(0, procedure.ownResult.load()) << "detached already";
    int32_t state = 1;
    EXPECT_TRUE(procedure.helper->getState(&state));
    EXPECT_EQ(realStreamStopped, state) << "the last procedure went: the stream stopped";
    source->release();
    procedure.helper->release();
    EXPECT_TRUE(eventually([&] { return factory.alive() == 0; }));
}

}  // namespace
