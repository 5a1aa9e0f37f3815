// The component map with creators registered in the process: sharing per server record,
// the release path through destroyComponent, registration, refused class ids, and
// creators that run with the map unlocked. Every test uses class ids of its own, since
// map entries last for the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "Component/ComponentMapInternal.h"
#include "component/ComponentMap.h"
#include "infra/infra3/Error.h"
#include "Platform/Platform.h"
#include "support/ComponentFakes.h"
#include "support/FileTestSupport.h"
#include "support/LogCapture.h"

using namespace General::Component;
using TestSupport::FakeComponent;

namespace {

// The counters are atomic because creators and releases may run on a second thread, as in
// CreatorsRunWithTheMapUnlocked.
std::atomic<int> g_made{0};
std::atomic<int> g_madeBySecond{0};
std::atomic<int> g_destroyed{0};
// A plain pointer is enough here: makeFake alone sets it while a test runs, and the tests call
// that creator from their own thread.
ServerInfo* g_lastServer = nullptr;

// Returns the object without adding a reference; the map supplies the caller's first one, which is
// why the tests see a count of 1 after a single request.
IUnknown* makeFake(ServerInfo* server) {
    ++g_made;
    g_lastServer = server;
    return new FakeComponent(&g_destroyed);
}
// Counts separately from makeFake, so a test can tell which of two registered creators ran.
IUnknown* makeSecond(ServerInfo*) {
    ++g_madeBySecond;
    return new FakeComponent(&g_destroyed);
}
IUnknown* makeNothing(ServerInfo*) {
    return nullptr;
}
IUnknown* throwRuntimeError(ServerInfo*) {
    // The newline is there on purpose: the log has to show it as a question mark and keep the
    // message on one line.
    throw std::runtime_error("no room\nleft");
}
IUnknown* throwInt(ServerInfo*) {
    // Not a std::exception, so there is no what() to log and the map has to fall back on a fixed
    // text.
    throw 42;
}

class ComponentMap : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are global and are reset for each test, which lets tests expect exact
        // numbers in any order. Entries in the map are not reset.
        g_made = 0;
        g_madeBySecond = 0;
        g_destroyed = 0;
        g_lastServer = nullptr;
    }
};

ServerInfo baseServer() {
    // Fields not set below are zero or null. The texts are string literals, so their pointers stay
    // valid in the returned copy.
    ServerInfo server = {};
    server.address = "10.0.0.1";
    server.port = 554;
    server.userName = "admin";
    server.password = "secret";
    server.extraText1 = "one";
    server.protocol = "General";
    return server;
}

TEST_F(ComponentMap, EqualServerRecordsShareOneInstanceAndOthersGetTheirOwn) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*change)(ServerInfo&);
        bool shared;
    };
    // Static, so the captureless lambdas can reach them. The characters equal those in baseServer
    // but sit at other addresses, so comparing pointers instead of texts would fail the first
    // case.
    static std::string copies[] = {"10.0.0.1", "admin", "secret"};
    // Address, port, user name, password and extraFlag1 decide whether two records share an
    // instance. The fields changed in the other cases do not, so the second caller gets the object
    // made from the first caller's record.
    const Case cases[] = {
        {"equal texts elsewhere",
         [](ServerInfo& s) {
             s.address = copies[0].c_str();
             s.userName = copies[1].c_str();
             s.password = copies[2].c_str();
         },
         true},
        {"extraText1 differs", [](ServerInfo& s) { s.extraText1 = "two"; }, true},
        {"protocol, url and numbers differ",
         [](ServerInfo& s) {
             s.protocol = "Rtsp";
             s.url = "rtsp://x";
             s.extraNumber1 = 9;
             s.extraFlag2 = 1;
         },
         true},
        {"address differs", [](ServerInfo& s) { s.address = "10.0.0.2"; }, false},
        {"port differs", [](ServerInfo& s) { s.port = 80; }, false},
        {"user differs", [](ServerInfo& s) { s.userName = "guest"; }, false},
        {"password differs", [](ServerInfo& s) { s.password = "other"; }, false},
        {"extraFlag1 differs", [](ServerInfo& s) { s.extraFlag1 = 1; }, false},
    };
    TestSupport::LogCapture log(6);
    ASSERT_TRUE(registerComponent("Unit.Share", &makeFake));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerInfo first = baseServer();
        ServerInfo second = baseServer();
        c.change(second);
        IUnknown* a = getComponentInstance("Unit.Share", &first);
        ASSERT_NE(a, nullptr);
        // The address is compared, so the creator must be given the caller's own record and not a
        // copy of it.
        EXPECT_EQ(g_lastServer, &first) << "the creator receives the record";
        IUnknown* b = getComponentInstance("Unit.Share", &second);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a == b, c.shared);
        // A shared pair is one object with two references and one listed instance; otherwise there
        // are two objects with one reference each.
        EXPECT_EQ(getRefCount(a), c.shared ? 2 : 1);
        EXPECT_EQ(Detail::inspectComponentEntry("Unit.Share").instances, c.shared ? 1u : 2u);
        // g_destroyed runs on across the cases of this loop, so each case looks at the difference.
        int destroyedBefore = g_destroyed;
        b->release();
        a->release();
        EXPECT_EQ(g_destroyed - destroyedBefore, c.shared ? 1 : 2);
        // The entry has to be empty again, or the next case would find an instance left over from
        // this one.
        EXPECT_EQ(Detail::inspectComponentEntry("Unit.Share").instances, 0u);
    }
    EXPECT_FALSE(log.contains("secret")) << "passwords are never logged";
}

