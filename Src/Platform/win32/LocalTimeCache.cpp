// Win32: GetLocalTime reads the zone without a process-wide lock, so it is not cached.
#include "Platform/Platform.h"

namespace General {
namespace Platform {

void systemLocalTimeCoarse(DateTime& out) {
    systemClock().localTime(out);
}

}  // namespace Platform
}  // namespace General
