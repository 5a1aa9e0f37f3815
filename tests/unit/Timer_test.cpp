#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/TimerService.h"
#include "Platform/Platform.h"
#include "infra/infra3/Thread.h"
#include "infra/infra3/Timer.h"
#include "support/LogCapture.h"
#include "infra/infra3/Time.h"
#include "support/TestClock.h"

using namespace General::Infra;
using TestSupport::LogCapture;

namespace {

typedef TFunction1<void, unsigned long> Proc;

bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    for (int i = 0; i < milliseconds; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// A procedure that records its calls; when gated, each call waits for release().
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    std::string order;        // parameters as letters, in call order
    int calls = 0;            // guarded by mutex
    int inside = 0;           // guarded by mutex
    int mostInside = 0;       // guarded by mutex
    bool gated = false;       // guarded by mutex
    uint32_t lastThread = 0;  // guarded by mutex
    std::string workerName;   // the worker's registry name during the last call
    unsigned long lastParameter = 0;
    std::function<void()> action;  // run inside each call, before the gate

    void call(unsigned long parameter) {
        General::Infra::flex_string name;
        CThreadManager::instance()->getThreadNameByID(CThread::getCurrentThreadID(), name);
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
            ++inside;
            mostInside = std::max(mostInside, inside);
            order += static_cast<char>('A' + (parameter % 26));
            lastThread = CThread::getCurrentThreadID();
            lastParameter = parameter;
            workerName = name.c_str();
        }
        changed.notify_all();
        if (action) action();
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !gated; });
            --inside;
        }
        changed.notify_all();
    }
    Proc proc() { return Proc(&Probe::call, this); }
    void gate() {
        std::lock_guard<std::mutex> lock(mutex);
        gated = true;
    }
    void release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            gated = false;
        }
        changed.notify_all();
    }
    int callCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    bool waitCalls(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= n; });
    }
    bool waitIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return inside == 0; });
    }
    std::string takeOrder() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

// Drives the timer service with a manual clock that only moves forward across tests.
class TimerTest : public ::testing::Test {
protected:
    static TestSupport::ManualClock& clock() {
        static TestSupport::ManualClock* manual = new TestSupport::ManualClock;
        return *manual;
    }
    void SetUp() override {
        CTimerManager::instance();
        // The library's clock carries on from its last reading when a clock is installed.
        m_installed.reset(new TestSupport::ScopedClock(clock()));
        waitForTick();
    }
    void TearDown() override {
        CTimerManager::instance()->setMaxThreads(0);
        CTimerManager::instance()->setMaxIdleThreads(-1);
        m_installed.reset();
    }
    uint64_t now() { return CTime::getCurrentMilliSecond(); }
    // Moves the clock and returns once the manager has ticked with the new time.
    void advance(uint64_t ms) {
        clock().advanceMilliseconds(ms);
        waitForTick();
    }
    void waitForTick() {
        const uint64_t target = now();
        ASSERT_TRUE(waitFor([&] { return TimerAccess::serviceTime() >= target; }));
    }
    // Lets a wrongly dispatched call show up before asserting that none came.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

private:
    std::unique_ptr<TestSupport::ScopedClock> m_installed;
};

TEST_F(TimerTest, DelayZeroRunsAtOnceOnARenamedWorker) {
    Probe probe;
    CTimer timer("AtOnce");
    const unsigned long parameter =
        sizeof(unsigned long) == 8 ? static_cast<unsigned long>(0x100000003ull) : 3ul;
    EXPECT_TRUE(timer.start(probe.proc(), 0, 0, parameter));
    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_EQ(3ul, probe.lastParameter);  // low 32 bits
    EXPECT_NE(CThread::getCurrentThreadID(), probe.lastThread);
    EXPECT_EQ("AtOnce", probe.workerName);
    EXPECT_TRUE(timer.isCalled());
    EXPECT_FALSE(timer.isStarted());

    // The pointer form hands over the whole pointer.
    struct PointerSink {
        std::atomic<void*> seen{nullptr};
        void call(void* p) { seen = p; }
    } sink;
    int target = 0;
    CTimer pointerTimer("Pointer");
    EXPECT_TRUE(pointerTimer.start(TFunction1<void, void*>(&PointerSink::call, &sink), 0, 0, &target));
    ASSERT_TRUE(waitFor([&] { return sink.seen.load() != nullptr; }));
    EXPECT_EQ(&target, sink.seen.load());
}

