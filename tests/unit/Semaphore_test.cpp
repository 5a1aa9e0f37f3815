// The counting semaphore: try, timed and blocking pends, posts and the count's limit.
#include "infra/infra3/Semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace General::Infra;

namespace {

TEST(Semaphore, TryPendTakesOnlyPostedCounts) {
    CSemaphore s(0);
    EXPECT_EQ(s.tryPend(), -1);
    EXPECT_EQ(s.post(), 0);
    EXPECT_EQ(s.tryPend(), 0);
    EXPECT_EQ(s.tryPend(), -1);
    // An initial count works like that many posts: two pends succeed without waiting and the third
    // attempt finds nothing.
    CSemaphore two(2);
    EXPECT_EQ(two.pend(), 0);
    EXPECT_EQ(two.pend(), 0);
    EXPECT_EQ(two.tryPend(), -1);
}

TEST(Semaphore, TwoPostsLetTwoPendsReturnAtOnce) {
    CSemaphore s(0);
    s.post();
    s.post();
    EXPECT_EQ(s.pend(), 0);
    // A timeout of 0 does not wait: it takes a count if there is one and otherwise fails with -1.
    EXPECT_EQ(s.pend(0u), 0);
    EXPECT_EQ(s.pend(0u), -1);
}

TEST(Semaphore, TimedPendTimesOutAfterItsTime) {
    CSemaphore s(0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.pend(50u), -1);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound allows 5 ms for coarse timers, the upper one for a loaded machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(45));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST(Semaphore, PostWakesAThreadWaitingOnAnotherThread) {
    CSemaphore s(0);
    // Starts at 1, which no pend here returns, so the 0 must come from the waiter.
    std::atomic<int> result{1};
    std::thread waiter([&] { result = s.pend(); });
    std::thread timed([&] { EXPECT_EQ(s.pend(30000u), 0); });
    s.post();
    s.post();
    waiter.join();
    timed.join();
    EXPECT_EQ(result.load(), 0);
}

TEST(Semaphore, PostFailsAtTheLargestCount) {
    CSemaphore s(0x7FFFFFFF);
    // 0x7FFFFFFF is the largest 32-bit signed value. The failed post leaves the count usable, and
    // taking one makes room for another.
    EXPECT_EQ(s.post(), -1);
    EXPECT_EQ(s.tryPend(), 0);
    EXPECT_EQ(s.post(), 0);
}

TEST(SemaphoreDeathTest, CreationFailureIsFatal) {
    // The statement runs in a child process, so its abort does not end the test program.
    EXPECT_DEATH(CSemaphore s(-1), "assertion \\(m_internal->m_handle\\) failed in ");
}

}  // namespace
