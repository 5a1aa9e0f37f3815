/*
 * One-line forwards of thread id, sleep and memory barrier to Platform, so callers need not
 * include its header.
 */
#include "infra/infra3/Signal.h"

#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace Detail {

uint32_t signalThreadId() { return Platform::currentThreadId(); }

void signalSleep(uint32_t milliseconds) { Platform::sleepMilliseconds(milliseconds); }

void signalBarrier() { Platform::processMemoryBarrier(); }

}  // namespace Detail
}  // namespace Infra
}  // namespace General
