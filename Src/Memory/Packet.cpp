/*
 * Implements packets as counted handles on one body record, which holds the data pointer, the
 * sizes and what is needed to give the memory back. A handle's constructor goes through a create
 * builder that gets the memory, places the body and records its origin. Copying a handle adds a
 * reference, and the release that drops the last one calls destroy, which picks the way to free
 * from the deferred flag, the origin and the manager's policy. A builder that fails returns null,
 * which leaves an empty handle whose accessors answer null, zero or false.
 */
#include "memory/Packet.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Memory/PacketLayout.h"
#include "Memory/PacketManagerInternal.h"
#include "infra/infra3/Atomic.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Memory {

namespace {

const int32_t kPacketAllocFailed = 0x1000000d;
const uint64_t kMaxU64 = ~uint64_t(0);

// The failure callback and its mutex; never destroyed, as packets may fail during exit.
struct FailState {
    Infra::CMutex mutex;
    Infra::TFunction1<void, int> callback;  // guarded by mutex
};

// The static pointer is set up once even when several threads fail together, so they all lock the
// same mutex.
FailState& failState() {
    static FailState* state = new FailState;
    return *state;
}

unsigned long long ull(uint64_t v) {
    return static_cast<unsigned long long>(v);
}

// Tests the half-open ranges of n bytes at a and b. With n = 4, a = 100 and b = 103 they overlap
// (100 < 107 and 103 < 104); with b = 104 they only touch, and the result is false. The addresses
// are compared as integers because ordering pointers into unrelated blocks is not defined by the
// language.
bool overlaps(const void* a, const void* b, uint64_t n) {
    const uintptr_t x = reinterpret_cast<uintptr_t>(a);
    const uintptr_t y = reinterpret_cast<uintptr_t>(b);
    return x < y + n && y < x + n;
}

}  // namespace

// The one body implementation. Its record fills two cache lines: the release procedure is
// one field for both kinds that have one (a caller's buffer, a deferred buffer), and the
// small fields share a word. A pool run ends on a line boundary, so a sized body there
// takes exactly two lines.
struct OldPacketInternal final : PacketInternal {
    // A deferred body keeps originManager in this field, so code that acts on the origin has to
    // test m_deferred first, as destroy and the destructor do.
    enum Origin : uint8_t { originManager = 0, originWindow = 1, originCaller = 2 };

    // The count starts at 1 for the handle being constructed, which is why the handle constructors
    // that build a body do not call addRef.
    OldPacketInternal()
        : m_count(1),
          m_buffer(nullptr),
          m_size(0),
          m_capacity(0),
          m_ext(nullptr),
          m_extSize(0),
          m_parent(nullptr),
          m_deferredArg(nullptr),
          m_origin(originManager),
          m_deferred(0) {}

    // Gives back what the body refers to, but not the block the body itself was placed in: destroy
    // frees that afterwards. For a manager body there is nothing to do here, since its data and
    // extra area lie in blocks that destroy returns.
    ~OldPacketInternal() {
        if (m_deferred) {
            std::free(m_ext);
            // A deferred packet that never received a buffer has nothing to hand back, so its
            // procedure is not called.
            if (m_buffer != nullptr && !m_proc.empty()) m_proc(m_deferredArg, m_capacity);
        } else if (m_origin == originCaller) {
            // The procedure gets the bytes in use at this moment: a 4096-byte buffer after
            // setSize(100) is handed back with 100.
            if (!m_proc.empty()) m_proc(m_buffer, m_size);
            std::free(m_ext);
        } else if (m_origin == originWindow) {
            // Deleting the parent handle drops one reference and may destroy the parent's body, so
            // the window's data must not be touched after this.
            delete m_parent;
        }
    }

    void destroy() override;
    void addRef() override { ++m_count; }
    void release() override {
        // The last handle needs no interlocked decrement: with no other handle left, no
        // thread can take a new reference meanwhile.
        if (m_count.loadAcquire() == 1 || --m_count == 0) destroy();
    }
    uint64_t putBuffer(const void* source, uint64_t length) override;
    void* getBuffer() override { return m_buffer; }
    uint64_t getSize() override { return m_size; }
    // Moves the end of the used bytes without touching the data, so a later putBuffer appends from
    // the new end. It can grow as well as shrink; a size above the capacity is refused and changes
    // nothing.
    bool setSize(uint64_t size) override {
        if (size > m_capacity) return false;
        m_size = size;
        return true;
    }
    uint64_t getTotalSize() override { return m_capacity; }
    // Tests the size and not the pointer, because m_ext can hold the start of a heap block even
    // when no extra area was asked for.
    void* getExtraData() override { return m_extSize != 0 ? m_ext : nullptr; }
    uint64_t getExtraSize() override { return m_extSize; }

