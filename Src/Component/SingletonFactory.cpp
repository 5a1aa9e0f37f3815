// Object tables: a locked list of live shared objects searched by key.
#include <algorithm>
#include <vector>

#include "component/ObjectTable.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Component {
namespace Detail {

struct ObjectTableInternal {
    Infra::CMutex mutex;
    std::vector<IUnknown*> objects;  // guarded by mutex; no references held
};

key_base::~key_base() = default;

CObjectTable::CObjectTable() : m_internal(new ObjectTableInternal) {}

CObjectTable::~CObjectTable() {
    delete m_internal;
}

void CObjectTable::lock() {
    m_internal->mutex.enter();
}

void CObjectTable::unlock() {
    m_internal->mutex.leave();
}

IUnknown* CObjectTable::find(const key_base& key) {
    for (IUnknown* object : m_internal->objects) {
        if (!key.match(object)) continue;
        makeInstanceForTable(object);
        return object;
    }
    return nullptr;
}

void CObjectTable::insert(IUnknown* object) {
    setObjectTable(object, this);
    makeInstanceForTable(object);
    m_internal->objects.push_back(object);
}

void CObjectTable::remove(IUnknown* object) {
    std::vector<IUnknown*>& objects = m_internal->objects;
    auto it = std::find(objects.begin(), objects.end(), object);
    if (it != objects.end()) objects.erase(it);
}

size_t CObjectTable::size() const {
    return m_internal->objects.size();
}

IUnknown* CObjectTable::get(uint64_t index) const {
    INFRA_ASSERT(index < m_internal->objects.size());
    return m_internal->objects[static_cast<size_t>(index)];
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
