// Win32 backend: lock-word waits, TLS indexes, thread ids and sleeping.
#include "Platform/Platform.h"

#include <windows.h>

namespace General {
namespace Platform {

namespace {

// Waiters on lock words, spread over buckets by address. A waker takes the bucket's
// lock after changing the word, and a waiter tests the word under it, so no wake-up
// is lost; words sharing a bucket only see spurious wake-ups.
struct WaitBucket {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE waiters = CONDITION_VARIABLE_INIT;
};

constexpr size_t kWaitBuckets = 64;
WaitBucket waitBuckets[kWaitBuckets];

WaitBucket& bucketOf(const uint32_t* word) {
    return waitBuckets[(reinterpret_cast<uintptr_t>(word) >> 2) % kWaitBuckets];
}

}  // namespace

void waitLockWord(uint32_t* word, uint32_t expected) {
    WaitBucket& bucket = bucketOf(word);
    AcquireSRWLockExclusive(&bucket.lock);
    if (__atomic_load_n(word, __ATOMIC_ACQUIRE) == expected)
        SleepConditionVariableSRW(&bucket.waiters, &bucket.lock, INFINITE, 0);
    ReleaseSRWLockExclusive(&bucket.lock);
}

void wakeLockWord(uint32_t* word) {
    WaitBucket& bucket = bucketOf(word);
    AcquireSRWLockExclusive(&bucket.lock);
    ReleaseSRWLockExclusive(&bucket.lock);
    WakeAllConditionVariable(&bucket.waiters);
}

uint32_t allocTls() {
    DWORD index = TlsAlloc();
    return index == TLS_OUT_OF_INDEXES ? kInvalidTlsIndex : static_cast<uint32_t>(index);
}

void freeTls(uint32_t index) { TlsFree(index); }
bool setTls(uint32_t index, void* value) { return TlsSetValue(index, value) != 0; }
void* getTls(uint32_t index) { return TlsGetValue(index); }

uint32_t currentThreadId() { return static_cast<uint32_t>(GetCurrentThreadId()); }

void sleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace Platform
}  // namespace General
