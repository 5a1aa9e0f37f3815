// The installed clock, shared by both backends.
#include <atomic>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
std::atomic<Clock*> g_installed{nullptr};
}

void installClock(Clock* clock) { g_installed.store(clock, std::memory_order_release); }

Clock& currentClock() {
    Clock* clock = g_installed.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : systemClock();
}

}  // namespace Platform
}  // namespace General
