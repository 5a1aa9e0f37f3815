// The packet manager in a default process, and configuration in fresh child processes.
#include "memory/PacketManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "Memory/PacketManagerInternal.h"
#include "memory/Packet.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Memory::CPacketManager;
using General::Memory::PacketManagerInternal;
using TestSupport::LogCapture;

namespace {

// Compared as the end of a logged line, so a prefix before it does not matter, but spelling and
// line break must match the logged text exactly.
const char kConfigured[] = "PacketManagerInternal::config() failured: Packet Manager has been configured!\n";

// An allocator that always fails. It serves as the single member of an incomplete operator and as
// the failing part of a complete one.
void* nullMalloc(uint64_t) {
    return nullptr;
}

// Fills the parameter by position, so the arguments must stay in the order total size, chunk size,
// alignment.
CPacketManager::PoolParameter pool(uint64_t total, uint64_t chunk, uint64_t align) {
    return CPacketManager::PoolParameter{total, chunk, align};
}

}  // namespace

TEST(PacketManager, DefaultProcessTakesPacketsFromTheHeap) {
    // Creating a packet is enough to build the manager, here with its default settings since no
    // config call came first.
    CPacket p(1000, 128);
    PacketManagerInternal* manager = PacketManagerInternal::instance();
    EXPECT_EQ(manager->getPolicy(), 1);
    EXPECT_EQ(manager->alignment(), 4u);
    EXPECT_EQ(manager->pool(), nullptr);
    CPacketManager* facade = CPacketManager::instance();
    // Packets come straight from the heap under this policy, so there is no pool whose total or
    // free size could be reported.
    EXPECT_EQ(facade->getTotalSize(), 0u);
    EXPECT_EQ(facade->getFreeSize(), 0u);
    void* block = facade->malloc(64);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(facade->memcpy(block, "abc", 4), block);
    facade->free(block);
    facade->free(nullptr);

    LogCapture log;
    testing::internal::CaptureStdout();
    facade->dumpUsage();  // tracing is off: nothing on standard output
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.count("CPacketManager dump: SYS Policy\n"), 1);
    EXPECT_EQ(log.count("dump FreeList"), 0);
}

TEST(PacketManager, ConfigurationIsRefusedAfterFirstUse) {
    // Counts as first use: from here on a config call only logs a line and leaves the manager as
    // it is.
    CPacket first(10, 0);
    LogCapture log;
    // These values satisfy the pool checks (2048 is a power of two, and 0x400000 is a multiple of
    // it), so the refusal can only come from the earlier use.
    CPacketManager::PoolParameter param = pool(0x400000, 2048, 16);
    CPacketManager::MemoryOperator op = CPacketManager::MemoryOperator::getDefault();
    CPacketManager::config(CPacketManager::policyPool, &op, &param);
    CPacketManager::config(CPacketManager::policyKeep, nullptr, nullptr);
    // ElementsAre requires exactly these two lines in order, one for each config call, so an extra
    // log line fails the test as well.
    EXPECT_THAT(log.lines(),
                testing::ElementsAre(testing::EndsWith(kConfigured), testing::EndsWith(kConfigured)));
    EXPECT_EQ(PacketManagerInternal::instance()->getPolicy(), 1);
    EXPECT_EQ(PacketManagerInternal::instance()->alignment(), 4u);
    EXPECT_EQ(CPacketManager::instance()->getTotalSize(), 0u);
}

