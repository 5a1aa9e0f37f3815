// The packet manager: where packet memory comes from.
//
// Packet memory follows one process-wide allocation policy, chosen with config before
// anything allocates a packet: straight from the memory operator (the C runtime heap by
// default) or from a buddy pool over one block reserved when the manager is built. The
// first packet, or the first instance() call, builds the manager; from then on config is
// refused. The manager and this facade live until the process ends (packets released
// during exit stay safe). Every member may be called from any thread; config only from one
// thread before any other use of packet memory. A host reaches it through the shared library.
//
//   policy  memory                       packet layout                       pool
//   1       memory operator (at load)    data, extra area, body: one block   none
//   2       buddy pool                   data, extra area, body: one block   built
//   3       buddy pool                   data in the pool; extra area and    built
//                                        body from the C runtime heap
//   4       memory operator, silent      as under 1                          none
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"

namespace General {
namespace Memory {

class PacketManagerInternal;

class SC_API CPacketManager {
public:
    enum Policy : int32_t {
        policyKeep = 0,  // config: keep the current policy
        policySystem = 1,
        policyPool = 2,
        policyPoolData = 3,
        policySystemSilent = 4,
    };

    struct PoolParameter {
        uint64_t totalSize;  // bytes in the pool; 0x200000 at load
        uint64_t chunkSize;  // smallest run: a power of two, >= 1024, dividing totalSize; 1024 at load
        uint64_t alignSize;  // packet sizes round to the largest power of two <= it; >= 4; 4 at load
    };

    // The three functions through which all packet memory is taken, given back and copied.
    struct SC_API MemoryOperator {
        Infra::TFunction1<void*, uint64_t> malloc;  // a block of the size, or null
        Infra::TFunction1<void, void*> free;
        Infra::TFunction3<void*, void*, const void*, uint64_t> memcpy;  // returns the destination
        // The C runtime's malloc and free; the copy is a memmove, safe for overlapping ranges.
        static MemoryOperator getDefault();
    };

    // Changes only what it is given (policy 0 and null pointers keep the current value).
    // After the manager was built: warning "PacketManagerInternal::config() failured: Packet
    // Manager has been configured!\n" and nothing changes. An unknown policy is refused with
    // a warning and nothing changes. Bad pool parameters (a chunk size below 1024, not a power
    // of two or not dividing the total; a pool without chunks; an alignment below 4) and an
    // incomplete memory operator are fatal assertions.
    static void config(Policy policy, MemoryOperator* memop, PoolParameter* param);

    // The process-wide facade; building it builds the manager and closes configuration.
    static CPacketManager* instance();

    // A block of at least size bytes from the policy's allocator; null when none is left.
    void* malloc(uint64_t size);
    void free(void* p);  // null does nothing
    void* memcpy(void* destination, const void* source, uint64_t count);

    uint64_t getTotalSize();  // the pool's size under policies 2 and 3, else 0
    uint64_t getFreeSize();   // bytes free in the pool under policies 2 and 3, else 0

    // Records every pool allocation with its thread and size while on; off forgets them.
    void setTrace(bool on);
    // With tracing on, prints the live traced blocks per thread and their total on standard
    // output; in every case logs the manager's dump (policy line or free lists).
    void dumpUsage();

    CPacketManager(const CPacketManager&) = delete;
    CPacketManager& operator=(const CPacketManager&) = delete;

private:
    CPacketManager();
    ~CPacketManager();

    PacketManagerInternal* m_internal;  // not owned; immortal
};

}  // namespace Memory
}  // namespace General
