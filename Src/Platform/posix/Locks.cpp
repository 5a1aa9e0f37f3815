// POSIX backend: lock-word waits, thread-local keys, thread ids and sleeping.
#include "Platform/Platform.h"

#include <errno.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace General {
namespace Platform {

void waitLockWord(uint32_t* word, uint32_t expected) {
    syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void wakeLockWord(uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

// pthread keys are small integers; the key is stored as the slot index.
uint32_t allocTls() {
    pthread_key_t key;
    if (pthread_key_create(&key, nullptr) != 0) return kInvalidTlsIndex;
    if (static_cast<uint32_t>(key) == kInvalidTlsIndex) {
        pthread_key_delete(key);
        return kInvalidTlsIndex;
    }
    return static_cast<uint32_t>(key);
}

void freeTls(uint32_t index) { pthread_key_delete(static_cast<pthread_key_t>(index)); }

bool setTls(uint32_t index, void* value) {
    return pthread_setspecific(static_cast<pthread_key_t>(index), value) == 0;
}

void* getTls(uint32_t index) { return pthread_getspecific(static_cast<pthread_key_t>(index)); }

uint32_t currentThreadId() {
    // The kernel id matches what ps -L and /proc show; cached per thread. Zero-filled
    // static TLS needs neither an initialisation guard nor a lookup call, so every lock
    // entry can afford it.
    static thread_local uint32_t id __attribute__((tls_model("initial-exec"))) = 0;
    if (__builtin_expect(id == 0, 0)) id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void sleepMilliseconds(uint32_t milliseconds) {
    timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    timespec remaining;
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) request = remaining;
}

}  // namespace Platform
}  // namespace General
