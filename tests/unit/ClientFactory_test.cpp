// The client factory wrappers, the client instance list with its idle sweep, and the
// registry's login path, with fake client factories of class "Rtsp" and "Local".
#include "Component/ClientFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Component/ClientInternal.h"
#include "component/ComPtr.h"
#include "infra/infra3/Error.h"
#include "support/ComponentFakes.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Component;
using General::Infra::getLastError;
using General::Infra::setLastError;
using TestSupport::FakeClientFactory;
using TestSupport::ScriptedClient;
using TestSupport::serverRecord;

namespace {

// The log texts expected in the tests quote this interface name, so a change here must be made in
// those strings too.
const char kIid[] = "ClientThing";
// The part before the dot picks the client factory, here the fake "Rtsp" one; the whole text picks
// the component factory.
const char kRealStream[] = "Rtsp.MediaRealStream";

// Polls in real time, not on the manual clock, for up to 5000 sleeps of at least 1 ms. The
// condition is tested once more at the end, so one that turns true during the last sleep still
// counts, and a condition that stays false ends in false rather than a hang.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Each test gets freshly built component factories and a clock that moves only when the test
// advances it. Members are destroyed in reverse order, so the component factories go before the
// clock is uninstalled.
class ClientFactoryTest : public ::testing::Test {
protected:
    // The fake client factories outlive a single test, so their counters and switches must be
    // cleared here. The tests compare absolute numbers such as destroyed == 1, and a loginSucceeds
    // left false would fail the next test.
    void SetUp() override {
        rtsp().reset();
        TestSupport::localClients().reset();
    }

    static FakeClientFactory& rtsp() { return TestSupport::rtspClients(); }
    // The same list serves all tests, so a client that a test does not release or sweep stays in
    // it for the next one.
    static CClientInstanceList* list() { return CClientInstanceList::instance(); }

    // A component lookup for a server: the client it obtained (the caller's reference).
    static IClient* lookUpClient(const ServerInfo& server, const char* classId = kRealStream,
                                 const char* iid = kIid, IFactoryUnknown** factory = nullptr) {
        IClient* client = nullptr;
        IFactoryUnknown* found =
            Detail::CComponentHelper::getComponentFactory(iid, ClassID(classId), server, client);
        // Written even when the lookup found nothing, so a test can pass in a non-null pointer and
        // see that a failure clears it.
        if (factory) *factory = found;
        return client;
    }
    // The wrapper a "Client" lookup returns for a class prefix.
    static IClientFactoryWrap* wrapperOf(const char* prefix) {
        IClient* none = nullptr;
        // The cast gives null both for no factory at all and for one that is not a client factory
        // wrapper, hence the null checks where the result matters.
        return dynamic_cast<IClientFactoryWrap*>(Detail::CComponentHelper::getComponentFactory(
            "Client", ClassID(prefix), s_localServerInfo, none));
    }
    // Searches the list without logging in and without adding a reference: a client found this way
    // still counts 1 when the list alone holds it. The result is borrowed and must not be
    // released.
    static IClient* listedFor(const ServerInfo& server) {
        return list()->findClientInstance(ClassID(kRealStream), server);
    }

