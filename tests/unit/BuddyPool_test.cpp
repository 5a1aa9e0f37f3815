#include "Memory/BuddyPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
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
    PoolFixture(uint64_t total, uint64_t chunk)
        : raw(std::malloc(total + chunk)), pool(new BuddyPool(raw, total, chunk)) {}
    ~PoolFixture() {
        pool.reset();
        std::free(raw);
    }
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

    uint64_t size = 1000;
    int32_t chunk = -1;
    void* p = pool.allocate(size, &chunk);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(chunk, 2047);
    EXPECT_EQ(p, f.chunkAddress(2047));
    EXPECT_EQ(pool.freeSize(), 2096128u);
    // Every lower half of the split stays free: order o at chunk 2048 - 2^(o+1).
    Runs expected;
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
        EXPECT_EQ(f.pool->freeSize(), kDefaultTotal);
    }
}

TEST(BuddyPool, ThreeMebibytePoolNeverMergesPastItsEnd) {
    PoolFixture f(3 * 1024 * kKiB, kKiB);
    BuddyPool& pool = *f.pool;
    EXPECT_EQ(pool.blockCount(), 3072u);
    EXPECT_EQ(pool.orderCount(), 12u);
    EXPECT_THAT(pool.freeRuns(), ElementsAre(Pair(10u, 2048u), Pair(11u, 0u)));

    uint64_t size = 1024 * kKiB;
    int32_t chunk = -1;
    void* upper = pool.allocate(size, &chunk);
    EXPECT_EQ(chunk, 2048);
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
    for (int i = 0; i < 4; ++i) {
        uint64_t size = kKiB;
        blocks.push_back(f.pool->allocate(size));
    }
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
    EXPECT_EQ(log.count("BufferList id:"), 3);
    EXPECT_EQ(log.count("bufflist:0, id:0, realIdx:2, self:"), 1);
    EXPECT_EQ(log.count("bufflist:1, id:0, realIdx:0, self:"), 1);
    EXPECT_EQ(log.count("bufflist:2,"), 0);
    f.pool->release(p);
}

TEST(BuddyPoolDeathTest, RefusesFreesOfAddressesItDidNotHandOut) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PoolFixture f(8 * kKiB, kKiB);
    uint64_t size = 2 * kKiB;
    char* run = static_cast<char*>(f.pool->allocate(size));  // chunks 6 and 7
    EXPECT_DEATH(f.pool->release(run + 1), "Pool_Free\\(\\): address inside a block");
    EXPECT_DEATH(f.pool->release(run + kKiB), "double free, or an address inside a block");
    EXPECT_DEATH(f.pool->release(f.pool->base() - kKiB), "assertion \\(id >= 0\\).*address outside the pool");
    EXPECT_DEATH(f.pool->release(f.pool->base() + 8 * kKiB), "address outside the pool");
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
    EXPECT_DEATH(BuddyPool(block.data(), 3 * 1024, 1536), "not a power of two");
    EXPECT_DEATH(BuddyPool(block.data(), 0, 1024), "not a positive multiple");
}
