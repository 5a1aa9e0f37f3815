// Win32 backend of processes. CreateProcessA starts the program named at the head of
// the command line; it does not use a shell.
#include <windows.h>

#include <cstring>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

uint32_t currentProcessId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

bool runProcessAndWait(const char* commandLine) {
    size_t length = strlen(commandLine);
    char* buffer = new char[length + 1];  // CreateProcessA may write into the line
    memcpy(buffer, commandLine, length + 1);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    memset(&process, 0, sizeof process);
    BOOL started =
        CreateProcessA(nullptr, buffer, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    delete[] buffer;
    if (!started) return false;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return true;
}

}  // namespace Platform
}  // namespace General