    TestSupport::ManualClock& clock = TestSupport::lastingManualClock();
    // Needs the clock above it, so the order of these two members matters.
    TestSupport::ScopedClock installed{clock};
    TestSupport::TestThingFactory rtspThings{kRealStream, kIid};
    TestSupport::TestThingFactory localThings{"Local.MediaRealStream", kIid};
};

// Clients are matched by the content of the server record and the class prefix. The test follows
// the reference count through two equal requests and one with another password.
TEST_F(ClientFactoryTest, EqualServerAndUserShareOneClientAndAnotherPasswordDoesNot) {
    // Equal texts in separate buffers.
    std::string address1 = "10.1.0.1", address2 = "10.1.0.1", user1 = "admin", user2 = "admin";
    const ServerInfo first = serverRecord(address1.c_str(), user1.c_str(), "pw");
    const ServerInfo second = serverRecord(address2.c_str(), user2.c_str(), "pw");
    IFactoryUnknown* factory = nullptr;
    IClient* a = lookUpClient(first, kRealStream, kIid, &factory);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(factory, &rtspThings);
    // The list holds a reference only until a lookup hands the client out for use. From then on
    // the users alone keep it alive, which is why the last release below ends it.
    EXPECT_EQ(getRefCount(a), 1) << "the list gave up its reference at the first use";
    EXPECT_EQ(getCurrentClientID(), static_cast<ScriptedClient*>(a)->id());
    EXPECT_EQ(static_cast<ScriptedClient*>(a)->loginUser(), "admin") << "the client keeps its user name";

    // Another class under the same "Rtsp" prefix: the client belongs to the prefix and the server,
    // not to the full class name, so the count goes from 1 to 2 and no second client is created.
    TestSupport::TestThingFactory fileThings("Rtsp.MediaFileStream", kIid);
    IClient* b = lookUpClient(second, "Rtsp.MediaFileStream");
    EXPECT_EQ(b, a);
    EXPECT_EQ(getRefCount(a), 2);
    EXPECT_EQ(rtsp().created, 1);
    EXPECT_EQ(rtsp().logins, 1) << "a logged-in client is only checked";

    const ServerInfo otherPassword = serverRecord("10.1.0.1", "admin", "other");
    IClient* c = lookUpClient(otherPassword);
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c, a);
    EXPECT_EQ(rtsp().created, 2);

    // a and b are one object with two references, so it goes 2, 1, 0 and ends once; c ends on its
    // own. That makes two logouts and two destructions for three releases.
    for (IClient* client : {a, b, c}) Detail::releaseObject(client);
    EXPECT_EQ(rtsp().logouts, 2);
    EXPECT_EQ(rtsp().destroyed, 2);
    EXPECT_FALSE(list()->isListed(a));
    EXPECT_FALSE(list()->isListed(c));
}

// Compares the wrapper's two ways to make a client. create leaves one reference, for the caller;
// createAndMake, the login path's way, leaves a second one with the list.
TEST_F(ClientFactoryTest, LocalClientsAreAlwaysNewOthersAreSharedByTheWrapper) {
    IClientFactoryWrap* local = wrapperOf("Local");
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(wrapperOf("Local"), local) << "one wrapper per factory";
    EXPECT_STREQ(local->getClassID(), "Local");
    const ServerInfo server = serverRecord("10.1.0.2", "admin", "pw");

    IClient* direct1 = local->create(server);
    IClient* direct2 = local->create(server);
    IClient* made1 = local->createAndMake(server);
    IClient* made2 = local->createAndMake(server);
    std::vector<IClient*> locals{direct1, direct2, made1, made2};
    // Checks each of the six pairs, since comparing neighbours alone would miss a client handed
    // out again later.
    for (size_t i = 0; i < locals.size(); ++i)
        for (size_t j = i + 1; j < locals.size(); ++j) EXPECT_NE(locals[i], locals[j]) << i << "," << j;
    EXPECT_EQ(getRefCount(direct1), 1);
    EXPECT_EQ(getRefCount(made1), 2) << "one for the list, one for the caller";
    EXPECT_EQ(TestSupport::localClients().created, 4);

    IClientFactoryWrap* remote = wrapperOf("Rtsp");
    ASSERT_NE(remote, nullptr);
    // For a prefix other than "Local" the same call first looks for a listed client of that
    // server, so the second call returns the first client with its count raised to 2.
    IClient* shared1 = remote->create(server);
    IClient* shared2 = remote->create(server);
    EXPECT_EQ(shared1, shared2);
    EXPECT_EQ(getRefCount(shared1), 2);
    EXPECT_EQ(rtsp().created, 1);

    // One release per pointer: the direct clients go from 1 to 0, the shared one from 2 to 0, and
    // the made ones from 2 to 1.
    for (IClient* client : {direct1, direct2, made1, made2, shared1, shared2}) Detail::releaseObject(client);
    // The clients made for the login path are still held by the list; the others are gone.
    EXPECT_EQ(TestSupport::localClients().destroyed, 2);
    EXPECT_EQ(rtsp().destroyed, 1);
    // One millisecond past the 300000 ms idle limit. The two made clients were never logged in or
    // used, so the sweep drops the list's reference and the destroyed count goes from 2 to 4.
    clock.advanceMilliseconds(300001);
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(TestSupport::localClients().destroyed, 4);
    EXPECT_EQ(TestSupport::localClients().logouts, 4);
}

