// The millisecond and microsecond clocks that threads and timers read. Both go
// through the platform clock seam, so a test's manual clock drives watchdogs and
// timer ticks.
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace Detail {

inline uint64_t currentMilliSecond() {
    return Platform::monotonicMicroseconds() / 1000u;
}
inline uint64_t currentMicroSecond() {
    return Platform::monotonicMicroseconds();
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
