/*
 * Decides where packet memory comes from and keeps one manager for the whole process. config
 * stores the policy, the memory operators and the pool sizes in static settings, and building the
 * manager on first use closes them. The constructor then picks three functions to match the
 * policy: the system ones call the operators for each request, while the pool ones serve runs from
 * one large block under a buddy pool. With tracing on, pool runs are recorded by first chunk and
 * dumpUsage sums them per thread. CPacketManager is the front that forwards to the manager.
 */
#include "memory/PacketManager.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>

#include "Memory/PacketManagerInternal.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Memory {

namespace {

void* crtMalloc(uint64_t size) {
    return std::malloc(static_cast<size_t>(size));
}
void crtFree(void* p) {
    std::free(p);
}
// memmove lets the default copy accept overlapping ranges.
void* crtCopy(void* destination, const void* source, uint64_t count) {
    return std::memmove(destination, source, static_cast<size_t>(count));
}

// Built on first use and never destroyed: packets may be released during process exit.
Infra::CMutex& instanceMutex() {
    // Held by config and by build, so the settings cannot change while the manager is being
    // constructed from them.
    static Infra::CMutex* mutex = new Infra::CMutex;
    return *mutex;
}

// Switches the recording of runs on and off. It does not protect the trace map, which has its own
// mutex.
std::atomic<bool> s_traceFlag{false};

struct ThreadUsage {
    uint32_t count;
    uint64_t bytes;
};

// Unlike the standard assert, the expression is evaluated in every build, and its text goes into
// the failure report.
#define CONFIG_CHECK(expr) \
    ((expr) ? static_cast<void>(0) : Infra::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))

}  // namespace

// ---------------------------------------------------------------------------------------
// Settings

int32_t PacketManagerInternal::sm_policy = CPacketManager::policySystem;
std::atomic<bool> PacketManagerInternal::sm_configurable{true};
CPacketManager::PoolParameter PacketManagerInternal::sm_param = {0x200000, 1024, 4};

CPacketManager::MemoryOperator CPacketManager::MemoryOperator::getDefault() {
    MemoryOperator op;
    op.malloc = crtMalloc;
    op.free = crtFree;
    op.memcpy = crtCopy;
    return op;
}

// Created on the first call, so a packet made while other static objects are still being
// initialised finds working operators. config overwrites the value in place.
CPacketManager::MemoryOperator& PacketManagerInternal::memoryOperator() {
    static MemoryOperator* op = new MemoryOperator(MemoryOperator::getDefault());
    return *op;
}

// Checks everything before it stores anything, so a refused call leaves the old settings whole.
// policyKeep and null pointers leave their own setting alone, which allows changing the operators
// without the policy.
void PacketManagerInternal::config(Policy policy, MemoryOperator* memop, PoolParameter* param) {
    // Taken so that a configuration racing the first use is either applied or refused whole.
    Infra::CGuard guard(instanceMutex());
    if (!sm_configurable.load()) {
        INFRA_WARN("PacketManagerInternal::config() failured: Packet Manager has been configured!\n");
        return;
    }
    if (policy < CPacketManager::policyKeep || policy > CPacketManager::policySystemSilent) {
        INFRA_WARN("PacketManagerInternal::config() failured: unknown policy %d!\n",
                   static_cast<int>(policy));
        return;
    }
    if (param != nullptr) {
        CONFIG_CHECK(param->chunkSize >= 1024 && param->chunkSize > 0 &&
                     param->totalSize % param->chunkSize == 0);
        // A power of two shares no bits with the number below it: 2048 & 2047 is 0, while 1536 &
        // 1535 is 1024 and fails. The pool depends on this, as it keeps the chunk size as a shift.
        CONFIG_CHECK((param->chunkSize & (param->chunkSize - 1)) == 0);
        // Keeps the pool non-empty and its chunk indexes within int32_t, the type used for them in
        // the trace map.
        CONFIG_CHECK(param->totalSize >= param->chunkSize &&
                     param->totalSize / param->chunkSize <= 0x7FFFFFFF);
        CONFIG_CHECK(param->alignSize >= 4);
    }
    if (memop != nullptr)
        CONFIG_CHECK(!memop->malloc.empty() && !memop->free.empty() && !memop->memcpy.empty());
    if (policy != CPacketManager::policyKeep) sm_policy = policy;
    if (param != nullptr) sm_param = *param;
    if (memop != nullptr) memoryOperator() = *memop;
}

