#include "infra/infra3/Signal.h"

#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace Detail {

SignalCallFrame*& currentSignalCalls() {
    static thread_local SignalCallFrame* head = nullptr;
    return head;
}

uint32_t signalThreadId() { return Platform::currentThreadId(); }

void signalSleep(uint32_t milliseconds) { Platform::sleepMilliseconds(milliseconds); }

}  // namespace Detail
}  // namespace Infra
}  // namespace General
