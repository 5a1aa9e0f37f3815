#include "infra/infra3/Signal.h"

#include "infra/infra3/Thread.h"

namespace General {
namespace Infra {
namespace Detail {

SignalCallFrame*& currentSignalCalls() {
    static thread_local SignalCallFrame* head = nullptr;
    return head;
}

uint32_t signalThreadId() { return CThread::getCurrentThreadID(); }

void signalSleep(uint32_t milliseconds) { CThread::sleep(milliseconds); }

}  // namespace Detail
}  // namespace Infra
}  // namespace General
