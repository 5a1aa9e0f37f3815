// One thread-local storage slot.
//
// A slot holds one pointer-sized value per thread; a thread that never stored a value
// reads null. A slot whose platform allocation failed stays usable as an object:
// setValue and getValue then return false and store or read nothing. Any thread may
// use a slot. The library keeps three process-wide slots (last error, current client,
// callback tag) that live for the whole process.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

class SC_API CTlsSlot {
public:
    CTlsSlot();
    ~CTlsSlot();
    CTlsSlot(const CTlsSlot&) = delete;
    CTlsSlot& operator=(const CTlsSlot&) = delete;

    // Builds a slot as if its platform allocation had failed (for the failure path).
    struct Unusable {};
    explicit CTlsSlot(Unusable);

    bool isValid() const;
    // false when the slot is unusable; else whether the platform stored the value.
    bool setValue(void* value);
    // false, leaving value untouched, when the slot is unusable; else stores this
    // thread's value (null when never set) and returns true.
    bool getValue(void*& value) const;

private:
    uint32_t* m_index;  // owned cell; 0xFFFFFFFF marks an unusable slot
};

}  // namespace Infra
}  // namespace General