    // Sets only the pointers and sizes. The origin, the parent, the deferred flag and the
    // procedure keep their constructor values until the builder changes them.
    void setMemory(void* buffer, uint64_t size, uint64_t capacity, void* ext, uint64_t extSize) {
        m_buffer = buffer;
        m_size = size;
        m_capacity = capacity;
        m_ext = ext;
        m_extSize = extSize;
    }

    // The builders behind PacketInternal::create; their log lines name this function.
    static PacketInternal* create(uint64_t size, uint64_t extSize);
    static PacketInternal* create(const CPacket& huge, uint64_t offset, uint64_t size, uint64_t extSize);
    static PacketInternal* create(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc);
    static PacketInternal* create(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize);
    // A heap body over buffer with an optional heap extra area; null when either cannot be
    // had (a missing extra area is reported, so no packet claims one it does not have).
    static OldPacketInternal* create(void* buffer, uint64_t size, uint64_t extSize);

    // Builds a body at the naturally aligned end of [block, block + length).
    static OldPacketInternal* placeAtEnd(void* block, uint64_t length) {
        // Rounding down can move the body up to alignof - 1 bytes towards the data, and bodyRoom
        // pads the room by that much. For example, a 128-byte body aligned to 8 in a block at
        // 0x1004 of length 0x190 starts at 0x1114 and is moved to 0x1110.
        const uintptr_t end = reinterpret_cast<uintptr_t>(block) + length - sizeof(OldPacketInternal);
        return new (reinterpret_cast<void*>(end & ~uintptr_t(alignof(OldPacketInternal) - 1)))
            OldPacketInternal;
    }

    Infra::CAtomicInt64 m_count;
    void* m_buffer;       // first data byte; null for a deferred packet until putBuffer
    uint64_t m_size;      // bytes in use
    uint64_t m_capacity;  // bytes available at m_buffer
    void* m_ext;          // extra area; the heap block start for windows and policy 3
    uint64_t m_extSize;   // extra-area size asked for
    CPacket* m_parent;    // windows: a handle on the parent's body
    void* m_deferredArg;  // deferred: handed to m_proc
    uint8_t m_origin;     // Origin
    uint8_t m_deferred;   // 1 for a deferred-buffer packet
    // Caller buffers: proc(buffer, size); deferred: proc(arg, capacity); empty otherwise.
    FreeProc m_proc;
};
static_assert(sizeof(void*) != 8 || sizeof(OldPacketInternal) <= 128, "a body takes two cache lines");

uint64_t Detail::bodyRecordSize() {
    return sizeof(OldPacketInternal);
}
uint64_t Detail::bodyRecordAlignment() {
    return alignof(OldPacketInternal);
}

// The alignment must be a power of two for the mask to work. With a 128-byte body aligned to 8,
// extSize 10 and alignment 4, the room is (10 + 135 + 3) rounded down to a multiple of 4, which is
// 148. The test subtracts from the largest value so that it cannot wrap itself; on false, room is
// left as it was.
bool Detail::bodyRoom(uint64_t extSize, uint64_t alignment, uint64_t& room) {
    const uint64_t body = sizeof(OldPacketInternal) + alignof(OldPacketInternal) - 1;
    if (extSize > kMaxU64 - body - (alignment - 1)) return false;
    room = (extSize + body + alignment - 1) & ~(alignment - 1);
    return true;
}

// Runs once the count is exhausted. A body built with plain new is deleted; one placed inside a
// larger block is destroyed in place and then its block is freed, because delete would pass the
// allocator an address it never gave out.
void OldPacketInternal::destroy() {
    if (m_deferred) {
        delete this;
        return;
    }
    switch (m_origin) {
        case originManager: {
            PacketManagerInternal* manager = PacketManagerInternal::instance();
            const int32_t policy = manager->getPolicy();
            // Both pointers are copied out first: after the destructor the members are gone, and
            // under the first group of policies the body lies inside the block being freed.
            void* block = m_buffer;
            void* heap = m_ext;
            if (policy == CPacketManager::policySystem || policy == CPacketManager::policyPool ||
                policy == CPacketManager::policySystemSilent) {
                this->~OldPacketInternal();
                manager->free(block);
            } else if (policy == CPacketManager::policyPoolData) {
                this->~OldPacketInternal();
                // Under this policy the data and the body have separate owners: the manager takes
                // back the data and the C heap takes back the extra area with the body. The data
                // pointer is null for a packet of size 0.
                manager->free(block);
                std::free(heap);
            }
            return;
        }
        case originWindow: {
            void* heap = m_ext;
            // The destructor drops the parent handle while the body's memory still exists; only
            // then can the block go.
            this->~OldPacketInternal();
            std::free(heap);
            return;
        }
        case originCaller:
            delete this;
            return;
        default:
            Infra::assertionFailed("false", "PacketInternal::destroy(): unreachable!\n", __PRETTY_FUNCTION__,
                                   __FILE__, __LINE__);
    }
}

