// A timer's delay counts from its start, even when the manager thread has not ticked for a
// while. The manager is held behind by a clock that shows every thread but the test's a
// frozen time: to the manager, the clock stood still, as it does for a manager thread
// that the machine runs late.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Infra3/TimerService.h"
#include "Platform/Platform.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Timer.h"
#include "support/TestClock.h"

using namespace General::Infra;

namespace {

// Moves by hand; while held, threads other than the one that made it read the time at
// which it was held.
class HeldBackClock : public General::Platform::Clock {
public:
    HeldBackClock() : m_owner(std::this_thread::get_id()) {}
    void advanceMilliseconds(uint64_t ms) { m_now.fetch_add(ms * 1000u); }
    void holdOthers() {
        m_held.store(m_now.load());
        m_holding.store(true);
    }
    void releaseOthers() { m_holding.store(false); }

    uint64_t monotonicMicroseconds() override {
        if (m_holding.load() && std::this_thread::get_id() != m_owner) return m_held.load();
        return m_now.load();
    }
    void localTime(General::Platform::DateTime& out) override { m_base.localTime(out); }
    void utcTime(General::Platform::DateTime& out) override { m_base.utcTime(out); }
    bool setLocalTime(const General::Platform::DateTime& time) override { return m_base.setLocalTime(time); }

private:
    const std::thread::id m_owner;
    std::atomic<uint64_t> m_now{5000000000u};
    std::atomic<uint64_t> m_held{0};
    std::atomic<bool> m_holding{false};
    TestSupport::ManualClock m_base;
};

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;  // guarded by mutex
    void call(unsigned long) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    int value() {
        std::lock_guard<std::mutex> lock(mutex);
        return count;
    }
    bool waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return count >= n; });
    }
};

}  // namespace

TEST(TimerDueTime, DelayCountsFromTheStartNotFromALateTick) {
    struct Case {
        unsigned int delay;
        unsigned int period;
        int callsAtStart;  // a zero delay runs once at once
    };
    const Case cases[] = {{300, 0, 0}, {300, 300, 0}, {0, 300, 1}};
    CTimerManager::instance();
    HeldBackClock clock;
    TestSupport::ScopedClock installed(clock);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delay " << c.delay << " period " << c.period);
        // The manager ticks once more with the present time, then sees none later.
        clock.advanceMilliseconds(10);
        const uint64_t tick = CTime::getCurrentMilliSecond();
        ASSERT_TRUE(waitFor([&] { return TimerAccess::serviceTime() >= tick; }));
        clock.holdOthers();
        // The manager's last tick is now 1000 ms old when the timer starts.
        // (Read here, the library's clock would show the manager the present: it never
        // goes back.)
        clock.advanceMilliseconds(1000);
        const uint64_t started = tick + 1000;
        Calls calls;
        CTimer timer("DueTime");
        ASSERT_TRUE(timer.start(TFunction1<void, unsigned long>(&Calls::call, &calls), c.delay, c.period, 0));
        ASSERT_TRUE(calls.waitFor(c.callsAtStart));
        const unsigned int wait = c.delay != 0 ? c.delay : c.period;
        EXPECT_EQ(started + wait, TimerAccess::dueTime(timer));
        clock.releaseOthers();
        // The manager catches up with the present: nothing is due yet.
        ASSERT_TRUE(waitFor([&] { return TimerAccess::serviceTime() >= started; }));
        clock.advanceMilliseconds(wait);
        const uint64_t due = CTime::getCurrentMilliSecond();
        ASSERT_TRUE(waitFor([&] { return TimerAccess::serviceTime() >= due; }));
        ASSERT_TRUE(waitFor([] { return TimerAccess::busyWorkers() == 0; }));  // a call dispatched has ended
        EXPECT_EQ(c.callsAtStart, calls.value());
        // One millisecond later the first wait is over.
        clock.advanceMilliseconds(1);
        EXPECT_TRUE(calls.waitFor(c.callsAtStart + 1));
        timer.stopAndWait();
        EXPECT_EQ(c.callsAtStart + 1, calls.value());
    }
}
