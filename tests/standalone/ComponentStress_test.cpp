// Threads loop find-or-create and release on one key, with TComPtr copies in between:
// nobody may receive an object whose count reached 0, and every object made is
// destroyed exactly once. Meant to run under AddressSanitizer and ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "component/ComPtr.h"
#include "component/ObjectTable.h"
#include "support/SharedFakes.h"

using namespace General::Component;

namespace {

using Thing = TestSupport::SharedThing<10>;

// With 8 threads doing 3000 rounds on one key, lookups keep meeting an object whose last holder is
// letting go. Such a lookup has to bring back either a live object or a new one.
TEST(ComponentStress, FindOrCreateNeverHandsOutADyingObject) {
    Json::Value key;
    key["Address"] = "192.168.1.20";
    key["Channel"] = 1;
    std::atomic<int> dying{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i) {
                Thing* object = Detail::findOrCreateSingleton<Thing>(key);
                // The lookup's own reference is not dropped yet at this point, so a count below 1
                // means the object was already on its way out when it was handed over.
                if (object->alive != 0xA11FE || getRefCount(object) < 1) ++dying;
                TComPtr<IUnknown> held(object, nullptr);  // adopts the lookup's reference
                if (t % 2) {
                    // Only odd threads copy. held and copy each own a reference, so the count is
                    // at least 2 whatever other threads do. Both go at the end of the round, and
                    // that may end the object, so a later round has to create a new one.
                    TComPtr<IUnknown> copy(held);
                    if (getRefCount(copy.get()) < 2) ++dying;
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(dying, 0);
    EXPECT_GT(Thing::created, 0);
    EXPECT_EQ(Thing::created.load(), Thing::destroyed.load()) << "each object destroyed exactly once";
    // Once the threads are joined no reference is left, so an entry still in the table would be a
    // leftover of a destroyed object.
    EXPECT_EQ(Detail::ObjectTableHolder<Thing>::table().size(), 0u);
}

TEST(ComponentStress, RegistryLookupsWhileFactoriesComeAndGo) {
    TestSupport::TestThingFactory stable("Stress.Stable");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread churn([&] {
        // The loop body is just a declaration, so each factory lives for one pass and is gone
        // before the next one is built.
        for (int i = 0; i < 2000; ++i) TestSupport::TestThingFactory transient("Stress.Transient");
        stop = true;
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                IClient* client = nullptr;
                // Comparing addresses shows that the lookup found the very factory declared above.
                // That factory outlives the readers, which are joined before the test returns.
                if (Detail::CComponentHelper::getComponentFactory("TestThing", ClassID("Stress.Stable"),
                                                                  s_localServerInfo, client) != &stable)
                    ++wrong;
                TComPtr<TestSupport::ITestThing> made = createObject<TestSupport::ITestThing>(
                    "n", "o", ClassID("Stress.Stable"), s_localServerInfo);
                if (!made || made->value() != 42) ++wrong;
                ClassIDList list("TestThing");
                // The transient factory may or may not be present at this moment, so only the
                // lower bound of one class can be checked.
                if (list.size() < 1) ++wrong;
            }
        });
    // The churn thread is joined first because it sets stop, which is what ends the readers'
    // loops.
    churn.join();
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
