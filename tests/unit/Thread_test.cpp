/*
 * Exercises the thread wrapper and its manager from outside: names, priority levels, start, stop
 * and restart, the watchdog timeout, the dump table and the loading controller. A typical test
 * builds a TestThread, starts it with createThread, polls a flag or isThreadOver through
 * waitUntil, and compares the object's state with what the manager lists and LogCapture recorded.
 * Bodies run on another thread, so the results they hand back are atomics, and a body has to be
 * assigned before createThread. The manager and the loading controller are process-wide, so what
 * one test leaves registered there can reach the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Platform.h"
#include "infra/infra3/Thread.h"
#include "infra/infra3/Time.h"
#include "support/LogCapture.h"
#include "support/TestClock.h"

using namespace General::Infra;
using TestSupport::LogCapture;

namespace {

// A thread whose body is a test-supplied function; by default it loops until stopped.
class TestThread : public CThread {
public:
    explicit TestThread(const char* name = "TestThread", int priority = 64, int policy = 0, int stack = 0)
        : CThread(name, priority, policy, stack) {}
    // The wait has to happen here and not just in ~CThread, because threadProc uses body, entered
    // and bodyId, which are gone once this destructor has finished. The stop is requested first,
    // since the default body loops until looping() turns false. A custom body must end by itself
    // or watch looping(), or this wait goes on forever.
    ~TestThread() override {
        if (looping()) destroyThread();
        while (!isThreadOver()) sleep(1);
    }
    // Read on the new thread without a lock, so leave it alone while the thread runs. An empty
    // function selects the default loop.
    std::function<void(TestThread&)> body;
    std::atomic<bool> entered{false};
    std::atomic<uint32_t> bodyId{0};

protected:
    void threadProc() override {
        // Stored before entered, so a test that has seen entered set can rely on bodyId belonging
        // to that run.
        bodyId = getCurrentThreadID();
        entered = true;
        if (body)
            body(*this);
        else
            while (looping()) sleep(1);
    }
};

// Gives up after 5000 polls of at least 1 ms each and returns either way, without reporting which.
// Callers have to check the condition again afterwards, or a timeout passes unnoticed.
void waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Builds the table line expected from dumpThreads: the name right-aligned in 24 columns, the id in
// 8 and the priority in 3. Id 1234 with priority 70, for example, is padded to four blanks before
// the id and one before the 70.
std::string row(const char* name, uint32_t id, int priority, const char* state) {
    char text[128];
    std::snprintf(text, sizeof text, "%24s   %8u  %3u  %s\n", name, id, static_cast<unsigned>(priority),
                  state);
    return text;
}

// A name keeps at most 31 characters, so 40 become 31. A null name turns into the default both in
// the constructor and in setThreadName. The id stays 0xFFFFFFFF as long as the thread has not been
// started.
TEST(ThreadTest, NamesAreCutAndDefaulted) {
    const std::string forty(40, 'n');
    TestThread unnamed(nullptr);
    EXPECT_STREQ("Nonamed", unnamed.getThreadName());
    TestThread longName(forty.c_str());
    EXPECT_EQ(std::string(31, 'n'), longName.getThreadName());
    longName.setThreadName(nullptr);
    EXPECT_STREQ("Nonamed", longName.getThreadName());
    longName.setThreadName("Renamed");
    EXPECT_STREQ("Renamed", longName.getThreadName());
    EXPECT_EQ(0xFFFFFFFFu, longName.getThreadID());
}

// Pooled timer workers are renamed on every hand-out while other threads read their names.
TEST(ThreadTest, NameReadWhileAnotherThreadRenamesIsAlwaysWhole) {
    TestThread thread("Alpha");
    // This pointer is held across all 2000 renames and compared at the end, so setThreadName must
    // not overwrite or release the text it refers to.
    const char* early = thread.getThreadName();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    // The two names differ in length and letters, so a copy taken halfway through a rename matches
    // neither and counts as torn.
    std::thread reader([&] {
        while (!done.load()) {
            const std::string name = thread.getThreadName();
            if (name != "Alpha" && name != "BetaGammaDelta") ++torn;
        }
    });
    // The last pass has i = 1999, an odd number, so the name ends as "Alpha", which the final
    // check relies on.
    for (int i = 0; i < 2000; ++i) thread.setThreadName(i % 2 == 0 ? "BetaGammaDelta" : "Alpha");
    // Has to come before the join, because the reader loops until it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_STREQ(early, "Alpha");  // a name read earlier stays readable and unchanged
    EXPECT_STREQ(thread.getThreadName(), "Alpha");
}

// The pairs sit on both sides of each boundary. With policy 0, priorities up to 5 give 15, 6 to 59
// give 2, 60 to 63 give 1, 64 to 68 give 0, 69 to 72 give -1, 73 to 126 give -2, and 127 upward
// gives -15. Zero, negative and huge values land on the end levels instead of being refused. With
// policy 1, both 64 and 127 give 15.
TEST(ThreadTest, PriorityMapsToSevenLevels) {
    struct Case {
        int priority, policy, level;
    } cases[] = {{1, 0, 15},  {0, 0, 15},   {-7, 0, 15},   {5, 0, 15},           {6, 0, 2},   {59, 0, 2},
                 {60, 0, 1},  {63, 0, 1},   {64, 0, 0},    {68, 0, 0},           {69, 0, -1}, {72, 0, -1},
                 {73, 0, -2}, {126, 0, -2}, {127, 0, -15}, {1000000000, 0, -15}, {64, 1, 15}, {127, 1, 15}};
    for (const Case& c : cases)
        EXPECT_EQ(c.level, Detail::platformPriorityLevel(c.priority, c.policy))
            << "priority " << c.priority << " policy " << c.policy;
}

TEST(ThreadTest, BodyRunsAtItsPlatformLevel) {
    struct Case {
        int priority, policy, level;
    } cases[] = {{1, 0, 15}, {64, 1, 15}, {64, 0, 0}, {73, 0, -2}, {127, 0, -15}};
    for (const Case& c : cases) {
        // -99 is none of the expected levels, so a body that never ran fails the comparison.
        // Declared before thread, so that it still exists while ~TestThread waits for the body
        // that writes to it.
        std::atomic<int> observed{-99};
        TestThread thread("Prio", c.priority, c.policy);
        // The level is read inside the body because currentThreadPriority reports on the thread
        // that calls it.
        thread.body = [&](TestThread&) { observed = General::Platform::currentThreadPriority(); };
        ASSERT_TRUE(thread.createThread());  // never refused for lack of privilege
        waitUntil([&] { return thread.isThreadOver(); });
        EXPECT_EQ(c.level, observed.load()) << "priority " << c.priority << " policy " << c.policy;
    }
}

TEST(ThreadTest, RunsAppearsInDumpStopsAndStartsAgain) {
    LogCapture log(4);
    // Priority 70 and the 256 KiB stack differ from TestThread's defaults of 64 and 0, so the
    // ThreadInfo checks below cannot pass on defaults.
    TestThread thread("DumpedWorker", 70, 0, 256 * 1024);
    ASSERT_TRUE(thread.createThread());
    waitUntil([&] { return thread.entered.load(); });
    // Saved because the checks after the stop ask the manager about this run's id, and a restart
    // may bring another one.
    const uint32_t firstId = thread.getThreadID();
    EXPECT_EQ(thread.bodyId.load(), firstId);
    EXPECT_TRUE(CThreadManager::instance()->hasThread(firstId));
    General::Infra::flex_string name;
    EXPECT_TRUE(CThreadManager::instance()->getThreadNameByID(firstId, name));
    EXPECT_STREQ("DumpedWorker", name.c_str());

    std::vector<ThreadInfo> infos;
    ASSERT_TRUE(CThreadManager::instance()->getThreadInfos(infos));
    bool listed = false;
    // Other registered threads may be in the list too, so the entry is found by id. Without
    // listed, a missing entry would skip the checks in the loop and the test would still pass.
    for (const ThreadInfo& info : infos)
        if (info.threadId == firstId) {
            listed = true;
            EXPECT_STREQ("DumpedWorker", info.name);
            EXPECT_EQ(70u, info.priority);
            EXPECT_EQ(0u, info.policy);
            EXPECT_EQ(0u, info.timeout);
            EXPECT_EQ(256u * 1024u, info.stackSize);
        }
    EXPECT_TRUE(listed);

    CThreadManager::instance()->dumpThreads();
    EXPECT_TRUE(log.hasMessage("Threads:\n"));
    EXPECT_TRUE(log.hasMessage("               Name            TID  Prior State\n"));
    EXPECT_TRUE(log.hasMessage(std::string(55, '_') + "\n"));
    EXPECT_TRUE(log.hasMessage(row("DumpedWorker", firstId, 70, "Normal")));

    // A second start while it loops is refused.
    EXPECT_FALSE(thread.createThread());
    EXPECT_TRUE(log.contains("CThread::CreateThread() thread:DumpedWorker is still running!"));

    // destroyThread waits for the body: on return the thread is over and its id is gone from the
    // manager, so no polling is needed here.
    EXPECT_TRUE(thread.destroyThread());
    EXPECT_TRUE(thread.isThreadOver());
    EXPECT_FALSE(CThreadManager::instance()->hasThread(firstId));
    // Without this, the row logged by the first dump would still be found and the check below
    // would fail.
    log.clear();
    CThreadManager::instance()->dumpThreads();
    EXPECT_FALSE(log.contains("DumpedWorker"));

    // Still true from the first run. Left that way, the wait below would return before the new
    // body had started.
    thread.entered = false;
    ASSERT_TRUE(thread.createThread());
    waitUntil([&] { return thread.entered.load(); });
    EXPECT_TRUE(CThreadManager::instance()->hasThread(thread.getThreadID()));
    EXPECT_TRUE(thread.destroyThread());
}

// The "Main" row is printed even before registration, with -1 standing in for the id. The first
// half therefore needs a process in which the main thread has not been registered yet.
TEST(ThreadTest, MainRowShowsMinusOneUntilRegistered) {
    LogCapture log(4);
    CThreadManager::instance()->dumpThreads();
    char minusOne[128];
    // Uses signed formats instead of row(), which would print an id of -1 as 4294967295.
    std::snprintf(minusOne, sizeof minusOne, "%24s   %8d  %3d  %s\n", "Main", -1, 64, "Normal");
    EXPECT_TRUE(log.hasMessage(minusOne));
    CThreadManager::instance()->registerMainThread();
    log.clear();
    CThreadManager::instance()->dumpThreads();
    EXPECT_TRUE(log.hasMessage(row("Main", CThread::getCurrentThreadID(), 64, "Normal")));
}

// The message depends on the thread's history: destroyThread says "has exited" before any start
// and "has been destroyed" after an earlier stop, and returns false both times. cancelThread on a
// thread that was never started returns false as well.
TEST(ThreadTest, LifecycleWarnings) {
    LogCapture log(4);
    TestThread thread("Warned");
    EXPECT_FALSE(thread.destroyThread());
    EXPECT_TRUE(log.contains("CThread::DestroyThread() thread:Warned has exited!"));
    EXPECT_FALSE(thread.cancelThread());
    EXPECT_TRUE(log.contains("CThread::cancelThread() thread:Warned not exist!"));

    ASSERT_TRUE(thread.createThread());
    EXPECT_TRUE(thread.destroyThread());
    EXPECT_FALSE(thread.destroyThread());
    EXPECT_TRUE(log.contains("CThread::DestroyThread() thread:Warned has been destroyed!"));

    // cancelThread only asks: the body ends by itself.
    ASSERT_TRUE(thread.createThread());
    EXPECT_TRUE(thread.cancelThread());
    waitUntil([&] { return thread.isThreadOver(); });
    EXPECT_TRUE(thread.isThreadOver());
}

// A body that stops its own thread cannot be waited for, since the wait would be for itself.
// destroyThread must therefore return true at once with looping() already false, and the thread
// ends when the body returns.
TEST(ThreadTest, StopFromTheBodyReturnsAtOnce) {
    std::atomic<bool> returned{false};
    // Starts true, while returned starts false, so a body that never ran fails both checks.
    std::atomic<bool> loopingAfter{true};
    TestThread thread("SelfStop");
    thread.body = [&](TestThread& self) {
        returned = self.destroyThread();
        loopingAfter = self.looping();
    };
    ASSERT_TRUE(thread.createThread());
    waitUntil([&] { return thread.isThreadOver(); });
    EXPECT_TRUE(returned.load());
    EXPECT_FALSE(loopingAfter.load());
}

TEST(ThreadTest, TerminateStopsCooperatively) {
    LogCapture log(4);
    TestThread never("NeverStarted");
    EXPECT_FALSE(never.terminateThread());
    EXPECT_TRUE(log.contains("handle is null, can't be terminated"));

    std::atomic<bool> cleanedUp{false};
    TestThread thread("Terminated");
    thread.body = [&](TestThread& self) {
        while (self.looping()) CThread::sleep(1);
        cleanedUp = true;  // a killed thread would never get here
    };
    ASSERT_TRUE(thread.createThread());
    // Called right after the start without waiting for entered, so the stop may arrive before the
    // body's first lap. Even then the call has to wait until the body has run to its end and set
    // cleanedUp.
    EXPECT_TRUE(thread.terminateThread());
    EXPECT_TRUE(cleanedUp.load());
    EXPECT_TRUE(thread.isThreadOver());
}

TEST(ThreadTest, RefusedStartLeavesTheThreadIdleAndRetryable) {
    LogCapture log(4);
    TestThread thread("Refused");
    // Arms a single failure: the first createThread uses it up and the second goes through on the
    // same object.
    General::Platform::injectThreadStartFailures(1);
    EXPECT_FALSE(thread.createThread());
    EXPECT_TRUE(log.contains("create thread failed, errno:11"));
    EXPECT_TRUE(thread.isThreadOver());
    ASSERT_TRUE(thread.createThread()) << log.joined();
    EXPECT_TRUE(thread.destroyThread());
}

TEST(ThreadTest, OverdueWatchdogIsReportedOnly) {
    TestSupport::ManualClock clock;
    // The manual clock stands still between advances, so real time spent polling cannot make the
    // thread overdue. It is declared before thread, so the body ends before the clock is taken
    // away.
    TestSupport::ScopedClock installed(clock);
    LogCapture log(4);
    std::atomic<int> laps{0};
    TestThread thread("Watched");
    thread.body = [&](TestThread& self) {
        self.setTimeout(100);
        while (self.looping()) {
            ++laps;
            CThread::sleep(1);
        }
    };
    ASSERT_TRUE(thread.createThread());
    // The body sets its timeout before the first lap, so once laps is above 0 the deadline of 100
    // ms is in place.
    waitUntil([&] { return laps.load() > 0; });
    General::Infra::flex_string names;
    EXPECT_FALSE(CThreadManager::instance()->getTimeoutThreads(names));
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(thread.isTimeout());

    clock.advanceMilliseconds(150);
    EXPECT_TRUE(thread.isTimeout());
    const uint32_t id = thread.getThreadID();
    // Room for seven characters and the terminator: id 1234 gives "(1234)" whole, while 1234567
    // gives "(123456" without the closing bracket.
    char expected[8];
    std::snprintf(expected, sizeof expected, "(%d)", static_cast<int>(id));  // cut to seven characters
    ASSERT_TRUE(CThreadManager::instance()->getTimeoutThreads(names));
    EXPECT_NE(std::string::npos, std::string(names.c_str()).find(std::string("Watched") + expected));
    CThreadManager::instance()->dumpThreads();
    EXPECT_TRUE(log.hasMessage(row("Watched", id, 64, "Timeout")));

    // Further laps after the timeout was reported show that the manager left the body alone.
    const int before = laps.load();
    waitUntil([&] { return laps.load() > before + 5; });
    EXPECT_FALSE(thread.isThreadOver());  // still running
    // A timeout of 0 switches the watch off, so the thread stops being overdue although the clock
    // has not moved back.
    thread.setTimeout(0);
    EXPECT_FALSE(thread.isTimeout());
    EXPECT_TRUE(thread.destroyThread());
}

// setCurrentThreadTimeout acts on the thread that calls it. It fails on the thread running the
// tests and succeeds from inside a CThread body.
TEST(ThreadTest, CurrentThreadTimeoutNeedsARegisteredThread) {
    EXPECT_FALSE(CThread::setCurrentThreadTimeout(100));
    std::atomic<bool> result{false};
    TestThread thread("SelfWatch");
    thread.body = [&](TestThread& self) {
        result = CThread::setCurrentThreadTimeout(100000);
        while (self.looping()) CThread::sleep(1);
    };
    ASSERT_TRUE(thread.createThread());
    waitUntil([&] { return result.load(); });
    EXPECT_TRUE(result.load());
    EXPECT_FALSE(thread.isTimeout());
    // The clock must have passed 1 ms first, or the deadline set below would not lie in the past
    // yet.
    waitUntil([] { return CTime::getCurrentMilliSecond() > 1; });
    thread.setTimeout(1, 0);  // a deadline long gone
    EXPECT_TRUE(thread.isTimeout());
    EXPECT_TRUE(thread.destroyThread());
}

// Both ends belong to the range: 1 and 100 log nothing, while 0 and 101, one step outside, each
// log their value. The argument is checked even though the thread is never started.
TEST(ThreadTest, LoadPercentOutsideOneToHundredIsAnError) {
    LogCapture log(4);
    TestThread thread("Loaded");
    for (int valid : {1, 50, 100}) thread.load(valid);
    EXPECT_EQ(0, log.count("is invalid"));
    thread.load(0);
    thread.load(101);
    EXPECT_TRUE(log.contains("thread load percent:0 is invalid!"));
    EXPECT_TRUE(log.contains("thread load percent:101 is invalid!"));
}

// These are globals and not members because the body goes on running after the delete has begun,
// when members of BaseWaiter would be gone, and the test reads the finished flag after the object
// itself no longer exists.
std::atomic<bool> g_baseWaiterFinished{false};
std::atomic<bool> g_baseWaiterEntered{false};
// Has to be set before createThread, since the body uses it without a null check. It points at a
// local of the test, which stays alive because the delete waits for the body.
LogCapture* g_baseWaiterLog = nullptr;

// No destructor of its own: only ~CThread waits for the body, which touches no member
// after the stop.
class BaseWaiter : public CThread {
public:
    BaseWaiter() : CThread("BaseWaiter", 64, 0, 0) {}

protected:
    void threadProc() override {
        g_baseWaiterEntered = true;
        while (looping()) sleep(1);
        // Ignores the stop until the destructor has logged its wait twice (polls take
        // longer than a millisecond on some platforms), at most 20 s.
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (g_baseWaiterLog->count("wait for thread over, times:") < 2 &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The last thing the body does, so the test can tell that the destructor waited to the
        // very end.
        g_baseWaiterFinished = true;
    }
};

TEST(ThreadTest, BaseDestructorLogsItsWaitEveryHundredPolls) {
    LogCapture log(6);
    g_baseWaiterLog = &log;
    BaseWaiter* thread = new BaseWaiter;
    ASSERT_TRUE(thread->createThread());
    waitUntil([] { return g_baseWaiterEntered.load(); });
    // cancelThread does not wait, which leaves the body running when the delete begins and gives
    // the destructor something to wait for.
    ASSERT_TRUE(thread->cancelThread());
    delete thread;
    EXPECT_TRUE(g_baseWaiterFinished.load());
    EXPECT_GE(log.count("CThread::~CThread:BaseWaiter wait for thread over, times:"), 2);
    EXPECT_TRUE(log.contains("wait for thread over, times:100"));
}

TEST(ThreadTest, ConcurrentStartsAndStopsStayConsistent) {
    LogCapture quiet(2);  // refused starts and stops warn, as they should
    TestThread thread("Contended");
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // Results are ignored on purpose: a start is refused while another caller's run is
            // still active, and a stop may find nothing to stop.
            for (int j = 0; j < 50; ++j) {
                thread.createThread();
                thread.destroyThread();
            }
        });
    for (auto& c : callers) c.join();
    // Ends whatever the last interleaving may have left running. Its result is not checked either,
    // since there may be nothing left.
    thread.destroyThread();
    waitUntil([&] { return thread.isThreadOver(); });
    EXPECT_TRUE(thread.isThreadOver());
    EXPECT_FALSE(CThreadManager::instance()->hasThread(thread.getThreadID()));
}

// Adding a key starts the controller's thread and removing the last one stops it. Both have taken
// effect when the call returns, since isThreadOver is checked without polling.
TEST(ThreadTest, LoadingControllerRunsWhileKeysExist) {
    CThreadLoadingController* controller = CThreadLoadingController::instance();
    controller->addLoad(7, 1, 2);
    EXPECT_FALSE(controller->isThreadOver());
    CThreadLoadingController::ThreadLoad load = {};
    // Counts advance interleaved 1:2 and restart together, so they never pass the quotas.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(controller->getLoad(7, load));
        EXPECT_LE(load.firstCount, 1u);
        EXPECT_LE(load.secondCount, 2u);
        CThread::sleep(1);
    }
    EXPECT_TRUE(CThreadManager::instance()->hasThread(controller->getThreadID()));
    controller->removeLoad(7);
    EXPECT_FALSE(controller->getLoad(7, load));
    EXPECT_TRUE(controller->isThreadOver());
}

}  // namespace
