// The installed clock and the process-wide monotonic timeline, shared by both backends.
#include <atomic>
#include <mutex>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

// One installation: readings of `clock` count from `origin`, continuing at `carry`.
// Records are never freed (installs are rare); each keeps the one before reachable.
struct Epoch {
    Clock* clock;
    uint64_t origin;
    uint64_t carry;
    const Epoch* previous;
};

std::atomic<const Epoch*> g_epoch{nullptr};
std::mutex g_installMutex;  // serialises installs; readers never take it

uint64_t readEpoch(const Epoch* epoch) {
    if (epoch == nullptr) return systemClock().monotonicMicroseconds();
    // Signed, so that a test clock set back below its origin holds at the carry
    // instead of wrapping to a huge value.
    const int64_t advance = static_cast<int64_t>(epoch->clock->monotonicMicroseconds() - epoch->origin);
    if (advance < 0 && static_cast<uint64_t>(-advance) > epoch->carry) return 0;
    return epoch->carry + static_cast<uint64_t>(advance);
}

}  // namespace

void installClock(Clock* clock) {
    Clock* target = clock != nullptr ? clock : &systemClock();
    std::lock_guard<std::mutex> lock(g_installMutex);
    const Epoch* previous = g_epoch.load(std::memory_order_acquire);
    const uint64_t carry = readEpoch(previous);
    g_epoch.store(new Epoch{target, target->monotonicMicroseconds(), carry, previous},
                  std::memory_order_release);
}

Clock& currentClock() {
    const Epoch* epoch = g_epoch.load(std::memory_order_acquire);
    return epoch != nullptr ? *epoch->clock : systemClock();
}

uint64_t monotonicMicroseconds() {
    return readEpoch(g_epoch.load(std::memory_order_acquire));
}

}  // namespace Platform
}  // namespace General
