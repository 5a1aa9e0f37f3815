/*
 * Checks a buddy allocator through its public results: the size granted, the chunk index, the free
 * size and the list of free runs as (order, first chunk) pairs. An order o run covers 2^o chunks,
 * and its buddy's index differs from its own only in bit o. The first tests pin splitting,
 * rounding, merging and refusal on one thread, and the death tests pin the assertions on bad frees
 * and bad geometries. The magazine tests then free runs on several threads and expect the pool to
 * become whole again.
 */
#include "Memory/BuddyPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "support/PacketTestSupport.h"

using General::Memory::Detail::BuddyPool;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::Pair;
using Runs = std::vector<std::pair<uint32_t, uint32_t>>;

namespace {

// A pool over a block of its own, laid out as the packet manager lays it out.
struct PoolFixture {
    // The spare chunk leaves room to move the base up to a chunk boundary, which malloc does not
    // promise. raw is declared before pool, so it is set by the time the pool is built on it.
    PoolFixture(uint64_t total, uint64_t chunk)
        : raw(std::malloc(total + chunk)), pool(new BuddyPool(raw, total, chunk)) {}
    ~PoolFixture() {
        // The pool must go before its block: left to the member destructor, it would be destroyed
        // only after the free below.
        pool.reset();
        std::free(raw);
    }
    // The index is widened first so that the product is computed in 64 bits.
    char* chunkAddress(uint32_t i) const { return pool->base() + uint64_t(i) * pool->chunkSize(); }
    void* raw;
    std::unique_ptr<BuddyPool> pool;
};

const uint64_t kKiB = 1024;
const uint64_t kDefaultTotal = 0x200000;

}  // namespace

TEST(BuddyPool, DefaultGeometryAndFirstSplit) {
    PoolFixture f(kDefaultTotal, kKiB);
    BuddyPool& pool = *f.pool;
    EXPECT_EQ(pool.blockCount(), 2048u);
    EXPECT_EQ(pool.orderCount(), 12u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pool.base()) % kKiB, 0u);
    EXPECT_EQ(pool.totalSize(), kDefaultTotal);
    EXPECT_EQ(pool.freeSize(), kDefaultTotal);
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(11u, 0u)));

    // The size is passed by reference and comes back rounded up to the run granted, here from 1000
    // to 1024 bytes.
    uint64_t size = 1000;
    int32_t chunk = -1;
    void* p = pool.allocate(size, &chunk);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(chunk, 2047);
    EXPECT_EQ(p, f.chunkAddress(2047));
    EXPECT_EQ(pool.freeSize(), 2096128u);
    // Every lower half of the split stays free: order o at chunk 2048 - 2^(o+1).
    Runs expected;
    // For o = 0 this gives chunk 2046, for o = 1 chunk 2044 and for o = 10 chunk 0. Each split
    // hands the upper half on, which is why the single chunk taken is the last one, 2047.
    for (uint32_t o = 0; o < 11; ++o) expected.emplace_back(o, 2048 - (2u << o));
    EXPECT_THAT(pool.freeRuns(), ElementsAreArray(expected));

    EXPECT_EQ(pool.release(p), 2047);
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(11u, 0u)));
    EXPECT_EQ(pool.freeSize(), kDefaultTotal);
}

TEST(BuddyPool, SizesPickTheSmallestOrderThatHoldsThem) {
    struct Case {
        uint64_t asked;
        uint64_t given;  // 0: refused
    };
    // A request is rounded up to whole chunks and then to a power of two: 2049 bytes need three
    // chunks and get four, 4096 bytes. The last three rows are refused, and a refusal leaves the
    // caller's size as it was.
    const Case cases[] = {
        {1, 1024},
        {1024, 1024},
        {1025, 2048},
        {2048, 2048},
        {2049, 4096},
        {kDefaultTotal, kDefaultTotal},
        {kDefaultTotal + 1, 0},
        {0, 0},
        {~uint64_t(0), 0},
    };
    PoolFixture f(kDefaultTotal, kKiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        uint64_t size = c.asked;
        void* p = f.pool->allocate(size);
        if (c.given == 0) {
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(size, c.asked);
        } else {
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(size, c.given);
            f.pool->release(p);
        }
        // Checked after each case, so a refusal that lost space or a release that returned too
        // little shows up at once.
        EXPECT_EQ(f.pool->freeSize(), kDefaultTotal);
    }
}