// Separates two failures: no client factory for the prefix leaves 0x10030002, a factory that is
// there but creates nothing leaves 0x10030003. The last error is set to 0 before each call, so a
// code can only come from that call.
TEST_F(ClientFactoryTest, MissingOrFailingClientFactoriesGiveTheirCodes) {
    TestSupport::LogCapture log(6);
    const ServerInfo server = serverRecord("10.1.0.3", "admin", "pw");

    setLastError(0);
    EXPECT_EQ(ClientFactory::createClientInstance(ClassID("Nobody.MediaRealStream"), server), nullptr);
    EXPECT_EQ(getLastError(), 0x10030002);

    // With the component factory registered, the client factory is the one thing the lookup lacks.
    TestSupport::TestThingFactory nobodyThings("Nobody.MediaRealStream", kIid);
    setLastError(0);
    // Starts non-null to show that the failed lookup writes null instead of leaving the old value.
    IFactoryUnknown* factory = &nobodyThings;
    EXPECT_EQ(lookUpClient(server, "Nobody.MediaRealStream", kIid, &factory), nullptr);
    EXPECT_EQ(factory, nullptr);
    EXPECT_EQ(getLastError(), 0x10030002);
    EXPECT_TRUE(
        log.hasMessage("iid:ClientThing could not been got because clientInstance could not be created.\n"));

    rtsp().createFails = true;
    setLastError(0);
    EXPECT_EQ(ClientFactory::createClientInstance(ClassID(kRealStream), server), nullptr);
    EXPECT_EQ(getLastError(), 0x10030003);
    setLastError(0);
    EXPECT_EQ(lookUpClient(server), nullptr);
    EXPECT_EQ(getLastError(), 0x10030003);
}

TEST_F(ClientFactoryTest, UnregisteredClientFactoryGivesNullWithClientNotFound) {
    TestSupport::LogCapture log;
    // Built once and not deleted, so it stays valid for whatever still refers to it after this
    // test.
    static FakeClientFactory* gone = new FakeClientFactory("Gone");
    TestSupport::TestThingFactory goneThings("Gone.MediaRealStream", kIid);
    ASSERT_NE(wrapperOf("Gone"), nullptr);  // the wrapper exists when the entry goes
    gone->unregister();

    // A made-up non-null value that is never dereferenced; it shows that the lookup clears its
    // output on failure.
    IClient* client = reinterpret_cast<IClient*>(1);
    setLastError(0);
    EXPECT_EQ(
        Detail::CComponentHelper::getComponentFactory("Client", ClassID("Gone"), s_localServerInfo, client),
        nullptr);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(getLastError(), 0x10030002);

    setLastError(0);
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.4", "admin", "pw"), "Gone.MediaRealStream"), nullptr);
    EXPECT_EQ(getLastError(), 0x10030002);
    EXPECT_EQ(gone->created, 0);
    // The static object is not built again, so without this a repeated run in the same process
    // would find no "Gone" wrapper.
    gone->registerAgain();
}

