// Fixed name buffers of threads and timers: at most 31 characters, "Nonamed" for null.
#pragma once

#include <cstring>

namespace General {
namespace Infra {
namespace Detail {

inline void copyName(char (&target)[32], const char* name) {
    if (name == nullptr) name = "Nonamed";
    std::strncpy(target, name, 31);
    target[31] = '\0';
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