TEST_F(TimerTest, FirstRunComesOnTheTickAfterTheDelay) {
    Probe probe;
    CTimer timer("Delayed");
    EXPECT_TRUE(timer.start(probe.proc(), 100, 0, 0));
    EXPECT_EQ(TimerAccess::serviceTime() + 100, TimerAccess::dueTime(timer));
    advance(100);  // due, but not yet past
    settle();
    EXPECT_EQ(0, probe.callCount());
    EXPECT_TRUE(timer.isStarted());
    advance(1);
    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_TRUE(timer.isCalled());
    advance(500);
    settle();
    EXPECT_EQ(1, probe.callCount());
}

TEST_F(TimerTest, PeriodicRunsNeverOverlapAndDropOverrunOccurrences) {
    Probe probe;
    probe.gate();
    CTimer timer("Periodic");
    EXPECT_TRUE(timer.start(probe.proc(), 0, 50, 0));
    ASSERT_TRUE(probe.waitCalls(1));
    const uint64_t start = TimerAccess::serviceTime();
    advance(51);  // occurrence at +50 falls while the first call runs: dropped
    advance(50);  // +100 as well
    settle();
    EXPECT_EQ(1, probe.callCount());
    EXPECT_TRUE(timer.isRunning());
    advance(19);  // the first call ends at +120
    probe.release();
    ASSERT_TRUE(probe.waitIdle());
    EXPECT_EQ(start + 150, TimerAccess::dueTime(timer));
    advance(31);
    ASSERT_TRUE(probe.waitCalls(2));
    // Periods missed while nothing ticked are skipped, not made up.
    advance(500);
    ASSERT_TRUE(probe.waitCalls(3));
    settle();
    EXPECT_EQ(3, probe.callCount());
    EXPECT_EQ(1, probe.mostInside);
    EXPECT_TRUE(timer.stopAndWait());
}

TEST_F(TimerTest, EqualDueTimesRunLastArmedFirst) {
    CTimerManager::instance()->setMaxThreads(1);  // one call at a time shows the order
    Probe probe;
    CTimer a("A"), b("B"), c("C");
    a.start(probe.proc(), 20, 0, 0);
    b.start(probe.proc(), 20, 0, 1);
    c.start(probe.proc(), 20, 0, 2);
    for (int i = 0; i < 20 && probe.callCount() < 3; ++i) {
        advance(21);
        waitFor([&] { return TimerAccess::busyWorkers() == 0; });
    }
    ASSERT_TRUE(probe.waitCalls(3));
    EXPECT_EQ("CBA", probe.takeOrder());
}

TEST_F(TimerTest, StopWithCallNow) {
    Probe probe;
    CTimer oneShot("OneShot");
    oneShot.start(probe.proc(), 1000, 0, 0);
    EXPECT_TRUE(oneShot.stop(true));
    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_TRUE(oneShot.isCalled());
    EXPECT_FALSE(oneShot.isStarted());
    EXPECT_FALSE(oneShot.stop(true));  // no longer armed

    CTimer periodic("PeriodicStop");
    periodic.start(probe.proc(), 1000, 1000, 0);
    EXPECT_TRUE(periodic.stop(true));
    EXPECT_FALSE(periodic.isStarted());
    advance(2001);
    settle();
    EXPECT_EQ(1, probe.callCount());
}

