// Object tables and find-or-create: one shared object per equal key, gone after its
// last release, and no table lock held while it is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <set>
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

// Drives the object table two ways: through findOrCreateSingleton and release(), and directly
// through insert() and find() on a local table under a CObjectTableGuard. Tests that use the same
// object type share that type's table from ObjectTableHolder, so a test must give back the
// references it took, or the size checks of a later one fail. The concurrency tests park one
// thread, on the table's lock or inside an allocation, run the operation in question on another,
// and record whether it finished before they unblock anything.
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
        // Two lookups give a count of 2, so the table's own entry is not counted. If it were, the
        // two releases below could not bring the count to 0.
        EXPECT_EQ(getRefCount(first), 2);
        EXPECT_EQ(table.size(), 1u);
        EXPECT_EQ(table.get(0), first);

        // Differs from the first key in Port alone, 555 against 554, which is enough for a second
        // entry.
        Json::Value otherPort = description(false);
        otherPort["Port"] = 555;
        Thing* other = findOrCreateSingleton<Thing>(otherPort);
        EXPECT_NE(other, first);
        EXPECT_EQ(getRefCount(other), 1);
        EXPECT_EQ(table.size(), 2u);

        // The counters are static and run on across tests, so they are compared with an earlier
        // reading and not with fixed numbers.
        const int destroyedBefore = Thing::destroyed;
        EXPECT_EQ(first->release(), 1);
        EXPECT_EQ(first->release(), 0);
        EXPECT_EQ(Thing::destroyed, destroyedBefore + 1);
        EXPECT_EQ(table.size(), 1u);
        // The other object stood at index 1. Removing the first closes the gap, so it is now found
        // at index 0.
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
    // Calls to find() and insert() on a table are made with the guard held, whereas callers of
    // findOrCreateSingleton take no guard themselves.
    CObjectTableGuard guard(table);
    EXPECT_EQ(table.find(Detail::key_wrapper<Thing, Json::Value>(description(false))), nullptr);
}

// Keys equal under Json::Value's operator== share a hash; the hash spreads distinct keys.
TEST(ObjectTable, EqualJsonKeysShareAHash) {
    auto nested = [](bool reversed) {
        Json::Value v;
        v["Inner"] = description(reversed);
        // Uses the opposite order to "Inner", so the two variants differ in member order both
        // inside an object and inside an array. Writing index 2 first also leaves null elements at
        // 0 and 1.
        v["List"][2] = description(!reversed);
        return v;
    };
    const struct {
        const char* what;
        Json::Value a, b;
    } equalPairs[] = {
        {"member order", description(false), description(true)},
        {"nested member order", nested(false), nested(true)},
        {"signed and unsigned integer", Json::Value(7), Json::Value(7u)},
        {"0 and -0", Json::Value(0.0), Json::Value(-0.0)},
        {"empty object", Json::Value(Json::objectValue), Json::Value(Json::objectValue)},
    };
    for (const auto& pair : equalPairs) {
        // Equality is checked first because the hash rule applies only to equal keys. For 0.0 and
        // -0.0 the stored bits differ although the values are equal, so a hash over the raw bytes
        // would break the rule.
        ASSERT_TRUE(pair.a == pair.b) << pair.what;
        EXPECT_EQ(Detail::TableKeys::hashJson(pair.a), Detail::TableKeys::hashJson(pair.b)) << pair.what;
    }
    std::set<uint64_t> hashes;
    for (int i = 0; i < 1000; ++i) {
        Json::Value key = description(false);
        key["Channel"] = i;
        hashes.insert(Detail::TableKeys::hashJson(key));
    }
    // The 1000 keys differ in Channel alone. More than 990 distinct hashes means that at most 9
    // keys may be lost to collisions.
    EXPECT_GT(hashes.size(), 990u);
}

// A hashed find gives the first listed match, whether that object was listed with a
// hash or without one, and removals leave the index in step with the list.
TEST(ObjectTable, AHashedFindGivesTheFirstListedMatch) {
    using Listed = TestSupport::SharedThing<3>;
    const Json::Value key = description(false);
    const uint64_t hash = Detail::TableKeys::hashJson(key);
    const Detail::key_wrapper<Listed, Json::Value> wrapper(key);
    CObjectTable table;
    Listed* hashedFirst = new Listed(key);
    Listed* plain = new Listed(key);
    Listed* hashedLast = new Listed(key);
    // Declared after the table so that it is destroyed first, while the table it refers to still
    // exists. It stays held during the releases in the loop, which run on this same thread.
    CObjectTableGuard guard(table);
    table.insert(hashedFirst, hash);
    table.insert(plain);
    table.insert(hashedLast, hash);
    // All three objects have equal keys, so list order alone decides. With nothing removed,
    // hashedFirst is found; once it is gone, plain is next although it was listed without a hash;
    // then hashedLast; then nothing.
    const struct {
        Listed* removed;
        Listed* found;
    } steps[] = {{nullptr, hashedFirst}, {hashedFirst, plain}, {plain, hashedLast}, {hashedLast, nullptr}};
    for (const auto& step : steps) {
        if (step.removed) {
            EXPECT_EQ(step.removed->release(), 0);
        }
        for (bool hashed : {true, false}) {
            // Both forms of find must agree at every step: the one given the hash and the one
            // given only the key.
            IUnknown* found = hashed ? table.find(wrapper, hash) : table.find(wrapper);
            ASSERT_EQ(found, step.found) << (hashed ? "hashed" : "scan");
            if (!found) continue;
            EXPECT_EQ(getRefCount(found), 2) << "a find hands out a reference";
            // The reference is given back at once, because the next step expects a single
            // release() of this object to return 0.
            found->release();
        }
    }
    EXPECT_EQ(table.size(), 0u);
}

