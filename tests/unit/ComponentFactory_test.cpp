// The factory registry: registration, lookups and their error codes, class-id lists,
// the server record and the component error texts.
#include "component/ComponentFactory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "component/ComPtr.h"
#include "infra/infra3/Error.h"
#include "support/ComponentFakes.h"
#include "support/FakeClient.h"
#include "support/LogCapture.h"

using namespace General::Component;
using General::Infra::getLastError;
using General::Infra::setLastError;
using TestSupport::TestThingFactory;

namespace {

// The server is taken by reference because the registry recognises the local record by its
// address; a by-value parameter would send every lookup down the client path.
IFactoryUnknown* lookUp(const char* iid, const char* classId, const ServerInfo& server = s_localServerInfo) {
    // A non-null start value shows that the registry writes null to client, on failed lookups too.
    // The pointer is not dereferenced here.
    IClient* client = reinterpret_cast<IClient*>(1);
    IFactoryUnknown* factory =
        Detail::CComponentHelper::getComponentFactory(iid, ClassID(classId), server, client);
    EXPECT_EQ(client, nullptr) << "no client for a component of this process";
    return factory;
}

TEST(ComponentErrorTexts, AreRegisteredByTheFirstRegistration) {
    TestThingFactory factory("Texts.Local", "TextsIface");
    struct {
        int32_t code;
        const char* text;
    } const cases[] = {
        {0x10030000, "Component error: interface not found!"},
        {0x10030001, "Component error: class not found!"},
        {0x10030002, "Component error: client not found!"},
        {0x10030003, "Component error: client not exist!"},
        {0x10030005, "Component error: tring login!"},
        {0x1003000A, "Component error: user's name has been used!"},
        {0x1003000D, "Component error: creating object failed!"},
        {0x1003000E, "Component error: getting instance failed!"},
        {0x1003000F, "Component error: login challenge!"},
        {0x10030015, "Component error: User or password not valid!"},
        {0x10030010, ""},
        {0x10030011, ""},
    };
    // The last two codes expect an empty text, which EXPECT_STREQ tells apart from a null pointer.
    for (const auto& c : cases)
        EXPECT_STREQ(General::Infra::getErrorMessage(c.code), c.text) << std::hex << c.code;
}

TEST(ComponentErrorTexts, ConcurrentFirstRegistrationsSeeEveryText) {
    std::vector<std::thread> threads;
    std::atomic<int> missing{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread reads a text straight after its own call returns. A call that returned
            // early because another thread had begun the registration, but not finished it, would
            // be counted in missing.
            registerComponentErrorMessages();
            if (std::strlen(General::Infra::getErrorMessage(0x10030015)) == 0) ++missing;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(missing, 0);
}

TEST(Registry, LookupFailuresSetTheirCodes) {
    // The factory makes LookupIface a known interface. The first two cases therefore fail on the
    // interface, the other three on the class id.
    TestThingFactory factory("Lookup.Local", "LookupIface");
    struct {
        const char* iid;
        const char* classId;
        int32_t code;
    } const cases[] = {
        {"StreamSource.NeverRegistered", "Local", 0x10030000},
        {nullptr, "Lookup.Local", 0x10030000},
        {"LookupIface", "Lookup.Other", 0x10030001},
        {"LookupIface", "lookup.local", 0x10030001},  // exact comparison
        {"LookupIface", nullptr, 0x10030001},
    };
    for (const auto& c : cases) {
        // Clearing the code for each case keeps the previous case's code from passing as this
        // one's.
        setLastError(0);
        // A null iid is replaced by a printable text because streaming a null const char* is not
        // allowed.
        EXPECT_EQ(lookUp(c.iid, c.classId), nullptr) << (c.iid ? c.iid : "(null)");
        EXPECT_EQ(getLastError(), c.code) << (c.iid ? c.iid : "(null)");
    }
    setLastError(0);
    EXPECT_EQ(lookUp("LookupIface", "Lookup.Local"), &factory);
    EXPECT_EQ(getLastError(), 0);
}

TEST(Registry, ReplacedFactoryCannotUnregisterItsReplacement) {
    // The first factory lives on the heap so that it can be destroyed while its replacement is
    // still registered.
    auto first = std::make_unique<TestThingFactory>("Replace.Local", "ReplaceIface");
    TestThingFactory second("Replace.Local", "ReplaceIface");
    EXPECT_EQ(lookUp("ReplaceIface", "Replace.Local"), &second) << "the later registration wins";
    // Both factories have the same class id, so the removal has to compare the factory pointer as
    // well; matching by id alone would drop second here.
    first.reset();  // its destructor unregisters
    EXPECT_EQ(lookUp("ReplaceIface", "Replace.Local"), &second);

    EXPECT_TRUE(Detail::CComponentHelper::unregisterFactory(&second, "ReplaceIface"));
    // An arbitrary code is set beforehand to show that the lookup neither sets a code nor clears
    // the old one. The class id is still known, only its factory is gone, so this is not the
    // class-not-found case.
    setLastError(0x10039999);
    EXPECT_EQ(lookUp("ReplaceIface", "Replace.Local"), nullptr);
    EXPECT_EQ(getLastError(), 0x10039999) << "an unregistered entry sets no code";
    EXPECT_TRUE(Detail::CComponentHelper::registerFactory(&second, "ReplaceIface"));
    EXPECT_EQ(lookUp("ReplaceIface", "Replace.Local"), &second);
}

TEST(Registry, NullArgumentsAreRefused) {
    TestThingFactory noClass(nullptr, "NullClassIface");
    EXPECT_FALSE(Detail::CComponentHelper::registerFactory(nullptr, "NullIface"));
    EXPECT_FALSE(Detail::CComponentHelper::registerFactory(&noClass, nullptr));
    EXPECT_FALSE(Detail::CComponentHelper::registerFactory(&noClass, "NullClassIface"));
    EXPECT_FALSE(Detail::CComponentHelper::unregisterFactory(nullptr, "NullIface"));
    // Neither the attempt made when noClass was constructed nor the explicit one above left an
    // entry behind.
    EXPECT_EQ(ClassIDList("NullClassIface").size(), 0u);
}

TEST(ClassIDLists, AreSortedSnapshotsThatKeepUnregisteredIds) {
    EXPECT_EQ(ClassIDList("ListIface").size(), 0u) << "never registered";
    // Held on the heap so that it can be unregistered between the two snapshots.
    auto rtsp = std::make_unique<TestThingFactory>("Rtsp.MediaFileStream", "ListIface");
    TestThingFactory local("Local", "ListIface");
    TestThingFactory upper("LOCAL", "ListIface");
    // Taken with three ids registered. After this one factory goes and another comes, and neither
    // change may show in before.
    ClassIDList before("ListIface");
    rtsp.reset();
    TestThingFactory later("Zeta", "ListIface");

    ASSERT_EQ(before.size(), 3u) << "a snapshot: later registrations do not show";
    // Upper-case letters have smaller byte values than lower-case ones, so the second character, O
    // against o, puts LOCAL ahead of Local.
    EXPECT_EQ(std::string(before[0].c_str()), "LOCAL") << "byte-wise order";
    EXPECT_EQ(std::string(before[1].c_str()), "Local");
    EXPECT_EQ(std::string(before[2].c_str()), "Rtsp.MediaFileStream");

    ClassIDList after("ListIface");
    // Three ids plus Zeta make four; destroying the rtsp factory took none away.
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(std::string(after[2].c_str()), "Rtsp.MediaFileStream") << "unregistered ids stay listed";
    EXPECT_EQ(std::string(after[3].c_str()), "Zeta");
}

TEST(ClassIDListsDeathTest, IndexOutOfRangeIsAFatalAssertion) {
    ClassIDList list("NoSuchIfaceForDeath");
    // The pattern quotes the condition's source text, so rewording the assertion in the list class
    // breaks this test. The list is empty, which makes 0 the first index out of range.
    EXPECT_DEATH(list[0], "assertion \\(\\(size_t\\)index < m_internal->ids.size\\(\\)\\) failed");
    // The cast to size_t turns -1 into a huge value, so the single comparison also catches
    // negative indexes.
    EXPECT_DEATH(list[-1], "assertion");
}

TEST(Registry, AllZeroRecordIsRecognisedByItsAddress) {
    TestThingFactory factory("Server.Local", "ServerIface");
    // Walks the record byte by byte, from its start to one past its end, so a field added with a
    // non-zero default would be noticed here.
    for (unsigned char byte :
         std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(&s_localServerInfo),
                                    reinterpret_cast<const unsigned char*>(&s_localServerInfo + 1)))
        ASSERT_EQ(byte, 0);
    EXPECT_EQ(lookUp("ServerIface", "Server.Local"), &factory);

    // A copy is a real server: it goes through the client path, which finds no client
    // factory in this process.
    TestSupport::LogCapture log;
    General::Infra::setPrintLevel(6);
    // The copy has equal field values but another address, and the address is what decides.
    ServerInfo copy = s_localServerInfo;
    IClient* client = nullptr;
    setLastError(0);
    EXPECT_EQ(
        Detail::CComponentHelper::getComponentFactory("ServerIface", ClassID("Server.Local"), copy, client),
        nullptr);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(getLastError(), 0x10030002);
    EXPECT_NE(
        log.joined().find("iid:ServerIface could not been got because clientInstance could not be created."),
        std::string::npos);

    // The interface id "Client" never takes the client path; it gives the factory's wrapper.
    TestSupport::FakeClientFactory clientFactory("Server");
    // The copy is passed explicitly, so this lookup names a server. It still leaves client null,
    // as lookUp checks, and causes no login.
    IFactoryUnknown* wrapper = lookUp("Client", "Server", copy);
    EXPECT_NE(wrapper, nullptr);
    EXPECT_NE(wrapper, &clientFactory);
    EXPECT_EQ(clientFactory.logins, 0);
}

TEST(Registry, ClientIdFormLooksUpWithoutClientOnlyForMinusOne) {
    TestThingFactory factory("ById.Local", "ByIdIface");
    IClient* client = nullptr;
    // The id -1 stands for no client and gives the local factory directly; 5 names a client that
    // nobody has listed.
    EXPECT_EQ(Detail::CComponentHelper::getComponentFactory("ByIdIface", ClassID("ById.Local"), -1, client),
              &factory);
    EXPECT_EQ(client, nullptr);
    setLastError(0);
    EXPECT_EQ(Detail::CComponentHelper::getComponentFactory("ByIdIface", ClassID("ById.Local"), 5, client),
              nullptr);
    EXPECT_EQ(getLastError(), 0) << "no listed client: null without a code";
}

// A factory whose class id comes from the registry itself, on this thread and on another:
// the registry asks for the class id without holding its lock.
class ReentrantFactory : public TestSupport::ITestThing::IFactory {
public:
    const char* getClassID() override {
        ClassIDList list("ReentrantIface");
        // A recursive lock would let the list above succeed on the registering thread. This second
        // thread would still block on it, and the join would then hang, so the test also catches a
        // registry that holds such a lock during the call.
        std::thread other([] { ClassIDList again("ReentrantIface"); });
        other.join();
        return "Reentrant.Local";
    }
    IUnknown* create(const std::string&, const std::string&) override { return nullptr; }
    IUnknown* instance(int, int) override { return nullptr; }
};

TEST(Registry, FactoryMayUseTheRegistryFromGetClassID) {
    // Unlike TestThingFactory, this factory is registered by hand, so the test also has to
    // unregister it before the object goes out of scope.
    ReentrantFactory factory;
    EXPECT_TRUE(Detail::CComponentHelper::registerFactory(&factory, "ReentrantIface"));
    EXPECT_EQ(lookUp("ReentrantIface", "Reentrant.Local"), &factory);
    EXPECT_TRUE(Detail::CComponentHelper::unregisterFactory(&factory, "ReentrantIface"));
}

TEST(Registry, LocalClassIdIsLocal) {
    EXPECT_STREQ(s_localClassID.name, "Local");
}

}  // namespace
