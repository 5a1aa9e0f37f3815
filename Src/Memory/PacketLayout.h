// Where a packet body sits inside the block that holds it.
//
// A sized packet's block is laid out [data][extra area][body]; a window's or a pool-data
// packet's heap block [extra area][body]. The body holds an interlocked count and pointers,
// so it is placed naturally aligned at the end of its block whatever the manager's
// alignment: the room behind the data is padded by one alignment step of the body.
#pragma once

#include <cstdint>

namespace General {
namespace Memory {
namespace Detail {

// The size and alignment of one body record.
uint64_t bodyRecordSize();
uint64_t bodyRecordAlignment();

// Room for the extra area and the body: align(extSize + size + alignment - 1) of the body,
// with the manager's alignment. False when that would wrap.
bool bodyRoom(uint64_t extSize, uint64_t alignment, uint64_t& room);

}  // namespace Detail
}  // namespace Memory
}  // namespace General
