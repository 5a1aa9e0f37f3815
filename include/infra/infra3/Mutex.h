// Mutexes and their scope guards.
//
// CMutex is the lock with which every object of the library guards its own state: a
// platform critical section, re-entrant for the thread that holds it. CRecursiveMutex
// counts its owner's nested entries itself and enters the platform section once per
// ownership; it guards the global registries. Both may be used from any thread; neither
// is destroyed while a thread holds it or waits for it. Neither logs nor sets the last
// error.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Platform {
struct Mutex;
}

namespace Infra {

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
    Platform::Mutex* m_section;  // owned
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

struct RecursiveMutexInternal;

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
    RecursiveMutexInternal* m_internal;  // owned: {section, count, owner}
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
