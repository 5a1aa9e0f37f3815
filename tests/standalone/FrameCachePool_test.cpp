// The live-frame cache in a process whose packets come from the buddy pool (policy 2,
// 2 MiB): the real pool's free level drives the dropping, and pushing and reading allocate
// nothing once the cache is built (every operator new of the process is counted).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "FrameCache.h"
#include "memory/PacketManager.h"
#include "support/LogCapture.h"

using General::Memory::CPacket;
using General::Memory::CPacketManager;
using General::Stream::CFrameCache;
using General::Stream::CMediaFrame;

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

class PoolEnvironment : public testing::Environment {
public:
    void SetUp() override {
        TestSupport::LogCapture quiet;
        CPacketManager::config(CPacketManager::policyPool, nullptr, nullptr);
        CPacketManager::instance();
    }
};
const testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new PoolEnvironment);

// Reads the pool now: the level is re-read on every 65th call.
uint32_t freshLevel() {
    uint32_t level = 0;
    for (int i = 0; i < 65; ++i) level = CFrameCache::poolFreeLevel();
    return level;
}

}  // namespace

// The replacements below pair malloc with free; GCC cannot see the pairing through them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (g_counting) ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

TEST(FrameCachePool, LowFreePoolMakesTheCacheGiveFramesBack) {
    CPacketManager* manager = CPacketManager::instance();
    const uint64_t total = manager->getTotalSize();
    ASSERT_EQ(total, 2097152u);
    EXPECT_EQ(freshLevel(), 1024u);

    CFrameCache cache(1680);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(cache.push(CMediaFrame(100)));

    // Other packets take the pool down below 300/1024 free.
    std::vector<CPacket> hog;
    while (manager->getFreeSize() * 1024 >= 250 * total) {
        hog.emplace_back(30000, 0);
        ASSERT_TRUE(hog.back().valid());
    }
    const uint32_t level = freshLevel();
    EXPECT_EQ(level, manager->getFreeSize() / (total >> 10));
    ASSERT_LT(level, 300u);
    ASSERT_GE(level, 200u);

    ASSERT_TRUE(cache.push(CMediaFrame(100)));
    EXPECT_EQ(cache.size(), 21);  // the older half went

    hog.clear();
    cache.clear();
    EXPECT_EQ(freshLevel(), 1024u);
}

TEST(FrameCachePool, PushAndGetAllocateNothingOnceBuilt) {
    CFrameCache cache(1680);
    std::vector<CMediaFrame> frames;
    for (int i = 0; i < 64; ++i) frames.emplace_back(256);
    uint64_t position = CFrameCache::kNewest;
    int64_t lost = 0;

    g_counting = true;
    int* volatile probe = new int(1);  // the counter sees allocations
    delete probe;
    EXPECT_EQ(g_allocations.exchange(0), 1);
    long read = 0;
    for (int i = 0; i < 20000; ++i) {
        cache.push(frames[size_t(i) % frames.size()]);
        read += cache.get(position, lost).valid();
    }
    cache.findPosition(1);
    g_counting = false;

    EXPECT_EQ(read, 20000);
    EXPECT_EQ(g_allocations, 0);
    EXPECT_EQ(cache.size(), 1680);
}
