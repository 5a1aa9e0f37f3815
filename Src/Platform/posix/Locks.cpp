// POSIX backend: recursive mutexes, thread-local keys, thread ids and sleeping.
#include "Platform/Platform.h"

#include <errno.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <new>

namespace General {
namespace Platform {

struct Mutex {
    pthread_mutex_t handle;
};

Mutex* createMutex() {
    Mutex* mutex = new Mutex;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mutex->handle, &attr);
    pthread_mutexattr_destroy(&attr);
    return mutex;
}

void destroyMutex(Mutex* mutex) {
    if (mutex == nullptr) return;
    pthread_mutex_destroy(&mutex->handle);
    delete mutex;
}

void enterMutex(Mutex* mutex) { pthread_mutex_lock(&mutex->handle); }
bool tryEnterMutex(Mutex* mutex) { return pthread_mutex_trylock(&mutex->handle) == 0; }
void leaveMutex(Mutex* mutex) { pthread_mutex_unlock(&mutex->handle); }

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
    // The kernel id matches what ps -L and /proc show; cached per thread.
    static thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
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
