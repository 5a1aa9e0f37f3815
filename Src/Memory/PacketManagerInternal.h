// The one process-wide object behind the packet manager.
//
// It holds the three memory functions chosen by the policy and, under the pool policies,
// the buddy pool over a block taken from the memory operator. It is built by the first
// instance() call and never destroyed, so packets released during process exit are safe.
// The settings below are changed only by config, and only before the manager exists.
// Tracing state has its own locks; no path holds two of the pool, trace-flag and trace-map
// locks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "Memory/BuddyPool.h"
#include "infra/infra3/Mutex.h"
#include "memory/PacketManager.h"

namespace General {
namespace Memory {

struct PacketTraceInfo {
    uint32_t threadId;  // the allocating thread
    uint64_t size;      // the run handed out
};

class PacketManagerInternal {
public:
    typedef CPacketManager::Policy Policy;
    typedef CPacketManager::MemoryOperator MemoryOperator;
    typedef CPacketManager::PoolParameter PoolParameter;

    // Inline: every packet made or freed asks for the manager.
    static PacketManagerInternal* instance() {
        PacketManagerInternal* manager = sm_instance.load(std::memory_order_acquire);
        return manager != nullptr ? manager : build();
    }
    // The manager when it was built already, else null; builds nothing.
    static PacketManagerInternal* existing() { return sm_instance.load(std::memory_order_acquire); }
    static void config(Policy policy, MemoryOperator* memop, PoolParameter* param);

    int32_t getPolicy() const { return m_policy; }
    uint64_t alignment() const { return m_alignment; }
    // n rounded up to the alignment; n + alignment - 1 must not wrap (callers check).
    uint64_t align(uint64_t n) const { return (n + m_alignment - 1) & ~(m_alignment - 1); }
    // Allocate may round size up to what it really gave.
    void* malloc(uint64_t& size) { return m_malloc(this, size); }
    void free(void* p) { m_free(this, p); }
    void* memcpy(void* destination, const void* source, uint64_t count) {
        return m_memcpy(this, destination, source, count);
    }

    uint64_t getTotalSize() const;
    uint64_t getFreeSize() const;
    void dump() const;
    void dumpFreeList() const;
    const Detail::BuddyPool* pool() const { return m_pool; }

    static void* Pool_Malloc(PacketManagerInternal* self, uint64_t& size);
    static void Pool_Free(PacketManagerInternal* self, void* p);
    static void* Pool_Memcpy(PacketManagerInternal* self, void* destination, const void* source,
                             uint64_t count);
    static void* System_Malloc(PacketManagerInternal* self, uint64_t& size);
    static void System_Free(PacketManagerInternal* self, void* p);
    static void* System_Memcpy(PacketManagerInternal* self, void* destination, const void* source,
                               uint64_t count);

    static void setTraceFlag(bool on);
    static bool getTraceFlag();
    static std::map<int32_t, PacketTraceInfo>& traceMap();  // guarded by traceMapMutex
    static Infra::CMutex& traceMapMutex();

    // Settings read when the manager is built.
    static int32_t sm_policy;                  // 1 at load
    static std::atomic<bool> sm_configurable;  // true until the manager is built
    static PoolParameter sm_param;             // {0x200000, 1024, 4} at load
    static MemoryOperator& memoryOperator();   // the C runtime's functions at load

    PacketManagerInternal(const PacketManagerInternal&) = delete;
    PacketManagerInternal& operator=(const PacketManagerInternal&) = delete;

private:
    // Builds the manager on the first call, under its own mutex.
    static PacketManagerInternal* build();
    static std::atomic<PacketManagerInternal*> sm_instance;  // set once, never cleared

    PacketManagerInternal();
    void buildPool();

    int32_t m_policy;           // fixed after construction
    uint64_t m_alignment;       // fixed
    void* m_raw;                // the pool's block, from the memory operator; fixed
    Detail::BuddyPool* m_pool;  // null without a pool; fixed
    void* (*m_malloc)(PacketManagerInternal*, uint64_t&);
    void (*m_free)(PacketManagerInternal*, void*);
    void* (*m_memcpy)(PacketManagerInternal*, void*, const void*, uint64_t);
};

}  // namespace Memory
}  // namespace General
