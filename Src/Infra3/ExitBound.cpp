/*
 * Takes locks at exit by repeated tries a millisecond apart until a deadline, and after one
 * logging lock is given up, tries later ones just once.
 */
#include "Infra3/ExitBound.h"

#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace Detail {

std::atomic<bool> g_exitBegun{false};

namespace {

std::atomic<bool> g_logLockGivenUp{false};

template <class Lock>
bool tryUntil(Lock& lock, uint64_t deadline) {
    Platform::Clock& clock = Platform::systemClock();
    while (!lock.tryEnter()) {
        // Checked only after a failed try, so a free lock is taken even when the deadline has
        // already passed.
        if (clock.monotonicMicroseconds() >= deadline) return false;
        Platform::sleepMilliseconds(1);
    }
    return true;
}

}  // namespace

uint64_t exitDeadline(unsigned int milliseconds) {
    return Platform::systemClock().monotonicMicroseconds() + static_cast<uint64_t>(milliseconds) * 1000u;
}

bool enterBefore(CMutex& lock, uint64_t deadline) {
    return tryUntil(lock, deadline);
}

bool enterBefore(CRecursiveMutex& lock, uint64_t deadline) {
    return tryUntil(lock, deadline);
}

void markExitBegun() {
    g_exitBegun.store(true);
}

bool enterLogLockAtExit(CMutex& lock) {
    // One flag serves every lock passed here, so giving up on one also ends the waiting for the
    // others.
    if (g_logLockGivenUp.load()) return lock.tryEnter();
    if (enterBefore(lock, exitDeadline(kExitLockBoundMs))) return true;
    g_logLockGivenUp.store(true);
    return false;
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
