// POSIX backend of the counting semaphore: sem_t, with timed waits on the monotonic
// clock (sem_clockwait) so that setting the wall clock cannot disturb them.
#include <errno.h>
#include <limits.h>
#include <semaphore.h>
#include <time.h>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

// Wraps a heap-allocated, process-private sem_t. The pointer from createSemaphore must go to
// destroySemaphore once no thread is waiting on it any more. The waits retry when a signal
// interrupts them, so false means a timeout, a zero count or a real error.
struct Semaphore {
    sem_t handle;
};

Semaphore* createSemaphore(int32_t initialCount) {
    if (initialCount < 0 || static_cast<unsigned long>(initialCount) > SEM_VALUE_MAX) return nullptr;
    Semaphore* semaphore = new Semaphore;
    if (sem_init(&semaphore->handle, 0, static_cast<unsigned>(initialCount)) != 0) {
        delete semaphore;
        return nullptr;
    }
    return semaphore;
}

void destroySemaphore(Semaphore* semaphore) {
    if (semaphore == nullptr) return;
    sem_destroy(&semaphore->handle);
    delete semaphore;
}

bool waitSemaphore(Semaphore* semaphore) {
    while (sem_wait(&semaphore->handle) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool timedWaitSemaphore(Semaphore* semaphore, uint32_t milliseconds) {
    if (milliseconds == kWaitForever) return waitSemaphore(semaphore);
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    // Both nanosecond parts are below one second, so a single carry is enough. 2750 ms added to
    // 400000000 ns gives 2 s and 1150000000 ns, which becomes 3 s and 150000000 ns.
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    // The deadline is absolute, so a retry after a signal does not lengthen the wait.
    while (sem_clockwait(&semaphore->handle, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool tryWaitSemaphore(Semaphore* semaphore) {
    while (sem_trywait(&semaphore->handle) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool postSemaphore(Semaphore* semaphore) {
    // Fails when the count already stands at SEM_VALUE_MAX.
    return sem_post(&semaphore->handle) == 0;
}

}  // namespace Platform
}  // namespace General