TEST(ObjectTableDeathTest, GetOutOfRangeIsAFatalAssertion) {
    CObjectTable table;
    // On an empty table even index 0 is out of range, since 0 < 0 is false. The pattern is a
    // regular expression, so the parentheses of the message are escaped.
    EXPECT_DEATH(table.get(0), "assertion \\(index < m_internal->objects.size\\(\\)\\) failed");
}

// destroy() looks the same key up and uses the registry from another thread: the table
// and the registry must both be free by then.
TEST(ObjectTable, DestroyMayReenterTableAndRegistryFromAnyThread) {
    TestSupport::TestThingFactory factory("Reenter.Local");
    std::atomic<bool> otherDone{false};
    std::thread other;
    Reentrant::onDestroy = [&](Reentrant*) {
        // Cleared first, because the lookups below create and destroy further objects of this
        // type, which would otherwise run this hook again.
        Reentrant::onDestroy = nullptr;
        other = std::thread([&] {
            Reentrant* again = findOrCreateSingleton<Reentrant>(description(false));
            IClient* client = nullptr;
            Detail::CComponentHelper::getComponentFactory(
                TestSupport::ITestThing::iid(), ClassID("Reenter.Local"), s_localServerInfo, client);
            again->release();
            otherDone = true;
        });
        // Waits at most about 5 seconds instead of joining. If a lock were held for the length of
        // this callback, the other thread could go on only after the callback returned, and a join
        // here would never end.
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
    // Three objects end: the original, the one looked up by the other thread and the nested one.
    // Neither lookup gets the object that is being destroyed, although the keys are equal.
    EXPECT_EQ(Reentrant::destroyed, destroyedBefore + 3);
    EXPECT_EQ(ObjectTableHolder<Reentrant>::table().size(), 0u);
}

// A shared object whose allocation can be held on a gate and made to fail, to show what
// lookups and releases do while one is being built.
class BuildThing : public IUnknown {
public:
    // Counts constructor runs, so an allocation that fails does not raise it.
    explicit BuildThing(const Json::Value& key) : m_key(key) { ++built; }
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override { return TestSupport::fakeVersion(); }
    const Json::Value& getKey() const { return m_key; }

    // This is the only operator new declared in the class, and it hides the global ones, so
    // objects must be created with new (std::nothrow). Because it is noexcept, a null result makes
    // the new expression yield null without running the constructor.
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
        {
            std::unique_lock<std::mutex> lock(gateMutex);
            // Counted and announced before the wait, so that waitAllocating() can tell that a
            // builder has reached the gate. The wait gives up gateMutex, which lets open() take
            // it.
            ++allocating;
            gateChanged.notify_all();
            gateChanged.wait(lock, [] { return !gated; });
        }
        // Read only after the gate has opened, so a test must leave the flag set until the
        // building thread is joined.
        return failAllocation ? nullptr : ::operator new(size, std::nothrow);
    }
    static void operator delete(void* p) noexcept { ::operator delete(p); }

    static void gate() {
        std::lock_guard<std::mutex> lock(gateMutex);
        gated = true;
        // Allocations made before the gate closed must not count. Otherwise waitAllocating(1)
        // could return at once on account of an earlier object.
        allocating = 0;
    }
    static void open() {
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            gated = false;
        }
        gateChanged.notify_all();
    }
    static bool waitAllocating(int n) {
        std::unique_lock<std::mutex> lock(gateMutex);
        // Shares one condition variable with the builders held at the gate. That is why both sides
        // use notify_all and wait on a predicate of their own.
        return gateChanged.wait_for(lock, std::chrono::seconds(30), [&] { return allocating >= n; });
    }

    static inline std::atomic<int> built{0};
    static inline std::atomic<bool> failAllocation{false};
    static inline std::mutex gateMutex;
    static inline std::condition_variable gateChanged;
    static inline bool gated = false;  // guarded by gateMutex
    static inline int allocating = 0;  // guarded by gateMutex

