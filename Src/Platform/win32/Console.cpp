// Win32 backend of console colours and debugger output.
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
std::atomic<DebugOutputSink> g_debugSink{nullptr};

HANDLE consoleHandle() {
    static const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);  // obtained once
    return handle;
}
}  // namespace

bool detectConsoleTerminal() {
    static const bool console = [] {
        CONSOLE_SCREEN_BUFFER_INFO info;
        return GetConsoleScreenBufferInfo(consoleHandle(), &info) != 0;
    }();
    return console;
}

uint16_t consoleTextAttribute() {
    if (!consoleIsTerminal()) return kConsoleOwnColour;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(consoleHandle(), &info) == 0) return kConsoleOwnColour;
    return info.wAttributes;
}

void setConsoleTextAttribute(uint16_t attribute) {
    // Without a console (output redirected) the call fails and changes nothing.
    if (attribute == kConsoleOwnColour || !consoleIsTerminal()) return;
    fflush(stdout);  // text written so far keeps the colour it was written in
    SetConsoleTextAttribute(consoleHandle(), attribute);
}

void setDebugOutputSink(DebugOutputSink sink) {
    g_debugSink.store(sink, std::memory_order_release);
}

void debugOutput(const char* text) {
    DebugOutputSink sink = g_debugSink.load(std::memory_order_acquire);
    if (sink != nullptr)
        sink(text);
    else
        OutputDebugStringA(text);
}

}  // namespace Platform
}  // namespace General
