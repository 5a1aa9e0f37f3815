// Object tables: the live shared objects of one class, searched by key, and the
// find-or-create protocol that shares one object per distinct key.
//
// A table holds no references: an object is listed from its insertion until its last
// release, and every lookup that finds it hands out one more reference. The lookup and
// the last release run under the table's lock, so a lookup never receives an object
// whose count reached 0. The process-wide table of a class is built at load and never
// destroyed, so it outlives every object in it. Lock order: object table, then
// registry, then client list; a key's match runs under the table's lock and must not
// take it again or release references. Any thread may use a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "StreamComponent/Export.h"
#include "component/Unknown.h"

namespace General {
namespace Component {
namespace Detail {

// An abstract search key.
class SC_API key_base {
public:
    virtual ~key_base();
    // true when the object has this key.
    virtual bool match(IUnknown* object) const = 0;
};

// Compares key with T::getKey() of each object (a table holds objects of one class).
template <class T, class K>
class key_wrapper : public key_base {
public:
    explicit key_wrapper(K value) : key(static_cast<K&&>(value)) {}
    bool match(IUnknown* object) const override {
        const K& other = static_cast<T*>(object)->getKey();  // no copy when getKey returns a reference
        return other == key;
    }

    K key;
};

struct ObjectTableInternal;

class SC_API CObjectTable {
public:
    CObjectTable();
    // Objects still listed are not touched; a table must outlive its objects.
    ~CObjectTable();
    CObjectTable(const CObjectTable&) = delete;
    CObjectTable& operator=(const CObjectTable&) = delete;

    // Held around every find, insert and remove, and around size and get for a
    // consistent view. Re-entrant for its holder.
    void lock();
    void unlock();

    // The first object matching the key, with one more reference for the caller (unless
    // it is the object's first hand-out); null when none matches.
    IUnknown* find(const key_base& key);
    // Lists a new object; its creation reference goes to the caller.
    void insert(IUnknown* object);
    // Takes the object off the list, keeping the order of the others.
    void remove(IUnknown* object);
    size_t size() const;
    // The object at index, without a reference. index not below size() is a fatal assertion.
    IUnknown* get(uint64_t index) const;

private:
    ObjectTableInternal* m_internal;  // owned: {mutex, objects guarded by mutex}
};

// Holds the table's lock for a scope.
class CObjectTableGuard {
public:
    explicit CObjectTableGuard(CObjectTable& table) : m_table(table) { m_table.lock(); }
    ~CObjectTableGuard() { m_table.unlock(); }
    CObjectTableGuard(const CObjectTableGuard&) = delete;
    CObjectTableGuard& operator=(const CObjectTableGuard&) = delete;

private:
    CObjectTable& m_table;
};

// The process-wide table of shared class T: built at load, never destroyed.
template <class T>
class ObjectTableHolder {
public:
    ObjectTableHolder() { table(); }
    static CObjectTable& table() {
        s_holder.doNothing();
        static CObjectTable* t = new CObjectTable;
        return *t;
    }

private:
    void doNothing() const {}
    static ObjectTableHolder s_holder;
};

template <class T>
ObjectTableHolder<T> ObjectTableHolder<T>::s_holder;

// The live T whose key equals key, with a reference for the caller, or a new T(key)
// listed in T's table (the caller receives its creation reference). Null only when a new
// T could not be made. T's constructor runs under the table's lock: it must not wait on
// a thread that releases a T.
template <class T, class K>
T* findOrCreateSingleton(const K& key) {
    CObjectTable& table = ObjectTableHolder<T>::table();
    CObjectTableGuard guard(table);
    IUnknown* object = table.find(key_wrapper<T, K>(key));
    if (object) return static_cast<T*>(object);
    T* created = new (std::nothrow) T(key);
    if (created) table.insert(created);
    return created;
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
