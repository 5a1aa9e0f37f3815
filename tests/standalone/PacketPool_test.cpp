// A process configured for the buddy pool with the geometry at load (policy 2, 2 MiB of
// 1024-byte chunks, alignment 4). Every test leaves the pool as it found it: fully free.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/infra3/Thread.h"
#include "Memory/PacketLayout.h"
#include "Memory/PacketManagerInternal.h"
#include "memory/Packet.h"
#include "memory/PacketManager.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Memory::CPacketManager;
using General::Memory::PacketManagerInternal;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using TestSupport::FailCallbackRecorder;
using TestSupport::LogCapture;

namespace {

const uint64_t kTotal = 2097152;
// The pool is built once per process, so its log lines are kept here for the test that checks them
// later.
std::vector<std::string> g_buildLines;

class PoolEnvironment : public testing::Environment {
public:
    void SetUp() override {
        // The capture has to exist before instance() is called, or the lines written while the
        // pool is built would be missed.
        LogCapture log;
        CPacketManager::config(CPacketManager::policyPool, nullptr, nullptr);
        CPacketManager::instance();
        g_buildLines = log.lines();
    }
};
const testing::Environment* const g_environment = testing::AddGlobalTestEnvironment(new PoolEnvironment);

const General::Memory::Detail::BuddyPool& pool() {
    return *PacketManagerInternal::instance()->pool();
}
// The index is widened to 64 bits before multiplying. Chunk 2047, for example, starts 2047 * 1024
// = 2096128 bytes after the base.
char* chunkAddress(uint32_t i) {
    return pool().base() + uint64_t(i) * 1024;
}

// Tests share one pool, so each starts from a fully free one, with the callback count at 0, and is
// checked on the way out.
class PacketPool : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
        FailCallbackRecorder::calls() = 0;
        General::Memory::setPacketFailCallback(&FailCallbackRecorder::call);
    }
    void TearDown() override {
        // An empty function takes the recorder out again, so failures outside these tests are not
        // counted.
        General::Memory::setPacketFailCallback(General::Infra::TFunction1<void, int>());
        CPacketManager::instance()->setTrace(false);
        // The free size alone would not show runs that failed to merge. One order 11 run at chunk
        // 0 proves that all 2048 chunks are joined again.
        EXPECT_THAT(pool().freeRuns(), ElementsAre(Pair(11u, 0u)));
    }
};

}  // namespace

TEST_F(PacketPool, DefaultGeometryIsLoggedWhenBuilt) {
    EXPECT_EQ(PacketManagerInternal::instance()->getPolicy(), 2);
    EXPECT_EQ(CPacketManager::instance()->getTotalSize(), kTotal);
    EXPECT_EQ(pool().blockCount(), 2048u);
    EXPECT_EQ(pool().orderCount(), 12u);
    EXPECT_THAT(g_buildLines,
                testing::Contains(HasSubstr(
                    "CPacketManager: malloc total:2097152 pagesize:1024blockCount:2048 ManagermentSize:")));
    EXPECT_THAT(g_buildLines, testing::Contains(HasSubstr("AddrRange:")));
}

TEST_F(PacketPool, FirstBlockComesFromTheTopAndFreeMergesBack) {
    CPacketManager* manager = CPacketManager::instance();
    void* p = manager->malloc(1000);
    // 1000 bytes need one chunk. Each split leaves the lower half free and goes on in the upper
    // half, which ends at the last chunk.
    EXPECT_EQ(p, chunkAddress(2047));
    EXPECT_EQ(manager->getFreeSize(), 2096128u);
    // One run of each order from 0 to 10 is left: 1 + 2 + 4 and so on up to 1024 makes 2047
    // chunks, or 2096128 bytes.
    EXPECT_THAT(pool().freeRuns(),
                ElementsAre(Pair(0u, 2046u), Pair(1u, 2044u), Pair(2u, 2040u), Pair(3u, 2032u),
                            Pair(4u, 2016u), Pair(5u, 1984u), Pair(6u, 1920u), Pair(7u, 1792u),
                            Pair(8u, 1536u), Pair(9u, 1024u), Pair(10u, 0u)));
    LogCapture log;
    manager->dumpUsage();
    EXPECT_EQ(log.count("CPacketManager: dump FreeList\n"), 1);
    // One line for each order from 0 to 11, including order 11, which has no free run now.
    EXPECT_EQ(log.count("BufferList id:"), 12);
    manager->free(p);
}

TEST_F(PacketPool, PacketTakesThePowerOfTwoRunThatHoldsItsBlock) {
    uint64_t room = 0;
    // room is what the packet needs besides its data, here with 128 extra bytes and alignment 4.
    // Under this policy it shares one run with the data.
    ASSERT_TRUE(General::Memory::Detail::bodyRoom(128, 4, room));
    const uint64_t need = 100 + room;
    // Doubling from one chunk finds the smallest run that holds the need: up to 1024 bytes take
    // one chunk, 1025 would take two.
    uint64_t run = 1024;
    while (run < need) run *= 2;
    {
        CPacket p(100, 128);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.getSize(), 100u);
        // Whatever rounding up adds goes to the data area, so its capacity is the run less room,
        // not the 100 bytes asked for.
        EXPECT_EQ(p.getTotalSize(), run - room);
        EXPECT_EQ(p.getExtraData(), static_cast<char*>(p.getBuffer()) + p.getTotalSize());
        // In an untouched pool the run is cut from the top end, so a run of one chunk would start
        // at 2047 and a run of two at 2046.
        EXPECT_EQ(p.getBuffer(), chunkAddress(2048 - static_cast<uint32_t>(run / 1024)));
        EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal - run);
        // The fresh packet has room behind its bytes: putBuffer appends there.
        const char text[] = "appended";
        // sizeof counts the terminating zero, so 9 bytes are appended and the size becomes 109.
        EXPECT_EQ(p.putBuffer(text, sizeof text), sizeof text);
        EXPECT_EQ(p.getSize(), 100u + sizeof text);
    }
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
}

