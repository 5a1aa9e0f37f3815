// POSIX backend of sleeping until a moment of the system's monotonic clock.
#include <errno.h>
#include <time.h>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

void sleepUntilSystemMicroseconds(uint64_t until) {
    timespec deadline;
    deadline.tv_sec = static_cast<time_t>(until / 1000000u);
    deadline.tv_nsec = static_cast<long>(until % 1000000u) * 1000L;
    // The same clock as systemClock().monotonicMicroseconds(); an absolute deadline
    // survives interruptions without drifting.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace Platform
}  // namespace General
