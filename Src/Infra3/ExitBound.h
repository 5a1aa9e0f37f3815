// Locks entered by code that runs at process exit. In a Windows DLL the exit hooks run
// after the process has ended every other thread, and a thread ended while it held a
// lock never leaves it: exit code only tries such a lock, up to an elapsed bound on
// the system's monotonic clock (never the clock seam, which a test may have stopped),
// and leaves in place whatever it could not lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "infra/infra3/Mutex.h"

namespace General {
namespace Infra {
namespace Detail {

constexpr unsigned int kExitLockBoundMs = 2000;

// The system's monotonic clock, in microseconds, plus the given milliseconds.
uint64_t exitDeadline(unsigned int milliseconds);
// Tries the lock until it is held (true) or the deadline has passed (false).
bool enterBefore(CMutex& lock, uint64_t deadline);
bool enterBefore(CRecursiveMutex& lock, uint64_t deadline);

// Set by the library's first exit hook (the singleton helper registers it after each
// hook, so it runs before every one of them); never cleared.
extern std::atomic<bool> g_exitBegun;
void markExitBegun();

// Enters a lock of the logging path at exit: within kExitLockBoundMs, or only once
// tried after a lock was already given up at exit (a stuck lock stays stuck, so later
// lines do not wait for it again).
bool enterLogLockAtExit(CMutex& lock);

// The guard of a lock on the logging path: a plain entry while the process runs; once
// exit has begun, bounded, and a line that could not take the lock skips that step.
class LogLockGuard {
public:
    explicit LogLockGuard(CMutex& lock) : m_lock(lock), m_held(true) {
        if (__builtin_expect(g_exitBegun.load(std::memory_order_relaxed), 0))
            m_held = enterLogLockAtExit(lock);
        else
            lock.enter();
    }
    ~LogLockGuard() {
        if (m_held) m_lock.leave();
    }
    LogLockGuard(const LogLockGuard&) = delete;
    LogLockGuard& operator=(const LogLockGuard&) = delete;
    bool held() const { return m_held; }

private:
    CMutex& m_lock;
    bool m_held;
};

}  // namespace Detail
}  // namespace Infra
}  // namespace General
