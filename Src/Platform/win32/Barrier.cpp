// Win32 backend: the process-wide memory barrier.
#include "Platform/Platform.h"

#include <windows.h>

namespace General {
namespace Platform {

namespace {

// Taking write access away from a page this thread has just written makes the system
// flush that page's TLB entries with an interrupt on every processor that runs a
// thread of the process; an interrupt is a full barrier there. Under wine, whose
// FlushProcessWriteBuffers does nothing, this is what does the work.
void protectionChangeBarrier() {
    static SRWLOCK lock = SRWLOCK_INIT;
    static void* page = nullptr;
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    AcquireSRWLockExclusive(&lock);
    if (page == nullptr) {
        void* p = VirtualAlloc(nullptr, info.dwPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (p != nullptr) {
            VirtualLock(p, info.dwPageSize);
            page = p;
        }
    }
    if (page != nullptr) {
        DWORD old;
        VirtualProtect(page, info.dwPageSize, PAGE_READWRITE, &old);
        InterlockedIncrement(static_cast<volatile LONG*>(page));
        VirtualProtect(page, info.dwPageSize, PAGE_NOACCESS, &old);
    }
    ReleaseSRWLockExclusive(&lock);
}

}  // namespace

void processMemoryBarrier() {
    FlushProcessWriteBuffers();
    protectionChangeBarrier();
}

}  // namespace Platform
}  // namespace General