TEST_F(ComponentMap, NullTextsCompareAsEmptyTexts) {
    ASSERT_TRUE(registerComponent("Unit.NullTexts", &makeFake));
    // The record with nulls is used first, so the stored key holds null pointers when the empty
    // texts are compared with it.
    ServerInfo withNulls = {};
    ServerInfo withEmpties = {};
    withEmpties.address = "";
    withEmpties.userName = "";
    withEmpties.password = "";
    IUnknown* a = getComponentInstance("Unit.NullTexts", &withNulls);
    IUnknown* b = getComponentInstance("Unit.NullTexts", &withEmpties);
    EXPECT_EQ(a, b);
    b->release();
    a->release();
    // Two releases destroyed one object, so both requests were counted on the same instance.
    EXPECT_EQ(g_destroyed, 1);
}

TEST_F(ComponentMap, ANullServerRecordHasAnInstanceOfItsOwn) {
    ASSERT_TRUE(registerComponent("Unit.NullServer", &makeFake));
    ServerInfo allZero = {};
    // Without a record the creator is called with a null pointer too, which the check on
    // g_lastServer confirms.
    IUnknown* none = getComponentInstance("Unit.NullServer", nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(g_lastServer, nullptr);
    IUnknown* zero = getComponentInstance("Unit.NullServer", &allZero);
    EXPECT_NE(zero, none) << "an all-zero record is a server, not the absence of one";
    // A second request without a record finds the first object again, taking its count from 1 to
    // 2. That is why none is released twice below and only two objects are made in all.
    EXPECT_EQ(getComponentInstance("Unit.NullServer", nullptr), none);
    EXPECT_EQ(getRefCount(none), 2);
    none->release();
    none->release();
    zero->release();
    EXPECT_EQ(g_made, 2);
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ComponentMap, AfterTheLastReleaseTheNextRequestMakesANewObject) {
    ASSERT_TRUE(registerComponent("Unit.Renew", &makeFake));
    ServerInfo server = baseServer();
    IUnknown* a = getComponentInstance("Unit.Renew", &server);
    IUnknown* b = getComponentInstance("Unit.Renew", &server);
    ASSERT_EQ(a, b);
    // release returns the references that remain: 1 here, and 0 when the object is destroyed.
    EXPECT_EQ(a->release(), 1);
    EXPECT_EQ(g_destroyed, 0);
    EXPECT_EQ(b->release(), 0);
    EXPECT_EQ(g_destroyed, 1);
    EXPECT_EQ(Detail::inspectComponentEntry("Unit.Renew").instances, 0u);
    IUnknown* c = getComponentInstance("Unit.Renew", &server);
    ASSERT_NE(c, nullptr);
    // The creation count proves that c is new. Its address would not, since the allocator may
    // reuse the memory of the destroyed object.
    EXPECT_EQ(g_made, 2);
    EXPECT_EQ(getRefCount(c), 1);
    c->release();
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ComponentMap, AnInstanceWhoseLastReleaseReachedZeroIsNeverHandedOut) {
    ASSERT_TRUE(registerComponent("Unit.Dying", &makeFake));
    ServerInfo server = baseServer();
    IUnknown* dying = getComponentInstance("Unit.Dying", &server);
    // The state between a last release's decrement and its destroyComponent.
    ASSERT_EQ(decreaseRefCount(dying), 0);
    // The dying object is still listed under an equal record, but its count is 0. The lookup has
    // to reject it and make a new one, because the thread that dropped the last reference is about
    // to destroy it.
    IUnknown* fresh = getComponentInstance("Unit.Dying", &server);
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, dying);
    EXPECT_EQ(getRefCount(dying), 0) << "the lookup gave its reference back";
    // Both objects are listed under equal records until the dying one leaves, so its removal must
    // go by the object and not by the record.
    EXPECT_EQ(Detail::inspectComponentEntry("Unit.Dying").instances, 2u);
    // Finishes by hand what release would have done after its decrement.
    EXPECT_TRUE(destroyComponent(dying, "Unit.Dying", true));
    EXPECT_EQ(g_destroyed, 1);
    // This adds a second reference to fresh, hence the two releases that follow.
    EXPECT_EQ(getComponentInstance("Unit.Dying", &server), fresh) << "the live one is still shared";
    fresh->release();
    fresh->release();
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ComponentMap, CreatedObjectsAreNeverSharedAndLeaveThroughTheMap) {
    ASSERT_TRUE(registerComponent("Unit.Create", &makeFake));
    IUnknown* a = createComponentObject("Unit.Create", nullptr);
    IUnknown* b = createComponentObject("Unit.Create", nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // Created objects are not listed. Their release must therefore not search for them as shared
    // instances, because a shared instance that is missing from the list is a fatal assertion.
    EXPECT_EQ(Detail::inspectComponentEntry("Unit.Create").instances, 0u);
    EXPECT_EQ(a->release(), 0);
    EXPECT_EQ(b->release(), 0);
    EXPECT_EQ(g_destroyed, 2);
}

TEST_F(ComponentMap, RegisteringTwiceWarnsOnceAndTheSecondCreatorIsUsed) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(registerComponent("Unit.Twice", &makeFake));
    // The first registration has to be silent, so the single warning counted below belongs to the
    // second.
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(registerComponent("Unit.Twice", &makeSecond));
    EXPECT_EQ(log.count("registerComponentCreator creator for cid:"), 1);
    EXPECT_TRUE(log.hasMessage("registerComponentCreator creator for cid:Unit.Twice already exist!\n"));
    EXPECT_TRUE(log.contains(" warn Unknown "));
    IUnknown* object = createComponentObject("Unit.Twice", nullptr);
    // The later registration replaced the creator at once: the first one does not run at all.
    EXPECT_EQ(g_made, 0);
    EXPECT_EQ(g_madeBySecond, 1);
    object->release();
}

