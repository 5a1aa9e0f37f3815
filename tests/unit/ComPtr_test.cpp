// TComPtr reference semantics, the creation helpers and the current client per thread.
#include "component/ComPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "infra/infra3/Error.h"
#include "support/ComponentFakes.h"

using namespace General::Component;
using General::Infra::getLastError;
using General::Infra::setLastError;
using TestSupport::FakeClient;
using TestSupport::FakeComponent;
using TestSupport::ITestThing;
using TestSupport::TestThing;
using TestSupport::TestThingFactory;

namespace {

// A component and a client, each prepared with one reference for a TComPtr.
struct Pair {
    // The counters come before the pointers because members initialise in declaration order and
    // the objects below are given the counters' addresses. A Pair releases nothing itself, so each
    // test must hand both references to an owner or release them by hand.
    std::atomic<int> objectDestroyed{0}, clientDestroyed{0};
    IUnknown* object = Detail::prepareCreatedObject(new TestThing("pair", &objectDestroyed));
    IClient* client =
        static_cast<IClient*>(Detail::prepareCreatedObject(new FakeClient(7, &clientDestroyed)));
    // Reads the count from the live object, so call it only while a reference remains; after that
    // the destroyed counters are what a test can check.
    int32_t objectRefs() { return getRefCount(object); }
    int32_t clientRefs() { return getRefCount(client); }
};

TEST(ComPtr, CopyAddsAndDestructionRemovesOneReferenceToEach) {
    Pair p;
    {
        // The pointer takes over the reference each object was prepared with instead of adding
        // one, so the counts stay at 1.
        TComPtr<ITestThing> ptr(p.object, p.client);
        EXPECT_EQ(p.objectRefs(), 1);
        {
            TComPtr<ITestThing> copy(ptr);
            EXPECT_EQ(p.objectRefs(), 2);
            EXPECT_EQ(p.clientRefs(), 2);
            EXPECT_EQ(copy.get(), ptr.get());
        }
        EXPECT_EQ(p.objectRefs(), 1);
        EXPECT_EQ(p.clientRefs(), 1);

        // With a count of 1, an assignment that released the old pointer before taking the new one
        // would destroy the object here.
        ptr = ptr;
        EXPECT_EQ(p.objectRefs(), 1) << "self-assignment changes no count";

        TComPtr<ITestThing> moved(std::move(ptr));
        EXPECT_FALSE(ptr);
        EXPECT_EQ(p.objectRefs(), 1) << "a move transfers the references";
        // ptr is empty after the move, so this assignment has nothing to release and adds one
        // reference to each object: 1 becomes 2.
        ptr = moved;
        EXPECT_EQ(p.objectRefs(), 2);
        EXPECT_EQ(p.clientRefs(), 2);
    }
    // moved and ptr each gave back one reference at the closing brace, taking both counts from 2
    // to 0.
    EXPECT_EQ(p.objectDestroyed, 1);
    EXPECT_EQ(p.clientDestroyed, 1);
}

TEST(ComPtr, AssignmentReleasesTheOldPointersAndResetEmpties) {
    Pair a, b;
    TComPtr<ITestThing> ptr(a.object, a.client);
    TComPtr<ITestThing> other(b.object, nullptr);
    ptr = other;
    // ptr held the sole reference to both objects of a, so they die during the assignment and not
    // at the end of the test.
    EXPECT_EQ(a.objectDestroyed, 1);
    EXPECT_EQ(a.clientDestroyed, 1);
    EXPECT_EQ(b.objectRefs(), 2);
    ptr.reset();
    EXPECT_TRUE(!ptr);
    EXPECT_EQ(ptr.get(), nullptr);
    EXPECT_EQ(b.objectRefs(), 1);
    ptr.reset();  // empty: nothing happens
    EXPECT_EQ(b.objectRefs(), 1);
    // No TComPtr took over b.client, so its prepared reference is given back by hand.
    Detail::releaseObject(b.client);
}

TEST(ComPtr, ConversionCastsTheObjectAndKeepsTheClient) {
    Pair p;
    TComPtr<ITestThing> thing(p.object, p.client);
    {
        TComPtr<IUnknown> base(thing);
        EXPECT_EQ(base.get(), p.object);
        EXPECT_EQ(p.objectRefs(), 2);
        // Going back from IUnknown needs a cast that checks the object's real type. thing, base
        // and back now hold one reference each, hence 3 for the object and 3 for the client.
        TComPtr<ITestThing> back(base);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->value(), 42);
        EXPECT_EQ(p.objectRefs(), 3);
        EXPECT_EQ(p.clientRefs(), 3);

        // Not an IClient: no object, but the client is still held and later released.
        TComPtr<IClient> notAClient(thing);
        EXPECT_FALSE(notAClient);
        EXPECT_EQ(p.objectRefs(), 3);
        EXPECT_EQ(p.clientRefs(), 4);

        // The returned pointer has the client as its object and owns a reference of its own, the
        // fifth.
        TComPtr<IClient> client = thing.getClient();
        EXPECT_EQ(client.get(), p.client);
        EXPECT_EQ(p.clientRefs(), 5);
    }
    // The four inner pointers are gone: the object drops from 3 to 1 and the client from 5 to 1,
    // which is what thing alone holds.
    EXPECT_EQ(p.objectRefs(), 1);
    EXPECT_EQ(p.clientRefs(), 1);
}

