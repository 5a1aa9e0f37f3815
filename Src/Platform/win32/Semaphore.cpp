// Win32 backend of the counting semaphore: an unnamed kernel semaphore.
#include <windows.h>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

struct Semaphore {
    HANDLE handle;
};

// The maximum is the largest LONG. A negative initial count makes the creation fail, which gives
// null.
Semaphore* createSemaphore(int32_t initialCount) {
    HANDLE handle = CreateSemaphoreA(nullptr, initialCount, 0x7FFFFFFF, nullptr);
    if (handle == nullptr) return nullptr;
    return new Semaphore{handle};
}

// No thread may still be waiting on the semaphore, since its handle and memory go away here.
void destroySemaphore(Semaphore* semaphore) {
    if (semaphore == nullptr) return;
    CloseHandle(semaphore->handle);
    delete semaphore;
}

bool waitSemaphore(Semaphore* semaphore) {
    return WaitForSingleObject(semaphore->handle, INFINITE) == WAIT_OBJECT_0;
}

bool timedWaitSemaphore(Semaphore* semaphore, uint32_t milliseconds) {
    // kWaitForever is INFINITE: no time limit.
    return WaitForSingleObject(semaphore->handle, milliseconds) == WAIT_OBJECT_0;
}

// A zero timeout takes a count if one is there and returns at once otherwise.
bool tryWaitSemaphore(Semaphore* semaphore) {
    return WaitForSingleObject(semaphore->handle, 0) == WAIT_OBJECT_0;
}

bool postSemaphore(Semaphore* semaphore) {
    // At the maximum count the release fails, leaves the count as it was and gives false.
    return ReleaseSemaphore(semaphore->handle, 1, nullptr) != 0;
}

}  // namespace Platform
}  // namespace General
