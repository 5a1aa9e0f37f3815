// Process-wide singletons made on first use: tested without a lock, then again under
// the caller's mutex; the exit hook that destroys one is registered right after it is
// made, so singletons made later are destroyed earlier. Each hook is followed by the
// marker that tells exit code the library's exit has begun, so a marker runs first.
#pragma once

#include <atomic>
#include <cstdlib>

#include "Infra3/ExitBound.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {
namespace Detail {

template <class T>
T* singleton(std::atomic<T*>& holder, CMutex& mutex, void (*exitHook)()) {
    T* object = holder.load(std::memory_order_acquire);
    if (object != nullptr) return object;
    CGuard guard(mutex);
    object = holder.load(std::memory_order_acquire);
    if (object == nullptr) {
        object = new T;
        holder.store(object, std::memory_order_release);
        if (std::atexit(exitHook) != 0) INFRA_INFO("atexit failed!\n");
        std::atexit(&markExitBegun);
    }
    return object;
}

// A mutex that outlives every exit hook: the last singleton creation may need it.
inline CMutex& newLivingMutex() {
    return *new CMutex;
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
