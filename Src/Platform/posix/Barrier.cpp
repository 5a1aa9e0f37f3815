// POSIX backend: the process-wide memory barrier.
#include "Platform/Platform.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace General {
namespace Platform {

namespace {

bool registerMembarrier() {
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// Taking write access away from a page this thread has just written makes the kernel
// flush that page's TLB entries with an interrupt on every processor that runs a
// thread of the process; an interrupt is a full barrier there.
void protectionChangeBarrier() {
    static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    static void* page = nullptr;
    const long pageSize = sysconf(_SC_PAGESIZE);
    pthread_mutex_lock(&lock);
    if (page == nullptr) {
        void* p = mmap(nullptr, pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p != MAP_FAILED) {
            mlock(p, pageSize);
            page = p;
        }
    }
    if (page != nullptr) {
        mprotect(page, pageSize, PROT_READ | PROT_WRITE);
        __atomic_add_fetch(static_cast<int*>(page), 1, __ATOMIC_SEQ_CST);
        mprotect(page, pageSize, PROT_NONE);
    }
    pthread_mutex_unlock(&lock);
}

}  // namespace

void processMemoryBarrier() {
    static const bool expedited = registerMembarrier();
    if (expedited && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) return;
    protectionChangeBarrier();
}

}  // namespace Platform
}  // namespace General
