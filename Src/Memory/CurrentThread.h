// The calling thread's id as packet memory records it (the thread registry reports the
// same id).
#pragma once

#include <cstdint>

#include "Platform/Platform.h"

namespace General {
namespace Memory {
namespace Detail {

inline uint32_t currentThreadId() {
    return Platform::currentThreadId();
}

}  // namespace Detail
}  // namespace Memory
}  // namespace General
