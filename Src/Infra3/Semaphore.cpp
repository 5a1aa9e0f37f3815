/*
 * Wraps a platform counting semaphore in a private struct, so the class itself needs only a
 * pointer to it. The constructor creates the handle and the destructor gives it back. The waits
 * and post turn the platform's true into 0 and its false into -1.
 */
#include "infra/infra3/Semaphore.h"

#include "Platform/Platform.h"
#include "infra/infra3/Error.h"

namespace General {
namespace Infra {

struct SemaphoreInternal {
    Platform::Semaphore* m_handle;
};

CSemaphore::CSemaphore(int initialCount) : m_internal(new SemaphoreInternal) {
    m_internal->m_handle = Platform::createSemaphore(initialCount);
    INFRA_ASSERT(m_internal->m_handle);
}

CSemaphore::~CSemaphore() {
    // The handle goes first, since it is reachable only through m_internal.
    Platform::destroySemaphore(m_internal->m_handle);
    delete m_internal;
}

int CSemaphore::pend() {
    INFRA_ASSERT(m_internal->m_handle);
    return Platform::waitSemaphore(m_internal->m_handle) ? 0 : -1;
}

int CSemaphore::pend(unsigned int milliseconds) {
    INFRA_ASSERT(m_internal->m_handle);
    return Platform::timedWaitSemaphore(m_internal->m_handle, milliseconds) ? 0 : -1;
}

int CSemaphore::tryPend() {
    INFRA_ASSERT(m_internal->m_handle);
    return Platform::tryWaitSemaphore(m_internal->m_handle) ? 0 : -1;
}

int CSemaphore::post() {
    return Platform::postSemaphore(m_internal->m_handle) ? 0 : -1;
}

}  // namespace Infra
}  // namespace General