TEST_F(ComponentMap, TheDuplicateWarningPrintsTheClassIdSanitised) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(registerComponent("Unit.Raw\n\x1b[2J", &makeFake));
    ASSERT_TRUE(registerComponent("Unit.Raw\n\x1b[2J", &makeFake));
    EXPECT_TRUE(log.hasMessage("registerComponentCreator creator for cid:Unit.Raw??[2J already exist!\n"))
        << log.joined();
}

// A creator that throws gives null at the map's boundary, with a level-2 line and the
// last error, and lists nothing; the map stays usable.
TEST_F(ComponentMap, ACreatorThatThrowsGivesNullWithALineAndTheLastError) {
    struct Case {
        const char* cid;
        ComponentCreator creator;
        // The text expected after "threw: " in the log; the newline in the runtime error's message
        // has become a question mark.
        const char* what;
    };
    const Case cases[] = {
        {"Unit.ThrowsError", &throwRuntimeError, "no room?left"},
        {"Unit.ThrowsInt", &throwInt, "unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cid);
        // A new capture for each case, so the count of two error lines below covers just this
        // creator's two calls.
        TestSupport::LogCapture log;
        ASSERT_TRUE(registerComponent(c.cid, c.creator));
        General::Infra::setLastError(0);
        EXPECT_EQ(getComponentInstance(c.cid, nullptr), nullptr);
        EXPECT_EQ(General::Infra::getLastError(), kErrorGetInstanceFailed);
        EXPECT_TRUE(log.hasMessage(std::string("getComponentInstance creator for cid:") + c.cid +
                                   " threw: " + c.what + "!\n"))
            << log.joined();
        // The code is cleared between the calls because the two functions report different ones
        // for the same exception.
        General::Infra::setLastError(0);
        EXPECT_EQ(createComponentObject(c.cid, nullptr), nullptr);
        EXPECT_EQ(General::Infra::getLastError(), kErrorCreateObjectFailed);
        EXPECT_TRUE(log.hasMessage(std::string("createComponentObject creator for cid:") + c.cid +
                                   " threw: " + c.what + "!\n"));
        EXPECT_EQ(log.count(" error Unknown "), 2);
        EXPECT_EQ(Detail::inspectComponentEntry(c.cid).instances, 0u);
        // Registering again under the same id replaces the throwing creator. The request after it
        // would hang or fail if the exception had left the map locked or the entry damaged.
        ASSERT_TRUE(registerComponent(c.cid, &makeFake));
        IUnknown* object = getComponentInstance(c.cid, nullptr);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->release(), 0);
    }
}

