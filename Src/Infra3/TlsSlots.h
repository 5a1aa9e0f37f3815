// The three process-wide thread-local slots: last error, current client, callback tag.
//
// They are built on first use (and forced at load) and live until the process ends, so
// code that runs during static destruction or on late threads still reads and writes
// them safely. Each reader starts from 0 and keeps the low 32 bits.
#pragma once

#include <cstdint>

#include "infra/infra3/TlsSlot.h"

namespace General {
namespace Infra {
namespace Detail {

CTlsSlot& lastErrorSlot();
CTlsSlot& currentClientSlot();
CTlsSlot& callbackTagSlot();

inline uint32_t readSlot32(const CTlsSlot& slot) {
    void* value = nullptr;
    slot.getValue(value);
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