TEST(ComPtr, AdoptedObjectOfAnotherInterfaceIsReleasedNotLeaked) {
    std::atomic<int> destroyed{0};
    IUnknown* object = Detail::prepareCreatedObject(new FakeComponent(&destroyed));
    // The cast to ITestThing fails after the reference was handed over. The constructor has to
    // release it at once, because the empty pointer keeps nothing to release later; destroyed is
    // already 1 while ptr is in scope.
    TComPtr<ITestThing> ptr(object, nullptr);
    EXPECT_FALSE(ptr);
    EXPECT_EQ(destroyed, 1);
}

TEST(CurrentClient, IsSetPerThreadByOperatorArrow) {
    std::atomic<int> unused{0};
    IUnknown* thing = Detail::prepareCreatedObject(new TestThing("cc", &unused));
    // Three pointers below each adopt one reference to the same object: the prepared one and these
    // two. With fewer, the last pointers would release an object already destroyed.
    thing->addRef();
    thing->addRef();
    TComPtr<ITestThing> withSeven(thing,
                                  static_cast<IClient*>(Detail::prepareCreatedObject(new FakeClient(7))));
    TComPtr<ITestThing> withoutId(thing,
                                  static_cast<IClient*>(Detail::prepareCreatedObject(new FakeClient(-1))));
    TComPtr<ITestThing> local(thing, nullptr);

    // fresh starts at 99 so that the 0 expected from the new thread cannot be the initial value.
    int32_t fresh = 99, afterSeven = 0;
    std::thread other([&] {
        fresh = getCurrentClientID();
        // The call's result does not matter; going through operator-> is what makes client 7
        // current on this thread.
        withSeven->value();
        afterSeven = getCurrentClientID();
    });
    other.join();
    EXPECT_EQ(fresh, 0) << "a new thread reads 0";
    EXPECT_EQ(afterSeven, 7);

    // The id goes to -1 first, so the 7 read after the next call is a change made on this thread
    // and not a leftover.
    withoutId->value();
    EXPECT_EQ(getCurrentClientID(), -1) << "a client that fills in no id";
    withSeven->value();
    EXPECT_EQ(getCurrentClientID(), 7);
    local->value();
    EXPECT_EQ(getCurrentClientID(), 7) << "no client: the thread's value stays";
    withoutId.get();
    EXPECT_EQ(getCurrentClientID(), 7) << "get() leaves it alone";
    EXPECT_FALSE(setCurrentClient(nullptr));
}

// A factory interface that is not ITestThing's, registered under ITestThing's iid.
class WrongFactory : public IFactoryUnknown {
public:
    // The class id matches the one looked up later, so the lookup finds this factory and the
    // mismatch shows only when it is cast to ITestThing's factory type.
    const char* getClassID() override { return "Wrong.Local"; }
};

