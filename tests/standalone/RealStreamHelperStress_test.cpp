// 50 shared live helpers whose sources deliver, drop and recover at random while host
// threads attach, detach, read the cache and release: no crash, no leak, no hang, every
// source released at the end. Meant for AddressSanitizer and ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "RealStreamHelper.h"
#include "component/ObjectTable.h"
#include "support/FakeStreamSource.h"
#include "support/TestClock.h"

using namespace General::Stream;
using General::Component::Detail::findOrCreateSingleton;
using General::Component::Detail::ObjectTableHolder;

namespace {

// The counts are atomic because a host's procedures can be attached to several helpers at once,
// whose sources may deliver on different threads.
struct Counter {
    std::atomic<int> frames{0}, states{0};
    void frame(CMediaFrame&) { ++frames; }
    void state(RealStreamHelperState) { ++states; }
};

// Only the channel varies, so two hosts that draw the same channel get the same shared helper.
Json::Value description(int channel) {
    Json::Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    return d;
}

TEST(RealStreamHelperStress, FiftyHelpersWithDroppingSourcesAndBusyHosts) {
    TestSupport::ManualClock& clock = TestSupport::lastingManualClock();
    TestSupport::ScopedClock installed(clock);
    TestSupport::FakeStreamSourceFactory& factory = TestSupport::fakeSources("Local.MediaRealStream");
    factory.reset();
    const int kHelpers = 50, kHosts = 6, kRounds = 300;
    std::atomic<bool> done{false};

    // Sources deliver bursts and losses; the clock moves so reconnections happen.
    std::thread drivers([&] {
        // Fixed seeds repeat each thread's sequence of draws; the interleaving of the threads
        // still differs from run to run.
        std::mt19937 random(7);
        while (!done) {
            // May be null while no source exists. A picked source is released once used, or
            // alive() could not fall to 0 at the end.
            TestSupport::FakeStreamSource* source = factory.pick(random());
            if (source) {
                if (random() % 4 == 0)
                    source->deliverEmpty();
                else
                    source->deliverBurst(1 + random() % 3, 32, random() % 1000);
                source->release();
            }
            // Adds 0 to 699 ms per turn, so a 2000 ms reconnection period needs at least three
            // turns.
            clock.advanceMilliseconds(random() % 700);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::vector<std::thread> hosts;
    // Must outlive each helper left with a frame procedure attached, hence the wait for alive() to
    // reach 0 before the test returns.
    std::vector<Counter> counters(kHosts);
    for (int h = 0; h < kHosts; ++h)
        hosts.emplace_back([&, h] {
            std::mt19937 random(100 + h);
            Counter& counter = counters[h];
            const FrameProc frameProc(&Counter::frame, &counter);
            const RealStreamStateProc stateProc(&Counter::state, &counter);
            for (int i = 0; i < kRounds; ++i) {
                // 6 hosts with 300 rounds each make 1800 requests over 50 channels, about 36 per
                // channel, so helpers are shared, dropped and made anew.
                CRealStreamHelper* helper = findOrCreateSingleton<CRealStreamHelper, Json::Value>(
                    description(int(random() % kHelpers)));
                // Inside the lambda a failed assertion ends only this host's thread, not the test.
                ASSERT_NE(helper, nullptr);
                helper->attachStatusProc(stateProc);
                helper->attach(frameProc);
                if (random() % 2) helper->setCacheSize(random() % 3 == 0 ? 0 : 50);
                uint64_t position = CFrameCache::kNewest;
                int64_t lost = 0;
                CMediaFrame frame;
                // The result is ignored: the cache may be empty or switched to size 0 by another
                // host.
                helper->getFrame(position, lost, &frame);
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
                // About one round in three skips this and releases the helper with the frame
                // procedure still attached.
                if (random() % 3) helper->detach(frameProc, true);
                helper->detachStatusProc(stateProc, true);
                helper->release();
            }
        });
    for (auto& t : hosts) t.join();
    // Set only after the hosts have ended, so frames and clock steps keep coming during their last
    // detaches.
    done = true;
    drivers.join();
    // Helpers released while attached end too; the teardown thread may still finish some.
    EXPECT_TRUE(TestSupport::eventually([&] { return factory.alive() == 0; })) << factory.alive();
    EXPECT_EQ(ObjectTableHolder<CRealStreamHelper>::table().size(), 0u);
    int frames = 0;
    for (auto& c : counters) frames += c.frames;
    // Guards against a run that passes because no frame ever reached a host.
    EXPECT_GT(frames, 0);
}

}  // namespace
