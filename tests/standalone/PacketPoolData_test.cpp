// A process configured for policy 3 (packet data in the pool, extra area and body on the
// heap) with a 3 MiB pool, alignment 24 (used as 16) and a counting memory operator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Memory/PacketManagerInternal.h"
#include "memory/Packet.h"
#include "memory/PacketManager.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Memory::CPacketManager;
using General::Memory::PacketManagerInternal;
using testing::ElementsAre;
using testing::Pair;

namespace {

// This makes 3145728 bytes, or 3072 chunks of 1024. As 3072 is not a power of two, the free pool
// cannot be a single run.
const uint64_t kTotal = 3 * 1024 * 1024;
std::atomic<int> g_mallocs{0};
std::atomic<uint64_t> g_lastMalloc{0};
std::atomic<int> g_copies{0};

void* countingMalloc(uint64_t size) {
    g_mallocs++;
    g_lastMalloc = size;
    return std::malloc(size);
}
void countingFree(void* p) {
    std::free(p);
}
// memmove keeps the copy correct even where source and destination overlap.
void* countingCopy(void* destination, const void* source, uint64_t count) {
    g_copies++;
    return std::memmove(destination, source, count);
}

class PoolDataEnvironment : public testing::Environment {
public:
    // The configuration has to be in place before instance() builds the pool, and a global
    // environment is set up before the first test runs.
    void SetUp() override {
        CPacketManager::MemoryOperator op;
        op.malloc = countingMalloc;
        op.free = countingFree;
        op.memcpy = countingCopy;
        CPacketManager::PoolParameter param{kTotal, 1024, 24};
        CPacketManager::config(CPacketManager::policyPoolData, &op, &param);
        CPacketManager::instance();
    }
};
// googletest takes ownership of the environment and deletes it, so nothing here may free it.
const testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new PoolDataEnvironment);

// Usable only after the environment's SetUp has built the pool, because the pointer is
// dereferenced unchecked.
const General::Memory::Detail::BuddyPool& pool() {
    return *PacketManagerInternal::instance()->pool();
}

}  // namespace

TEST(PacketPoolData, GeometryAndBlockComeFromTheConfiguration) {
    EXPECT_EQ(g_mallocs.load(), 1);
    // 3073 * 1024 = 3146752 bytes, one chunk more than the pool hands out.
    EXPECT_EQ(g_lastMalloc.load(), (3072u + 1) * 1024);
    EXPECT_EQ(PacketManagerInternal::instance()->alignment(), 16u);
    EXPECT_EQ(CPacketManager::instance()->getTotalSize(), kTotal);
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
    EXPECT_EQ(pool().blockCount(), 3072u);
    // Orders run from 0 to 11, since 2^11 = 2048 is the largest power of two that fits in 3072
    // chunks.
    EXPECT_EQ(pool().orderCount(), 12u);
    // Each pair is an order and the first chunk of a free run: 1024 chunks from chunk 2048 and
    // 2048 chunks from chunk 0, together all 3072.
    EXPECT_THAT(pool().freeRuns(), ElementsAre(Pair(10u, 2048u), Pair(11u, 0u)));

    TestSupport::LogCapture log;
    CPacketManager::instance()->dumpUsage();
    EXPECT_EQ(log.count("CPacketManager dump: SYS Policy\n"), 1);
}

TEST(PacketPoolData, OnlyTheDataLivesInThePool) {
    {
        CPacket p(100, 128);
        ASSERT_TRUE(p.valid());
        EXPECT_TRUE(pool().contains(p.getBuffer()));
        EXPECT_EQ(p.getSize(), 100u);
        // 100 bytes are rounded up to one whole chunk, and all of it counts as data room because
        // the extra area and the body take nothing from it.
        EXPECT_EQ(p.getTotalSize(), 1024u);
        ASSERT_NE(p.getExtraData(), nullptr);
        EXPECT_FALSE(pool().contains(p.getExtraData()));
        std::memset(p.getExtraData(), 0, 128);
        EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal - 1024);

        // A packet without data is still valid but takes no chunk, so the free size below stays
        // where the first packet left it.
        CPacket empty(0, 16);
        EXPECT_TRUE(empty.valid());
        EXPECT_EQ(empty.getBuffer(), nullptr);
        EXPECT_EQ(empty.getTotalSize(), 0u);
        EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal - 1024);
    }
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
    EXPECT_THAT(pool().freeRuns(), ElementsAre(Pair(10u, 2048u), Pair(11u, 0u)));
}

TEST(PacketPoolData, PoolCopyUsesTheOperatorOnlyInsideThePool) {
    PacketManagerInternal* manager = PacketManagerInternal::instance();
    CPacket p(64, 0);
    // A new packet already counts its 64 bytes as used and putBuffer appends behind them. Setting
    // the size to 0 makes the text land at the start of the buffer, where it is read back below.
    ASSERT_TRUE(p.setSize(0));
    char outside[32] = "from the heap";
    // The counter is shared by the whole process, so the checks compare against its value at this
    // point.
    const int before = g_copies.load();
    EXPECT_EQ(p.putBuffer(outside, sizeof outside), 32u);  // source outside: C runtime copy
    EXPECT_EQ(g_copies.load(), before);
    EXPECT_STREQ(static_cast<char*>(p.getBuffer()), "from the heap");

    CPacket q(64, 0);
    EXPECT_EQ(manager->memcpy(q.getBuffer(), p.getBuffer(), 32), q.getBuffer());  // both inside
    EXPECT_EQ(g_copies.load(), before + 1);
    EXPECT_STREQ(static_cast<char*>(q.getBuffer()), "from the heap");
}
