// The binary buddy allocator behind the pool policies of packet memory.
//
// A pool cuts one caller-provided block into chunks of a power-of-two size and hands out
// runs of 2^order chunks. Free runs sit in one circular list per order; a freed run merges
// with its buddy while the buddy heads a free run of the same order. The pool owns its
// node and list arrays (C runtime heap), not the block. Every operation may be called from
// any thread: the pool lock guards the lists. A free of an address the pool did not hand
// out (outside the pool, inside a run, already freed) is a fatal assertion rather than a
// corrupted list.
//
// Each thread keeps a magazine per pool: runs of the small orders it freed, handed out
// again to its next allocation of that order without the pool lock. Cached runs count as
// free; they go back to the lists (and merge) when a magazine fills, when its thread ends,
// and before a dump, a listing of the free runs, or a refusal for want of space.
// Lock order: the magazine registry, then a magazine, then the pool lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "infra/infra3/Mutex.h"

namespace General {
namespace Memory {
namespace Detail {

// One per chunk, and (with the same layout) one head per free list.
//   order > 0   heads a free run of order (order - 1) and sits in that free list
//   order < 0   heads an allocated run of order (-order - 1)
//   order == 0  heads nothing: a chunk inside a run (or a list head's unused tag)
//   order >= kCachedTag  heads a free run of order (order - kCachedTag) held in a magazine
// Tags are written under the pool lock or the holding magazine's lock, and read anywhere.
struct ChunkNode {
    static constexpr int32_t kCachedTag = 0x10000;
    uint32_t id;
    std::atomic<int32_t> order;
    char* address;
    ChunkNode* pre;
    ChunkNode* next;
};
typedef ChunkNode BufferList;

class BuddyPool {
public:
    // Cuts [raw, raw + (totalSize / chunkSize + 1) * chunkSize) into chunks, starting at the
    // first chunk-aligned address. chunkSize is a power of two of at least 2 and totalSize
    // a non-zero multiple of it with fewer than 2^31 chunks (fatal otherwise). A failure to
    // get the node or list arrays is fatal.
    BuddyPool(void* raw, uint64_t totalSize, uint64_t chunkSize);
    ~BuddyPool();
    BuddyPool(const BuddyPool&) = delete;
    BuddyPool& operator=(const BuddyPool&) = delete;

    // A run of the smallest order whose length is at least size; size becomes the run
    // length and *chunk (when given) its first chunk index. Null when no run of that order
    // or above is free, or size is 0 or above the largest order; size is then unchanged.
    void* allocate(uint64_t& size, int32_t* chunk = nullptr);
    // Gives back a run that allocate handed out; null does nothing. Fatal for any other
    // address. Returns the run's first chunk index (-1 for null).
    int32_t release(void* p);

    // True when [p, p + 1) lies inside the pool's chunks.
    bool contains(const void* p) const;
    // The chunk index of an address inside the pool (-1 outside).
    int32_t chunkOf(const void* p) const;

    uint64_t totalSize() const { return m_totalSize; }
    uint64_t chunkSize() const { return uint64_t(1) << m_shift; }
    uint64_t freeSize() const;  // bytes in free runs
    char* base() const { return m_base; }
    uint32_t blockCount() const { return m_blockCount; }
    uint32_t orderCount() const { return m_orderCount; }

    // The free runs as (order, first chunk), orders ascending, each list front to back;
    // magazines are emptied into the lists first.
    std::vector<std::pair<uint32_t, uint32_t>> freeRuns() const;
    // Logs every list head and every node in it at level 4, magazines emptied first.
    void dumpFreeList() const;
    // Empties every thread's magazine of this pool into the lists.
    void flushMagazines() const;
    // Empties the calling thread's magazines of every pool and frees them; runs by
    // itself when a thread ends.
    static void releaseThreadMagazines();

    struct Magazine;

private:
    void unlink(ChunkNode* node);
    void pushFront(ChunkNode* node, uint32_t order);
    uint32_t split(uint32_t order, uint32_t want);
    // Allocates from the lists; -1 when no run of want or above is free. Takes the lock.
    int64_t allocateFromLists(uint32_t want);
    // Merges the allocated run at id (tag already checked) into the lists; lock held.
    void releaseLocked(uint32_t id, uint32_t order);
    // This thread's magazine for the pool, made on first use; null once the thread ends.
    Magazine* threadMagazine() const;
    // The rest of threadMagazine: another of the thread's magazines, or a new one.
    __attribute__((noinline)) Magazine* otherMagazine() const;
    // Empties m (its lock held) into the lists, oldest first: every order (order -1) or
    // the older half of one order.
    void drainLocked(Magazine& m, int32_t order) const;

    char* m_base;           // first chunk; fixed after construction
    uint64_t m_totalSize;   // fixed
    uint32_t m_shift;       // log2 of the chunk size; fixed
    uint32_t m_blockCount;  // chunks; fixed
    uint32_t m_orderCount;  // orders 0 .. m_orderCount - 1; fixed
    ChunkNode* m_nodes;     // m_blockCount nodes; tags and links guarded by m_lock
    BufferList* m_lists;    // m_orderCount heads; guarded by m_lock
    mutable uint64_t m_freeChunks;  // chunks in the free lists; guarded by m_lock
    mutable Infra::CMutex m_lock;
    mutable Magazine* m_magazines;  // every thread's magazine; guarded by the registry lock
};

// floor(log2(v)), with log2 of 0 taken as 0.
inline uint32_t floorLog2(uint64_t v) {
    return v == 0 ? 0 : 63 - static_cast<uint32_t>(__builtin_clzll(v));
}

}  // namespace Detail
}  // namespace Memory
}  // namespace General
