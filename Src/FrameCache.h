// The live-frame cache: the most recent frames of one live stream, read back by sequence
// number or by age.
//
// The cache shares the packets of the frames pushed into it (no bytes copied) in a ring of
// slots allocated once at construction; pushing and reading allocate nothing. Each pushed
// frame gets the next sequence number (0 first); readers keep a position (the sequence they
// want next, all 64 bits set for "the newest") and learn how many frames they lost. When the
// process-wide packet pool runs short the cache gives old frames back by itself. Every
// operation holds the cache's own mutex, a leaf lock: the stream's thread pushes while host
// threads read.
#pragma once

#include <cstdint>

#include "infra/infra3/Mutex.h"
#include "stream/MediaFrame.h"

namespace General {
namespace Stream {

class CFrameCache {
public:
    // The most slots a cache makes; larger capacities are clamped (and logged).
    static constexpr int32_t kMaxCapacity = 1 << 20;
    static constexpr int32_t kMinCount = 5;
    // The position that stands for the newest frame.
    static constexpr uint64_t kNewest = ~uint64_t(0);

    // capacity is clamped into 5..kMaxCapacity; the slots are made now, all empty. When
    // they cannot be made an error is logged and the cache holds nothing (push is refused).
    // Sequence numbers start at firstSequence (0 or more).
    explicit CFrameCache(int32_t capacity, int64_t firstSequence = 0);
    ~CFrameCache();
    CFrameCache(const CFrameCache&) = delete;
    CFrameCache& operator=(const CFrameCache&) = delete;

    // Keeps frame (sharing its packet) as the newest, after trimming to the count limit and
    // dropping old frames under pool pressure. false when refused: the cache has no slots,
    // or the sequence numbers are used up (INT64_MAX, logged once; never wraps).
    bool push(const CMediaFrame& frame);

    // The frame at position, and position moved past it. An empty frame, position kept,
    // when the cache is empty or the reader is up to date. A position older than the oldest
    // frame held moves to the oldest and lost tells how many were missed (a position of 0
    // counts no loss: a reader starting at 0 begins with the oldest). Positions are compared
    // as signed 64-bit numbers; lost saturates at INT64_MAX.
    CMediaFrame get(uint64_t& position, int64_t& lost);

    // The sequence of the oldest held frame whose pts0 is at most seconds older than the
    // newest frame's; 0 for an empty cache. Differences are taken in 64 bits.
    uint64_t findPosition(int32_t seconds);

    // The most frames kept: n clamped into 5..capacity (a value above the capacity is
    // logged); the oldest frames beyond it are dropped now.
    void setMaxCount(int64_t n);
    int32_t maxCount();

    // Drops every frame; the next frame still gets the next sequence number.
    void clear();
    // Switches pushing on or off (on when made); off also drops every frame, in one step
    // under the cache's lock, so no push that races the switch stays readable.
    void setAccepting(bool on);

    int32_t capacity() const;
    int32_t size();
    int64_t firstSequence();
    int64_t nextSequence();

    // The free part of the packet pool in 1/1024 of its size, re-read on every 65th call
    // of the process (all caches together; racing calls may lose a count, which only moves
    // a reading by a call or so); 1024 until a pool of at least 1 KiB is seen. Once the
    // packet manager is built without a pool nothing is counted or read.
    static uint32_t poolFreeLevel();

    class Ring;
    struct Internal;

private:
    Internal* m_internal;  // owned
};

namespace Detail {

// The pool's total and free bytes, as poolFreeLevel reads them.
struct PoolUsage {
    uint64_t total;
    uint64_t free;
};
typedef PoolUsage (*PoolUsageReader)();

// Replaces the reader of the pool's sizes (null: the packet manager's) and returns the one
// in place. The level goes back to 1024 and the next poolFreeLevel call reads the new
// reader. For tests and diagnostics; any thread, caches see it from their next push.
PoolUsageReader setPoolUsageReader(PoolUsageReader reader);

}  // namespace Detail

}  // namespace Stream
}  // namespace General
