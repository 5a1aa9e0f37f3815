// The packet manager as a host reaches it: through the shared library's exports only.
#include "memory/PacketManager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "memory/Packet.h"

using General::Memory::CPacketManager;

TEST(ExportedPacketManager, HostAllocatesCopiesAndDumpsThroughTheFacade) {
    CPacketManager::MemoryOperator defaults = CPacketManager::MemoryOperator::getDefault();
    EXPECT_FALSE(defaults.malloc.empty());
    EXPECT_FALSE(defaults.free.empty());
    EXPECT_FALSE(defaults.memcpy.empty());

    General::Memory::CPacket first(16, 0);  // builds the manager
    ASSERT_TRUE(first.valid());
    CPacketManager* manager = CPacketManager::instance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(CPacketManager::instance(), manager);

    // Configuration is closed once the manager exists: the policy stays the system's.
    CPacketManager::config(CPacketManager::policyPool, nullptr, nullptr);
    EXPECT_EQ(manager->getTotalSize(), 0u);
    EXPECT_EQ(manager->getFreeSize(), 0u);

    char* block = static_cast<char*>(manager->malloc(32));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(manager->memcpy(block, "host bytes", 11), block);
    EXPECT_STREQ(block, "host bytes");
    manager->free(block);
    manager->free(nullptr);

    manager->setTrace(true);
    manager->dumpUsage();
    manager->setTrace(false);
}