TEST(BuddyPool, ThreeMebibytePoolNeverMergesPastItsEnd) {
    PoolFixture f(3 * 1024 * kKiB, kKiB);
    BuddyPool& pool = *f.pool;
    EXPECT_EQ(pool.blockCount(), 3072u);
    EXPECT_EQ(pool.orderCount(), 12u);
    // 3072 chunks are not a power of two, so the pool starts as two runs: 2048 chunks of order 11
    // at 0 and 1024 chunks of order 10 at 2048.
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(10u, 2048u), Pair(11u, 0u)));

    uint64_t size = 1024 * kKiB;
    int32_t chunk = -1;
    void* upper = pool.allocate(size, &chunk);
    EXPECT_EQ(chunk, 2048);
    // The size is set again before each call because allocate may have changed it.
    size = 2 * 1024 * kKiB;
    void* lower = pool.allocate(size, &chunk);
    EXPECT_EQ(chunk, 0);
    EXPECT_EQ(pool.freeSize(), 0u);
    uint64_t one = 1;
    EXPECT_EQ(pool.allocate(one), nullptr);  // exhausted

    pool.release(upper);  // its buddy, chunk 3072, lies beyond the pool
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(10u, 2048u)));
    pool.release(lower);  // already the largest order
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(10u, 2048u), Pair(11u, 0u)));
}

TEST(BuddyPool, MergesOnlyWithAFreeBuddyOfTheSameOrder) {
    PoolFixture f(8 * kKiB, kKiB);
    BuddyPool& pool = *f.pool;
    uint64_t size = kKiB;
    int32_t a = -1, b = -1;
    void* pa = pool.allocate(size, &a);
    size = 2 * kKiB;
    void* pb = pool.allocate(size, &b);
    // Eight chunks split into 0-3, 4-5, 6 and 7, and chunk 7 is handed out. The two-chunk request
    // then fits the free order 1 run at 4 exactly, so nothing more is split.
    EXPECT_EQ(a, 7);
    EXPECT_EQ(b, 4);
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(0u, 6u), Pair(2u, 0u)));

    pool.release(pb);  // buddy 6 is free but of order 0: no merge
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(0u, 6u), Pair(1u, 4u), Pair(2u, 0u)));
    pool.release(pa);  // 7 + 6, then + 4, then + 0
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(3u, 0u)));
}

TEST(BuddyPool, ExternalFragmentationRefusesALargerRun) {
    PoolFixture f(4 * kKiB, kKiB);
    std::vector<void*> blocks;
    // Each split takes the upper half, so the blocks come out as chunks 3, 2, 1 and 0.
    for (int i = 0; i < 4; ++i) {
        uint64_t size = kKiB;
        blocks.push_back(f.pool->allocate(size));
    }
    // Chunks 3 and 1 become free while their buddies 2 and 0 stay in use. Two chunks are free, but
    // no aligned pair, so a 2 KiB request must fail.
    f.pool->release(blocks[0]);
    f.pool->release(blocks[2]);
    EXPECT_EQ(f.pool->freeSize(), 2 * kKiB);
    uint64_t size = 2 * kKiB;
    EXPECT_EQ(f.pool->allocate(size), nullptr);
    f.pool->release(blocks[1]);
    f.pool->release(blocks[3]);
    EXPECT_THAT(f.pool->freeRuns(), ElementsAre(Pair(2u, 0u)));
}

TEST(BuddyPool, DumpListsEveryHeadAndNode) {
    PoolFixture f(4 * kKiB, kKiB);
    uint64_t size = kKiB;
    void* p = f.pool->allocate(size);  // free: order 0 at 2, order 1 at 0
    TestSupport::LogCapture log;
    f.pool->dumpFreeList();
    // Four chunks give orders 0 to 2, and each has a head line even when its list is empty, as
    // that of order 2 is here.
    EXPECT_EQ(log.count("BufferList id:"), 3);
    EXPECT_EQ(log.count("bufflist:0, id:0, realIdx:2, self:"), 1);
    EXPECT_EQ(log.count("bufflist:1, id:0, realIdx:0, self:"), 1);
    EXPECT_EQ(log.count("bufflist:2,"), 0);
    f.pool->release(p);
}

