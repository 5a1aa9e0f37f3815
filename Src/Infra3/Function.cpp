/*
 * Stores a 32-bit callback tag in a slot, widened to a pointer value, and reads it back as 32
 * bits.
 */
#include "infra/infra3/Function.h"

#include <cstdint>

#include "Infra3/TlsSlots.h"

namespace General {
namespace Infra {

void setCurrentCallbackTag(uint32_t tag) {
    Detail::callbackTagSlot().setValue(reinterpret_cast<void*>(static_cast<uintptr_t>(tag)));
}

uint32_t getCurrentCallbackTag() { return Detail::readSlot32(Detail::callbackTagSlot()); }

}  // namespace Infra
}  // namespace General
