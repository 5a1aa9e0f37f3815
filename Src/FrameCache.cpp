#include "FrameCache.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "Memory/PacketManagerInternal.h"
#include "infra/infra3/PrintLog.h"
#include "memory/PacketManager.h"

namespace General {
namespace Stream {

// The frames in a ring of slots, oldest at head. Used only under the cache's mutex.
// Invariants: 0 <= count <= capacity, tail == (head + count) % capacity,
// nextSequence == firstSequence + count; the frame with sequence s sits in slot
// (head + s - firstSequence) % capacity.
class CFrameCache::Ring {
public:
    Ring(int32_t capacity, int64_t firstSequence)
        : m_frames(new (std::nothrow) CMediaFrame[size_t(capacity)]),
          m_capacity(m_frames ? capacity : 0),
          m_head(0),
          m_tail(0),
          m_count(0),
          m_firstSequence(firstSequence),
          m_nextSequence(firstSequence) {}
    ~Ring() {
        clear();
        delete[] m_frames;
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    CMediaFrame& at(int32_t i) { return m_frames[wrap(m_head + i)]; }
    CMediaFrame& atSequence(int64_t s) { return at(static_cast<int32_t>(s - m_firstSequence)); }
    CMediaFrame& back() { return m_frames[wrap(m_tail + m_capacity - 1)]; }

    // Lets go of the n oldest frames; n <= count.
    void popFront(int32_t n) {
        for (int32_t i = 0; i < n; ++i) at(i).clear();
        m_head = wrap(m_head + n);
        m_count -= n;
        m_firstSequence += n;
    }
    // Shares frame's packet in the slot at tail; only when not full.
    void pushBack(const CMediaFrame& frame) {
        m_frames[m_tail] = frame;
        ++m_count;
        m_tail = wrap(m_tail + 1);
        ++m_nextSequence;
    }
    // popFront(1) then pushBack(frame) on a full ring, in one assignment: the oldest slot
    // is the tail slot, so it takes the new frame's packet and lets go of its own.
    void replaceOldest(const CMediaFrame& frame) {
        m_frames[m_head] = frame;
        m_head = m_tail = wrap(m_head + 1);
        ++m_firstSequence;
        ++m_nextSequence;
    }
    void clear() {
        if (m_count > 0) popFront(m_count);
        m_head = m_tail = 0;
        m_firstSequence = m_nextSequence;
        m_count = 0;
    }

    bool usable() const { return m_frames != nullptr; }
    bool empty() const { return m_count == 0; }
    bool full() const { return m_count == m_capacity; }
    int32_t size() const { return m_count; }
    int32_t capacity() const { return m_capacity; }
    int64_t firstSequence() const { return m_firstSequence; }
    int64_t nextSequence() const { return m_nextSequence; }

private:
    // i mod capacity for 0 <= i < 2 * capacity, without a division on the frame path.
    int32_t wrap(int32_t i) const { return i >= m_capacity ? i - m_capacity : i; }

    CMediaFrame* m_frames;  // owned, capacity slots
    int32_t m_capacity;
    int32_t m_head;
    int32_t m_tail;
    int32_t m_count;
    int64_t m_firstSequence;
    int64_t m_nextSequence;
};

// One cache line: a live load visits each cache once per frame, long after its last push,
// so every line a push reads is a miss.
struct alignas(64) CFrameCache::Internal {
    Internal(int32_t capacity, int64_t firstSequence) : ring(capacity, firstSequence) {
        maxCount = ring.capacity();
    }

