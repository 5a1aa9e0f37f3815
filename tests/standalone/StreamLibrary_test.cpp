// The library entry: no helper factory before initStreamComponentLibrary, one "Local"
// factory per helper interface after any number of calls, real-time helpers shared per
// equal description (also by concurrent callers), and a new file helper per create.
// Its own executable: the first test needs a process in which the entry was never called.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "component/ComPtr.h"
#include "infra/infra3/Error.h"
#include "stream/FileStreamHelper.h"
#include "stream/RealStreamHelper.h"
#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"

using namespace General::Stream;
using General::Component::ClassIDList;
using General::Component::getComponentFactory;
using General::Component::IClient;
using General::Component::s_localClassID;
using General::Component::s_localServerInfo;
using TestSupport::eventually;

namespace {

// Looks up the factory of interface T in this process. The client starts as null and must still be
// null afterwards; a missing factory comes back as null, which callers check before using it.
template <class T>
typename T::IFactory* factoryOf() {
    IClient* client = nullptr;
    typename T::IFactory* factory = getComponentFactory<T>(s_localClassID, s_localServerInfo, client);
    EXPECT_EQ(client, nullptr) << "a component of this process needs no client";
    return factory;
}

// Builds the same two members in either insertion order, so that a test can show that the order
// does not affect which helper is shared.
Json::Value description(int channel, bool channelFirst) {
    Json::Value d;
    if (channelFirst) d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    if (!channelFirst) d["VideoChannel"] = channel;
    return d;
}

TestSupport::FakeStreamSourceFactory& liveSources() {
    return TestSupport::fakeSources("Local.MediaRealStream");
}

// Has to stay the first test to run: the later ones call the entry themselves, after which the
// lookup that expects null would find a factory.
TEST(StreamLibraryTest, TheEntryRegistersOneLocalFactoryPerHelperInterfaceOnce) {
    // Cleared so that the code read below can only come from the lookup that follows.
    General::Infra::setLastError(0);
    EXPECT_EQ(factoryOf<IRealStreamHelper>(), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), 0x10030000) << "no such interface before the entry";

    // Four concurrent calls and a fifth afterwards must together leave a single registration per
    // interface.
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([] { initStreamComponentLibrary(); });
    for (std::thread& t : callers) t.join();
    initStreamComponentLibrary();
    for (const char* iid : {"RealStreamHelper", "FileStreamHelper"}) {
        ClassIDList ids(iid);
        // Stops the test here on an empty list, since the next line reads ids[0].
        ASSERT_EQ(ids.size(), 1u) << iid;
        EXPECT_EQ(std::string(ids[0].c_str()), "Local") << iid;
    }
    ASSERT_NE(factoryOf<IRealStreamHelper>(), nullptr);
    ASSERT_NE(factoryOf<IFileStreamHelper>(), nullptr);
    EXPECT_STREQ(factoryOf<IRealStreamHelper>()->getClassID(), "Local");
    EXPECT_STREQ(factoryOf<IFileStreamHelper>()->getClassID(), "Local");
}

TEST(StreamLibraryTest, EqualDescriptionsShareOneRealTimeHelperUntilItsLastRelease) {
    initStreamComponentLibrary();
    liveSources().reset();
    IRealStreamHelper::IFactory* factory = factoryOf<IRealStreamHelper>();
    ASSERT_NE(factory, nullptr);

    // 8 callers at once, half with the members in the other order.
    std::vector<IRealStreamHelper*> got(8, nullptr);
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&, i] { got[i] = factory->instance(description(1, i % 2 == 0)); });
    for (std::thread& t : callers) t.join();
    // The set folds equal pointers into one. Eight nulls would also give size 1, which is why the
    // next line checks for null.
    EXPECT_EQ(std::set<IRealStreamHelper*>(got.begin(), got.end()).size(), 1u) << "one helper";
    ASSERT_NE(got[0], nullptr);
    EXPECT_EQ(liveSources().created(), 1) << "one source creation";
    EXPECT_EQ(liveSources().calls(), TestSupport::CallLog{"instance(1,0,Varno3)"});

    // This second creation brings the total to 2. It is released at once, so the wait for alive()
    // to reach 0 covers its source as well.
    IRealStreamHelper* other = factory->instance(description(2, true));
    EXPECT_NE(other, got[0]) << "another channel, another helper";
    other->release();

    // Each of the eight instance calls handed out a reference of its own, so the shared helper
    // ends only with the eighth release.
    for (IRealStreamHelper* h : got) h->release();
    // Polled because the teardown may finish on another thread. It must be over before channel 1
    // is requested again, or the count below would prove nothing.
    ASSERT_TRUE(eventually([] { return liveSources().alive() == 0; })) << "the last release destroys it";
    IRealStreamHelper* renewed = factory->instance(description(1, true));
    ASSERT_NE(renewed, nullptr);
    // One creation for the shared channel 1 helper, one for channel 2 and one for the renewed
    // channel 1 helper.
    EXPECT_EQ(liveSources().created(), 3) << "a new helper with a new source";
    renewed->release();
    EXPECT_TRUE(eventually([] { return liveSources().alive() == 0; }));
}

TEST(StreamLibraryTest, TheFileFactoryMakesANewHelperOnEveryCall) {
    initStreamComponentLibrary();
    TestSupport::FakeStreamSourceFactory& files = TestSupport::fakeSources("Local.MediaFileStream");
    files.reset();
    IFileStreamHelper::IFactory* factory = factoryOf<IFileStreamHelper>();
    ASSERT_NE(factory, nullptr);
    General::Component::TComPtr<IFileStreamHelper> a =
        General::Component::createObject<IFileStreamHelper>("rec.dav", Json::Value(), s_localClassID,
                                                            s_localServerInfo);
    General::Component::TComPtr<IFileStreamHelper> b =
        General::Component::createObject<IFileStreamHelper>("rec.dav", Json::Value(), s_localClassID,
                                                            s_localServerInfo);
    // Both pointers are checked first, as two nulls could not be told apart from a shared helper
    // and a is dereferenced below.
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    // Two identical entries show that equal arguments still lead to a separate source for each
    // helper.
    EXPECT_EQ(files.calls(), (TestSupport::CallLog{"create(rec.dav,Varno)", "create(rec.dav,Varno)"}));
    EXPECT_STREQ(a->getVersion().name, "FileStreamHelper");
    // Dropping both pointers gives up the last references held here, which lets the sources go.
    a.reset();
    b.reset();
    EXPECT_TRUE(eventually([&] { return files.alive() == 0; }));
}

}  // namespace
