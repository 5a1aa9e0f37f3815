// The reconnection period at real speed: with a factory that makes nothing, a helper asks
// for a source at once on its first attach and then every 2000 ms of the real clock.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "RealStreamHelper.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Time.h"
#include "support/FakeStreamSource.h"

using namespace General::Stream;

TEST(RealStreamHelperRealTime, RetriesEvery2000MillisecondsOfTheRealClock) {
    TestSupport::FakeStreamSourceFactory& factory = TestSupport::fakeSources("Local.MediaRealStream");
    factory.alwaysNull = true;
    std::mutex mutex;
    std::vector<uint64_t> times;  // of each creation call, guarded by mutex
    factory.onCreate = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(General::Infra::CTime::getCurrentMilliSecond());
    };
    struct Host {
        void frame(CMediaFrame&) {}
    } host;
    Json::Value d;
    d["VideoChannel"] = 1;
    d["VideoStream"] = "Main";
    CRealStreamHelper* helper =
        General::Component::Detail::findOrCreateSingleton<CRealStreamHelper, Json::Value>(d);
    // The retry timer is started by the attach: its schedule counts from there, so a late
    // first retry does not move the later ones.
    const uint64_t attached = General::Infra::CTime::getCurrentMilliSecond();
    ASSERT_TRUE(helper->attach(FrameProc(&Host::frame, &host)));
    // The constructor's call, the first retry at once, then two periods.
    ASSERT_TRUE(factory.waitCalls(4));
    EXPECT_TRUE(helper->detach(FrameProc(&Host::frame, &host), true));
    helper->release();
    factory.reset();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(times.size(), 4u);
    // Never early: each period is a full 2000 ms of the real clock after the attach, however
    // late the timer service's thread runs; late only by scheduling, within a generous
    // bound for a loaded machine.
    EXPECT_GE(times[2] - attached, 2000u);
    EXPECT_GE(times[3] - attached, 4000u);
    EXPECT_LT(times[3] - attached, 30000u);
}
