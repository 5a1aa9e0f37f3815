#include "infra/infra3/Signal.h"

#include "Platform/Platform.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Infra {
namespace Detail {

uint32_t signalThreadId() { return CThread::getCurrentThreadID(); }

void signalSleep(uint32_t milliseconds) { CThread::sleep(milliseconds); }

void signalBarrier() { Platform::processMemoryBarrier(); }

}  // namespace Detail
}  // namespace Infra
}  // namespace General
