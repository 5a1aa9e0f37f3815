#include "infra/infra3/TlsSlot.h"

#include "Infra3/TlsSlots.h"
#include "Platform/Platform.h"

namespace General {
namespace Infra {

CTlsSlot::CTlsSlot() : m_index(new uint32_t(Platform::allocTls())) {}

CTlsSlot::CTlsSlot(Unusable) : m_index(new uint32_t(Platform::kInvalidTlsIndex)) {}

CTlsSlot::~CTlsSlot() {
    if (isValid()) Platform::freeTls(*m_index);
    delete m_index;
}

bool CTlsSlot::isValid() const { return *m_index != Platform::kInvalidTlsIndex; }

bool CTlsSlot::setValue(void* value) {
    if (!isValid()) return false;
    return Platform::setTls(*m_index, value);
}

bool CTlsSlot::getValue(void*& value) const {
    if (!isValid()) return false;
    value = Platform::getTls(*m_index);
    return true;
}

namespace Detail {

// Never destroyed: threads may still report errors while the process shuts down.
CTlsSlot& lastErrorSlot() {
    static CTlsSlot* slot = new CTlsSlot;
    return *slot;
}
CTlsSlot& currentClientSlot() {
    static CTlsSlot* slot = new CTlsSlot;
    return *slot;
}
CTlsSlot& callbackTagSlot() {
    static CTlsSlot* slot = new CTlsSlot;
    return *slot;
}

namespace {
// Build the three slots when the library is loaded.
struct BuildSlotsAtLoad {
    BuildSlotsAtLoad() {
        lastErrorSlot();
        currentClientSlot();
        callbackTagSlot();
    }
} buildSlotsAtLoad;
}  // namespace

}  // namespace Detail
}  // namespace Infra
}  // namespace General