// Walks one client through two failed logins and the limit: attempts at 0 and 200000 ms, still
// kept at 500000 ms, removed at 500001 ms. The limit counts from the last attempt, not from
// creation.
TEST_F(ClientFactoryTest, FailedLoginIsSweptOnlyAfterItsIdleLimit) {
    TestSupport::LogCapture log(6);
    const ServerInfo server = serverRecord("10.1.0.5", "admin", "pw");
    rtsp().loginSucceeds = false;
    EXPECT_EQ(lookUpClient(server), nullptr);
    EXPECT_TRUE(log.hasMessage("iid:ClientThing could not been generated because log failed.\n"));
    IClient* waiting = listedFor(server);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(getRefCount(waiting), 1) << "held by the list alone";

    // A new attempt through the registry restarts the idle time.
    clock.advanceMilliseconds(200000);
    // The listed client is tried again, not replaced, so logins rises to 2 while created stays 1.
    // The log text differs as well: "generated" for a new client, "got" for one already listed.
    EXPECT_EQ(lookUpClient(server), nullptr);
    EXPECT_TRUE(log.hasMessage("iid:ClientThing could not been got because log failed.\n"));
    EXPECT_EQ(rtsp().logins, 2);
    EXPECT_EQ(rtsp().created, 1);
    // The failed attempt gave back the reference it took, leaving the list's own.
    EXPECT_EQ(getRefCount(waiting), 1);

    clock.advanceMilliseconds(300000);
    list()->removeIdleClientInstance(0);
    EXPECT_TRUE(list()->isListed(waiting)) << "kept at exactly the limit";
    EXPECT_EQ(rtsp().destroyed, 0);

    // One more millisecond: the "ClientCheck" timer's own sweep removes it.
    clock.advanceMilliseconds(1);
    // No sweep is called here, so the removal has to come from the timer, which runs in real time
    // but judges age by the manual clock.
    ASSERT_TRUE(waitFor([] { return rtsp().destroyed == 1; }));
    EXPECT_FALSE(list()->isListed(waiting));
    // The client is logged out before it is destroyed even though neither login succeeded.
    EXPECT_EQ(rtsp().events(), (std::vector<std::string>{"login", "login", "logout", "destroy"}));
}

TEST_F(ClientFactoryTest, LoggedInClientIsNeverSweptAndEndsWithItsLastUser) {
    const ServerInfo server = serverRecord("10.1.0.6", "admin", "pw");
    IClient* a = lookUpClient(server);
    IClient* b = lookUpClient(server);
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a, b);
    // Far past the idle limit, which does not apply to a client that is logged in.
    clock.advanceMilliseconds(1000000);
    list()->removeIdleClientInstance(0);
    EXPECT_TRUE(list()->isListed(a));

    // releaseObject returns the references left, so 1 here means that b still holds the client and
    // no logout may happen yet.
    EXPECT_EQ(Detail::releaseObject(a), 1);
    EXPECT_EQ(rtsp().logouts, 0);
    EXPECT_EQ(b->release(), 0) << "a direct release goes through the list too";
    EXPECT_EQ(rtsp().events(), (std::vector<std::string>{"login", "logout", "destroy"}));
    EXPECT_FALSE(list()->isListed(a));
}

TEST_F(ClientFactoryTest, BrokenClientIsLoggedInAgain) {
    TestSupport::LogCapture log(6);
    const ServerInfo server = serverRecord("10.1.0.7", "admin", "pw");
    auto* client = static_cast<ScriptedClient*>(lookUpClient(server));
    ASSERT_NE(client, nullptr);

    // Makes the fake report a lost connection; the lookup notices it and logs the same object in
    // again, so existing holders keep a valid pointer.
    client->broken = true;
    IClient* again = lookUpClient(server);
    EXPECT_EQ(again, client);
    EXPECT_EQ(client->logins, 2);
    EXPECT_TRUE(clientIsLogined(client));

    // A failed re-login gives nothing and leaves the client broken; the next lookup
    // logs it in from there.
    client->broken = true;
    rtsp().loginSucceeds = false;
    EXPECT_EQ(lookUpClient(server), nullptr);
    EXPECT_TRUE(log.hasMessage("iid:ClientThing could not been got because re-log failed.\n"));
    EXPECT_TRUE(clientIsBroken(client));
    // Held by client and again; the failed lookup added nothing.
    EXPECT_EQ(getRefCount(client), 2);
    rtsp().loginSucceeds = true;
    IClient* third = lookUpClient(server);
    EXPECT_EQ(third, client);
    // The first login, the re-login, the failed attempt and the last successful one.
    EXPECT_EQ(client->logins, 4);
    EXPECT_TRUE(clientIsLogined(client));

    // Three references to one object. The cast is needed because a braced list must have one
    // element type. A single logout in total shows that a re-login does not log out first.
    for (IClient* c : {static_cast<IClient*>(client), again, third}) Detail::releaseObject(c);
    EXPECT_EQ(rtsp().destroyed, 1);
    EXPECT_EQ(rtsp().logouts, 1);
}