// A deferred body adopts the source pointer without copying, so the memory must stay valid for as
// long as the packet uses it, and a second call replaces the first buffer. Other bodies append a
// copy after the bytes in use and take only what fits: with capacity 1024 and size 1000, a length
// of 100 copies 24 bytes and returns 24. The caller has to compare the result with length.
uint64_t OldPacketInternal::putBuffer(const void* source, uint64_t length) {
    if (source == nullptr) return 0;
    if (m_deferred) {
        m_buffer = const_cast<void*>(source);
        m_size = length;
        return length;
    }
    // This cannot wrap here: the builders start with size at most the capacity, and setSize
    // refuses more.
    const uint64_t room = m_capacity - m_size;
    const uint64_t n = length < room ? length : room;
    if (n == 0) return 0;
    char* destination = static_cast<char*>(m_buffer) + m_size;
    // The manager's copy may be a configured operator that does not promise to handle overlap, so
    // overlapping ranges go to memmove.
    if (overlaps(destination, source, n))
        std::memmove(destination, source, static_cast<size_t>(n));
    else
        PacketManagerInternal::instance()->memcpy(destination, source, n);
    m_size += n;
    return n;
}

// ---------------------------------------------------------------------------------------
// Building bodies

namespace {

// Reports through the failure callback and supplies the null that the builders return, so
// reporting and refusing stay together.
PacketInternal* failed() {
    callPacketFailCallback(kPacketAllocFailed);
    return nullptr;
}

}  // namespace

// Builds a sized packet. The system and pool policies put data, extra area and body into one
// block; policyPoolData takes the data from the manager and keeps the extra area and the body in a
// C heap block.
PacketInternal* OldPacketInternal::create(uint64_t size, uint64_t extSize) {
    PacketManagerInternal* manager = PacketManagerInternal::instance();
    const int32_t policy = manager->getPolicy();
    const uint64_t alignment = manager->alignment();
    uint64_t room = 0;
    // Sizes that would wrap are refused like an exhausted allocator, never cut short.
    const bool fits = size <= kMaxU64 - (alignment - 1) && Detail::bodyRoom(extSize, alignment, room) &&
                      manager->align(size) <= kMaxU64 - room;

    if (policy == CPacketManager::policySystem || policy == CPacketManager::policyPool ||
        policy == CPacketManager::policySystemSilent) {
        uint64_t length = fits ? manager->align(size) + room : 0;
        // malloc takes length by reference, and a pool raises it to the full run. Asking for 1148
        // bytes from 1024-byte chunks leaves 2048 in length.
        void* block = fits ? manager->malloc(length) : nullptr;
        if (block == nullptr) {
            INFRA_WARN("PacketInternal::create(): NO enough, need size:%llu ext:%llu\n", ull(size),
                       ull(extSize));
            return failed();
        }
        // All the slack of the run goes to the data: with length 2048 and room 148 the capacity is
        // 1900, though the packet's size stays as asked. The extra area starts right behind it,
        // and the body is placed from the end of the raised length.
        const uint64_t capacity = length - room;
        OldPacketInternal* body = OldPacketInternal::placeAtEnd(block, length);
        body->setMemory(block, size, capacity, static_cast<char*>(block) + capacity, extSize);
        return body;
    }

    if (policy == CPacketManager::policyPoolData) {
        uint64_t capacity = size;
        void* data = nullptr;
        // Capacity is passed by reference and may come back as a longer run. Because the body is
        // kept elsewhere, a size that is exactly one run fills it without needing the next order.
        // Size 0 takes nothing from the manager.
        if (size > 0 && fits) data = manager->malloc(capacity);
        if (!fits || (size > 0 && data == nullptr)) {
            INFRA_WARN("PacketInternal::create(): 2 NO enough, need size:%llu ext:%llu\n", ull(size),
                       ull(extSize));
            return failed();
        }
        if (size == 0) capacity = 0;
        void* heap = std::malloc(static_cast<size_t>(room));
        if (heap == nullptr) {
            // The data was already taken, so it goes back before the failure is reported.
            manager->free(data);
            INFRA_ERROR("PacketInternal::create(): malloc failured! size:%llu\n", ull(room));
            return failed();
        }
        OldPacketInternal* body = OldPacketInternal::placeAtEnd(heap, room);
        body->setMemory(data, size, capacity, heap, extSize);
        return body;
    }

    INFRA_DEBUG("tracepoint:\n");
    return nullptr;
}