TEST_F(TimerTest, StopAndWaitWaitsForTheCallOrReturnsFromInsideIt) {
    LogCapture log(4);
    Probe probe;
    probe.gate();
    CTimer timer("Waited");
    timer.start(probe.proc(), 0, 0, 0);
    ASSERT_TRUE(probe.waitCalls(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        probe.release();
    });
    EXPECT_TRUE(timer.stopAndWait());
    EXPECT_FALSE(timer.isRunning());
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        EXPECT_EQ(0, probe.inside);
    }
    releaser.join();
    EXPECT_EQ(1, log.count("CTimer::Stop Timer:Waited wait callback exit!"));

    // From inside its own call: at once, and the periodic timer ends disarmed.
    Probe self;
    CTimer selfStopping("SelfStop");
    std::atomic<bool> returned{false};
    self.action = [&] { returned = selfStopping.stopAndWait(); };
    selfStopping.start(self.proc(), 0, 10, 0);
    ASSERT_TRUE(self.waitCalls(1));
    ASSERT_TRUE(waitFor([&] { return returned.load(); }));
    EXPECT_FALSE(selfStopping.isStarted());
}

TEST_F(TimerTest, DestructorWaitsAndSelfDestructionIsSafe) {
    Probe probe;
    probe.gate();
    std::unique_ptr<CTimer> timer(new CTimer("Destroyed"));
    timer->start(probe.proc(), 0, 0, 0);
    ASSERT_TRUE(probe.waitCalls(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        probe.release();
    });
    timer.reset();
    {
        std::lock_guard<std::mutex> lock(probe.mutex);
        EXPECT_EQ(0, probe.inside);  // the destructor waited for the call to end
    }
    releaser.join();

    // A timer that deletes itself from its own procedure; the worker must not touch it
    // afterwards (AddressSanitizer watches).
    Probe selfProbe;
    CTimer* self = new CTimer("SelfDelete");
    selfProbe.action = [&] { delete self; };
    self->setRunningTimeStat(true);
    self->start(selfProbe.proc(), 0, 10, 0);
    ASSERT_TRUE(selfProbe.waitCalls(1));
    ASSERT_TRUE(selfProbe.waitIdle());
    ASSERT_TRUE(waitFor([] { return TimerAccess::busyWorkers() == 0; }));
    advance(50);
    settle();
    EXPECT_EQ(1, selfProbe.callCount());
}

TEST_F(TimerTest, IdleWorkersBeyondTheLimitAreEnded) {
    auto runConcurrently = [&](int n) {
        Probe probe;
        probe.gate();
        std::vector<std::unique_ptr<CTimer> > timers;
        for (int i = 0; i < n; ++i) {
            timers.emplace_back(new CTimer("Parallel"));
            timers.back()->start(probe.proc(), 0, 0, 0);
        }
        EXPECT_TRUE(probe.waitCalls(n));
        probe.release();
        EXPECT_TRUE(probe.waitIdle());
        EXPECT_TRUE(waitFor([] { return TimerAccess::busyWorkers() == 0; }));
    };
    runConcurrently(5);
    EXPECT_GE(TimerAccess::idleWorkers(), 5);  // by default every idle worker is kept
    CTimerManager::instance()->setMaxIdleThreads(2);
    runConcurrently(5);
    EXPECT_EQ(2, TimerAccess::idleWorkers());
}

TEST_F(TimerTest, BusyLimitHoldsDueTimersButNotForcedCalls) {
    CTimerManager::instance()->setMaxThreads(1);
    Probe busy, waiting, forced;
    busy.gate();
    CTimer first("Busy"), second("Waiting"), third("Forced");
    EXPECT_TRUE(first.start(busy.proc(), 0, 0, 0));
    ASSERT_TRUE(busy.waitCalls(1));
    EXPECT_FALSE(second.start(waiting.proc(), 0, 0, 0));  // limit reached: stays armed
    EXPECT_TRUE(second.isStarted());
    advance(10);
    settle();
    EXPECT_EQ(0, waiting.callCount());

    third.start(forced.proc(), 1000, 0, 0);
    EXPECT_TRUE(third.stop(true));  // a forced call is not held back
    ASSERT_TRUE(forced.waitCalls(1));

    busy.release();
    ASSERT_TRUE(waitFor([] { return TimerAccess::busyWorkers() == 0; }));
    advance(10);
    ASSERT_TRUE(waiting.waitCalls(1));
}