private:
    Json::Value m_key;
};

Json::Value channelKey(int channel) {
    Json::Value v;
    v["VideoChannel"] = channel;
    return v;
}

// Runs work on a thread and reports whether it finished within a generous bound; then
// unblocks whatever it may wait for and joins it.
bool finishesOnItsOwn(const std::function<void()>& work,
                      const std::function<void()>& unblock = BuildThing::open) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    for (int i = 0; i < 30000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Read before unblocking. Work that was stuck and completes only because of unblock() must be
    // reported as not finished.
    const bool finished = done;
    unblock();
    worker.join();
    return finished;
}

TEST(ObjectTable, AReleaseThatLeavesReferencesTakesNoTableLock) {
    CObjectTable& table = ObjectTableHolder<Thing>::table();
    Thing* object = findOrCreateSingleton<Thing>(description(false));
    Thing* second = findOrCreateSingleton<Thing>(description(true));
    ASSERT_EQ(object, second);
    std::atomic<bool> holding{false}, letGo{false};
    // The lock is held by a separate thread because the table is re-entrant for its holder, so a
    // release on the holding thread would prove nothing.
    std::thread holder([&] {
        CObjectTableGuard guard(table);
        holding = true;
        while (!letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The unblock step lets the holder go instead of opening the build gate. It runs in either
    // outcome, so the join below cannot hang.
    const bool released = finishesOnItsOwn([&] { EXPECT_EQ(second->release(), 1); }, [&] { letGo = true; });
    holder.join();
    EXPECT_TRUE(released) << "a release down to 1 waited for the table's lock";
    EXPECT_EQ(getRefCount(object), 1);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(table.size(), 0u);
}

TEST(ObjectTable, ABuildBlocksOnlyEqualLookupsWhichShareItsObject) {
    CObjectTable& table = ObjectTableHolder<BuildThing>::table();
    // Created before the gate closes, as its own allocation would otherwise be held there.
    BuildThing* other = findOrCreateSingleton<BuildThing>(channelKey(2));
    const int builtBefore = BuildThing::built;
    BuildThing::gate();
    BuildThing* first = nullptr;
    BuildThing* waiter = nullptr;
    std::thread builder([&] { first = findOrCreateSingleton<BuildThing>(channelKey(1)); });
    ASSERT_TRUE(BuildThing::waitAllocating(1));
    std::thread equal([&] { waiter = findOrCreateSingleton<BuildThing>(channelKey(1)); });

    // Meanwhile other keys are found and other objects end, both without waiting.
    EXPECT_TRUE(finishesOnItsOwn([&] {
        BuildThing* again = findOrCreateSingleton<BuildThing>(channelKey(2));
        EXPECT_EQ(again, other);
        // The lookup raised the count to 2 and this takes it back to 1, so the next release is the
        // last one and removes an entry while the build is still held.
        again->release();
        EXPECT_EQ(other->release(), 0);
    })) << "a lookup or last release waited for another key's construction";
    BuildThing::open();
    builder.join();
    equal.join();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, waiter) << "the equal lookup shares the object being built";
    EXPECT_EQ(BuildThing::built, builtBefore + 1);
    EXPECT_EQ(getRefCount(first), 2);
    EXPECT_EQ(table.size(), 1u);
    // Both lookups returned the same pointer with a reference each, so it is released twice.
    first->release();
    first->release();
    EXPECT_EQ(table.size(), 0u);
}

TEST(ObjectTable, AFailedBuildLeavesNoEntryAndItsWaitersGetNull) {
    CObjectTable& table = ObjectTableHolder<BuildThing>::table();
    BuildThing::gate();
    BuildThing::failAllocation = true;
    // Starts as a non-null marker that is never dereferenced, so a null afterwards shows that the
    // lookup really returned null.
    BuildThing* first = reinterpret_cast<BuildThing*>(1);
    BuildThing* waiter = reinterpret_cast<BuildThing*>(1);
    std::thread builder([&] { first = findOrCreateSingleton<BuildThing>(channelKey(3)); });
    ASSERT_TRUE(BuildThing::waitAllocating(1));
    std::thread equal([&] { waiter = findOrCreateSingleton<BuildThing>(channelKey(3)); });
    // The waiter cannot be seen waiting from outside; give it the time to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    BuildThing::open();
    builder.join();
    equal.join();
    // Reset only after both joins. Should the second lookup start late and try a build of its own,
    // that build fails too and the result is still null.
    BuildThing::failAllocation = false;
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(waiter, nullptr);
    EXPECT_EQ(table.size(), 0u);
    BuildThing* later = findOrCreateSingleton<BuildThing>(channelKey(3));
    ASSERT_NE(later, nullptr) << "no entry of the failed build was left behind";
    EXPECT_EQ(getRefCount(later), 1);
    later->release();
}

}  // namespace
