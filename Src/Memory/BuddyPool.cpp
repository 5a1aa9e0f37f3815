#include "Memory/BuddyPool.h"

#include <cstdlib>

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

}  // namespace

BuddyPool::BuddyPool(void* raw, uint64_t totalSize, uint64_t chunkSize)
    : m_base(nullptr),
      m_totalSize(totalSize),
      m_shift(floorLog2(chunkSize)),
      m_blockCount(0),
      m_orderCount(0),
      m_nodes(nullptr),
      m_lists(nullptr),
      m_freeChunks(0) {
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
        m_nodes[i] = ChunkNode{i, 0, m_base + (uint64_t(i) << m_shift), nullptr, nullptr};

    // Free runs follow the binary digits of the chunk count, largest first from chunk 0.
    uint32_t rem = m_blockCount;
    uint32_t first = 0;
    for (uint32_t o = m_orderCount; o-- > 0;) {
        BufferList& head = m_lists[o];
        head = ChunkNode{o, static_cast<int32_t>(o + 1), nullptr, &head, &head};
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
    std::free(m_lists);
    std::free(m_nodes);
}

void BuddyPool::unlink(ChunkNode* node) {
    node->order = 0;
    node->pre->next = node->next;
    node->next->pre = node->pre;
}

void BuddyPool::pushFront(ChunkNode* node, uint32_t order) {
    BufferList& head = m_lists[order];
    node->order = static_cast<int32_t>(order + 1);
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
    m_nodes[i].order = -static_cast<int32_t>(want + 1);
    return i;
}

void* BuddyPool::allocate(uint64_t& size, int32_t* chunk) {
    // The smallest order whose run holds size; 0 wraps to an order no pool has.
    const uint32_t want = floorLog2((size - 1) >> (m_shift - 1));
    if (want >= m_orderCount) return nullptr;
    uint32_t i;
    {
        Infra::CGuard guard(m_lock);
        uint32_t o = want;
        while (o < m_orderCount && m_lists[o].next == &m_lists[o]) ++o;
        if (o == m_orderCount) return nullptr;
        i = split(o, want);
        m_freeChunks -= uint64_t(1) << want;
    }
    size = (uint64_t(1) << want) << m_shift;
    if (chunk != nullptr) *chunk = static_cast<int32_t>(i);
    return m_nodes[i].address;
}

int32_t BuddyPool::release(void* p) {
    if (p == nullptr) return -1;
    // The chunk index, as a signed number so that an address below the base is caught.
    const int64_t id64 =
        static_cast<int64_t>(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(m_base)) >> m_shift;
    POOL_FREE_CHECK(id64 >= 0, "id >= 0");
    POOL_FREE_CHECK(id64 < static_cast<int64_t>(m_blockCount), "id < blockCount");
    const uint32_t first = static_cast<uint32_t>(id64);
    uint32_t id = first;
    Infra::CGuard guard(m_lock);
    ChunkNode& node = m_nodes[id];
    POOL_CHECK(node.address == static_cast<char*>(p), "Pool_Free(): address inside a block\n");
    POOL_CHECK(node.order <= 0, "Pool_Free(): double free\n");
    POOL_CHECK(node.order < 0, "Pool_Free(): double free, or an address inside a block\n");
    uint32_t t = static_cast<uint32_t>(-node.order);
    m_freeChunks += uint64_t(1) << (t - 1);
    // The freed head stops heading anything, so a second free of it is caught even when
    // it is absorbed into its buddy below.
    node.order = 0;
    while (t < m_orderCount) {
        const uint32_t half = 1u << (t - 1);
        const uint32_t b = id ^ half;
        if (b >= m_blockCount || m_nodes[b].order != static_cast<int32_t>(t)) break;
        unlink(&m_nodes[b]);
        id &= ~half;
        ++t;
    }
    pushFront(&m_nodes[id], t - 1);
    return static_cast<int32_t>(first);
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
    Infra::CGuard guard(m_lock);
    return m_freeChunks << m_shift;
}

std::vector<std::pair<uint32_t, uint32_t>> BuddyPool::freeRuns() const {
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    Infra::CGuard guard(m_lock);
    for (uint32_t o = 0; o < m_orderCount; ++o)
        for (const ChunkNode* n = m_lists[o].next; n != &m_lists[o]; n = n->next) runs.emplace_back(o, n->id);
    return runs;
}

void BuddyPool::dumpFreeList() const {
    Infra::CGuard guard(m_lock);
    for (uint32_t o = 0; o < m_orderCount; ++o) {
        const BufferList& head = m_lists[o];
        INFRA_INFO("BufferList id:%d, order:%d, head:%p, headpre:%p, next:%p\n", static_cast<int>(o),
                   head.order, static_cast<const void*>(&head), static_cast<void*>(head.pre),
                   static_cast<void*>(head.next));
        int entry = 0;
        for (const ChunkNode* n = head.next; n != &head; n = n->next, ++entry)
            INFRA_INFO("bufflist:%d, id:%d, realIdx:%d, self:%p, order:%d, pre:%p, next:%p\n",
                       static_cast<int>(o), entry, static_cast<int>(n->id), static_cast<const void*>(n),
                       n->order, static_cast<void*>(n->pre), static_cast<void*>(n->next));
    }
}

}  // namespace Detail
}  // namespace Memory
}  // namespace General