// A worker whose call ends takes the next due timer itself: the backlog drains in due
// order (the last armed first among equals) without further ticks, one call at a time
// under the busy limit, each timer once.
TEST_F(TimerTest, ReturningWorkerServesTheDueBacklogInOrderWithinTheLimit) {
    CTimerManager::instance()->setMaxThreads(1);
    Probe busy, backlog;
    busy.gate();
    CTimer first("Busy");
    EXPECT_TRUE(first.start(busy.proc(), 0, 0, 0));
    ASSERT_TRUE(busy.waitCalls(1));
    std::vector<std::unique_ptr<CTimer> > timers;
    const unsigned delays[] = {30, 10, 20, 20, 40};
    for (unsigned long i = 0; i < 5; ++i) {
        timers.emplace_back(new CTimer("Backlog"));
        timers.back()->start(backlog.proc(), delays[i], 0, i);
    }
    advance(50);
    settle();
    EXPECT_EQ(0, backlog.callCount());  // every one is due, but the only worker is busy
    busy.release();
    ASSERT_TRUE(backlog.waitCalls(5));  // no tick comes: the clock stands still
    settle();
    EXPECT_EQ("BDCAE", backlog.takeOrder());
    std::lock_guard<std::mutex> lock(backlog.mutex);
    EXPECT_EQ(5, backlog.calls);
    EXPECT_EQ(1, backlog.mostInside);
}

TEST_F(TimerTest, WorkerThatFailsToStartIsNotHandedOut) {
    LogCapture log(4);
    // Occupy every idle worker so that the next dispatch must start a new one.
    Probe holders;
    holders.gate();
    const int idle = TimerAccess::idleWorkers();
    std::vector<std::unique_ptr<CTimer> > held;
    for (int i = 0; i < idle; ++i) {
        held.emplace_back(new CTimer("Holder"));
        held.back()->start(holders.proc(), 0, 0, 0);
    }
    ASSERT_TRUE(holders.waitCalls(idle));
    ASSERT_EQ(0, TimerAccess::idleWorkers());

    Probe probe;
    CTimer timer("Retried");
    General::Platform::injectThreadStartFailures(1);
    EXPECT_FALSE(timer.start(probe.proc(), 0, 0, 0));
    EXPECT_TRUE(log.contains("timer worker thread failed to start"));
    EXPECT_TRUE(timer.isStarted());
    EXPECT_FALSE(timer.isCalled());
    EXPECT_FALSE(timer.isRunning());
    advance(1);  // re-queued: a later tick runs it
    ASSERT_TRUE(probe.waitCalls(1));
    EXPECT_TRUE(timer.isCalled());
    holders.release();
    ASSERT_TRUE(holders.waitIdle());
}

TEST_F(TimerTest, DumpShowsArmedTimersIdleOrRunning) {
    LogCapture log(4);
    Probe probe;
    // A name of its own: the client list's idle sweep, armed for the rest of the process
    // by any test that made a client, is called "ClientCheck" and would be dumped too.
    CTimer timer("DumpedCheck");
    timer.setRunningTimeStat(true);  // before start: cleared by start
    timer.start(probe.proc(), 100, 60, 0, 60000);
    CTimer fired("FiredOnce");
    fired.start(probe.proc(), 0, 0, 0);
    ASSERT_TRUE(probe.waitCalls(1));

    CTimerManager::instance()->dumpTimers();
    char heading[96];
    std::snprintf(heading, sizeof heading, "Timers: ( %llu Milli-Seconds Elapsed )\n",
                  static_cast<unsigned long long>(TimerAccess::serviceTime()));
    EXPECT_TRUE(log.hasMessage(heading));
    EXPECT_TRUE(
        log.hasMessage("            Name            NextTime RunningTime Period   Used/Timeout State\n"));
    EXPECT_TRUE(log.hasMessage(std::string(76, '_') + "\n"));
    char idleRow[128];
    std::snprintf(idleRow, sizeof idleRow, "%24s %11llu %11llu %6u %6d/%6u %s\n", "DumpedCheck",
                  static_cast<unsigned long long>(TimerAccess::dueTime(timer)), 0ull, 60u, 0, 60000u, "Idle");
    EXPECT_TRUE(log.hasMessage(idleRow));
    EXPECT_FALSE(log.contains("FiredOnce"));

    // During a call: Running, with the time used so far; afterwards the running time
    // holds the call's duration.
    timer.setRunningTimeStat(true);
    probe.gate();
    probe.action = nullptr;
    advance(101);
    ASSERT_TRUE(probe.waitCalls(2));
    advance(30);
    // The dumped row of the timer, or "" when it is not listed.
    auto dumpedRow = [&log] {
        log.clear();
        CTimerManager::instance()->dumpTimers();
        for (const std::string& line : log.lines())
            if (line.find("DumpedCheck") != std::string::npos) return line;
        return std::string();
    };
    EXPECT_NE(std::string::npos, dumpedRow().find("    30/ 60000 Running"));
    probe.release();
    ASSERT_TRUE(probe.waitIdle());
    ASSERT_TRUE(waitFor([&] { return !timer.isRunning(); }));
    EXPECT_NE(std::string::npos, dumpedRow().find("          30     60      0/ 60000 Idle"));
    timer.stopAndWait();
}

