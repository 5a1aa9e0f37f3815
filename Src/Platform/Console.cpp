// The console mode, shared by both backends: tests force a terminal or none.
#include <atomic>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
std::atomic<ConsoleMode> g_mode{ConsoleMode::Detect};
}

void setConsoleMode(ConsoleMode mode) {
    g_mode.store(mode, std::memory_order_relaxed);
}

bool consoleIsTerminal() {
    switch (g_mode.load(std::memory_order_relaxed)) {
        case ConsoleMode::ForceTerminal:
            return true;
        case ConsoleMode::ForceNone:
            return false;
        default:
            return detectConsoleTerminal();
    }
}

}  // namespace Platform
}  // namespace General
