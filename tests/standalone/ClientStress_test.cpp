// Threads look up components behind three servers, use and release them, make and drop
// direct clients and look clients up by id, while logins fail and connections break at
// random and the idle sweep runs with the clock racing ahead (clients found by id are
// kept across sweeps): no client is handed out
// after its last release, and every client made is logged out once and destroyed once.
// Meant to run under AddressSanitizer and ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "Component/ClientFactory.h"
#include "component/ComPtr.h"
#include "support/ComponentFakes.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Component;
using TestSupport::ITestThing;

namespace {

TEST(ClientStress, LookupsReleasesAndSweepsEndEveryClientOnce) {
    TestSupport::LogCapture log;  // keeps the level-2 lines of racing creations off the console
    TestSupport::ManualClock& clock = TestSupport::lastingManualClock();
    TestSupport::ScopedClock installed(clock);
    TestSupport::FakeClientFactory& rtsp = TestSupport::rtspClients();
    TestSupport::TestThingFactory things("Rtsp.MediaRealStream");
    const ServerInfo servers[] = {
        TestSupport::serverRecord("10.2.0.1", "admin", "pw"),
        TestSupport::serverRecord("10.2.0.2", "admin", "pw"),
        TestSupport::serverRecord("10.2.0.2", "guest", "pw"),
    };
    IClientFactoryWrap* wrapper = nullptr;
    {
        IClient* none = nullptr;
        wrapper = dynamic_cast<IClientFactoryWrap*>(Detail::CComponentHelper::getComponentFactory(
            "Client", ClassID("Rtsp"), s_localServerInfo, none));
    }
    ASSERT_NE(wrapper, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, made{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            std::minstd_rand random(t + 1);
            std::vector<TComPtr<ITestThing> > held;
            std::vector<IClient*> heldById;
            for (int i = 0; i < 4000; ++i) {
                const ServerInfo& server = servers[random() % 3];
                switch (random() % 4) {
                    case 0:
                    case 1: {
                        TComPtr<ITestThing> thing =
                            createObject<ITestThing>("n", "o", ClassID("Rtsp.MediaRealStream"), server);
                        if (!thing) break;
                        ++made;
                        TComPtr<IClient> client = thing.getClient();
                        if (!client || getRefCount(client.get()) < 2) ++wrong;
                        held.push_back(thing);
                        break;
                    }
                    case 2: {
                        IClient* direct = wrapper->create(server);
                        if (direct && getRefCount(direct) < 1) ++wrong;
                        Detail::releaseObject(direct);
                        break;
                    }
                    default: {
                        IClient* byId = nullptr;
                        Detail::CComponentHelper::getComponentFactory(
                            "TestThing", ClassID("Rtsp.MediaRealStream"), static_cast<int32_t>(random() % 64),
                            byId);
                        if (byId && getRefCount(byId) < 1) ++wrong;
                        if (byId) heldById.push_back(byId);
                    }
                }
                if (held.size() > 4 || random() % 3 == 0) {
                    if (!held.empty()) held.erase(held.begin() + random() % held.size());
                }
                if (heldById.size() > 4 || random() % 3 == 0) {
                    if (!heldById.empty()) {
                        const size_t k = random() % heldById.size();
                        if (getRefCount(heldById[k]) < 1) ++wrong;
                        Detail::releaseObject(heldById[k]);
                        heldById.erase(heldById.begin() + k);
                    }
                }
            }
            for (IClient* client : heldById) Detail::releaseObject(client);
        });
    std::thread chaos([&] {
        std::minstd_rand random(99);
        while (!stop) {
            rtsp.loginSucceeds = random() % 3 != 0;
            rtsp.allBroken = random() % 5 == 0;
            clock.advanceMilliseconds(random() % 150000);
            CClientInstanceList::instance()->removeIdleClientInstance(0);
            std::this_thread::yield();
        }
    });
    for (auto& w : workers) w.join();
    stop = true;
    chaos.join();

    // Every user has let go: what is left is idle and swept.
    rtsp.loginSucceeds = true;
    rtsp.allBroken = false;
    clock.advanceMilliseconds(300001);
    CClientInstanceList::instance()->removeIdleClientInstance(0);

    EXPECT_EQ(wrong, 0);
    EXPECT_GT(made, 0);
    EXPECT_GT(rtsp.created, 1);
    EXPECT_EQ(rtsp.destroyed.load(), rtsp.created.load()) << "every client destroyed exactly once";
    EXPECT_EQ(rtsp.logouts.load(), rtsp.destroyed.load());
    EXPECT_EQ(rtsp.badEnds, 0) << "each client logged out once before it was destroyed";
    EXPECT_EQ(things.destroyed.load(), made.load());
}

}  // namespace