// A file named as the class id's library that is no library: the loader's reason is
// logged and the last error set, each time it is asked for.
TEST_F(ComponentMap, AFileThatIsNoLibraryLogsTheLoadersReasonAndSetsTheLastError) {
    TestSupport::TempDirectory dir;
    char fileName[64];
    // The name is built with the platform's own format, so the file lies exactly where the loader
    // will look for this class id.
    std::snprintf(fileName, sizeof fileName, General::Platform::libraryFileNameFormat(), "UnitNotALib");
    TestSupport::writeText(dir / fileName, "this is plain text, not a library\n");
    // The directory is a setting for the whole process, so it is saved here and put back in the
    // last line of the test.
    const std::string before = getComponentDirectory();
    ASSERT_TRUE(setComponentDirectory(dir.path().c_str()));
    TestSupport::LogCapture log;
    General::Infra::setLastError(0);
    EXPECT_EQ(getDynamicCreator("UnitNotALib"), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), kErrorClassNotFound);
    // The failed load is not remembered: this call tries the file again, which accounts for the
    // second of the two lines counted below.
    EXPECT_EQ(createComponentObject("UnitNotALib", nullptr), nullptr);
    EXPECT_EQ(Detail::inspectComponentEntry("UnitNotALib").hasModule, false);
    const std::string prefix = std::string("getDynamicCreator load library:") + fileName + " failed: ";
    EXPECT_EQ(log.count(prefix), 2) << log.joined();
    EXPECT_EQ(log.count(" error Unknown "), 2);
    for (const std::string& line : log.lines()) {
        size_t at = line.find(prefix);
        if (at != std::string::npos) {
            // The prefix already contains the file name, so the search starts behind it. The name
            // has to occur again in the loader's own reason.
            EXPECT_NE(line.find(fileName, at + prefix.size()), std::string::npos) << "the reason: " << line;
            // Windows message texts can contain the placeholder %1 for the file name; it must have
            // been filled in before logging.
            EXPECT_EQ(line.find("%1"), std::string::npos) << line;
        }
    }
    // A missing library stays silent and leaves the last error alone.
    General::Infra::setLastError(0x12345);
    // No file exists for this id, which is an ordinary answer and not an error; the code set
    // beforehand has to survive.
    EXPECT_EQ(getDynamicCreator("UnitNoFile"), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), 0x12345);
    EXPECT_EQ(log.count("UnitNoFile"), 0);
    EXPECT_TRUE(setComponentDirectory(before.c_str()));
}

TEST_F(ComponentMap, AnUnknownClassIdGivesNullLogsNothingAndLeavesAnEmptyEntry) {
    TestSupport::LogCapture log(6);
    // An arbitrary code that all three lookups below must leave untouched.
    General::Infra::setLastError(0x12345);
    // Inspecting does not add an entry, so the one found further down came from the lookups.
    EXPECT_EQ(Detail::inspectComponentEntry("UnitUnknown").exists, false);
    EXPECT_EQ(getComponentInstance("UnitUnknown", nullptr), nullptr);
    EXPECT_EQ(createComponentObject("UnitUnknown", nullptr), nullptr);
    EXPECT_EQ(getDynamicCreator("UnitUnknown"), nullptr);
    EXPECT_TRUE(log.lines().empty()) << log.joined();
    EXPECT_EQ(General::Infra::getLastError(), 0x12345);
    Detail::ComponentEntryView entry = Detail::inspectComponentEntry("UnitUnknown");
    EXPECT_TRUE(entry.exists);
    EXPECT_FALSE(entry.hasCreator);
    EXPECT_FALSE(entry.hasModule);
    EXPECT_EQ(entry.instances, 0u);
    // The empty entry counts as existing.
    ASSERT_TRUE(registerComponent("UnitUnknown", &makeFake));
    // The failed lookups left an entry without a creator, so even the first registration of this
    // id logs the duplicate warning.
    EXPECT_TRUE(log.hasMessage("registerComponentCreator creator for cid:UnitUnknown already exist!\n"));
    IUnknown* object = getComponentInstance("UnitUnknown", nullptr);
    ASSERT_NE(object, nullptr);
    object->release();
}

