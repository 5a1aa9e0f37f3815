// The stream test kit's own contract where the helper tests lean on it: a creation call
// answers by the factory's settings as they were when the call was recorded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/FakeStreamSource.h"

namespace {

// A creation call held inside onCreate, after it was recorded, until let go.
struct HeldCall {
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;

    void hold() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return go; });
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    }
};

TEST(FakeStreamSourceFactoryTest, ACallAnswersByTheSettingsItWasRecordedWith) {
    TestSupport::FakeStreamSourceFactory& factory = TestSupport::fakeSources("Kit.MediaRealStream");
    // Each row: the setting while the call is recorded, then the change a test makes once
    // waitCalls has seen the call, before the call answers.
    struct Row {
        const char* name;
        void (*before)(TestSupport::FakeStreamSourceFactory&);
        void (*after)(TestSupport::FakeStreamSourceFactory&);
        bool answersNull;
    };
    const Row rows[] = {
        {"always null, then sources", [](TestSupport::FakeStreamSourceFactory& f) { f.alwaysNull = true; },
         [](TestSupport::FakeStreamSourceFactory& f) { f.alwaysNull = false; }, true},
        {"one null, then none", [](TestSupport::FakeStreamSourceFactory& f) { f.nulls = 1; },
         [](TestSupport::FakeStreamSourceFactory& f) { f.nulls = 0; }, true},
        {"sources, then always null", [](TestSupport::FakeStreamSourceFactory&) {},
         [](TestSupport::FakeStreamSourceFactory& f) { f.alwaysNull = true; }, false},
    };
    for (const Row& row : rows) {
        factory.reset();
        HeldCall held;
        factory.onCreate = [&held] { held.hold(); };
        row.before(factory);
        General::Component::IUnknown* answer = nullptr;
        std::thread caller([&] { answer = factory.instance(7, 0, "Kit"); });
        ASSERT_TRUE(factory.waitCalls(1)) << row.name;
        row.after(factory);
        held.letGo();
        caller.join();
        EXPECT_EQ(answer == nullptr, row.answersNull) << row.name;
        if (answer) answer->release();
        factory.reset();
    }
    EXPECT_EQ(factory.alive(), 0);
}

}  // namespace
