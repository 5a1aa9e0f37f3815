// Injected thread-start failures, shared by both backends.
#include <atomic>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
std::atomic<uint32_t> g_startFailures{0};
}

void injectThreadStartFailures(uint32_t count) {
    g_startFailures.store(count);
}

bool consumeInjectedThreadStartFailure() {
    uint32_t left = g_startFailures.load();
    while (left != 0)
        if (g_startFailures.compare_exchange_weak(left, left - 1)) return true;
    return false;
}

}  // namespace Platform
}  // namespace General