TEST_F(ComponentMap, ACreatorThatReturnsNullRecordsNothing) {
    ASSERT_TRUE(registerComponent("Unit.Nothing", &makeNothing));
    // The null result must not be listed as an instance; the check below expects an empty list
    // after both calls.
    EXPECT_EQ(getComponentInstance("Unit.Nothing", nullptr), nullptr);
    EXPECT_EQ(createComponentObject("Unit.Nothing", nullptr), nullptr);
    EXPECT_EQ(Detail::inspectComponentEntry("Unit.Nothing").instances, 0u);
}

TEST_F(ComponentMap, ClassIdsThatCouldNameAnotherFileOrDoNotFitAreRefused) {
    struct Case {
        const char* cid;
        // Where a text is given, it is the complete message with unprintable characters already
        // replaced, as in line?break.
        const char* logged;  // null: accepted (and, with no such library, silent)
    };
    // The length limit comes from the creator's symbol name: "create" and "Object" take 12
    // characters, so an id of 19 gives 31 and is accepted, while one of 20, such as
    // Rtsp.MediaRealStream, gives 32 and is refused.
    const Case cases[] = {
        {"", "getDynamicCreator cid: is not a valid class id!\n"},
        {"../evil", "getDynamicCreator cid:../evil is not a valid class id!\n"},
        {"a..b", "getDynamicCreator cid:a..b is not a valid class id!\n"},
        {"dir/lib", "getDynamicCreator cid:dir/lib is not a valid class id!\n"},
        {"dir\\lib", "getDynamicCreator cid:dir\\lib is not a valid class id!\n"},
        {"/abs", "getDynamicCreator cid:/abs is not a valid class id!\n"},
        {"C:lib", "getDynamicCreator cid:C:lib is not a valid class id!\n"},
        {"two words", "getDynamicCreator cid:two words is not a valid class id!\n"},
        {"line\nbreak", "getDynamicCreator cid:line?break is not a valid class id!\n"},
        {"Unit_Dotted.Id9", nullptr},
        {"A123456789012345678", nullptr},  // 19: "create%sObject" fills 31 characters
        {"A1234567890123456789",
         "getDynamicCreator cid:A1234567890123456789 is too long for a component library!\n"},
        {"Rtsp.MediaRealStream",
         "getDynamicCreator cid:Rtsp.MediaRealStream is too long for a component library!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cid);
        TestSupport::LogCapture log(6);
        EXPECT_EQ(getDynamicCreator(c.cid), nullptr);
        // With no creator registered, this request falls back on loading and is refused there too.
        // The same getDynamicCreator line therefore appears twice.
        EXPECT_EQ(getComponentInstance(c.cid, nullptr), nullptr);
        EXPECT_EQ(Detail::inspectComponentEntry(c.cid).hasModule, false);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), 2) << log.joined();
            EXPECT_TRUE(log.contains(" error Unknown "));
        } else {
            // An accepted id with no library file gives null as well, but without a log line; the
            // silence is what tells it from a refusal.
            EXPECT_TRUE(log.lines().empty()) << log.joined();
        }
    }
    // Only loading is guarded: a creator registered under such an id is used.
    ASSERT_TRUE(registerComponent("../registered", &makeFake));
    // The registered creator is found first, so no file name is formed from the id.
    IUnknown* object = getComponentInstance("../registered", nullptr);
    ASSERT_NE(object, nullptr);
    object->release();
}

TEST_F(ComponentMap, ANullClassIdGivesNull) {
    EXPECT_FALSE(registerComponent(nullptr, &makeFake));
    EXPECT_EQ(getComponentInstance(nullptr, nullptr), nullptr);
    EXPECT_EQ(createComponentObject(nullptr, nullptr), nullptr);
    EXPECT_EQ(getDynamicCreator(nullptr), nullptr);
    // Here the class id is valid and the object is null; the call has to report failure without
    // reaching the assertions tested below.
    EXPECT_FALSE(destroyComponent(nullptr, "Unit.Any", true));
    EXPECT_EQ(g_made, 0);
}