TEST(BuddyPoolDeathTest, RefusesFreesOfAddressesItDidNotHandOut) {
    // In this style the child process runs the test again from its start, which is sound even with
    // other threads alive. The fatal release happens in the child, so the parent's pool stays
    // usable for the next check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolFixture f(8 * kKiB, kKiB);
    uint64_t size = 2 * kKiB;
    char* run = static_cast<char*>(f.pool->allocate(size));  // chunks 6 and 7
    EXPECT_DEATH(f.pool->release(run + 1), "Pool_Free\\(\\): address inside a block");
    // Chunk 7 lies on a chunk boundary but inside the run that starts at 6, so an alignment check
    // alone would not catch it.
    EXPECT_DEATH(f.pool->release(run + kKiB), "double free, or an address inside a block");
    // One chunk below the base gives index -1, and eight chunks above it gives index 8, the first
    // past the end.
    EXPECT_DEATH(f.pool->release(f.pool->base() - kKiB), "assertion \\(id >= 0\\).*address outside the pool");
    EXPECT_DEATH(f.pool->release(f.pool->base() + 8 * kKiB), "address outside the pool");
    // Chunk 0 heads a free run that was never handed out, and it is reported like a second free.
    EXPECT_DEATH(f.pool->release(f.chunkAddress(0)), "double free");
    f.pool->release(run);
    EXPECT_DEATH(f.pool->release(run), "double free");
}

TEST(BuddyPoolDeathTest, SecondFreeOfABlockAbsorbedByItsBuddyIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolFixture f(8 * kKiB, kKiB);
    uint64_t size = kKiB;
    void* upper = f.pool->allocate(size);  // chunk 7
    void* lower = f.pool->allocate(size);  // chunk 6
    f.pool->release(lower);
    f.pool->release(upper);  // merges all the way: chunk 7 no longer heads a run
    EXPECT_THAT(f.pool->freeRuns(), ElementsAre(Pair(3u, 0u)));
    EXPECT_DEATH(f.pool->release(upper), "double free, or an address inside a block");
}

TEST(BuddyPoolDeathTest, RefusesGeometriesItCannotIndex) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<char> block(16 * kKiB);
    // 3072 is twice 1536, so the total is a valid multiple and only the chunk size can be the
    // cause.
    EXPECT_DEATH(BuddyPool(block.data(), 3 * 1024, 1536), "not a power of two");
    EXPECT_DEATH(BuddyPool(block.data(), 0, 1024), "not a positive multiple");
}

// Runs freed by a thread wait in that thread's magazine; they count as free, and any
// thread's allocation gathers them before it refuses for want of space.
TEST(BuddyPoolMagazines, RunsCachedByAnotherThreadServeALargerRequest) {
    PoolFixture f(8 * kKiB, kKiB);
    // Two promises fix the order: the main thread allocates only after all eight runs are
    // released, and the other thread ends only after that allocation.
    std::promise<void> cached, done;
    std::thread other([&] {
        std::vector<void*> blocks;
        for (int i = 0; i < 8; ++i) {
            uint64_t size = kKiB;
            blocks.push_back(f.pool->allocate(size));
        }
        for (void* p : blocks) f.pool->release(p);
        cached.set_value();
        done.get_future().wait();  // keeps its magazine while the main thread allocates
    });
    cached.get_future().wait();
    EXPECT_EQ(f.pool->freeSize(), 8 * kKiB);
    uint64_t size = 8 * kKiB;
    // All eight single chunks must be gathered and merged for this request to succeed. Keep these
    // checks as EXPECT: an ASSERT would return before the join, and destroying a joinable thread
    // terminates the process.
    void* whole = f.pool->allocate(size);
    EXPECT_EQ(whole, f.pool->base());
    EXPECT_EQ(f.pool->freeSize(), 0u);
    done.set_value();
    other.join();
    f.pool->release(whole);
    EXPECT_THAT(f.pool->freeRuns(), ElementsAre(Pair(3u, 0u)));
}