// ---------------------------------------------------------------------------------------
// The manager

std::atomic<PacketManagerInternal*> PacketManagerInternal::sm_instance{nullptr};

// Tests the pointer again under the mutex, since another thread may have built the manager while
// this one waited. The mutex already orders this load, so relaxed is enough; the release store
// publishes the finished object to threads that read the pointer without the lock.
PacketManagerInternal* PacketManagerInternal::build() {
    Infra::CGuard guard(instanceMutex());
    PacketManagerInternal* manager = sm_instance.load(std::memory_order_relaxed);
    if (manager == nullptr) {
        manager = new (std::nothrow) PacketManagerInternal;
        INFRA_ASSERT(manager != nullptr);
        sm_instance.store(manager, std::memory_order_release);
    }
    return manager;
}

// The alignment is rounded down to a power of two, as the masks in the packet layout need: an
// alignSize of 24 gives floorLog2 4 and so 16.
PacketManagerInternal::PacketManagerInternal()
    : m_policy(sm_policy),
      m_alignment(uint64_t(1) << Detail::floorLog2(sm_param.alignSize)),
      m_raw(nullptr),
      m_pool(nullptr),
      m_malloc(System_Malloc),
      m_free(System_Free),
      m_memcpy(System_Memcpy) {
    // From here config refuses. The caller build holds the instance mutex, so no config can be
    // halfway through its writes at this point.
    sm_configurable.store(false);
    switch (m_policy) {
        case CPacketManager::policyPool:
        case CPacketManager::policyPoolData:
            m_malloc = Pool_Malloc;
            m_free = Pool_Free;
            m_memcpy = Pool_Memcpy;
            buildPool();
            break;
        case CPacketManager::policySystem:
            INFRA_INFO("CPacketManager: System Policy\n");
            break;
        default:
            break;
    }
}

