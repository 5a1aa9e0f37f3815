// POSIX backend of threads: pthreads with an end flag that waits can time out on, and
// priority levels mapped onto the real-time policy and per-thread nice values.
#include "Platform/Platform.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace General {
namespace Platform {

struct Thread {
    pthread_t handle;
    ThreadEntry entry;
    void* argument;
    int level;
    std::atomic<int> references{2};  // the caller's handle and the running thread
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;  // guarded by mutex
};

namespace {

thread_local int t_level = 0;

void release(Thread* thread) {
    if (thread->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete thread;
}

// Nice offsets from the process's own nice value; an unprivileged process may lower
// a thread's priority but not raise it, and a refusal is simply kept.
int niceOffset(int level) {
    switch (level) {
        case 15:
            return -20;
        case 2:
            return -10;
        case 1:
            return -5;
        case -1:
            return 5;
        case -2:
            return 10;
        case -15:
            return 19;
        default:
            return 0;
    }
}

void applyLevel(int level) {
    if (level == 15) {
        sched_param param = {};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return;
    }
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0) base = 0;
    int nice = base + niceOffset(level);
    if (nice < -20) nice = -20;
    if (nice > 19) nice = 19;
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    if (getpriority(PRIO_PROCESS, self) != nice) setpriority(PRIO_PROCESS, self, nice);
}

void* threadStart(void* argument) {
    Thread* thread = static_cast<Thread*>(argument);
    applyLevel(thread->level);
    t_level = thread->level;
    thread->entry(thread->argument);
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        thread->ended = true;
    }
    thread->endedChanged.notify_all();
    release(thread);
    return nullptr;
}

size_t roundedStackSize(uint32_t requested) {
    long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) page = 4096;
    size_t size = requested;
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    if (size < minimum) size = minimum;
    return (size + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) * static_cast<size_t>(page);
}

}  // namespace

Thread* startThread(uint32_t stackSize, int level, ThreadEntry entry, void* argument, int* error) {
    if (consumeInjectedThreadStartFailure()) {
        if (error != nullptr) *error = EAGAIN;
        return nullptr;
    }
    Thread* thread = new Thread;
    thread->entry = entry;
    thread->argument = argument;
    thread->level = level;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Ordinary scheduling unless the thread raises itself: a time-critical creator
    // must not hand its policy down to the threads it starts.
    pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&attr, SCHED_OTHER);
    sched_param param = {};
    pthread_attr_setschedparam(&attr, &param);
    if (stackSize != 0) pthread_attr_setstacksize(&attr, roundedStackSize(stackSize));
    const int result = pthread_create(&thread->handle, &attr, &threadStart, thread);
    pthread_attr_destroy(&attr);
    if (result != 0) {
        if (error != nullptr) *error = result;
        delete thread;
        return nullptr;
    }
    return thread;
}

bool waitThread(Thread* thread, uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(thread->mutex);
    if (milliseconds == kWaitForever) {
        thread->endedChanged.wait(lock, [thread] { return thread->ended; });
        return true;
    }
    return thread->endedChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                         [thread] { return thread->ended; });
}

uint32_t threadExitCode(Thread* thread) {
    std::lock_guard<std::mutex> lock(thread->mutex);
    return thread->ended ? 0u : kThreadStillActive;
}

void closeThread(Thread* thread) {
    if (thread == nullptr) return;
    bool ended;
    {
        std::lock_guard<std::mutex> lock(thread->mutex);
        ended = thread->ended;
    }
    // An ended thread is at its last instructions: reap it; a running one is let go.
    if (ended)
        pthread_join(thread->handle, nullptr);
    else
        pthread_detach(thread->handle);
    release(thread);
}

int currentThreadPriority() {
    return t_level;
}

}  // namespace Platform
}  // namespace General
