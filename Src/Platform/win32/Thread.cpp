// Win32 backend of threads: _beginthreadex, started suspended so that the level is set
// before the entry runs.
#include "Platform/Platform.h"

#include <errno.h>
#include <process.h>
#include <windows.h>

namespace General {
namespace Platform {

struct Thread {
    HANDLE handle;
};

namespace {

struct StartRecord {
    ThreadEntry entry;
    void* argument;
};

unsigned __stdcall threadStart(void* argument) {
    StartRecord start = *static_cast<StartRecord*>(argument);
    delete static_cast<StartRecord*>(argument);
    start.entry(start.argument);
    return 0;
}

}  // namespace

Thread* startThread(uint32_t stackSize, int level, ThreadEntry entry, void* argument, int* error) {
    StartRecord* start = new StartRecord{entry, argument};
    unsigned id = 0;
    uintptr_t handle = _beginthreadex(nullptr, stackSize, &threadStart, start, CREATE_SUSPENDED, &id);
    if (handle == 0) {
        if (error != nullptr) *error = errno;
        delete start;
        return nullptr;
    }
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    SetThreadPriority(h, level);  // best effort: a refused level keeps the default
    // A thread that cannot be resumed would never run and never end, so waits for it
    // would never return: report the start as refused. The thread is left suspended,
    // its record with it, and never ended by force (wine then refused later starts).
    const bool injected = consumeInjectedThreadStartFailure();
    if (injected || ResumeThread(h) == static_cast<DWORD>(-1)) {
        const int code = injected ? EAGAIN : static_cast<int>(GetLastError());
        CloseHandle(h);
        if (error != nullptr) *error = code;
        return nullptr;
    }
    return new Thread{h};
}

bool waitThread(Thread* thread, uint32_t milliseconds) {
    return WaitForSingleObject(thread->handle, milliseconds) != WAIT_TIMEOUT;
}

uint32_t threadExitCode(Thread* thread) {
    DWORD code = 0;
    if (!GetExitCodeThread(thread->handle, &code)) return 0;
    return static_cast<uint32_t>(code);
}

void closeThread(Thread* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}

int currentThreadPriority() {
    return GetThreadPriority(GetCurrentThread());
}

}  // namespace Platform
}  // namespace General
