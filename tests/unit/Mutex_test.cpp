/*
 * Exercises the locking, thread-local, atomic and string primitives of the infra layer, mostly by
 * letting a second thread observe what the first one did. Both mutex classes go through one
 * template helper that checks how many leaves it takes before another thread gets in, while the
 * counter tests add to one variable from several threads and compare the final sum. Flags passed
 * between threads are std::atomic, and each thread is joined before its results are judged. The
 * last tests cover how the string storage grows, shrinks and appends to itself, and the string
 * class at a short and a long length.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "infra/infra3/Atomic.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/String.h"
#include "infra/infra3/TlsSlot.h"
#include "infra/infra3/detail/ministringstorage.h"

using namespace General::Infra;

namespace {

// Enters the mutex `depth` times, starts a thread that enters it too, and checks that
// the thread gets in only after the last of the matching leaves.
template <class M>
void expectReleasedOnlyAfterLastLeave(M& m, int depth) {
    for (int i = 0; i < depth; ++i) EXPECT_TRUE(m.enter());
    std::atomic<bool> entered{false};
    std::thread other([&] {
        m.enter();
        entered = true;
        m.leave();
    });
    // Counts from 1, so it gives back depth - 1 of the enters: with depth 3 it leaves twice and
    // the mutex is still held once.
    for (int i = 1; i < depth; ++i) m.leave();
    // Gives the other thread time to get in wrongly. A mutex that opens too early is noticed only
    // if that thread runs within these 30 ms; a correct one passes however slow the machine is.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(entered.load()) << "entered while still held once";
    m.leave();
    // Joining first makes the flag final. If the last leave did not open the mutex, the test would
    // hang here instead of failing.
    other.join();
    EXPECT_TRUE(entered.load());
}

}  // namespace

TEST(Mutex, ReentrantForHolderAndReleasedAfterLastLeave) {
    CMutex m;
    EXPECT_TRUE(m.enter());
    EXPECT_TRUE(m.tryEnter());  // the holder may always take it again
    m.leave();
    m.leave();
    // Reuses the mutex from above, so an enter left over from the first four calls would show here
    // too: the other thread could never get in.
    expectReleasedOnlyAfterLastLeave(m, 2);
}

TEST(Mutex, TryEnterFailsAtOnceWhenHeldElsewhere) {
    CMutex m;
    std::atomic<bool> held{false}, release{false};
    // The mutex has to be held by a different thread, because tryEnter succeeds for the holder
    // itself.
    std::thread holder([&] {
        CGuard g(m);
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_FALSE(m.tryEnter());
    // Must come before the join: the holder spins on this flag inside its guard's scope, so the
    // other order would never return.
    release = true;
    holder.join();
    EXPECT_TRUE(m.tryEnter());
    m.leave();
}

TEST(RecursiveMutex, OwnedUntilTheThirdLeave) {
    CRecursiveMutex m;
    expectReleasedOnlyAfterLastLeave(m, 3);
}

TEST(RecursiveMutex, GuardsCountersAcrossThreads) {
    CRecursiveMutex m;
    // A plain integer, so only the mutex keeps increments from being lost: 4 threads times 10000
    // must give exactly 40000.
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                CRecursiveGuard outer(m);
                // The second guard re-enters the mutex on the same thread; one that was not
                // recursive would block here for good.
                CRecursiveGuard inner(m);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(TlsSlot, PerThreadValuesStartNull) {
    CTlsSlot slot;
    ASSERT_TRUE(slot.isValid());
    int here = 0;
    EXPECT_TRUE(slot.setValue(&here));
    std::thread([&] {
        // Starts non-null, so the null checked below must have been written by getValue.
        void* value = &here;
        EXPECT_TRUE(slot.getValue(value));
        EXPECT_EQ(value, nullptr);
    }).join();
    void* value = nullptr;
    EXPECT_TRUE(slot.getValue(value));
    EXPECT_EQ(value, &here);
}

TEST(TlsSlot, UnusableSlotStoresAndReadsNothing) {
    CTlsSlot slot{CTlsSlot::Unusable{}};
    EXPECT_FALSE(slot.isValid());
    int here = 0;
    EXPECT_FALSE(slot.setValue(&here));
    void* value = &here;
    EXPECT_FALSE(slot.getValue(value));
    EXPECT_EQ(value, &here);  // untouched
}

TEST(Atomic, CounterReturnsNewValues) {
    CAtomicInt64 c(0);
    EXPECT_EQ(++c, 1);
    EXPECT_EQ(--c, 0);
    EXPECT_EQ(--c, -1);
    EXPECT_EQ(static_cast<int64_t>(c), -1);

    CAtomicInt64 shared(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) ++shared;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(static_cast<int64_t>(shared), 80000);
}

TEST(Atomic, ExchangeReturnsOldValue) {
    uint32_t flag = 0;
    EXPECT_EQ(atomicExchange32(&flag, 1), 0u);
    EXPECT_EQ(atomicExchange32(&flag, 1), 1u);
    EXPECT_EQ(atomicLoad32(&flag), 1u);
}

TEST(MiniStringStorage, EmptyHoldsNoBlockAndGrowsOnDemand) {
    std::allocator<char> a;
    MiniStringStorage<char> empty(a);
    EXPECT_EQ(empty.begin(), nullptr);
    EXPECT_EQ(empty.end(), nullptr);
    EXPECT_STREQ(empty.c_str(), "");

    MiniStringStorage<char> s("abc", 3, a);
    // Six characters are needed where three were given, so the block may have to move while the
    // source still points into it. The old characters must be read before their block is given up.
    s.append(s.begin(), s.end());  // source inside the string itself
    EXPECT_EQ(std::string(s.begin(), s.end()), "abcabc");
    s.resize(2, 'x');
    EXPECT_STREQ(s.c_str(), "ab");
    // The new positions are filled with 'x'; the 'c' that stood at index 2 before the shrink must
    // not reappear.
    s.resize(4, 'x');
    EXPECT_STREQ(s.c_str(), "abxx");
}

TEST(FlexString, ShortAndLongTexts) {
    General::Infra::flex_string shortText("thirty-one characters fit here!");
    General::Infra::flex_string longText(100, 'z');
    EXPECT_EQ(shortText.size(), 31u);
    EXPECT_EQ(longText.size(), 100u);
    // 31 + 100 = 131 characters; cutting off the first 31 must leave the long text unchanged.
    shortText += longText;
    EXPECT_EQ(shortText.size(), 131u);
    EXPECT_EQ(shortText.substr(31), longText);
}
