// Reference counting, hand-out accounting and live counts of the component base.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>
#include <vector>

#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Error.h"
#include "support/ComponentFakes.h"

using namespace General::Component;
using TestSupport::FakeComponent;
using TestSupport::liveCount;

namespace {

// The name under which a FakeComponent is counted once it has been prepared. Before that it counts
// under the empty name.
const char* const kFakeName = "TestSupport::FakeComponent";

TEST(Unknown, NewObjectHoldsOneReferenceAndIsCountedUnnamedUntilPrepared) {
    std::atomic<int> destroyed{0};
    // The live counts are shared by the whole process, so the test compares against these starting
    // values instead of assuming zero.
    const int32_t unnamed = liveCount(""), named = liveCount(kFakeName);
    FakeComponent* object = new FakeComponent(&destroyed);
    EXPECT_EQ(getRefCount(object), 1);
    EXPECT_EQ(liveCount(""), unnamed + 1);

    // Moves the object from the unnamed count to the count of its class without touching the
    // reference count.
    EXPECT_EQ(Detail::prepareCreatedObject(object), object);
    EXPECT_EQ(getRefCount(object), 1) << "the creation reference goes to the first receiver";
    EXPECT_EQ(liveCount(""), unnamed);
    EXPECT_EQ(liveCount(kFakeName), named + 1);
    Detail::prepareCreatedObject(object);
    EXPECT_EQ(getRefCount(object), 1) << "a later prepareCreatedObject never counts";
    EXPECT_EQ(liveCount(kFakeName), named + 1);

    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(liveCount(kFakeName), named) << "the entry stays, back at its old count";
}

TEST(Unknown, DestroyedBeforeHandOutLeavesTheUnnamedCount) {
    const int32_t unnamed = liveCount("");
    std::atomic<int> destroyed{0};
    FakeComponent* object = new FakeComponent(&destroyed);
    // Never prepared, so the object still sits in the unnamed count and its destruction has to
    // take it out of there.
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(liveCount(""), unnamed);
}

// Each row: the hand-outs applied to a new object and the count after each.
struct HandOutCase {
    const char* name;
    std::vector<char> steps;  // 'i' prepareInstance, 'c' prepareCreatedObject, 'a' addRef, 't' table hand-out
    // counts[i] belongs to steps[i], so both lists need the same length; the test reads them with
    // one index.
    std::vector<int32_t> counts;
};

// Found by GoogleTest through argument-dependent lookup, so a failing row is reported by its name
// and not as raw bytes.
void PrintTo(const HandOutCase& c, std::ostream* out) {
    *out << c.name;
}

class HandOut : public ::testing::TestWithParam<HandOutCase> {};

// The first prepareInstance or table hand-out of a new object passes on the creation reference and
// leaves the count at 1; the next one adds a reference. An earlier addRef or prepareCreatedObject
// uses up that free hand-out: addRef then instance gives 2, 3, and created then instance gives 1,
// 2. prepareCreatedObject itself adds nothing, wherever it comes.
TEST_P(HandOut, CountsFollowTheFirstReceiverRule) {
    std::atomic<int> destroyed{0};
    FakeComponent* object = new FakeComponent(&destroyed);
    const HandOutCase& c = GetParam();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        switch (c.steps[i]) {
            case 'i':
                Detail::prepareInstance(object);
                break;
            case 'c':
                Detail::prepareCreatedObject(object);
                break;
            case 'a':
                // addRef returns the new count, so this step checks the returned value as well as
                // the stored one below.
                EXPECT_EQ(object->addRef(), c.counts[i]);
                break;
            case 't':
                makeInstanceForTable(object);
                break;
        }
        EXPECT_EQ(getRefCount(object), c.counts[i]) << c.name << " step " << i;
    }
    // Drains whatever the row left: from 3 the releases return 2, 1 and 0. The count is read once,
    // before the loop, because the object no longer exists after the last release.
    for (int32_t n = getRefCount(object); n > 0; --n) EXPECT_EQ(object->release(), n - 1);
    EXPECT_EQ(destroyed, 1) << "destroy runs exactly once";
}

