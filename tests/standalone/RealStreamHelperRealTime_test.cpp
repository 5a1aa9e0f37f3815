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
    ASSERT_TRUE(helper->attach(FrameProc(&Host::frame, &host)));
    // The constructor's call, the first retry at once, then two periods.
    ASSERT_TRUE(factory.waitCalls(4));
    EXPECT_TRUE(helper->detach(FrameProc(&Host::frame, &host), true));
    helper->release();
    factory.reset();
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_GE(times.size(), 4u);
    // Never early (the schedule counts from the timer service's 10 ms tick); late only by
    // scheduling, within a generous bound for a loaded machine.
    EXPECT_GE(times[2] - times[1], 1985u);
    EXPECT_GE(times[3] - times[1], 3985u);
    EXPECT_LT(times[3] - times[1], 30000u);
}