TEST_F(ComponentMap, ASharedInstanceTheMapDoesNotListIsAFatalAssertion) {
    // In this style the child process runs the test again from its start, so the registration and
    // the listed instance exist there as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(registerComponent("Unit.Listed", &makeFake));
    IUnknown* listed = getComponentInstance("Unit.Listed", nullptr);
    // This object was not made by the map. Both calls that pass it run in a child process that
    // ends at the assertion, so the parent's copy is untouched.
    FakeComponent stranger;
    // The class id has no entry at all, so the first of the two checks fails.
    EXPECT_DEATH(destroyComponent(&stranger, "Unit.NeverSeen", true),
                 "assertion \\(pi != s_componentMap.end\\(\\)\\) failed");
    // The entry exists and lists one instance, but not this one, so the search through the
    // instances fails instead.
    EXPECT_DEATH(destroyComponent(&stranger, "Unit.Listed", true),
                 "assertion \\(pj != \\(\\*pi\\).second.instances.end\\(\\)\\) failed");
    listed->release();
}

TEST_F(ComponentMap, ComponentDirectoryMustBeAbsolute) {
    const std::string initial = getComponentDirectory();
    EXPECT_FALSE(setComponentDirectory("relative/dir"));
    EXPECT_FALSE(setComponentDirectory("."));
    EXPECT_FALSE(setComponentDirectory(""));
    // Each refused path has to leave the earlier setting in force.
    EXPECT_EQ(getComponentDirectory(), initial);
    // Null selects the default directory. It is read here so that the path built from it below is
    // absolute on any platform.
    ASSERT_TRUE(setComponentDirectory(nullptr));
    const std::string byDefault = getComponentDirectory();
    EXPECT_FALSE(byDefault.empty()) << "the directory of the library's own file";
    // The test does not create this directory, so the setter is expected to judge the form of the
    // path.
    ASSERT_TRUE(setComponentDirectory((byDefault + "/elsewhere").c_str()));
    EXPECT_EQ(getComponentDirectory(), byDefault + "/elsewhere");
    // Also leaves the default in force for the tests that follow.
    ASSERT_TRUE(setComponentDirectory(nullptr));
    EXPECT_EQ(getComponentDirectory(), byDefault);
}

// A creator that waits for another thread's lookups: it deadlocks if the map's mutex is
// held across the creator call.
std::mutex g_waitMutex;
std::condition_variable g_waitDone;
// Guarded by g_waitMutex. It is global, like the mutex and the condition, because a detached
// helper thread may still use all three after the creator has returned.
bool g_otherThreadDone = false;

IUnknown* makeAfterAnotherThreadUsedTheMap(ServerInfo* server) {
    // The helper makes a complete round through the map, a lookup and a release, while the creator
    // of Unit.Outer is still running on the first thread.
    std::thread other([] {
        IUnknown* object = getComponentInstance("Unit.Inner", nullptr);
        if (object) object->release();
        std::lock_guard<std::mutex> lock(g_waitMutex);
        g_otherThreadDone = true;
        g_waitDone.notify_all();
    });
    std::unique_lock<std::mutex> lock(g_waitMutex);
    // The predicate covers a helper that finishes before the wait begins, when its notification
    // would otherwise be missed. The limit of 60 seconds turns a deadlock into a failed test.
    bool done = g_waitDone.wait_for(lock, std::chrono::seconds(60), [] { return g_otherThreadDone; });
    lock.unlock();
    if (!done) {
        // Joining here would hang, since the helper cannot go on until this creator returns and
        // the map's mutex is released.
        other.detach();  // stuck on the map's mutex: the test fails below
        return nullptr;
    }
    other.join();
    return makeFake(server);
}

TEST_F(ComponentMap, CreatorsRunWithTheMapUnlocked) {
    // Unit.Inner gets the other creator, so g_madeBySecond shows that the helper thread's request
    // really made an object.
    ASSERT_TRUE(registerComponent("Unit.Inner", &makeSecond));
    ASSERT_TRUE(registerComponent("Unit.Outer", &makeAfterAnotherThreadUsedTheMap));
    IUnknown* object = getComponentInstance("Unit.Outer", nullptr);
    ASSERT_NE(object, nullptr) << "the creator's other thread could not use the map";
    EXPECT_EQ(g_madeBySecond, 1);
    object->release();
    // One object was released on the helper thread inside the creator, the other in the line
    // above.
    EXPECT_EQ(g_destroyed, 2);
}

}  // namespace
