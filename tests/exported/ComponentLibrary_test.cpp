// Component libraries loaded by class id, as a host meets them: the test libraries lie
// in bin/components, which the tests configure as the component directory, except
// TestDecoy, which lies in bin/ (the library's own directory, the current directory and
// the test's library path) and must not be found from there.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "component/ComponentMap.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

using namespace General::Component;

namespace {

// The log lines printed while it lives; the default output comes back afterwards.
class Lines {
public:
    // The constructor only redirects the output. Lines are cleared in the destructor instead, so
    // each test that makes a Lines object starts from an empty list.
    Lines() { General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&Lines::onLine)); }
    ~Lines() {
        // The hook goes first and the clearing second; the other way round, a line printed in
        // between would stay in the list for the next test.
        General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>());
        std::lock_guard<std::mutex> lock(mutex());
        all().clear();
    }
    static int count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex());
        int n = 0;
        // Counts matching lines, not matches: a line that holds the text twice still adds one.
        for (const std::string& line : all()) n += line.find(text) != std::string::npos;
        return n;
    }
    static size_t size() {
        std::lock_guard<std::mutex> lock(mutex());
        return all().size();
    }

private:
    static void onLine(const char* text) {
        std::lock_guard<std::mutex> lock(mutex());
        all().emplace_back(text);
    }
    static std::mutex& mutex() {
        // Allocated once and never deleted, like the list below, so a line printed while the
        // process is ending still finds a live mutex and vector.
        static std::mutex* m = new std::mutex;
        return *m;
    }
    static std::vector<std::string>& all() {
        static auto* lines = new std::vector<std::string>;
        return *lines;
    }
};

// Returns a std::string so that callers can use == and != on the characters; on the bare name
// these would compare addresses.
std::string versionName(IUnknown* object) {
    return object->getVersion().name;
}

class ComponentLibrary : public ::testing::Test {
protected:
    // Passing nullptr selects the default directory, which is read back and kept before the
    // components folder below it is configured. A failed ASSERT here skips the test body, while
    // TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(setComponentDirectory(nullptr));
        ownDirectory = getComponentDirectory();
        ASSERT_FALSE(ownDirectory.empty());
        ASSERT_TRUE(setComponentDirectory((ownDirectory + "/components").c_str()));
    }
    // The directory is state of the whole process, so it is reset for whichever test runs next.
    void TearDown() override { setComponentDirectory(nullptr); }

    std::string ownDirectory;
};

TEST_F(ComponentLibrary, InstancesComeFromTheCreatorOfTheLibraryInTheComponentDirectory) {
    ASSERT_NE(getDynamicCreator("TestComp"), nullptr);
    ServerInfo server = {};
    server.address = "10.0.0.7";
    server.port = 554;
    server.password = "secret";
    // Differs from server only in extraText1. The lookup must still treat the two as the same
    // server and return the same object.
    ServerInfo sameServer = server;
    sameServer.extraText1 = "ignored";

    IUnknown* a = getComponentInstance("TestComp", &server);
    ASSERT_NE(a, nullptr);
    General::Infra::CVersion version = a->getVersion();
    EXPECT_STREQ(version.name, "TestComp");
    EXPECT_EQ(version.minor, 554) << "the creator received the server record";
    EXPECT_EQ(version.build, 1);
    IUnknown* b = getComponentInstance("TestComp", &sameServer);
    EXPECT_EQ(b, a);
    // Two lookups returned one object, so it carries two references and needs two releases, one
    // through each pointer.
    EXPECT_EQ(getRefCount(a), 2);
    IUnknown* none = getComponentInstance("TestComp", nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_NE(none, a);
    EXPECT_EQ(none->getVersion().build, 0);

    // Read from the copied version record, as the object itself is gone after the two releases
    // below.
    const int32_t serial = version.major;
    EXPECT_EQ(a->release(), 1);
    // Since b equals a, this drops the last reference: the count runs 2, 1, 0, and neither pointer
    // may be used afterwards.
    EXPECT_EQ(b->release(), 0);
    IUnknown* again = getComponentInstance("TestComp", &server);
    ASSERT_NE(again, nullptr);
    // Compares serials rather than pointers, because the allocator may place the new object at the
    // old address.
    EXPECT_GT(again->getVersion().major, serial) << "a new object after both releases";
    again->release();
    none->release();

    IUnknown* created = createComponentObject("TestComp", &server);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(versionName(created), "TestComp");
    // A single release reaches 0, so the caller of createComponentObject held the only reference.
    EXPECT_EQ(created->release(), 0);
}

TEST_F(ComponentLibrary, ALibraryWithoutTheCreatorLogsTheFailedLookupEachTime) {
    Lines lines;
    EXPECT_EQ(getComponentInstance("TestCompNoCreator", nullptr), nullptr);
    EXPECT_EQ(createComponentObject("TestCompNoCreator", nullptr), nullptr);
    EXPECT_EQ(Lines::count("getDynamicCreator get proc:createTestCompNoCreatorObject failed!\n"), 2);
    // Both texts are found in 2 lines and only 2 lines exist in total, so each failed call logged
    // exactly one line containing both. The second call logs again: the first failure does not
    // silence it.
    EXPECT_EQ(Lines::count(" error Unknown "), 2);
    EXPECT_EQ(Lines::size(), 2u);
}

TEST_F(ComponentLibrary, AClassIdWithoutLibraryGivesNullAndLogsNothing) {
    Lines lines;
    // The level applies to the whole process and is set to 4 again after the lookups. The checks
    // in between are EXPECT, not ASSERT, so a failure still reaches that reset.
    General::Infra::setPrintLevel(6);
    EXPECT_EQ(getComponentInstance("TestMissing", nullptr), nullptr);
    EXPECT_EQ(getDynamicCreator("TestMissing"), nullptr);
    General::Infra::setPrintLevel(4);
    EXPECT_EQ(Lines::size(), 0u);
}

// The same class id is tried under two directories. Its loading at the end shows that the earlier
// nulls came from where the library lies and not from a library that cannot load.
TEST_F(ComponentLibrary, ALibraryElsewhereOnTheLibraryPathIsNeverLoaded) {
    EXPECT_EQ(getDynamicCreator("TestDecoy"), nullptr);
    EXPECT_EQ(getComponentInstance("TestDecoy", nullptr), nullptr);
    EXPECT_FALSE(setComponentDirectory(".")) << "the current directory cannot be configured";
    // The decoy itself loads when its own directory is the component directory.
    ASSERT_TRUE(setComponentDirectory(ownDirectory.c_str()));
    IUnknown* decoy = getComponentInstance("TestDecoy", nullptr);
    ASSERT_NE(decoy, nullptr);
    EXPECT_EQ(versionName(decoy), "TestDecoy");
    decoy->release();
}

// The creator of a library beside this one (tests/exported/plugins) throws: the host
// gets null and a line, and the exception never reaches it.
TEST_F(ComponentLibrary, ACreatorThatThrowsInItsLibraryGivesNull) {
    ASSERT_TRUE(setComponentDirectory(ownDirectory.c_str()));
    Lines lines;
    ASSERT_NE(getDynamicCreator("ThrowingComp"), nullptr);
    General::Infra::setLastError(0);
    EXPECT_EQ(getComponentInstance("ThrowingComp", nullptr), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), kErrorGetInstanceFailed);
    EXPECT_EQ(createComponentObject("ThrowingComp", nullptr), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), kErrorCreateObjectFailed);
    EXPECT_EQ(
        Lines::count("getComponentInstance creator for cid:ThrowingComp threw: ThrowingComp refuses!\n"), 1);
    EXPECT_EQ(
        Lines::count("createComponentObject creator for cid:ThrowingComp threw: ThrowingComp refuses!\n"), 1);
}

