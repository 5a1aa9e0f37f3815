/*
 * Implements two lock classes over the same helpers, each object working on its own m_state. The
 * state's word is 0 when free, 1 when held and 2 when held with possible sleepers; owner and depth
 * let the holding thread enter again without touching the word. A first entry claims the word,
 * spinning and then sleeping if needed, and the last leave clears it and wakes a sleeper only if
 * it read 2.
 */
#include "infra/infra3/Mutex.h"

#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace {

// Tries a short spin before sleeping: a lock is mostly held for a few instructions.
constexpr int kSpins = 64;

void waitForWord(uint32_t* word) {
    for (int i = 0; i < kSpins; ++i) {
        uint32_t expected = 0;
        if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 &&
            __atomic_compare_exchange_n(word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    // From here on the word says 2, so the holder's leave wakes a waiter.
    while (__atomic_exchange_n(word, 2, __ATOMIC_ACQUIRE) != 0) Platform::waitLockWord(word, 2);
}

// A relaxed read is enough, since a thread's own id is stored here only by that thread; a stale
// value can only be another id or 0.
inline bool holds(const Detail::LockState& state, uint32_t self) {
    return __atomic_load_n(&state.owner, __ATOMIC_RELAXED) == self;
}

inline void take(Detail::LockState& state, uint32_t self) {
    __atomic_store_n(&state.owner, self, __ATOMIC_RELAXED);
    state.depth = 1;
}

bool enterLock(Detail::LockState& state) {
    const uint32_t self = Platform::currentThreadId();
    if (holds(state, self)) {
        ++state.depth;
        return true;
    }
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&state.word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        waitForWord(&state.word);
    take(state, self);
    return true;
}

bool tryEnterLock(Detail::LockState& state) {
    const uint32_t self = Platform::currentThreadId();
    if (holds(state, self)) {
        ++state.depth;
        return true;
    }
    uint32_t expected = 0;
    if (!__atomic_compare_exchange_n(&state.word, &expected, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return false;
    take(state, self);
    return true;
}

bool leaveLock(Detail::LockState& state) {
    // Only the holder may call this. After two enters the first leave just lowers depth from 2 to
    // 1.
    if (--state.depth != 0) return true;
    // Owner is cleared while the word is still held; done afterwards, it could wipe the id of the
    // next holder.
    __atomic_store_n(&state.owner, 0, __ATOMIC_RELAXED);
    if (__atomic_exchange_n(&state.word, 0, __ATOMIC_RELEASE) == 2) Platform::wakeLockWord(&state.word);
    return true;
}

}  // namespace

CMutex::CMutex() {}
CMutex::~CMutex() {}
bool CMutex::enter() { return enterLock(m_state); }
bool CMutex::tryEnter() { return tryEnterLock(m_state); }
bool CMutex::leave() { return leaveLock(m_state); }

CRecursiveMutex::CRecursiveMutex() {}
CRecursiveMutex::~CRecursiveMutex() {}
bool CRecursiveMutex::enter() { return enterLock(m_state); }
bool CRecursiveMutex::tryEnter() { return tryEnterLock(m_state); }
bool CRecursiveMutex::leave() { return leaveLock(m_state); }

}  // namespace Infra
}  // namespace General