// Runs with the instance mutex held, so the configured malloc must not itself need the packet
// manager.
void PacketManagerInternal::buildPool() {
    const uint64_t chunk = sm_param.chunkSize;
    const uint64_t blockCount = sm_param.totalSize / chunk;
    // The pool starts at the first chunk-aligned address, which can lie almost one chunk into the
    // block; the extra chunk makes up for that. A total of 0x200000 with chunks of 1024 gives 2048
    // chunks and a request for 2049 * 1024 = 2098176 bytes.
    m_raw = memoryOperator().malloc((blockCount + 1) * chunk);
    if (m_raw == nullptr) {
        INFRA_FATAL("sm_param.chunkSize malloc failed!\n");
        Infra::assertionFailed("0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    m_pool = new (std::nothrow) Detail::BuddyPool(m_raw, sm_param.totalSize, chunk);
    if (m_pool == nullptr) {
        INFRA_FATAL("ChunkNode malloc failed!\n");
        Infra::assertionFailed("0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    INFRA_INFO("CPacketManager: malloc total:%llu pagesize:%llublockCount:%d ManagermentSize:%llu\n",
               static_cast<unsigned long long>(sm_param.totalSize), static_cast<unsigned long long>(chunk),
               static_cast<int>(m_pool->blockCount()),
               static_cast<unsigned long long>((m_pool->blockCount() + m_pool->orderCount()) *
                                               sizeof(Detail::ChunkNode)));
    INFRA_INFO("AddrRange:%p/%p)\n", static_cast<void*>(m_pool->base()),
               static_cast<void*>(m_pool->base() + sm_param.totalSize));
}

// Zero means there is no pool, as under the system policies, and not an exhausted one.
uint64_t PacketManagerInternal::getTotalSize() const {
    return m_pool != nullptr ? m_pool->totalSize() : 0;
}

uint64_t PacketManagerInternal::getFreeSize() const {
    return m_pool != nullptr ? m_pool->freeSize() : 0;
}

void PacketManagerInternal::dump() const {
    switch (m_policy) {
        case CPacketManager::policySystem:
        case CPacketManager::policyPoolData:
            INFRA_INFO("CPacketManager dump: SYS Policy\n");
            break;
        case CPacketManager::policySystemSilent:
            break;
        default:
            INFRA_INFO("CPacketManager: dump FreeList\n");
            dumpFreeList();
            break;
    }
}

void PacketManagerInternal::dumpFreeList() const {
    if (m_pool != nullptr) m_pool->dumpFreeList();
}

// On success size becomes the run length: 3000 bytes from 1024-byte chunks take a run of four and
// come back as 4096. On failure it stays as asked.
void* PacketManagerInternal::Pool_Malloc(PacketManagerInternal* self, uint64_t& size) {
    int32_t chunk = -1;
    void* p = self->m_pool->allocate(size, &chunk);
    if (p == nullptr) {
        INFRA_WARN("CPacket No Free Space, totalSize:%llu, freeSize:%llu \n",
                   static_cast<unsigned long long>(self->getTotalSize()),
                   static_cast<unsigned long long>(self->getFreeSize()));
        // Lists which threads hold the pool. dumpUsage locks the trace mutex itself, so it must
        // not be held at this call.
        if (getTraceFlag()) CPacketManager::instance()->dumpUsage();
        return nullptr;
    }
    if (getTraceFlag()) {
        Infra::CGuard guard(traceMapMutex());
        // Keyed by the first chunk, which is unique among live runs. The recorded size is the full
        // run, so the totals show pool space taken rather than bytes asked for.
        traceMap()[chunk] = PacketTraceInfo{Infra::CThread::getCurrentThreadID(), size};
    }
    return p;
}

void PacketManagerInternal::Pool_Free(PacketManagerInternal* self, void* p) {
    if (p == nullptr) return;
    // The entry goes before the run is free again, so a new owner's entry is never erased.
    if (getTraceFlag()) {
        const int32_t chunk = self->m_pool->chunkOf(p);
        Infra::CGuard guard(traceMapMutex());
        // A run allocated before tracing was switched on has no entry, and erasing a missing key
        // does nothing.
        traceMap().erase(chunk);
    }
    self->m_pool->release(p);
}

// The configured copy is used only when both start addresses lie in the pool; a copy that starts
// outside it at either end goes to memmove.
void* PacketManagerInternal::Pool_Memcpy(PacketManagerInternal* self, void* destination, const void* source,
                                         uint64_t count) {
    if (self->m_pool->contains(destination) && self->m_pool->contains(source))
        return memoryOperator().memcpy(destination, source, count);
    return std::memmove(destination, source, static_cast<size_t>(count));
}

// size is left as asked, so a system packet gets no extra capacity beyond its alignment padding.
void* PacketManagerInternal::System_Malloc(PacketManagerInternal*, uint64_t& size) {
    return memoryOperator().malloc(size);
}

void PacketManagerInternal::System_Free(PacketManagerInternal*, void* p) {
    // The null test is made here, so a configured free need not accept null.
    if (p != nullptr) memoryOperator().free(p);
}

void* PacketManagerInternal::System_Memcpy(PacketManagerInternal*, void* destination, const void* source,
                                           uint64_t count) {
    return memoryOperator().memcpy(destination, source, count);
}

// ---------------------------------------------------------------------------------------
// Tracing

void PacketManagerInternal::setTraceFlag(bool on) {
    s_traceFlag.store(on);
}

bool PacketManagerInternal::getTraceFlag() {
    return s_traceFlag.load(std::memory_order_relaxed);
}

// Callers hold traceMapMutex for as long as they use the returned reference, since the map itself
// does no locking.
std::map<int32_t, PacketTraceInfo>& PacketManagerInternal::traceMap() {
    static std::map<int32_t, PacketTraceInfo>* map = new std::map<int32_t, PacketTraceInfo>;
    return *map;
}

Infra::CMutex& PacketManagerInternal::traceMapMutex() {
    static Infra::CMutex* mutex = new Infra::CMutex;
    return *mutex;
}

// ---------------------------------------------------------------------------------------
// The facade

void CPacketManager::config(Policy policy, MemoryOperator* memop, PoolParameter* param) {
    PacketManagerInternal::config(policy, memop, param);
}

// The facade is never deleted, so it can still be used by code that runs during process exit.
CPacketManager* CPacketManager::instance() {
    static CPacketManager* facade = new CPacketManager;
    return facade;
}

CPacketManager::CPacketManager() {
    {
        Infra::CGuard guard(PacketManagerInternal::traceMapMutex());
        PacketManagerInternal::traceMap();
    }
    // Asking for the facade builds the manager, so config has to be called before the first
    // instance().
    m_internal = PacketManagerInternal::instance();
}

CPacketManager::~CPacketManager() {
    m_internal = nullptr;
}

// size is a copy here, so the caller does not learn the raised run length that a pool reports.
void* CPacketManager::malloc(uint64_t size) {
    return m_internal->malloc(size);
}

void CPacketManager::free(void* p) {
    m_internal->free(p);
}

void* CPacketManager::memcpy(void* destination, const void* source, uint64_t count) {
    return m_internal->memcpy(destination, source, count);
}

uint64_t CPacketManager::getTotalSize() {
    return m_internal->getTotalSize();
}

uint64_t CPacketManager::getFreeSize() {
    return m_internal->getFreeSize();
}

void CPacketManager::setTrace(bool on) {
    // The flag goes off before the map is cleared, so allocations that start afterwards add no
    // entries. Switching tracing on again therefore begins with an empty record.
    PacketManagerInternal::setTraceFlag(on);
    if (!on) {
        Infra::CGuard guard(PacketManagerInternal::traceMapMutex());
        PacketManagerInternal::traceMap().clear();
    }
}

// Adds up the recorded runs per thread under the trace mutex and prints them, then dumps the
// manager whether tracing is on or not.
void CPacketManager::dumpUsage() {
    if (PacketManagerInternal::getTraceFlag()) {
        Infra::CGuard guard(PacketManagerInternal::traceMapMutex());
        const std::map<int32_t, PacketTraceInfo>& traced = PacketManagerInternal::traceMap();
        std::map<uint32_t, ThreadUsage> usage;
        uint64_t total = 0;  // 64 bits: pools above 2 GiB must not wrap the total
        for (const auto& entry : traced) {
            // The first access to a thread creates its entry with both counters at zero.
            ThreadUsage& u = usage[entry.second.threadId];
            u.count += 1;
            u.bytes += entry.second.size;
            total += entry.second.size;
        }
        // A run is a multiple of a chunk of at least 1024 bytes, so the division to K drops
        // nothing and the thread lines add up to the total.
        for (const auto& u : usage)
            std::cout << "ThreadID " << u.first << "  nodes= " << u.second.count
                      << "  size(K)= " << u.second.bytes / 1024 << std::endl;
        std::cout << "Total  unfree count = " << traced.size() << " packetUsed(K) " << total / 1024
                  << std::endl;
    }
    // The guard's scope has ended, so the pool dump does not run under the trace mutex.
    m_internal->dump();
}

}  // namespace Memory
}  // namespace General