TEST_F(TimerTest, SetPeriodMovesTheDueTimeWithoutWrapping) {
    Probe probe;
    CTimer timer("Reperiod");
    timer.start(probe.proc(), 200, 100, 0);
    const uint64_t due = TimerAccess::dueTime(timer);
    timer.setPeriod(150);
    EXPECT_EQ(due + 50, TimerAccess::dueTime(timer));

    // Short delay, long old period: the difference would reach below zero.
    timer.start(probe.proc(), 10, 0xFFFFFFF0u, 0);
    timer.setPeriod(10);
    EXPECT_EQ(TimerAccess::serviceTime(), TimerAccess::dueTime(timer));
    advance(1);
    ASSERT_TRUE(probe.waitCalls(1));
    timer.stopAndWait();
}

TEST_F(TimerTest, NullNamesDoNotCrash) {
    CTimer timer(nullptr);
    EXPECT_STREQ("Nonamed", timer.getName());
    timer.setName("Named");
    EXPECT_STREQ("Named", timer.getName());
    timer.setName(nullptr);
    EXPECT_STREQ("Nonamed", timer.getName());
    timer.setName(std::string(40, 'x').c_str());
    EXPECT_EQ(std::string(31, 'x'), timer.getName());
}

TEST_F(TimerTest, NameReadWhileAnotherThreadRenamesIsAlwaysWhole) {
    CTimer timer("Alpha");
    const char* early = timer.getName();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            const std::string name = timer.getName();
            if (name != "Alpha" && name != "BetaGammaDelta") ++torn;
        }
    });
    for (int i = 0; i < 2000; ++i) timer.setName(i % 2 == 0 ? "BetaGammaDelta" : "Alpha");
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_STREQ(early, "Alpha");  // a name read earlier stays readable and unchanged
    EXPECT_STREQ(timer.getName(), "Alpha");
}

TEST_F(TimerTest, StressStartStopAndDestroyFromSeveralThreadsWhileFiring) {
    LogCapture quiet(3);  // the wait lines are expected here
    std::atomic<bool> done{false};
    std::atomic<long> fired{0};
    struct Counter {
        std::atomic<long>* fired;
        void call(unsigned long) { ++*fired; }
    } counter{&fired};
    std::thread ticker([&] {
        while (!done) {
            clock().advanceMilliseconds(3);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> users;
    for (int u = 0; u < 4; ++u)
        users.emplace_back([&, u] {
            std::unique_ptr<CTimer> shared(new CTimer("StressShared"));
            for (int i = 0; i < 150; ++i) {
                std::unique_ptr<CTimer> local(new CTimer("Stress"));
                local->start(Proc(&Counter::call, &counter), static_cast<unsigned>(i % 3), (i % 2) * 5, 0);
                shared->start(Proc(&Counter::call, &counter), 0, 4, 0);
                if (i % 3 == 0) shared->stop(true);
                if (i % 5 == 0) shared->stopAndWait();
                if (i % 7 == u) shared->setPeriod(static_cast<unsigned>(i % 9));
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    for (auto& t : users) t.join();
    done = true;
    ticker.join();
    EXPECT_GT(fired.load(), 0);
    EXPECT_TRUE(waitFor([] { return TimerAccess::busyWorkers() == 0; }));
}

}  // namespace
