// The private record behind every IUnknown, and the access the framework's own code has
// to it.
#pragma once

#include <cstdint>
#include <string>

#include "component/Unknown.h"
#include "infra/infra3/Atomic.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Component {

struct UnknownInternal {
    Infra::CAtomicInt64 refCount{1};
    uint32_t handedOut = 0;                       // 0 until the first hand-out; written only by exchange
    uint8_t sharedInstance = 0;                   // set by the component map for its shared instances
    std::string classId;                          // set by the component map; empty for registry objects
    Detail::CObjectTable* objectTable = nullptr;  // set before the object is published
    std::string className;                        // guarded by mutex; recorded once
    Infra::CMutex mutex;
    IClient* client = nullptr;  // the object seen as a client, for client objects

    // Records the run-time class name once and moves the live count from "" to it.
    static void setClassName(IUnknown* object);
};

struct UnknownAccess {
    static UnknownInternal* of(IUnknown* object) { return object->m_internal; }
};

}  // namespace Component
}  // namespace General
