// Packets: reference-counted byte buffers with an optional extra area beside the data.
//
// A CPacket is a handle; copies share one body, and the body (with the memory it stands
// for) is freed when its last handle lets go. The body's count is interlocked, so handles
// of one body may be copied and released on any threads at once; a single handle object,
// and the bytes of a body, are not locked: one writer fills a packet before sharing it.
// Every constructor that fails leaves an empty handle, which answers 0, null or false.
//
//   body kind        memory                                        released by
//   sized            the packet manager (policy), one block        the manager
//   window           into another packet's data, keeps it alive    dropping the parent
//   caller buffer    the caller's bytes                            proc(buffer, size)
//   deferred         the caller's bytes, attached by putBuffer     proc(arg, capacity)
//
// Allocation failures are logged and reported to the failure callback with 0x1000000d.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"

namespace General {
namespace Memory {

class CPacket;

// The shared body behind a packet. Bodies are built by create and freed by destroy at the
// last release; none has a public destructor.
struct PacketInternal {
    virtual void destroy() = 0;
    virtual void addRef() = 0;
    virtual void release() = 0;
    virtual uint64_t putBuffer(const void* source, uint64_t length) = 0;
    virtual void* getBuffer() = 0;
    virtual uint64_t getSize() = 0;
    virtual bool setSize(uint64_t size) = 0;
    virtual uint64_t getTotalSize() = 0;
    virtual void* getExtraData() = 0;
    virtual uint64_t getExtraSize() = 0;

    typedef Infra::TFunction2<void, void*, uint64_t> FreeProc;
    // Each returns a body holding one reference, or null (see CPacket's constructors).
    static PacketInternal* create(uint64_t size, uint64_t extSize);
    static PacketInternal* create(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize);
    static PacketInternal* create(void* buffer, uint64_t size, FreeProc proc);
    static PacketInternal* create(const CPacket& huge, uint64_t offset, uint64_t size, uint64_t extSize);
    static PacketInternal* create(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc);

protected:
    ~PacketInternal() {}
};

class SC_API CPacket {
public:
    typedef PacketInternal::FreeProc FreeProc;

    CPacket();
    // size bytes in use and an extra area of extSize bytes (not cleared), from the packet
    // manager. Empty when the memory cannot be had or the sizes would wrap.
    CPacket(uint64_t size, uint64_t extSize);
    // A window of size bytes into huge's data from offset, with its own extra area; it keeps
    // huge's body alive. Empty unless offset < huge's size and offset + size <= huge's size,
    // or when huge has no buffer yet.
    CPacket(const CPacket& huge, uint64_t offset, uint64_t size, uint64_t extSize);
    // Over a buffer the caller owns; the last release calls proc(buffer, current size).
    // With extSize, the extra area comes from the C runtime heap (empty packet if it cannot).
    CPacket(void* buffer, uint64_t size, FreeProc proc);
    CPacket(void* buffer, uint64_t size, uint64_t extSize, FreeProc proc);
    // A deferred packet: putBuffer attaches the caller's buffer later; the last release calls
    // proc(arg, capacity) when a buffer was attached.
    CPacket(uint32_t capacity, FreeProc proc, void* arg, uint64_t extSize);

    CPacket(const CPacket& other);
    // Takes the other body's reference before dropping its own.
    CPacket& operator=(const CPacket& other);
    // Moves take the other handle's reference and leave it empty.
    CPacket(CPacket&& other) noexcept;
    CPacket& operator=(CPacket&& other) noexcept;
    virtual ~CPacket();

    void clear();  // drops the body; the packet is empty afterwards
    bool valid() const { return m_internal != nullptr; }

    // Appends min(length, total - size) bytes behind the bytes in use and returns that count
    // (0 for a null source). A deferred packet instead attaches source as its buffer, without
    // copying, with length bytes in use, and returns length.
    uint64_t putBuffer(const void* source, uint64_t length);
    void* getBuffer() const;
    uint64_t getSize() const;
    bool setSize(uint64_t size);  // false when size exceeds the total size
    uint64_t getTotalSize() const;
    void* getExtraData() const;  // null when the extra size is 0
    uint64_t getExtraSize() const;

private:
    PacketInternal* m_internal;  // one reference, or null for an empty packet
};

// Replaces the callback called with 0x1000000d on every failed packet allocation (on the
// failing thread, before the constructor returns, with the callback's mutex held); an
// empty function object switches it off.
SC_API void setPacketFailCallback(const Infra::TFunction1<void, int>& callback);
SC_API void callPacketFailCallback(int32_t code);

}  // namespace Memory
}  // namespace General