TEST(CreationHelpers, CreateAndInstancePassArgumentsAndPrepare) {
    TestThingFactory factory("Helpers.Local");
    const char* option = "option text";
    // The creation arguments come first, then the class id and the server. A std::string and a
    // const char* both arrive at the factory as text.
    TComPtr<ITestThing> created =
        createObject<ITestThing>(std::string("name"), option, ClassID("Helpers.Local"), s_localServerInfo);
    ASSERT_TRUE(created);
    EXPECT_EQ(factory.lastName, "name");
    EXPECT_EQ(factory.lastOption, "option text");
    EXPECT_EQ(getRefCount(created.get()), 1);

    TComPtr<ITestThing> literal =
        createObject<ITestThing>("a", "b", ClassID("Helpers.Local"), s_localServerInfo);
    EXPECT_EQ(factory.lastOption, "b");

    // getInstance passes its two numbers to the factory's instance path, which records 3 and 1 as
    // "3/1".
    TComPtr<ITestThing> instance = getInstance<ITestThing>(3, 1, ClassID("Helpers.Local"), s_localServerInfo);
    ASSERT_TRUE(instance);
    EXPECT_EQ(factory.lastName, "3/1");
    EXPECT_EQ(getRefCount(instance.get()), 1);

    // A factory handing out a live object again adds a reference for the new holder.
    IUnknown* shared = created.get();
    // From here the factory returns the object that created still owns, so the count goes from 1
    // to 2 instead of being prepared afresh.
    factory.make = [shared] { return shared; };
    TComPtr<ITestThing> again = getInstance<ITestThing>(0, 0, ClassID("Helpers.Local"), s_localServerInfo);
    EXPECT_EQ(again.get(), created.get());
    EXPECT_EQ(getRefCount(shared), 2);
}

TEST(CreationHelpers, FailuresGiveEmptyPointersWithTheirCodes) {
    TestThingFactory factory("Fail.Local");
    // The factory is found but makes nothing. That separates the three codes below: an unknown
    // class fails in the lookup, while the other two fail in creating and in getting an instance.
    factory.make = [] { return nullptr; };
    setLastError(0);
    EXPECT_FALSE(createObject<ITestThing>("n", "o", ClassID("Fail.Unknown"), s_localServerInfo));
    EXPECT_EQ(getLastError(), 0x10030001);
    EXPECT_FALSE(createObject<ITestThing>("n", "o", ClassID("Fail.Local"), s_localServerInfo));
    EXPECT_EQ(getLastError(), 0x1003000D);
    EXPECT_FALSE(getInstance<ITestThing>(1, 2, ClassID("Fail.Local"), s_localServerInfo));
    EXPECT_EQ(getLastError(), 0x1003000E);

    WrongFactory wrong;
    // The wrong factory is registered by hand under ITestThing's iid; it is a local object, so it
    // must be unregistered before the test ends.
    Detail::CComponentHelper::registerFactory(&wrong, ITestThing::iid());
    setLastError(0);
    IClient* client = nullptr;
    EXPECT_EQ(getComponentFactory<ITestThing>(ClassID("Wrong.Local"), s_localServerInfo, client), nullptr);
    EXPECT_FALSE(createObject<ITestThing>("n", "o", ClassID("Wrong.Local"), s_localServerInfo));
    EXPECT_EQ(getLastError(), 0) << "a factory of another interface sets no code of its own";
    Detail::CComponentHelper::unregisterFactory(&wrong, ITestThing::iid());

    // The factory makes an object of another interface: it is released, not leaked.
    std::atomic<int> destroyed{0};
    factory.make = [&destroyed] { return new FakeComponent(&destroyed); };
    EXPECT_FALSE(createObject<ITestThing>("n", "o", ClassID("Fail.Local"), s_localServerInfo));
    EXPECT_FALSE(getInstance<ITestThing>(1, 2, ClassID("Fail.Local"), s_localServerInfo));
    // One object was made by createObject and one by getInstance, and each was destroyed although
    // the caller received an empty pointer.
    EXPECT_EQ(destroyed, 2);
}

}  // namespace