// Builds a window that shares the parent's bytes instead of copying them. Its own handle on the
// parent's body keeps the data alive after the caller drops the parent, and a window cut from a
// window keeps the whole chain alive. Capacity equals size, so putBuffer has room only after
// setSize has shortened the window.
PacketInternal* OldPacketInternal::create(const CPacket& huge, uint64_t offset, uint64_t size,
                                          uint64_t extSize) {
    PacketManagerInternal* manager = PacketManagerInternal::instance();
    const uint64_t hugeSize = huge.getSize();
    char* data = static_cast<char*>(huge.getBuffer());
    // The offset is tested first so that the subtraction cannot wrap. With 1000 bytes in use,
    // offset 900 allows a size of 100 but not 101, and offset 1000 is refused even for size 0. A
    // bad range is a caller's mistake, not a failed allocation, so the failure callback is not
    // called.
    if (data == nullptr || offset >= hugeSize || size > hugeSize - offset) {
        INFRA_WARN(
            "PacketInternal::create() offset or size is invalid!! huge_size:%llu, offset:%llu, size:%llu\n",
            ull(hugeSize), ull(offset), ull(size));
        return nullptr;
    }
    uint64_t room = 0;
    void* heap = Detail::bodyRoom(extSize, manager->alignment(), room)
                     ? std::malloc(static_cast<size_t>(room))
                     : nullptr;
    // The parent is made only once the heap block exists, so the single null test below covers
    // both failures; freeing a null heap does nothing.
    CPacket* parent = heap != nullptr ? new (std::nothrow) CPacket(huge) : nullptr;
    if (parent == nullptr) {
        std::free(heap);
        INFRA_ERROR("PacketInternal::create(): malloc failured! size:%llu\n",
                    ull(room != 0 ? room : extSize));
        return failed();
    }
    OldPacketInternal* body = OldPacketInternal::placeAtEnd(heap, room);
    body->setMemory(data + offset, size, size, heap, extSize);
    // Without this the body would keep originManager, and destroy would give the parent's data
    // address to the manager.
    body->m_origin = OldPacketInternal::originWindow;
    body->m_parent = parent;
    return body;
}

OldPacketInternal* OldPacketInternal::create(void* buffer, uint64_t size, uint64_t extSize) {
    void* ext = nullptr;
    if (extSize != 0) {
        // A size above PTRDIFF_MAX is refused before the cast, which on a 32-bit build would
        // otherwise cut it to a small number and let malloc succeed.
        ext = extSize <= static_cast<uint64_t>(PTRDIFF_MAX) ? std::malloc(static_cast<size_t>(extSize))
                                                            : nullptr;
        if (ext == nullptr) {
            INFRA_ERROR("PacketInternal::create(): malloc failured! size:%llu\n", ull(extSize));
            failed();
            return nullptr;
        }
    }
    OldPacketInternal* body = new (std::nothrow) OldPacketInternal;
    if (body == nullptr) {
        std::free(ext);
        return nullptr;
    }
    body->setMemory(buffer, size, size, ext, extSize);
    return body;
}

// Wraps a buffer of the caller's. When this returns null the procedure has not run, so the buffer
// still belongs to the caller.
PacketInternal* OldPacketInternal::create(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc) {
    // Building the manager here closes its configuration, even though this packet takes no memory
    // from it.
    PacketManagerInternal::instance();
    // A null buffer has no room: a size beside it would let putBuffer write through null.
    if (buffer == nullptr && size != 0) return nullptr;
    OldPacketInternal* body = create(buffer, size, extSize);
    if (body == nullptr) return nullptr;
    body->m_origin = originCaller;
    body->m_proc = proc;
    return body;
}

// Only the capacity is known at this point; the data arrives with putBuffer. The flag set below,
// not the origin, steers the destruction.
PacketInternal* OldPacketInternal::create(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize) {
    PacketManagerInternal::instance();
    OldPacketInternal* body = create(nullptr, capacity, extSize);
    if (body == nullptr) return nullptr;
    body->m_deferred = 1;
    body->m_proc = proc;
    body->m_deferredArg = arg;
    return body;
}

PacketInternal* PacketInternal::create(uint64_t size, uint64_t extSize) {
    return OldPacketInternal::create(size, extSize);
}

