// IUnknown: reference counting, hand-out accounting and live counts per class.
#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <string>
#include <typeinfo>

#include "Component/ClientFactory.h"
#include "Component/UnknownInternal.h"
#include "component/Client.h"
#include "component/ComponentFactory.h"
#include "component/ComponentMap.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Error.h"

namespace General {
namespace Component {

namespace {

struct InstanceCounts {
    Infra::CMutex mutex;
    std::map<std::string, int32_t> counts;  // guarded by mutex; entries never erased
};

// Never destroyed: components may be released while the process exits.
InstanceCounts& instanceCounts() {
    static InstanceCounts* counts = new InstanceCounts;
    return *counts;
}
const struct BuildAtLoad {
    BuildAtLoad() { instanceCounts(); }
} buildAtLoad;

void addToCount(const std::string& name, int32_t delta) {
    InstanceCounts& all = instanceCounts();
    Infra::CGuard guard(all.mutex);
    all.counts[name] += delta;
}

std::string demangledName(const std::type_info& type) {
    int status = 0;
    char* text = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = (status == 0 && text) ? text : type.name();
    std::free(text);
    return name;
}

// Sets the hand-out flag; true when it was set before. The flag never goes back to 0,
// so a plain read spares the exchange once it is set.
bool markHandedOut(UnknownInternal* record) {
    if (Infra::atomicLoad32(&record->handedOut) != 0) return true;
    return Infra::atomicExchange32(&record->handedOut, 1) != 0;
}

}  // namespace

void UnknownInternal::setClassName(IUnknown* object) {
    UnknownInternal* record = UnknownAccess::of(object);
    Infra::CGuard guard(record->mutex);
    if (!record->className.empty()) return;
    record->className = demangledName(typeid(*object));
    InstanceCounts& all = instanceCounts();
    Infra::CGuard countGuard(all.mutex);
    all.counts[record->className] += 1;
    all.counts[std::string()] -= 1;
}

IUnknown::IUnknown() : m_internal(new UnknownInternal) {
    addToCount(std::string(), 1);
}

IUnknown::~IUnknown() {
    {
        // The name is recorded once under the object's mutex; by now nobody else holds it.
        Infra::CGuard guard(m_internal->mutex);
        addToCount(m_internal->className, -1);
    }
    delete m_internal;
    m_internal = nullptr;
}

void IUnknown::markAsClient(IClient* self) {
    m_internal->client = self;
}

int32_t IUnknown::addRef() {
    markHandedOut(m_internal);
    return static_cast<int32_t>(++m_internal->refCount);
}

int32_t IUnknown::release() {
    // A listed object's count grows only under its table's lock or from a holder, so a
    // count above 1 cannot reach 0 by this release: it drops without the lock. A release
    // that may reach 0 takes the lock across the decrement and the removal, so a lookup
    // under the same lock either adds its reference first or finds the object gone.
    Detail::CObjectTable* table = m_internal->objectTable;
    if (table) {
        int64_t count = m_internal->refCount;
        while (count > 1)
            if (m_internal->refCount.compareExchange(count, count - 1)) return static_cast<int32_t>(count - 1);
        table->lock();
    }
    const int32_t count = static_cast<int32_t>(--m_internal->refCount);
    if (count != 0) {
        if (table) table->unlock();
        return count;
    }
    if (table) {
        table->remove(this);
        table->unlock();
    }
    // Objects made by the component map pass through destroyComponent, which takes a
    // shared instance off the map first; registry objects are destroyed directly.
    if (!m_internal->classId.empty())
        destroyComponent(this, m_internal->classId.c_str(), m_internal->sharedInstance != 0);
    else
        destroy();
    return 0;
}

int32_t decreaseRefCount(IUnknown* object) {
    INFRA_ASSERT(object);
    return static_cast<int32_t>(--UnknownAccess::of(object)->refCount);
}

int32_t getRefCount(IUnknown* object) {
    INFRA_ASSERT(object);
    return static_cast<int32_t>(UnknownAccess::of(object)->refCount);
}

void setObjectTable(IUnknown* object, Detail::CObjectTable* table) {
    INFRA_ASSERT(object);
    UnknownAccess::of(object)->objectTable = table;
}

void makeInstanceForTable(IUnknown* object) {
    INFRA_ASSERT(object);
    UnknownInternal* record = UnknownAccess::of(object);
    if (markHandedOut(record)) ++record->refCount;
}

bool getInstanceCounts(std::map<std::string, int32_t>& counts) {
    InstanceCounts& all = instanceCounts();
    Infra::CGuard guard(all.mutex);
    counts = all.counts;
    return true;
}

namespace Detail {

IUnknown* prepareInstance(IUnknown* object) {
    if (!object) {
        Infra::setLastError(kErrorGetInstanceFailed);
        return nullptr;
    }
    UnknownInternal::setClassName(object);
    UnknownInternal* record = UnknownAccess::of(object);
    // A table's lookup has already counted the hand-out.
    if (!record->objectTable && markHandedOut(record)) ++record->refCount;
    return object;
}

IUnknown* prepareCreatedObject(IUnknown* object) {
    if (!object) {
        Infra::setLastError(kErrorCreateObjectFailed);
        return nullptr;
    }
    UnknownInternal::setClassName(object);
    UnknownInternal* record = UnknownAccess::of(object);
    if (!record->objectTable) markHandedOut(record);
    return object;
}

int32_t releaseObject(IUnknown* object) {
    if (!object) return 0;
    if (IClient* client = UnknownAccess::of(object)->client)
        return ClientFactory::releaseClientObject(client);
    return object->release();
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
