#include "Memory/BuddyPool.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <thread>

#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Memory {
namespace Detail {

namespace {

[[noreturn]] void poolFatal(const char* expression, const char* message, const char* function, int line) {
    Infra::assertionFailed(expression, message, function, __FILE__, line);
}

#define POOL_CHECK(expr, message) \
    ((expr) ? static_cast<void>(0) : poolFatal(#expr, message, __PRETTY_FUNCTION__, __LINE__))

// An address outside the pool, reported with the expression text given.
#define POOL_FREE_CHECK(expr, text) \
    ((expr) ? static_cast<void>(0)  \
            : poolFatal(text, "Pool_Free(): address outside the pool\n", __PRETTY_FUNCTION__, __LINE__))

constexpr uint32_t kMagazineOrders = 6;  // runs of 1 to 32 chunks are cached
constexpr uint32_t kMagazineDepth = 8;   // per order; a full order gives back its older half

// Held for a few instructions by the owning thread, and by a flush of all magazines.
class SpinLock {
public:
    void lock() {
        while (m_held.exchange(true, std::memory_order_acquire))
            while (m_held.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    void unlock() { m_held.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_held{false};
};

// Guards every pool's magazine list and each magazine's pool pointer while it changes.
// Never destroyed: threads may end after static destruction began.
Infra::CMutex& registryMutex() {
    static Infra::CMutex* mutex = new Infra::CMutex;
    return *mutex;
}

}  // namespace

// On cache lines of its own: written on every allocation and free by its thread.
struct alignas(64) BuddyPool::Magazine {
    struct Entry {
        uint32_t chunk;
        uint32_t sequence;  // release order, so that a flush merges runs as freed
    };
    explicit Magazine(const BuddyPool* owner) : pool(owner) {}

    SpinLock lock;
    std::atomic<uint64_t> chunks{0};     // chunks cached; written under lock, read anywhere
    std::atomic<const BuddyPool*> pool;  // null once the pool is destroyed
    Magazine* poolNext = nullptr;        // guarded by the registry lock
    Magazine* threadNext = nullptr;      // the owning thread's list; that thread only
    uint32_t sequence = 0;               // guarded by lock
    uint32_t count[kMagazineOrders] = {};
    Entry runs[kMagazineOrders][kMagazineDepth];
};

namespace {

// The calling thread's magazines, one per pool it freed into; plain, so they stay
// readable while the thread's destructors run.
thread_local BuddyPool::Magazine* t_magazines = nullptr;
thread_local bool t_ended = false;

struct MagazineReaper {
    ~MagazineReaper() {
        t_ended = true;
        BuddyPool::releaseThreadMagazines();
    }
};
thread_local MagazineReaper t_reaper;

}  // namespace

BuddyPool::BuddyPool(void* raw, uint64_t totalSize, uint64_t chunkSize)
    : m_base(nullptr),
      m_totalSize(totalSize),
      m_shift(floorLog2(chunkSize)),
      m_blockCount(0),
      m_orderCount(0),
      m_nodes(nullptr),
      m_lists(nullptr),
      m_freeChunks(0),
      m_magazines(nullptr) {
    POOL_CHECK(chunkSize >= 2 && (chunkSize & (chunkSize - 1)) == 0, "chunk size is not a power of two\n");
    POOL_CHECK(totalSize >= chunkSize && totalSize % chunkSize == 0 && totalSize / chunkSize < 0x80000000u,
               "pool size is not a positive multiple of the chunk size\n");
    POOL_CHECK(raw != nullptr, "no block for the pool\n");
    m_blockCount = static_cast<uint32_t>(totalSize / chunkSize);
    m_orderCount = floorLog2(m_blockCount) + 1;
    // The block holds one spare chunk so that the base can be rounded up inside it.
    const uintptr_t mask = static_cast<uintptr_t>(chunkSize - 1);
    m_base = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + mask) & ~mask);

    m_nodes = static_cast<ChunkNode*>(std::malloc(sizeof(ChunkNode) * m_blockCount));
    if (m_nodes == nullptr) {
        INFRA_FATAL("ChunkNode malloc failed!\n");
        Infra::assertionFailed("0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    m_lists = static_cast<BufferList*>(std::malloc(sizeof(BufferList) * m_orderCount));
    if (m_lists == nullptr) {
        INFRA_FATAL("BufferList malloc failed!\n");
        Infra::assertionFailed("0", __PRETTY_FUNCTION__, __FILE__, __LINE__);
    }
    for (uint32_t i = 0; i < m_blockCount; ++i)
        new (&m_nodes[i]) ChunkNode{i, 0, m_base + (uint64_t(i) << m_shift), nullptr, nullptr};

    // Free runs follow the binary digits of the chunk count, largest first from chunk 0.
    uint32_t rem = m_blockCount;
    uint32_t first = 0;
    for (uint32_t o = m_orderCount; o-- > 0;) {
        BufferList& head = *new (&m_lists[o]) ChunkNode{o, static_cast<int32_t>(o + 1), nullptr, nullptr, nullptr};
        head.pre = &head;
        head.next = &head;
        const uint32_t k = rem >> o;
        rem &= (1u << o) - 1;
        for (uint32_t n = 0; n < k; ++n) {
            ChunkNode* node = &m_nodes[first];
            node->order = static_cast<int32_t>(o + 1);
            node->pre = head.pre;
            node->next = &head;
            head.pre->next = node;
            head.pre = node;
            first += 1u << o;
        }
    }
    m_freeChunks = m_blockCount;
}

BuddyPool::~BuddyPool() {
    // Magazines stay with their threads, which free them; their runs go with the pool.
    {
        Infra::CGuard registry(registryMutex());
        for (Magazine* m = m_magazines; m != nullptr; m = m->poolNext) {
            m->lock.lock();
            m->pool.store(nullptr, std::memory_order_relaxed);
            m->lock.unlock();
        }
    }
    std::free(m_lists);
    std::free(m_nodes);
}

void BuddyPool::unlink(ChunkNode* node) {
    node->order.store(0, std::memory_order_relaxed);
    node->pre->next = node->next;
    node->next->pre = node->pre;
}

void BuddyPool::pushFront(ChunkNode* node, uint32_t order) {
    BufferList& head = m_lists[order];
    node->order.store(static_cast<int32_t>(order + 1), std::memory_order_relaxed);
    node->pre = &head;
    node->next = head.next;
    head.next->pre = node;
    head.next = node;
}

// Takes the front run of list order and splits it down to want: every lower half goes
// back to the lists, the highest-addressed run of 2^want chunks is handed out.
uint32_t BuddyPool::split(uint32_t order, uint32_t want) {
    ChunkNode* front = m_lists[order].next;
    uint32_t i = front->id;
    unlink(front);
    while (order > want) {
        --order;
        pushFront(&m_nodes[i], order);
        i += 1u << order;
    }
    m_nodes[i].order.store(-static_cast<int32_t>(want + 1), std::memory_order_relaxed);
    return i;
}

void* BuddyPool::allocate(uint64_t& size, int32_t* chunk) {
    // The smallest order whose run holds size; 0 wraps to an order no pool has.
    const uint32_t want = floorLog2((size - 1) >> (m_shift - 1));
    if (want >= m_orderCount) return nullptr;
    int64_t i = -1;
    if (want < kMagazineOrders) {
        Magazine* m = threadMagazine();
        if (m != nullptr) {
            m->lock.lock();
            if (m->count[want] != 0) {
                i = m->runs[want][--m->count[want]].chunk;
                m_nodes[i].order.store(-static_cast<int32_t>(want + 1), std::memory_order_relaxed);
                m->chunks.store(m->chunks.load(std::memory_order_relaxed) - (uint64_t(1) << want),
                                std::memory_order_relaxed);
            }
            m->lock.unlock();
        }
    }
    if (i < 0) i = allocateFromLists(want);
    if (i < 0) {
        // Runs cached by any thread count as free: gather them before refusing.
        flushMagazines();
        i = allocateFromLists(want);
    }
    if (i < 0) return nullptr;
    size = (uint64_t(1) << want) << m_shift;
    if (chunk != nullptr) *chunk = static_cast<int32_t>(i);
    return m_nodes[i].address;
}

int64_t BuddyPool::allocateFromLists(uint32_t want) {
    Infra::CGuard guard(m_lock);
    uint32_t o = want;
    while (o < m_orderCount && m_lists[o].next == &m_lists[o]) ++o;
    if (o == m_orderCount) return -1;
    m_freeChunks -= uint64_t(1) << want;
    return split(o, want);
}

int32_t BuddyPool::release(void* p) {
    if (p == nullptr) return -1;
    // The chunk index, as a signed number so that an address below the base is caught.
    const int64_t id64 =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_base)) >> m_shift;
    POOL_FREE_CHECK(id64 >= 0, "id >= 0");
    POOL_FREE_CHECK(id64 < static_cast<int64_t>(m_blockCount), "id < blockCount");
    const uint32_t id = static_cast<uint32_t>(id64);
    ChunkNode& node = m_nodes[id];
    POOL_CHECK(node.address == static_cast<char*>(p), "Pool_Free(): address inside a block\n");
    int32_t tag = node.order.load(std::memory_order_relaxed);
    POOL_CHECK(tag <= 0, "Pool_Free(): double free\n");
    POOL_CHECK(tag < 0, "Pool_Free(): double free, or an address inside a block\n");
    const uint32_t order = static_cast<uint32_t>(-tag - 1);
    Magazine* m = order < kMagazineOrders ? threadMagazine() : nullptr;
    if (m != nullptr) {
        m->lock.lock();
        // The tag changes only from "allocated", so a racing second free is still caught.
        const bool taken = node.order.compare_exchange_strong(
            tag, ChunkNode::kCachedTag + static_cast<int32_t>(order), std::memory_order_relaxed);
        if (!taken) m->lock.unlock();
        POOL_CHECK(taken, "Pool_Free(): double free\n");
        if (m->count[order] == kMagazineDepth) drainLocked(*m, static_cast<int32_t>(order));
        m->runs[order][m->count[order]++] = Magazine::Entry{id, m->sequence++};
        m->chunks.store(m->chunks.load(std::memory_order_relaxed) + (uint64_t(1) << order),
                        std::memory_order_relaxed);
        m->lock.unlock();
        return static_cast<int32_t>(id);
    }
    Infra::CGuard guard(m_lock);
    // The freed head stops heading anything, so a second free of it is caught even when
    // it is absorbed into its buddy below.
    const bool taken = node.order.compare_exchange_strong(tag, 0, std::memory_order_relaxed);
    POOL_CHECK(taken, "Pool_Free(): double free\n");
    releaseLocked(id, order);
    return static_cast<int32_t>(id);
}

void BuddyPool::releaseLocked(uint32_t id, uint32_t order) {
    uint32_t t = order + 1;
    m_freeChunks += uint64_t(1) << order;
    m_nodes[id].order.store(0, std::memory_order_relaxed);
    while (t < m_orderCount) {
        const uint32_t half = 1u << (t - 1);
        const uint32_t b = id ^ half;
        if (b >= m_blockCount || m_nodes[b].order.load(std::memory_order_relaxed) != static_cast<int32_t>(t))
            break;
        unlink(&m_nodes[b]);
        id &= ~half;
        ++t;
    }
    pushFront(&m_nodes[id], t - 1);
}

BuddyPool::Magazine* BuddyPool::threadMagazine() const {
    // Mostly the thread's first magazine: its only pool.
    Magazine* first = t_magazines;
    if (first != nullptr && first->pool.load(std::memory_order_relaxed) == this) return first;
    return otherMagazine();
}

BuddyPool::Magazine* BuddyPool::otherMagazine() const {
    for (Magazine* m = t_magazines; m != nullptr; m = m->threadNext)
        if (m->pool.load(std::memory_order_relaxed) == this) return m;
    if (t_ended) return nullptr;
    Magazine* made = new (std::nothrow) Magazine(this);
    if (made == nullptr) return nullptr;
    static_cast<void>(&t_reaper);  // registers the thread's end
    Infra::CGuard registry(registryMutex());
    // Magazines of pools destroyed meanwhile go now.
    for (Magazine** link = &t_magazines; *link != nullptr;) {
        Magazine* m = *link;
        if (m->pool.load(std::memory_order_relaxed) != nullptr) {
            link = &m->threadNext;
            continue;
        }
        *link = m->threadNext;
        delete m;
    }
    made->poolNext = m_magazines;
    m_magazines = made;
    made->threadNext = t_magazines;
    t_magazines = made;
    return made;
}

void BuddyPool::drainLocked(Magazine& m, int32_t order) const {
    Magazine::Entry entries[kMagazineOrders * kMagazineDepth];
    uint32_t orders[kMagazineOrders * kMagazineDepth];
    uint32_t n = 0;
    for (uint32_t o = 0; o < kMagazineOrders; ++o) {
        if (order >= 0 && o != static_cast<uint32_t>(order)) continue;
        // A whole flush empties the order; a full order keeps its newer half.
        const uint32_t take = order >= 0 ? m.count[o] / 2 : m.count[o];
        for (uint32_t k = 0; k < take; ++k) {
            entries[n] = m.runs[o][k];
            orders[n++] = o;
        }
        std::copy(m.runs[o] + take, m.runs[o] + m.count[o], m.runs[o]);
        m.count[o] -= take;
    }
    if (n == 0) return;
    uint32_t index[kMagazineOrders * kMagazineDepth];
    for (uint32_t k = 0; k < n; ++k) index[k] = k;
    std::sort(index, index + n, [&](uint32_t a, uint32_t b) { return entries[a].sequence < entries[b].sequence; });
    uint64_t moved = 0;
    BuddyPool& self = const_cast<BuddyPool&>(*this);
    {
        Infra::CGuard guard(m_lock);
        for (uint32_t k = 0; k < n; ++k) {
            self.releaseLocked(entries[index[k]].chunk, orders[index[k]]);
            moved += uint64_t(1) << orders[index[k]];
        }
    }
    m.chunks.store(m.chunks.load(std::memory_order_relaxed) - moved, std::memory_order_relaxed);
}

void BuddyPool::flushMagazines() const {
    Infra::CGuard registry(registryMutex());
    for (Magazine* m = m_magazines; m != nullptr; m = m->poolNext) {
        m->lock.lock();
        drainLocked(*m, -1);
        m->lock.unlock();
    }
}

void BuddyPool::releaseThreadMagazines() {
    Infra::CGuard registry(registryMutex());
    while (t_magazines != nullptr) {
        Magazine* m = t_magazines;
        t_magazines = m->threadNext;
        const BuddyPool* pool = m->pool.load(std::memory_order_relaxed);
        if (pool != nullptr) {
            m->lock.lock();
            pool->drainLocked(*m, -1);
            m->lock.unlock();
            Magazine** link = &pool->m_magazines;
            while (*link != m) link = &(*link)->poolNext;
            *link = m->poolNext;
        }
        delete m;
    }
}

bool BuddyPool::contains(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return c >= m_base && static_cast<uint64_t>(c - m_base) < m_totalSize;
}

int32_t BuddyPool::chunkOf(const void* p) const {
    if (!contains(p)) return -1;
    return static_cast<int32_t>(static_cast<uint64_t>(static_cast<const char*>(p) - m_base) >> m_shift);
}

uint64_t BuddyPool::freeSize() const {
    uint64_t cached = 0;
    Infra::CGuard registry(registryMutex());
    for (const Magazine* m = m_magazines; m != nullptr; m = m->poolNext)
        cached += m->chunks.load(std::memory_order_relaxed);
    Infra::CGuard guard(m_lock);
    return (m_freeChunks + cached) << m_shift;
}

std::vector<std::pair<uint32_t, uint32_t>> BuddyPool::freeRuns() const {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    flushMagazines();
    Infra::CGuard guard(m_lock);
    for (uint32_t o = 0; o < m_orderCount; ++o)
        for (const ChunkNode* n = m_lists[o].next; n != &m_lists[o]; n = n->next) runs.emplace_back(o, n->id);
    return runs;
}

void BuddyPool::dumpFreeList() const {
    flushMagazines();
    Infra::CGuard guard(m_lock);
    for (uint32_t o = 0; o < m_orderCount; ++o) {
        const BufferList& head = m_lists[o];
        INFRA_INFO("BufferList id:%d, order:%d, head:%p, headpre:%p, next:%p\n", static_cast<int>(o),
                   head.order.load(std::memory_order_relaxed), static_cast<const void*>(&head), static_cast<void*>(head.pre),
                   static_cast<void*>(head.next));
        int entry = 0;
        for (const ChunkNode* n = head.next; n != &head; n = n->next, ++entry)
            INFRA_INFO("bufflist:%d, id:%d, realIdx:%d, self:%p, order:%d, pre:%p, next:%p\n",
                       static_cast<int>(o), entry, static_cast<int>(n->id), static_cast<const void*>(n),
                       n->order.load(std::memory_order_relaxed), static_cast<void*>(n->pre), static_cast<void*>(n->next));
    }
}

}  // namespace Detail
}  // namespace Memory
}  // namespace General