    Infra::CMutex mutex;
    int32_t maxCount;              // guarded by mutex; kMinCount..capacity; fills the mutex's word
    Ring ring;                     // guarded by mutex
    int32_t dropCountdown = 0;     // guarded by mutex; pushes left in a pressure window, >= -1
    bool exhaustedLogged = false;  // guarded by mutex
    bool accepting = true;         // guarded by mutex
};
static_assert(sizeof(void*) != 8 || sizeof(CFrameCache::Internal) <= 64, "a cache's state takes one line");

namespace {

// Process-wide pool-pressure state shared by every cache.
std::atomic<uint64_t> s_levelCalls{0};
std::atomic<uint32_t> s_poolFreeLevel{1024};
std::atomic<Detail::PoolUsageReader> s_usageReader{nullptr};

// Set once the packet manager is seen built without a pool: its sizes then stay 0 for
// good, so counting calls would change nothing.
std::atomic<bool> s_noPool{false};

bool noPool() {
    if (s_noPool.load(std::memory_order_relaxed)) return true;
    const Memory::PacketManagerInternal* manager = Memory::PacketManagerInternal::existing();
    if (manager == nullptr || manager->pool() != nullptr) return false;
    s_noPool.store(true, std::memory_order_relaxed);
    return true;
}

Detail::PoolUsage packetManagerUsage() {
    Memory::CPacketManager* manager = Memory::CPacketManager::instance();
    return Detail::PoolUsage{manager->getTotalSize(), manager->getFreeSize()};
}

int32_t clampCapacity(int32_t capacity) {
    if (capacity <= CFrameCache::kMinCount) return CFrameCache::kMinCount;
    if (capacity > CFrameCache::kMaxCapacity) {
        INFRA_WARN("frame cache capacity:%d above %d, clamped\n", capacity, CFrameCache::kMaxCapacity);
        return CFrameCache::kMaxCapacity;
    }
    return capacity;
}

}  // namespace

Detail::PoolUsageReader Detail::setPoolUsageReader(PoolUsageReader reader) {
    PoolUsageReader previous = s_usageReader.exchange(reader);
    s_poolFreeLevel = 1024;
    s_levelCalls = 64;
    return previous;
}

uint32_t CFrameCache::poolFreeLevel() {
    Detail::PoolUsageReader reader = s_usageReader.load(std::memory_order_acquire);
    if (reader == nullptr && noPool()) return s_poolFreeLevel.load(std::memory_order_relaxed);
    // A plain load and store, not a locked increment: every cache's push goes through here,
    // and a count lost to a racing push only moves the next reading by a call or so.
    const uint64_t calls = s_levelCalls.load(std::memory_order_relaxed) + 1;
    if (calls <= 64) {
        s_levelCalls.store(calls, std::memory_order_relaxed);
        return s_poolFreeLevel.load(std::memory_order_relaxed);
    }
    s_levelCalls.store(0, std::memory_order_relaxed);
    Detail::PoolUsage usage = reader ? reader() : packetManagerUsage();
    if (usage.total >= 1024) {
        const uint32_t level = static_cast<uint32_t>(usage.free / (usage.total >> 10));
        s_poolFreeLevel.store(level, std::memory_order_relaxed);
        return level;
    }
    return s_poolFreeLevel.load(std::memory_order_relaxed);
}

CFrameCache::CFrameCache(int32_t capacity, int64_t firstSequence)
    : m_internal(new Internal(clampCapacity(capacity), std::max<int64_t>(firstSequence, 0))) {
    if (!m_internal->ring.usable())
        INFRA_ERROR("this:%p frame cache of %d slots could not be made\n", static_cast<void*>(this),
                    clampCapacity(capacity));
}

CFrameCache::~CFrameCache() {
    delete m_internal;
}

bool CFrameCache::push(const CMediaFrame& frame) {
    Infra::CGuard guard(m_internal->mutex);
    Ring& ring = m_internal->ring;
    if (!ring.usable() || !m_internal->accepting) return false;
    if (ring.nextSequence() == INT64_MAX) {
        if (!m_internal->exhaustedLogged)
            INFRA_ERROR("this:%p frame cache sequence numbers used up, frames refused\n",
                        static_cast<void*>(this));
        m_internal->exhaustedLogged = true;
        return false;
    }
    int32_t& maxCount = m_internal->maxCount;
    int32_t& countdown = m_internal->dropCountdown;
    if (ring.size() > maxCount) ring.popFront(ring.size() - maxCount);

    // Pool pressure: below 300/1024 free the older half goes at once and opens a window of
    // that many pushes; inside it, every push below 200/1024 drops 25 more, keeping 5.
    int32_t drop = 0;
    const int32_t level = static_cast<int32_t>(std::min<uint32_t>(poolFreeLevel(), INT32_MAX));
    if (countdown > 0) {
        if (level < 200) drop = 25;
    } else if (level < 300) {
        drop = ring.size() / 2;
        countdown = drop;
    }
    if (drop > 0) {
        int32_t d = std::min(ring.size() - kMinCount, drop);
        if (d <= 0 && level < 300) d = ring.size() / 4;
        if (d > 0) ring.popFront(d);
    }
    if (ring.full())
        ring.replaceOldest(frame);
    else
        ring.pushBack(frame);
    if (countdown >= 0) --countdown;  // rests at -1 outside a window
    return true;
}

CMediaFrame CFrameCache::get(uint64_t& position, int64_t& lost) {
    Infra::CGuard guard(m_internal->mutex);
    Ring& ring = m_internal->ring;
    lost = 0;
    if (ring.empty()) return CMediaFrame();
    const int64_t first = ring.firstSequence();
    int64_t at = position == kNewest ? ring.nextSequence() - 1 : static_cast<int64_t>(position);
    if (at < first) {
        if (at != 0) lost = (at < 0 && first > INT64_MAX + at) ? INT64_MAX : first - at;
        at = first;
    }
    if (at >= ring.nextSequence()) return CMediaFrame();
    position = static_cast<uint64_t>(at + 1);
    return ring.atSequence(at);
}

uint64_t CFrameCache::findPosition(int32_t seconds) {
    Infra::CGuard guard(m_internal->mutex);
    Ring& ring = m_internal->ring;
    if (ring.empty()) return 0;
    const uint64_t newest = ring.back().getPts(CMediaFrame::pts0);
    const int64_t limit = int64_t(seconds) * 1000;
    int64_t s = ring.firstSequence();
    for (; s < ring.nextSequence(); ++s) {
        const CMediaFrame& frame = ring.atSequence(s);
        if (!frame.valid()) break;
        if (static_cast<int64_t>(newest - frame.getPts(CMediaFrame::pts0)) <= limit) break;
    }
    return static_cast<uint64_t>(s);
}

void CFrameCache::setMaxCount(int64_t n) {
    Infra::CGuard guard(m_internal->mutex);
    Ring& ring = m_internal->ring;
    if (n > ring.capacity())
        INFRA_WARN("this:%p frame cache count:%lld above capacity %d, clamped\n", static_cast<void*>(this),
                   static_cast<long long>(n), ring.capacity());
    int64_t count = std::min<int64_t>(std::max<int64_t>(n, kMinCount), ring.capacity());
    m_internal->maxCount = static_cast<int32_t>(count);
    if (ring.size() > count) ring.popFront(ring.size() - m_internal->maxCount);
}

int32_t CFrameCache::maxCount() {
    Infra::CGuard guard(m_internal->mutex);
    return m_internal->maxCount;
}

void CFrameCache::clear() {
    Infra::CGuard guard(m_internal->mutex);
    m_internal->ring.clear();
}

void CFrameCache::setAccepting(bool on) {
    Infra::CGuard guard(m_internal->mutex);
    m_internal->accepting = on;
    if (!on) m_internal->ring.clear();
}

int32_t CFrameCache::capacity() const {
    return m_internal->ring.capacity();
}

int32_t CFrameCache::size() {
    Infra::CGuard guard(m_internal->mutex);
    return m_internal->ring.size();
}

int64_t CFrameCache::firstSequence() {
    Infra::CGuard guard(m_internal->mutex);
    return m_internal->ring.firstSequence();
}

int64_t CFrameCache::nextSequence() {
    Infra::CGuard guard(m_internal->mutex);
    return m_internal->ring.nextSequence();
}

}  // namespace Stream
}  // namespace General
