#include "infra/infra3/Mutex.h"

#include "Platform/Platform.h"
#include "infra/infra3/Atomic.h"

namespace General {
namespace Infra {

CMutex::CMutex() : m_section(Platform::createMutex()) {}

CMutex::~CMutex() {
    Platform::destroyMutex(m_section);
    m_section = nullptr;
}

bool CMutex::enter() {
    Platform::enterMutex(m_section);
    return true;
}

bool CMutex::tryEnter() { return Platform::tryEnterMutex(m_section); }

bool CMutex::leave() {
    Platform::leaveMutex(m_section);
    return true;
}

struct RecursiveMutexInternal {
    Platform::Mutex* section;
    int32_t count;   // nested entries of the owner; touched only by the owner
    uint32_t owner;  // owner's thread id, 0 when free; read atomically by others
};

CRecursiveMutex::CRecursiveMutex() : m_internal(new RecursiveMutexInternal()) {
    m_internal->section = Platform::createMutex();
}

CRecursiveMutex::~CRecursiveMutex() {
    Platform::destroyMutex(m_internal->section);
    delete m_internal;
}

bool CRecursiveMutex::enter() {
    const uint32_t self = Platform::currentThreadId();
    if (atomicLoad32(&m_internal->owner) == self) {
        ++m_internal->count;
        return true;
    }
    Platform::enterMutex(m_internal->section);
    atomicExchange32(&m_internal->owner, self);
    m_internal->count = 1;
    return true;
}

bool CRecursiveMutex::tryEnter() {
    const uint32_t self = Platform::currentThreadId();
    if (atomicLoad32(&m_internal->owner) == self) {
        ++m_internal->count;
        return true;
    }
    if (!Platform::tryEnterMutex(m_internal->section)) return false;
    atomicExchange32(&m_internal->owner, self);
    m_internal->count = 1;
    return true;
}

bool CRecursiveMutex::leave() {
    if (--m_internal->count == 0) {
        atomicExchange32(&m_internal->owner, 0);
        Platform::leaveMutex(m_internal->section);
    }
    return true;
}

}  // namespace Infra
}  // namespace General
