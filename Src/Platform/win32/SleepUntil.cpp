// Win32 backend of sleeping until a moment of the system's monotonic clock: Sleep takes
// whole milliseconds and may end a little early, so it sleeps again for what is left.
#include "Platform/Platform.h"

#include <windows.h>

namespace General {
namespace Platform {

void sleepUntilSystemMicroseconds(uint64_t until) {
    Clock& clock = systemClock();
    for (uint64_t now = clock.monotonicMicroseconds(); now < until; now = clock.monotonicMicroseconds())
        Sleep(static_cast<DWORD>((until - now + 999u) / 1000u));
}

}  // namespace Platform
}  // namespace General