// A factory of another interface, registered where an ITestThing factory is expected.
class WrongFactory : public IFactoryUnknown {
public:
    // The "Rtsp" prefix makes the lookup log in a client before the wrong interface type shows up.
    const char* getClassID() override { return "Rtsp.Wrong"; }
};

// Lookups that fail after the client was logged in, with the code each leaves.
struct FailingLookup {
    const char* iid;
    const char* classId;
    int32_t code;
};
// The first entry names an interface nobody registered, the second a known interface without that
// class. Both tests that use the table add a third case of their own and expect totals of 3, so a
// new entry changes those numbers.
const FailingLookup kFailingLookups[] = {
    {"NoSuchIface", kRealStream, 0x10030000},
    {kIid, "Rtsp.Missing", 0x10030001},
};

// The client is obtained before the component factory is looked for, so a failure in the second
// step must undo the first. The counters are cumulative: after round n there are n logins, n
// logouts and n destroyed clients.
TEST_F(ClientFactoryTest, LookupThatFailsAfterLoginLeavesNoClientBehind) {
    int n = 0;
    for (const FailingLookup& c : kFailingLookups) {
        ++n;
        // The interface name doubles as the password, which gives each round a client of its own.
        const ServerInfo server = serverRecord("10.1.0.8", "admin", c.iid);
        setLastError(0);
        IFactoryUnknown* factory = &rtspThings;
        EXPECT_EQ(lookUpClient(server, c.classId, c.iid, &factory), nullptr) << c.iid;
        EXPECT_EQ(factory, nullptr);
        EXPECT_EQ(getLastError(), c.code);
        EXPECT_EQ(rtsp().logins, n);
        EXPECT_EQ(rtsp().logouts, n) << "logged out, not left logged in";
        EXPECT_EQ(rtsp().destroyed, n);
        EXPECT_EQ(listedFor(server), nullptr);
    }

    // The factory is not of the interface asked for: the smart-pointer helper drops it.
    WrongFactory wrong;
    // Registered under an interface it does not implement, so the lookup itself succeeds and the
    // rejection comes later, in createObject.
    Detail::CComponentHelper::registerFactory(&wrong, TestSupport::ITestThing::iid());
    const ServerInfo server = serverRecord("10.1.0.8", "admin", "wrong");
    EXPECT_FALSE(createObject<TestSupport::ITestThing>("n", "o", ClassID("Rtsp.Wrong"), server));
    EXPECT_EQ(rtsp().logouts, 3);
    EXPECT_EQ(rtsp().destroyed, 3);
    EXPECT_EQ(listedFor(server), nullptr);
    // The factory is a local object, so its entry must be gone before the test returns.
    Detail::CComponentHelper::unregisterFactory(&wrong, TestSupport::ITestThing::iid());

    // A client that others use only loses the failed lookup's reference.
    const ServerInfo shared = serverRecord("10.1.0.8", "admin", "shared");
    IClient* user = lookUpClient(shared);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(lookUpClient(shared, "Rtsp.Missing"), nullptr);
    // The failed lookup raised the count to 2 and gave that reference back; the first user's
    // client stays logged in.
    EXPECT_EQ(getRefCount(user), 1);
    EXPECT_EQ(rtsp().destroyed, 3);
    Detail::releaseObject(user);
    EXPECT_EQ(rtsp().destroyed, 4);
}

