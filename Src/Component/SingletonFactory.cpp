// Object tables: a locked list of live shared objects searched by key, and the keys whose
// objects are being built.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "component/ObjectTable.h"
#include "json/value.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Component {
namespace Detail {

// An object in the index, with its place in the listing order.
struct IndexEntry {
    IUnknown* object;
    uint64_t serial;  // rises with every insert, so it orders entries as objects does
};

// Where an object sits in the index.
struct IndexPlace {
    bool hashed;
    uint64_t hash;
};

struct ObjectTableInternal {
    Infra::CMutex mutex;
    std::vector<IUnknown*> objects;  // guarded by mutex; no references held
    // An index of objects, guarded by mutex: per hash of their keys, and those listed
    // without a hash, each in listing order, so a hashed find gives the first match.
    std::unordered_map<uint64_t, std::vector<IndexEntry> > buckets;
    std::vector<IndexEntry> unhashed;
    std::unordered_map<const IUnknown*, IndexPlace> places;
    uint64_t serial = 0;
    std::vector<PendingObject*> pending;  // guarded by mutex; constructions in progress
    // Waiters sleep on built; taken after mutex (waiters hold mutex when they take it).
    std::mutex wakeMutex;
    std::condition_variable built;
};

key_base::~key_base() = default;

namespace {

uint64_t mix(uint64_t h, uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return h;
}

uint64_t hashText(const char* text) {
    uint64_t h = 0xCBF29CE484222325ull;  // byte by byte up to the end mark, as names compare
    for (; *text; ++text) h = (h ^ static_cast<unsigned char>(*text)) * 0x100000001B3ull;
    return h;
}

// Containers below this depth count only by their type, which keeps the hash coarser
// than equality and its walk bounded.
const int kHashDepth = 8;

uint64_t hashValue(const Json::Value& value, int depth) {
    const Json::ValueType type = value.type();
    switch (type) {
        case Json::intValue:
            return mix(Json::intValue, static_cast<uint64_t>(value.asInt64()));
        case Json::uintValue: {
            // A signed and an unsigned integer below 2147483647 are equal: one hash.
            const uint64_t u = value.asUInt64();
            return mix(u < 2147483647u ? Json::intValue : Json::uintValue, u);
        }
        case Json::realValue: {
            double d = value.asDouble();
            if (d == 0) d = 0;  // 0 and -0 are equal
            uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(Json::realValue, bits);
        }
        case Json::stringValue: {
            const char* text = value.asCString();
            return text ? mix(Json::stringValue, hashText(text)) : mix(Json::stringValue, 0);
        }
        case Json::booleanValue:
            return mix(Json::booleanValue, value.asBool() ? 1 : 0);
        case Json::arrayValue:
        case Json::objectValue: {
            uint64_t h = mix(type, 0);
            if (depth >= kHashDepth) return h;
            for (auto it = value.begin(); it != value.end(); ++it) {
                h = mix(h, type == Json::arrayValue ? it.index() : hashText(it.memberName()));
                h = mix(h, hashValue(*it, depth + 1));
            }
            return h;
        }
        default:
            return mix(Json::nullValue, 0);
    }
}

}  // namespace

namespace TableKeys {
uint64_t hashJson(const Json::Value& key) {
    return hashValue(key, 0);
}
}  // namespace TableKeys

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

IUnknown* CObjectTable::find(const key_base& key, uint64_t hash) {
    ObjectTableInternal& in = *m_internal;
    const IndexEntry* first = nullptr;
    auto bucket = in.buckets.find(hash);
    if (bucket != in.buckets.end()) {
        for (const IndexEntry& entry : bucket->second) {
            if (!key.match(entry.object)) continue;
            first = &entry;
            break;
        }
    }
    // An object listed without a hash may match too, and may be listed earlier.
    for (const IndexEntry& entry : in.unhashed) {
        if (first && entry.serial > first->serial) break;
        if (!key.match(entry.object)) continue;
        first = &entry;
        break;
    }
    if (!first) return nullptr;
    makeInstanceForTable(first->object);
    return first->object;
}

void CObjectTable::insert(IUnknown* object) {
    insertEntry(object, false, 0);
}

void CObjectTable::insert(IUnknown* object, uint64_t hash) {
    insertEntry(object, true, hash);
}

void CObjectTable::insertEntry(IUnknown* object, bool hashed, uint64_t hash) {
    ObjectTableInternal& in = *m_internal;
    setObjectTable(object, this);
    makeInstanceForTable(object);
    in.objects.push_back(object);
    const IndexEntry entry{object, ++in.serial};
    (hashed ? in.buckets[hash] : in.unhashed).push_back(entry);
    in.places[object] = IndexPlace{hashed, hash};
}

void CObjectTable::remove(IUnknown* object) {
    ObjectTableInternal& in = *m_internal;
    auto it = std::find(in.objects.begin(), in.objects.end(), object);
    if (it == in.objects.end()) return;
    in.objects.erase(it);
    auto place = in.places.find(object);
    if (place == in.places.end()) return;
    auto bucket = place->second.hashed ? in.buckets.find(place->second.hash) : in.buckets.end();
    std::vector<IndexEntry>& entries = place->second.hashed ? bucket->second : in.unhashed;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (entry->object != object) continue;
        entries.erase(entry);
        break;
    }
    if (place->second.hashed && entries.empty()) in.buckets.erase(bucket);
    in.places.erase(place);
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
