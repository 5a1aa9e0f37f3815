// The base services as a host reaches them: through the shared library's exports.
#include <gtest/gtest.h>

#include <thread>

#include "infra/infra3/Function.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"

using namespace General::Infra;

namespace {
// A receiver that detaches itself while it is being called. detachResult starts at -100, so a
// callback that never ran cannot be mistaken for a detach that returned 0.
struct HostObject {
    TSignal1<int>* signal = nullptr;
    int seen = 0;
    int detachResult = -100;
    void onValue(int v) {
        seen += v;
        // Builds a new function object from the same method and receiver; the signal finds the
        // attached one by equality.
        detachResult = signal->detach(TFunction1<void, int>(&HostObject::onValue, this), true);
    }
};
}  // namespace

TEST(Exported, HostFiresSignalsAndDetachesFromInsideACall) {
    TSignal1<int> signal(16);
    HostObject host;
    host.signal = &signal;
    ASSERT_EQ(signal.attach(TFunction1<void, int>(&HostObject::onValue, &host), 0), 1);
    std::thread([&] { signal(5); }).join();
    EXPECT_EQ(host.seen, 5);
    EXPECT_EQ(host.detachResult, 0);
    // The slot is gone, so seen stays 5 instead of reaching 10.
    signal(5);
    EXPECT_EQ(host.seen, 5);
}

TEST(Exported, CallbackTagAndMutex) {
    struct Tagged {
        void call(int) {}
    } t;
    TFunction1<void, int>::makeTagged(&Tagged::call, &t, 77)(0);
    EXPECT_EQ(getCurrentCallbackTag(), 77u);
    CMutex mutex;
    CGuard guard(mutex);
    // The guard already holds the mutex on this thread, so success shows that it is recursive. The
    // extra entry needs its own leave().
    EXPECT_TRUE(mutex.tryEnter());
    mutex.leave();
}