INSTANTIATE_TEST_SUITE_P(Unknown, HandOut,
                         ::testing::Values(HandOutCase{"instance twice", {'i', 'i'}, {1, 2}},
                                           HandOutCase{"addRef then instance", {'a', 'i'}, {2, 3}},
                                           HandOutCase{"created then instance", {'c', 'i', 'c'}, {1, 2, 2}},
                                           HandOutCase{"table then addRef", {'t', 't', 'a'}, {1, 2, 3}}),
                         [](const ::testing::TestParamInfo<HandOutCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and the row names contain spaces, so the index is used.
                             return "Case" + std::to_string(info.index);
                         });

TEST(Unknown, ReleaseReturnsTheNewCountAndDestroysOnce) {
    std::atomic<int> destroyed{0};
    FakeComponent* object = new FakeComponent(&destroyed);
    // Takes over the creation reference, so the count stays 1 and the addRef below makes it 2.
    Detail::prepareInstance(object);
    object->addRef();
    EXPECT_EQ(object->release(), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(object->release(), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, DecreaseRefCountNeverDestroys) {
    std::atomic<int> destroyed{0};
    FakeComponent* object = new FakeComponent(&destroyed);
    object->addRef();
    EXPECT_EQ(decreaseRefCount(object), 1);
    EXPECT_EQ(decreaseRefCount(object), 0);
    EXPECT_EQ(destroyed, 0);
    // The count has already reached 0 without destroying anything, so the test must destroy the
    // object itself or it would leak.
    object->destroy();
    EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, NullObjectsAreFailuresOrNoOps) {
    // Cleared first, so that the code read below must come from the call in between. The two
    // prepare functions set different codes, which tells their failures apart.
    General::Infra::setLastError(0);
    EXPECT_EQ(Detail::prepareInstance(nullptr), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), 0x1003000E);
    EXPECT_EQ(Detail::prepareCreatedObject(nullptr), nullptr);
    EXPECT_EQ(General::Infra::getLastError(), 0x1003000D);
    EXPECT_EQ(Detail::addRefObject(nullptr), 0);
    EXPECT_EQ(Detail::releaseObject(nullptr), 0);
}

// The suite name ends in DeathTest because GoogleTest runs such suites before the others, while
// few threads exist. The patterns are regular expressions, hence the escaped parentheses.
TEST(UnknownDeathTest, NullObjectIsAFatalAssertion) {
    EXPECT_DEATH(decreaseRefCount(nullptr), "assertion \\(object\\) failed");
    EXPECT_DEATH(setObjectTable(nullptr, nullptr), "assertion \\(object\\) failed");
    EXPECT_DEATH(makeInstanceForTable(nullptr), "assertion \\(object\\) failed");
}

TEST(Unknown, ClientObjectsAreReleasedAndCountedLikeOthers) {
    std::atomic<int> destroyed{0};
    // From here on the object is handled only through the base interface, and the helpers must
    // still reach its count and its destruction.
    IUnknown* client = Detail::prepareCreatedObject(new TestSupport::FakeClient(3, &destroyed));
    EXPECT_EQ(Detail::addRefObject(client), 2);
    EXPECT_EQ(Detail::releaseObject(client), 1);
    EXPECT_EQ(Detail::releaseObject(client), 0);
    EXPECT_EQ(destroyed, 1);
}

TEST(Unknown, ConcurrentAddRefAndReleaseDestroyOnce) {
    std::atomic<int> destroyed{0};
    FakeComponent* object = new FakeComponent(&destroyed);
    // The main thread keeps this one reference during the whole run, so the count cannot fall to 0
    // while the threads work.
    Detail::prepareCreatedObject(object);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 2000; ++i) {
                // Each round takes two references and gives two back, once through the member and
                // once through the helper. The rounds therefore cancel out, and the count must be
                // back at 1 after the joins; a lost update would leave it off or destroy the
                // object early.
                object->addRef();
                Detail::prepareInstance(object);
                object->release();
                Detail::releaseObject(object);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(getRefCount(object), 1);
    EXPECT_EQ(destroyed, 0);
    object->release();
    EXPECT_EQ(destroyed, 1);
}

}  // namespace
