// Read-only views of the timer service for tests and benchmarks.
#pragma once

#include <cstdint>

#include "infra/infra3/Timer.h"

namespace General {
namespace Infra {

struct TimerAccess {
    // The manager's clock in milliseconds, as of its last tick.
    static uint64_t serviceTime();
    static uint64_t dueTime(CTimer& timer);
    static int idleWorkers();
    static int busyWorkers();
    // Shuts the service down as the exit hook does; false when busy workers were left.
    static bool shutdownForExit(unsigned int waitMilliseconds);
};

}  // namespace Infra
}  // namespace General