TEST_F(ClientFactoryTest, ClientIdFormFindsTheListedClient) {
    // Fixes the id that the next client will report.
    rtsp().nextId = 4242;
    IClient* client = lookUpClient(serverRecord("10.1.0.9", "admin", "pw"));
    ASSERT_NE(client, nullptr);
    // A plain search that adds no reference; the id lookup below does, taking the count from 1 to
    // 2.
    EXPECT_EQ(ClientFactory::findClientInstance(&rtsp(), 4242), client);

    IClient* byId = nullptr;
    EXPECT_EQ(Detail::CComponentHelper::getComponentFactory(kIid, ClassID(kRealStream), 4242, byId),
              &rtspThings);
    EXPECT_EQ(byId, client);
    EXPECT_EQ(getRefCount(client), 2);
    IClient* none = nullptr;
    // An unknown id fails the whole lookup, even though a component factory for this class is
    // registered.
    EXPECT_EQ(Detail::CComponentHelper::getComponentFactory(kIid, ClassID(kRealStream), 4243, none), nullptr);
    EXPECT_EQ(none, nullptr);
    Detail::releaseObject(byId);
    Detail::releaseObject(client);
    EXPECT_EQ(rtsp().destroyed, 1);
}

// Two idle clients are listed one after the other, so a sweep that skips the entry following a
// removed one would leave the second behind.
TEST_F(ClientFactoryTest, OneSweepRemovesIdleNeighboursButNotDirectClients) {
    rtsp().loginSucceeds = false;
    const ServerInfo first = serverRecord("10.1.0.10", "admin", "pw");
    const ServerInfo second = serverRecord("10.1.0.11", "admin", "pw");
    EXPECT_EQ(lookUpClient(first), nullptr);
    EXPECT_EQ(lookUpClient(second), nullptr);
    // Never logged in and as old as the other two, but made by create for a direct user, so age
    // alone must not remove it.
    IClient* direct = wrapperOf("Rtsp")->create(serverRecord("10.1.0.12", "admin", "pw"));
    ASSERT_NE(direct, nullptr);

    clock.advanceMilliseconds(300001);
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(rtsp().destroyed, 2);
    EXPECT_EQ(listedFor(first), nullptr);
    EXPECT_EQ(listedFor(second), nullptr);
    EXPECT_TRUE(list()->isListed(direct));
    Detail::releaseObject(direct);
    EXPECT_EQ(rtsp().destroyed, 3);
}

TEST_F(ClientFactoryTest, NoPasswordTextInAnyLogLine) {
    TestSupport::LogCapture log(6);
    const char secret[] = "Pw-s3cret!";
    TestSupport::TestThingFactory nobodyThings("Nobody.MediaRealStream", kIid);
    // A null user name lets saveUserName store one further down. The calls from here on go through
    // different failure and success paths, each of which may log.
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.13", nullptr, secret), "Nobody.MediaRealStream"), nullptr);
    rtsp().loginSucceeds = false;
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.13", nullptr, secret)), nullptr);
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.13", nullptr, secret)), nullptr);
    rtsp().loginSucceeds = true;
    IClient* client = lookUpClient(serverRecord("10.1.0.13", nullptr, secret));
    ASSERT_NE(client, nullptr);
    static_cast<ScriptedClient*>(client)->broken = true;
    rtsp().loginSucceeds = false;
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.13", nullptr, secret)), nullptr);
    EXPECT_EQ(lookUpClient(serverRecord("10.1.0.13", nullptr, secret), "Rtsp.Missing"), nullptr);
    client->saveUserName("admin");
    client->saveUserName("again");
    client->abort(1);
    Detail::releaseObject(client);

    // Without enough captured lines, finding no match for the password would prove nothing.
    EXPECT_GE(log.lines().size(), 6u);
    EXPECT_EQ(log.count(secret), 0) << log.joined();
}