PacketInternal* PacketInternal::create(const CPacket& huge, uint64_t offset, uint64_t size,
                                       uint64_t extSize) {
    return OldPacketInternal::create(huge, offset, size, extSize);
}

PacketInternal* PacketInternal::create(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc) {
    return OldPacketInternal::create(buffer, size, extSize, proc);
}

PacketInternal* PacketInternal::create(void* buffer, uint64_t size, FreeProc proc) {
    return OldPacketInternal::create(buffer, size, 0, proc);
}

PacketInternal* PacketInternal::create(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize) {
    return OldPacketInternal::create(capacity, proc, arg, extSize);
}

// ---------------------------------------------------------------------------------------
// Handles

CPacket::CPacket() : m_internal(nullptr) {}

CPacket::CPacket(uint64_t size, uint64_t extSize) : m_internal(PacketInternal::create(size, extSize)) {}

CPacket::CPacket(const CPacket& huge, uint64_t offset, uint64_t size, uint64_t extSize)
    : m_internal(PacketInternal::create(huge, offset, size, extSize)) {}

CPacket::CPacket(void* buffer, uint64_t size, FreeProc proc)
    : m_internal(PacketInternal::create(buffer, size, proc)) {}

CPacket::CPacket(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc)
    : m_internal(PacketInternal::create(buffer, size, extSize, proc)) {}

CPacket::CPacket(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize)
    : m_internal(PacketInternal::create(capacity, proc, arg, extSize)) {}

// The source handle holds a reference during the copy, so the body cannot go away before addRef.
CPacket::CPacket(const CPacket& other) : m_internal(other.m_internal) {
    if (m_internal != nullptr) m_internal->addRef();
}

// The reference changes hands, so the count stays as it is and the source is left empty.
CPacket::CPacket(CPacket&& other) noexcept : m_internal(other.m_internal) {
    other.m_internal = nullptr;
}

CPacket& CPacket::operator=(const CPacket& other) {
    if (m_internal == other.m_internal) return *this;
    PacketInternal* old = m_internal;
    // The new body is referenced before the old one is released: the old release may destroy a
    // window whose parent handle was keeping the new body alive.
    if (other.m_internal != nullptr) other.m_internal->addRef();
    m_internal = other.m_internal;
    if (old != nullptr) old->release();
    return *this;
}

// Two different handles on the same body are handled too: one reference moves, the old one is
// released, and a count of 2 becomes 1.
CPacket& CPacket::operator=(CPacket&& other) noexcept {
    if (this == &other) return *this;
    PacketInternal* old = m_internal;
    m_internal = other.m_internal;
    other.m_internal = nullptr;
    if (old != nullptr) old->release();
    return *this;
}

CPacket::~CPacket() {
    if (m_internal != nullptr) m_internal->release();
}

void CPacket::clear() {
    PacketInternal* old = m_internal;
    // The handle is emptied before the release, so a release procedure that looks at this handle
    // finds no body instead of one being destroyed.
    m_internal = nullptr;
    if (old != nullptr) old->release();
}

uint64_t CPacket::putBuffer(const void* source, uint64_t length) {
    return m_internal != nullptr ? m_internal->putBuffer(source, length) : 0;
}
void* CPacket::getBuffer() const {
    return m_internal != nullptr ? m_internal->getBuffer() : nullptr;
}
uint64_t CPacket::getSize() const {
    return m_internal != nullptr ? m_internal->getSize() : 0;
}
bool CPacket::setSize(uint64_t size) {
    return m_internal != nullptr && m_internal->setSize(size);
}
uint64_t CPacket::getTotalSize() const {
    return m_internal != nullptr ? m_internal->getTotalSize() : 0;
}
void* CPacket::getExtraData() const {
    return m_internal != nullptr ? m_internal->getExtraData() : nullptr;
}
uint64_t CPacket::getExtraSize() const {
    return m_internal != nullptr ? m_internal->getExtraSize() : 0;
}

// ---------------------------------------------------------------------------------------
// The failure callback

void setPacketFailCallback(const Infra::TFunction1<void, int>& callback) {
    // Replacing the callback takes the same mutex as calling it, so the stored function cannot
    // change while another thread is running it.
    FailState& state = failState();
    Infra::CGuard guard(state.mutex);
    INFRA_INFO("set MallocFailStatus callback success!\n");
    state.callback = callback;
}

// The callback runs on the failing thread with the mutex held, so a slow callback makes other
// failing threads wait. With none set, the failure passes silently.
void callPacketFailCallback(int32_t code) {
    FailState& state = failState();
    Infra::CGuard guard(state.mutex);
    if (!state.callback.empty()) state.callback(code);
}

}  // namespace Memory
}  // namespace General
