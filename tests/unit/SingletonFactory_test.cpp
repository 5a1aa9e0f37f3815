// Object tables and find-or-create: one shared object per equal key, gone after its
// last release, and no table lock held while it is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "component/ObjectTable.h"
#include "support/ComponentFakes.h"
#include "support/SharedFakes.h"

using namespace General::Component;
using Detail::CObjectTable;
using Detail::CObjectTableGuard;
using Detail::findOrCreateSingleton;
using Detail::ObjectTableHolder;

namespace {

using Thing = TestSupport::SharedThing<1>;
using Reentrant = TestSupport::SharedThing<2>;

Json::Value description(bool reversed) {
    Json::Value v;
    if (reversed) {
        v["Port"] = 554;
        v["Address"] = "10.0.0.1";
        v["Channel"] = 2;
    } else {
        v["Channel"] = 2;
        v["Address"] = "10.0.0.1";
        v["Port"] = 554;
    }
    return v;
}

TEST(ObjectTable, EqualKeysShareOneObjectUntilTheLastRelease) {
    {
        CObjectTable& table = ObjectTableHolder<Thing>::table();
        EXPECT_EQ(table.size(), 0u);
        Thing* first = findOrCreateSingleton<Thing>(description(false));
        Thing* second = findOrCreateSingleton<Thing>(description(true));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first, second) << "member order does not matter";
        EXPECT_EQ(getRefCount(first), 2);
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(table.get(0), first);

        Json::Value otherPort = description(false);
        otherPort["Port"] = 555;
        Thing* other = findOrCreateSingleton<Thing>(otherPort);
        EXPECT_NE(other, first);
        EXPECT_EQ(getRefCount(other), 1);
        EXPECT_EQ(table.size(), 2u);

        const int destroyedBefore = Thing::destroyed;
        EXPECT_EQ(first->release(), 1);
        EXPECT_EQ(first->release(), 0);
        EXPECT_EQ(Thing::destroyed, destroyedBefore + 1);
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(table.get(0), other) << "the others keep their place";

        const int createdBefore = Thing::created;
        Thing* fresh = findOrCreateSingleton<Thing>(description(true));
        EXPECT_EQ(Thing::created, createdBefore + 1) << "a fresh object after the last release";
        EXPECT_EQ(getRefCount(fresh), 1);
        Detail::prepareInstance(fresh);
        EXPECT_EQ(getRefCount(fresh), 1) << "a table object's hand-out was counted by the table";
        fresh->release();
        other->release();
        EXPECT_EQ(table.size(), 0u);
    }
}

TEST(ObjectTable, EmptyTableFindsNothing) {
    CObjectTable table;
    EXPECT_EQ(table.size(), 0u);
    CObjectTableGuard guard(table);
    EXPECT_EQ(table.find(Detail::key_wrapper<Thing, Json::Value>(description(false))), nullptr);
}

TEST(ObjectTableDeathTest, GetOutOfRangeIsAFatalAssertion) {
    CObjectTable table;
    EXPECT_DEATH(table.get(0), "assertion \\(index < m_internal->objects.size\\(\\)\\) failed");
}

// destroy() looks the same key up and uses the registry from another thread: the table
// and the registry must both be free by then.
TEST(ObjectTable, DestroyMayReenterTableAndRegistryFromAnyThread) {
    TestSupport::TestThingFactory factory("Reenter.Local");
    std::atomic<bool> otherDone{false};
    std::thread other;
    Reentrant::onDestroy = [&](Reentrant*) {
        Reentrant::onDestroy = nullptr;
        other = std::thread([&] {
            Reentrant* again = findOrCreateSingleton<Reentrant>(description(false));
            IClient* client = nullptr;
            Detail::CComponentHelper::getComponentFactory(
                TestSupport::ITestThing::iid(), ClassID("Reenter.Local"), s_localServerInfo, client);
            again->release();
            otherDone = true;
        });
        for (int i = 0; i < 500 && !otherDone; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(otherDone) << "a lock was still held while destroying";
        // Same thread, nested: the table is re-entrant for its holder as well.
        findOrCreateSingleton<Reentrant>(description(true))->release();
    };
    Reentrant* object = findOrCreateSingleton<Reentrant>(description(false));
    const int destroyedBefore = Reentrant::destroyed;
    object->release();
    other.join();
    EXPECT_EQ(Reentrant::destroyed, destroyedBefore + 3);
    EXPECT_EQ(ObjectTableHolder<Reentrant>::table().size(), 0u);
}

}  // namespace