// Each of these runs in a child process of its own, in which nothing has built the manager.
class PacketManagerConfigDeathTest : public testing::Test {
protected:
    // The threadsafe style runs the test binary anew for each death statement. A plain fork would
    // inherit a manager that an earlier test had already built, and every config call would then
    // be refused.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PacketManagerConfigDeathTest, BadPoolParametersAndOperatorsAreFatal) {
    struct Case {
        CPacketManager::PoolParameter param;
        const char* expression;
    };
    // Each row breaks one condition and meets those listed before it. 512 is below 1024; 0x200000
    // leaves a remainder of 2048 when divided by 3072; 1536 divides its total but is no power of
    // two (1536 & 1535 = 1024); a total of 0 is a multiple of 1024 yet smaller than it; and an
    // alignment of 2 is below 4.
    const Case cases[] = {
        {pool(0x200000, 512, 4), "param->chunkSize >= 1024 && param->chunkSize > 0"},
        {pool(0x200000, 3072, 4), "param->totalSize % param->chunkSize == 0"},
        {pool(3 * 1536, 1536, 4), "param->chunkSize - 1\\)\\) == 0"},
        {pool(0, 1024, 4), "param->totalSize >= param->chunkSize"},
        {pool(0x200000, 1024, 2), "param->alignSize >= 4"},
    };
    for (const Case& c : cases) {
        // A copy, because config takes a pointer to a parameter it may change, and the table is
        // const.
        CPacketManager::PoolParameter param = c.param;
        EXPECT_DEATH(CPacketManager::config(CPacketManager::policyPool, nullptr, &param),
                     std::string("Internal Program Error - assertion \\(.*") + c.expression);
    }
    // Only malloc is set; the check demands all three functions, so a caller who replaces one has
    // to start from getDefault().
    CPacketManager::MemoryOperator partial;
    partial.malloc = nullMalloc;
    EXPECT_DEATH(CPacketManager::config(CPacketManager::policyKeep, &partial, nullptr),
                 "!memop->malloc.empty\\(\\) && !memop->free.empty\\(\\) && !memop->memcpy.empty\\(\\)");
}

TEST_F(PacketManagerConfigDeathTest, UnknownPolicyAndEmptyConfigChangeNothing) {
    // The block runs in the child, whose failed expectations the parent would not count, so the
    // verdict travels in the exit code. Neither the unknown policy nor policyKeep with two null
    // pointers may count as configuration: the manager is built afterwards with the default policy
    // 1. _Exit ends the child without running static destructors.
    EXPECT_EXIT(
        {
            LogCapture log;
            CPacketManager::config(static_cast<CPacketManager::Policy>(7), nullptr, nullptr);
            CPacketManager::config(CPacketManager::policyKeep, nullptr, nullptr);
            const bool warned = log.count("config() failured: unknown policy 7!") == 1;
            CPacketManager::instance();
            const bool built = log.count("CPacketManager: System Policy\n") == 1;
            std::_Exit(warned && built && PacketManagerInternal::instance()->getPolicy() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PacketManagerConfigDeathTest, SilentSystemPolicyServesPacketsWithoutLogging) {
    // Behaves like the system policy, with a pool size of 0, but the captured log must be empty
    // even after dumpUsage.
    EXPECT_EXIT(
        {
            LogCapture log;
            CPacketManager::config(CPacketManager::policySystemSilent, nullptr, nullptr);
            CPacket p(100, 16);
            const bool ok =
                p.valid() && p.getTotalSize() == 100 && CPacketManager::instance()->getTotalSize() == 0;
            CPacketManager::instance()->dumpUsage();
            std::_Exit(ok && log.lines().empty() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(PacketManagerConfigDeathTest, FailingMemoryOperatorFailsPacketsWithTheCallback) {
    // Replaces only malloc in the default operator, which keeps the operator complete and
    // therefore accepted. The packet then fails when it is created: it is invalid, one line gives
    // the sizes asked for, and the callback hears the code exactly once.
    EXPECT_EXIT(
        {
            CPacketManager::MemoryOperator op = CPacketManager::MemoryOperator::getDefault();
            op.malloc = nullMalloc;
            CPacketManager::config(CPacketManager::policyKeep, &op, nullptr);
            General::Memory::setPacketFailCallback(&TestSupport::FailCallbackRecorder::call);
            LogCapture log;
            CPacket p(100, 16);
            const bool ok = !p.valid() && log.count("NO enough, need size:100 ext:16") == 1 &&
                            TestSupport::FailCallbackRecorder::calls() == 1 &&
                            TestSupport::FailCallbackRecorder::lastCode() == 0x1000000d;
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