// Several threads ask for and release shared instances of a few class ids (a loaded
// library's and two registered creators) for a few servers, holding some for a while:
// nobody may receive an object whose count reached 0, and every object made by the
// registered creators is destroyed exactly once.
std::atomic<int> g_stressMade{0};
// Both counters are atomic because threads construct and destroy objects at the same time.
std::atomic<int> g_stressDestroyed{0};

class StressComponent : public IUnknown {
public:
    StressComponent() { ++g_stressMade; }
    void destroy() override {
        alive = 0;
        ++g_stressDestroyed;
        delete this;
    }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("Stress", 1, 0, 0, "1", "");
    }
    // Set to 0 by destroy(). It is volatile so that the compiler does not drop that store as
    // useless just before the delete.
    volatile uint32_t alive = 0xA11FE;
};

// Ignores the server and makes a new object on each call; sharing per class id and server is left
// to the lookup.
IUnknown* makeStress(ServerInfo*) {
    return new StressComponent;
}

TEST_F(ComponentLibrary, ConcurrentLookupsAndReleasesNeverHandOutADyingInstance) {
    ASSERT_TRUE(registerComponent("Stress.A", &makeStress));
    ASSERT_TRUE(registerComponent("Stress.B", &makeStress));
    const char* const cids[] = {"Stress.A", "Stress.B", "TestComp"};
    ServerInfo servers[2] = {};
    servers[0].address = "10.0.0.1";
    servers[1].address = "10.0.0.2";
    servers[1].userName = "admin";
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Each thread copies t, since the loop changes it while the thread runs. The other locals are
    // captured by reference and outlive the threads thanks to the joins below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<IUnknown*> held;
            for (int i = 0; i < 4000; ++i) {
                const char* cid = cids[(i + t) % 3];
                // Every third round asks without a server, the others alternate between the two.
                // With t = 1, round 3 asks for Stress.B with null, and round 4 asks for TestComp
                // with servers[0].
                ServerInfo* server = (i % 3 == 0) ? nullptr : &servers[(i / 3 + t) % 2];
                IUnknown* object = getComponentInstance(cid, server);
                // The lookup has just handed this thread a reference, so a count below 1 means the
                // object was already dying. Such a result is counted and not kept, so it is never
                // released here.
                if (!object || getRefCount(object) < 1) {
                    ++wrong;
                    continue;
                }
                // Only the ids starting with S come from makeStress, so only there is the cast
                // valid. The library's object is checked through its version instead.
                if (cid[0] == 'S') {
                    if (static_cast<StressComponent*>(object)->alive != 0xA11FE) ++wrong;
                } else if (versionName(object) != "TestComp") {
                    ++wrong;
                }
                held.push_back(object);
                // Thread t keeps t % 3 objects between rounds: thread 3 releases each one at once,
                // while thread 5 holds two and releases the oldest when a third arrives. Counts
                // therefore reach 0 at varying moments.
                if (held.size() > static_cast<size_t>(t % 3)) {
                    held.front()->release();
                    held.erase(held.begin());
                }
            }
            for (IUnknown* object : held) object->release();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(g_stressMade, 0);
    // Read after all joins and final releases. A lost release would leave the made count higher, a
    // second destroy would push the destroyed count above it.
    EXPECT_EQ(g_stressMade.load(), g_stressDestroyed.load()) << "each object destroyed exactly once";
}

}  // namespace
