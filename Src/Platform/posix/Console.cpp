// POSIX backend of console colours and debugger output: ANSI colour codes on a
// terminal, and a replaceable debugger sink that does nothing by default.
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
std::atomic<DebugOutputSink> g_debugSink{nullptr};

// ANSI foreground codes for the console attribute's colour bits (1 blue, 2 green,
// 4 red): ANSI counts 1 red, 2 green, 4 blue, so the red and blue bits swap.
const char* ansiCode(uint16_t attribute) {
    static const char* const kCodes[8] = {"\x1b[30m", "\x1b[34m", "\x1b[32m", "\x1b[36m",
                                          "\x1b[31m", "\x1b[35m", "\x1b[33m", "\x1b[37m"};
    if (attribute == kConsoleOwnColour) return "\x1b[0m";
    return kCodes[attribute & 7];
}
}  // namespace

bool detectConsoleTerminal() {
    static const bool terminal = isatty(STDOUT_FILENO) == 1;
    return terminal;
}

uint16_t consoleTextAttribute() {
    return kConsoleOwnColour;
}

void setConsoleTextAttribute(uint16_t attribute) {
    if (!consoleIsTerminal()) return;
    fputs(ansiCode(attribute), stdout);
}

void setDebugOutputSink(DebugOutputSink sink) {
    g_debugSink.store(sink, std::memory_order_release);
}

void debugOutput(const char* text) {
    DebugOutputSink sink = g_debugSink.load(std::memory_order_acquire);
    if (sink != nullptr) sink(text);
}

}  // namespace Platform
}  // namespace General