TEST(BuddyPoolMagazines, AFreedRunIsHandedOutAgainAndCountsAsFreeMeanwhile) {
    PoolFixture f(64 * kKiB, kKiB);
    uint64_t size = 2 * kKiB;
    void* a = f.pool->allocate(size);
    f.pool->release(a);
    EXPECT_EQ(f.pool->freeSize(), 64 * kKiB);
    size = 2 * kKiB;
    EXPECT_EQ(f.pool->allocate(size), a);
    EXPECT_EQ(f.pool->freeSize(), 62 * kKiB);
    // Freed by another thread, the run waits in that thread's magazine until it ends.
    std::thread([&] { f.pool->release(a); }).join();
    EXPECT_EQ(f.pool->freeSize(), 64 * kKiB);
    EXPECT_THAT(f.pool->freeRuns(), ElementsAre(Pair(6u, 0u)));
}

// A magazine outlives its pool on its thread; the thread then uses a new pool, caches
// into it and ends. Sanitizer runs catch any touch of the destroyed pool.
TEST(BuddyPoolMagazines, AThreadOutlivingItsPoolMovesOnToTheNext) {
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    std::unique_ptr<PoolFixture> f(new PoolFixture(8 * kKiB, kKiB));
    auto waitFor = [&](int s) {
        std::unique_lock<std::mutex> lock(mutex);
        // The step only grows and is compared with >=, so a notification sent before the wait
        // begins is not lost.
        changed.wait(lock, [&] { return step >= s; });
    };
    auto advance = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++step;
        changed.notify_all();
    };
    std::thread worker([&] {
        uint64_t size = kKiB;
        f->pool->release(f->pool->allocate(size));
        advance();  // 1: one run cached
        waitFor(2);
        uint64_t again = kKiB;
        f->pool->release(f->pool->allocate(again));
    });
    waitFor(1);
    EXPECT_EQ(f->pool->freeSize(), 8 * kKiB);
    // The new fixture is built before reset destroys the old one, and the worker is blocked in
    // waitFor(2) meanwhile, so no thread uses f during the swap.
    f.reset(new PoolFixture(4 * kKiB, kKiB));
    advance();
    worker.join();
    EXPECT_THAT(f->pool->freeRuns(), ElementsAre(Pair(2u, 0u)));
}

// Eight threads allocate and free runs of mixed orders, some freed by a neighbour,
// while another thread keeps flushing and reading the free size.
TEST(BuddyPoolMagazines, ThreadsAndFlushesLeaveThePoolWhole) {
    PoolFixture f(1024 * kKiB, kKiB);
    std::atomic<bool> stop{false};
    std::thread flusher([&] {
        while (!stop.load()) {
            // A run on its way between a magazine and the pool must not be counted twice, or the
            // free size would exceed the total.
            EXPECT_LE(f.pool->freeSize(), 1024 * kKiB);
            f.pool->flushMagazines();
        }
    });
    const int kThreads = 8;
    std::vector<std::vector<void*>> handOver(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<void*> live;
            for (int i = 0; i < 4000; ++i) {
                // Sizes cycle through 1, 2, 4 up to 64 KiB. Seven consecutive ones add up to 127
                // KiB, so eight threads can want 1016 of the 1024 KiB at once; fragmentation may
                // then refuse a request, and null is skipped.
                uint64_t size = kKiB << ((i + t) % 7);
                void* p = f.pool->allocate(size);
                if (p != nullptr) live.push_back(p);
                if (live.size() > 6) {
                    f.pool->release(live.front());
                    live.erase(live.begin());
                }
            }
            // Each thread writes only its own element of a vector sized beforehand, so no lock is
            // needed. The join below completes the lists before anyone reads them.
            handOver[t] = live;
        });
    }
    for (auto& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t)
        threads[t] = std::thread([&, t] {
            // Thread t frees the runs of thread t + 1, and thread 7 those of thread 0, so these
            // runs are released away from the thread that allocated them.
            for (void* p : handOver[(t + 1) % kThreads]) f.pool->release(p);
        });
    for (auto& t : threads) t.join();
    // The flusher is stopped only after the last release, so flushes overlap both phases.
    stop.store(true);
    flusher.join();
    EXPECT_EQ(f.pool->freeSize(), 1024 * kKiB);
    EXPECT_THAT(f.pool->freeRuns(), ElementsAre(Pair(10u, 0u)));
}