TEST_F(PacketPool, SizesBeyondThePoolAreRefusedWithTheirWarnings) {
    CPacketManager* manager = CPacketManager::instance();
    LogCapture log;
    EXPECT_EQ(manager->malloc(kTotal + 1), nullptr);
    EXPECT_EQ(manager->malloc(0), nullptr);
    // A request for 0 bytes is refused with the same warning as one that is too large. The free
    // size in the text is still the full pool, so neither refusal took anything.
    EXPECT_EQ(log.count("CPacket No Free Space, totalSize:2097152, freeSize:2097152 \n"), 2);
    void* whole = manager->malloc(kTotal);
    EXPECT_EQ(whole, chunkAddress(0));
    manager->free(whole);

    // The data alone would fill the pool exactly, so the room for the packet's own body pushes the
    // request past it.
    CPacket tooBig(kTotal, 0);
    EXPECT_FALSE(tooBig.valid());
    EXPECT_EQ(log.count("PacketInternal::create(): NO enough, need size:2097152 ext:0\n"), 1);
    // Only the failed packet reaches the callback. The two plain malloc refusals above did not
    // call it.
    EXPECT_EQ(FailCallbackRecorder::calls(), 1);
    EXPECT_EQ(FailCallbackRecorder::lastCode(), 0x1000000d);
}

TEST_F(PacketPool, TracingReportsLiveBlocksPerThread) {
    CPacketManager* manager = CPacketManager::instance();
    LogCapture log;  // keeps the free-list dump off standard output
    manager->setTrace(true);
    // The per-thread report is printed to standard output while the free lists go to the log, so
    // each needs its own capture.
    testing::internal::CaptureStdout();
    manager->dumpUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Total  unfree count = 0 packetUsed(K) 0\n");

    void* upper = manager->malloc(1024);  // chunk 2047
    void* lower = manager->malloc(1024);  // chunk 2046
    testing::internal::CaptureStdout();
    manager->dumpUsage();
    const std::string tid = std::to_string(General::Infra::CThread::getCurrentThreadID());
    // Both blocks were taken by this thread, so they share one line: 2 blocks of 1 K each.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ThreadID " + tid + "  nodes= 2  size(K)= 2\nTotal  unfree count = 2 packetUsed(K) 2\n");

    // Freeing the upper block merges it into chunk 0; its own entry must go.
    manager->free(lower);
    manager->free(upper);
    testing::internal::CaptureStdout();
    manager->dumpUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Total  unfree count = 0 packetUsed(K) 0\n");

    // Switching off forgets what was traced.
    void* kept = manager->malloc(4096);
    manager->setTrace(false);
    manager->setTrace(true);
    testing::internal::CaptureStdout();
    manager->dumpUsage();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Total  unfree count = 0 packetUsed(K) 0\n");
    // The block is no longer traced but still has to go back to the pool, which TearDown checks.
    manager->free(kept);
}

TEST_F(PacketPool, ExhaustionWhileTracingDumpsTheUsage) {
    CPacketManager* manager = CPacketManager::instance();
    manager->setTrace(true);
    // Taking the whole pool as one block leaves nothing for even a 10-byte packet. It happens
    // before the capture starts, so the captured text comes from the failing packet alone.
    void* whole = manager->malloc(kTotal);
    LogCapture log;
    testing::internal::CaptureStdout();
    CPacket p(10, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(p.valid());
    // Only the end of the thread's line is matched, which leaves out the thread id. The single
    // block is 2097152 bytes, shown as 2048 K.
    EXPECT_THAT(out, HasSubstr("nodes= 1  size(K)= 2048\nTotal  unfree count = 1 packetUsed(K) 2048\n"));
    EXPECT_EQ(log.count("CPacket No Free Space, totalSize:2097152, freeSize:0 \n"), 1);
    EXPECT_EQ(FailCallbackRecorder::calls(), 1);
    manager->free(whole);
}

TEST_F(PacketPool, PacketsFromEightThreadsAllReturnToThePool) {
    TestSupport::ReleaseRecorder recorder;
    const int made = TestSupport::runPacketStress(8, 3000, recorder);
    // Without this check a run that made no packets would pass, as 0 releases would equal 0
    // packets.
    ASSERT_GT(made, 0);
    // Equal numbers mean that no packet's release was missed or reported twice across the threads.
    EXPECT_EQ(recorder.calls(), made);
    EXPECT_EQ(CPacketManager::instance()->getFreeSize(), kTotal);
}
