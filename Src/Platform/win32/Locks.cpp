// Win32 backend: critical sections, TLS indexes, thread ids and sleeping.
#include "Platform/Platform.h"

#include <windows.h>

namespace General {
namespace Platform {

struct Mutex {
    CRITICAL_SECTION section;
};

Mutex* createMutex() {
    Mutex* mutex = new Mutex;
    InitializeCriticalSection(&mutex->section);
    return mutex;
}

void destroyMutex(Mutex* mutex) {
    if (mutex == nullptr) return;
    DeleteCriticalSection(&mutex->section);
    delete mutex;
}

void enterMutex(Mutex* mutex) { EnterCriticalSection(&mutex->section); }
bool tryEnterMutex(Mutex* mutex) { return TryEnterCriticalSection(&mutex->section) != 0; }
void leaveMutex(Mutex* mutex) { LeaveCriticalSection(&mutex->section); }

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