// A client whose login failed is still listed and can be picked up by id. That use takes it out of
// the sweep's reach although it never logged in.
TEST_F(ClientFactoryTest, ClientFoundByIdAfterAFailedLoginEndsWithItsUserNotTheSweep) {
    TestSupport::LogCapture log(6);
    rtsp().nextId = 5151;
    rtsp().loginSucceeds = false;
    const ServerInfo server = serverRecord("10.1.0.14", "admin", "pw");
    EXPECT_EQ(lookUpClient(server), nullptr);
    IClient* waiting = listedFor(server);
    ASSERT_NE(waiting, nullptr);

    // The id lookup uses the client: the list gives up its reference, the caller holds it.
    IClient* byId = nullptr;
    EXPECT_EQ(Detail::CComponentHelper::getComponentFactory(kIid, ClassID(kRealStream), 5151, byId),
              &rtspThings);
    ASSERT_EQ(byId, waiting);
    // Still 1, but a different holder: the caller gained a reference and the list gave up its own.
    EXPECT_EQ(getRefCount(byId), 1);

    clock.advanceMilliseconds(300001);
    list()->removeIdleClientInstance(0);
    EXPECT_EQ(rtsp().destroyed, 0) << "a used client is never swept";
    EXPECT_TRUE(list()->isListed(byId));
    EXPECT_EQ(Detail::releaseObject(byId), 0);
    // A single login entry: the lookup by id does not try to log the client in.
    EXPECT_EQ(rtsp().events(), (std::vector<std::string>{"login", "logout", "destroy"}));
    EXPECT_EQ(rtsp().badEnds, 0);
}

TEST_F(ClientFactoryTest, TwoFirstLookupsOfOneServerLogItInOnce) {
    const ServerInfo server = serverRecord("10.1.0.15", "admin", "pw");
    // The first login waits until the other lookup holds the client too (or, unserialised,
    // logs it in a second time), so that lookup meets the client while it is being logged in.
    std::atomic<bool> bothHeld{false};
    // Runs inside the login, on whichever thread gets there first, so the flag it sets is atomic.
    // Three references mean the list and both lookups; a login count above 1 ends the wait early
    // if the second thread logs in too.
    rtsp().setLoginHook([&](ScriptedClient& client) {
        if (client.logins == 1)
            bothHeld = waitFor([&] { return getRefCount(&client) == 3 || client.logins > 1; });
    });
    IClient* results[2] = {nullptr, nullptr};
    std::thread other([&] { results[1] = lookUpClient(server); });
    results[0] = lookUpClient(server);
    // Must come before results[1] is read, since the other thread writes it.
    other.join();
    // The hook refers to a local variable of this test and must not outlive it.
    rtsp().setLoginHook(nullptr);

    ASSERT_TRUE(bothHeld) << "the second lookup never found the client";
    ASSERT_NE(results[0], nullptr);
    EXPECT_EQ(results[0], results[1]);
    EXPECT_EQ(rtsp().created, 1);
    EXPECT_EQ(rtsp().logins, 1) << "a lookup that waited finds the client logged in";
    EXPECT_TRUE(clientIsLogined(results[0]));
    // One for each lookup; the list's reference went when the client was first used.
    EXPECT_EQ(getRefCount(results[0]), 2);
    for (IClient* client : results) Detail::releaseObject(client);
    EXPECT_EQ(rtsp().destroyed, 1);
    EXPECT_EQ(rtsp().badEnds, 0);
}

TEST_F(ClientFactoryTest, FailedLookupKeepsItsLastErrorThroughTheClientsLogout) {
    // The fake's logout leaves this code, which differs from both codes in the table, so an error
    // overwritten by the logout would show.
    rtsp().logoutError = 0x10030004;
    for (const FailingLookup& c : kFailingLookups) {
        SCOPED_TRACE(c.classId);
        const int logoutsBefore = rtsp().logouts;
        setLastError(0);
        EXPECT_EQ(lookUpClient(serverRecord("10.1.0.16", "admin", c.iid), c.classId, c.iid), nullptr);
        EXPECT_EQ(rtsp().logouts, logoutsBefore + 1) << "the dropped client was logged out";
        EXPECT_EQ(getLastError(), c.code);
    }

    // An unregistered entry sets no code: the caller's code survives the drop.
    { TestSupport::TestThingFactory gone("Rtsp.Gone"); }
    // An arbitrary non-zero code, so that both a reset to 0 and the logout's code would be
    // noticed.
    setLastError(0x7);
    EXPECT_FALSE(createObject<TestSupport::ITestThing>("n", "o", ClassID("Rtsp.Gone"),
                                                       serverRecord("10.1.0.16", "admin", "gone")));
    // Two from the table and one from this lookup, so the client was dropped here too.
    EXPECT_EQ(rtsp().logouts, 3);
    EXPECT_EQ(getLastError(), 0x7);
}

}  // namespace
