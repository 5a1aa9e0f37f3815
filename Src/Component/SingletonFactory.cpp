// Object tables: a locked list of live shared objects searched by key, and the keys whose
// objects are being built.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <vector>

#include "component/ObjectTable.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Component {
namespace Detail {

struct ObjectTableInternal {
    Infra::CMutex mutex;
    std::vector<IUnknown*> objects;         // guarded by mutex; no references held
    std::vector<PendingObject*> pending;    // guarded by mutex; constructions in progress
    // Waiters sleep on built; taken after mutex (waiters hold mutex when they take it).
    std::mutex wakeMutex;
    std::condition_variable built;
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

PendingObject* CObjectTable::beginPending(const void* keyType, const void* key) {
    PendingObject* pending = new (std::nothrow) PendingObject;
    if (!pending) return nullptr;
    pending->keyType = keyType;
    pending->key = key;
    pending->builder = Infra::CThread::getCurrentThreadID();
    m_internal->pending.push_back(pending);
    return pending;
}

PendingObject* CObjectTable::findPending(const void* keyType, bool (*equal)(const void*, const void*),
                                         const void* key) {
    for (PendingObject* pending : m_internal->pending) {
        if (pending->keyType != keyType || !equal(pending->key, key)) continue;
        ++pending->users;
        return pending;
    }
    return nullptr;
}

bool CObjectTable::waitPending(PendingObject* pending) {
    if (pending->builder == Infra::CThread::getCurrentThreadID()) return false;
    std::unique_lock<std::mutex> wake(m_internal->wakeMutex);
    // done is written under the table's lock and then announced under wakeMutex, which
    // this thread holds from before it leaves the table's lock: no wake-up is missed.
    m_internal->mutex.leave();
    m_internal->built.wait(wake, [&] { return __atomic_load_n(&pending->done, __ATOMIC_ACQUIRE); });
    wake.unlock();
    m_internal->mutex.enter();
    return true;
}

void CObjectTable::finishPending(PendingObject* pending, IUnknown* result) {
    pending->result = result;
    std::vector<PendingObject*>& list = m_internal->pending;
    list.erase(std::remove(list.begin(), list.end(), pending), list.end());
    {
        std::lock_guard<std::mutex> wake(m_internal->wakeMutex);
        __atomic_store_n(&pending->done, true, __ATOMIC_RELEASE);
    }
    m_internal->built.notify_all();
}

void CObjectTable::dropPending(PendingObject* pending) {
    if (--pending->users == 0) delete pending;
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
