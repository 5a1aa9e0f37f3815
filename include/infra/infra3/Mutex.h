// Mutexes and their scope guards.
//
// CMutex is the lock with which every object of the library guards its own state,
// re-entrant for the thread that holds it. CRecursiveMutex guards the global
// registries: its owner only counts a nested entry. Both keep their state in the
// object itself (a lock word, the owner's thread id and the owner's entry count): an
// entry without contention is one compare-and-swap, a last leave one exchange, and only
// a thread that must wait reaches the platform layer. Both may be used from any
// thread; neither is destroyed while a thread holds it or waits for it. Neither logs
// nor sets the last error.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {
namespace Detail {

// The state of a re-entrant lock. word: 0 free, 1 held, 2 held with threads waiting.
// owner: the holder's thread id, 0 when free (read by any thread, written by the
// holder). depth: the holder's entries, touched only by the holder.
struct LockState {
    uint32_t word = 0;
    uint32_t owner = 0;
    int32_t depth = 0;
};

}  // namespace Detail

class SC_API CMutex {
public:
    CMutex();
    ~CMutex();
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    // Blocks until the calling thread holds the mutex; true.
    bool enter();
    // Takes the mutex only if that can be done at once (always for its holder).
    bool tryEnter();
    // Leaves one entry; true.
    bool leave();

private:
    Detail::LockState m_state;
};

class SC_API CGuard {
public:
    explicit CGuard(CMutex& mutex) : m_mutex(&mutex) { m_mutex->enter(); }
    ~CGuard() { m_mutex->leave(); }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

private:
    CMutex* m_mutex;
};

class SC_API CRecursiveMutex {
public:
    CRecursiveMutex();
    ~CRecursiveMutex();
    CRecursiveMutex(const CRecursiveMutex&) = delete;
    CRecursiveMutex& operator=(const CRecursiveMutex&) = delete;

    // The owner only counts a nested entry; another thread blocks on the section.
    bool enter();
    // Like enter, but false at once when another thread holds it.
    bool tryEnter();
    // Only the owner leaves; the last leave releases the section. true.
    bool leave();

private:
    Detail::LockState m_state;
};

class SC_API CRecursiveGuard {
public:
    explicit CRecursiveGuard(CRecursiveMutex& mutex) : m_mutex(&mutex) { m_mutex->enter(); }
    ~CRecursiveGuard() { m_mutex->leave(); }
    CRecursiveGuard(const CRecursiveGuard&) = delete;
    CRecursiveGuard& operator=(const CRecursiveGuard&) = delete;

private:
    CRecursiveMutex* m_mutex;
};

}  // namespace Infra
}  // namespace General
