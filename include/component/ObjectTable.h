// Object tables: the live shared objects of one class, searched by key, and the
// find-or-create protocol that shares one object per distinct key.
//
// A table holds no references: an object is listed from its insertion until its last
// release, and every lookup that finds it hands out one more reference. Lookups and a
// release that may reach 0 run under the table's lock, so a lookup never receives an
// object whose count reached 0; a release that leaves a count above 0 takes no lock.
// A new object is built outside the lock: while it is built its key is listed as under
// construction, equal lookups wait for that one construction and share its object, and
// lookups of other keys and releases of other objects go on. A construction that fails
// leaves nothing listed. The process-wide table of a class is built at load and never
// destroyed, so it outlives every object in it. Lock order: object table, then
// registry, then client list; a key's match runs under the table's lock and must not
// take it again or release references. Any thread may use a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

#include "StreamComponent/Export.h"
#include "component/Unknown.h"
#include "json/forwards.h"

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
// Refers to the caller's key, which must outlive the wrapper: no copy per lookup.
template <class T, class K>
class key_wrapper : public key_base {
public:
    explicit key_wrapper(const K& value) : key(value) {}
    bool match(IUnknown* object) const override {
        const K& other = static_cast<T*>(object)->getKey();  // no copy when getKey returns a reference
        return other == key;
    }

    const K& key;
};

struct ObjectTableInternal;

// A key whose object is being built, listed in its table meanwhile. Its fields are
// guarded by the table's lock.
struct PendingObject {
    const void* keyType;         // identifies K, so only keys of one type are compared
    const void* key;             // the builder's key; valid while listed
    uint32_t builder;            // the building thread
    IUnknown* result = nullptr;  // the object made, once done (null: the construction failed)
    bool done = false;
    int32_t users = 1;  // the builder and the waiters; the last one frees it
};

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
    // As find, for a key whose hash is given: only objects listed with that hash, and
    // those listed without one, are compared.
    IUnknown* find(const key_base& key, uint64_t hash);
    // Lists a new object; its creation reference goes to the caller.
    void insert(IUnknown* object);
    // As insert, listing the hash of the object's key for hashed finds.
    void insert(IUnknown* object, uint64_t hash);
    // Takes the object off the list, keeping the order of the others.
    void remove(IUnknown* object);
    size_t size() const;
    // The object at index, without a reference. index not below size() is a fatal assertion.
    IUnknown* get(uint64_t index) const;

    // Constructions in progress, all under the table's lock. begin lists a key for the
    // calling thread (null when no record can be made); findPending gives the first
    // listed key of keyType for which equal(listed, key) holds, counting the caller as a
    // user; waitPending (holding the lock once) leaves the lock until the construction
    // is done and takes it again, false at once when the caller is the builder itself;
    // finish records the result, takes the key off the list and wakes the waiters. The
    // builder and every user end with dropPending, which frees the record after the last.
    PendingObject* beginPending(const void* keyType, const void* key);
    PendingObject* findPending(const void* keyType, bool (*equal)(const void* listed, const void* key),
                               const void* key);
    bool waitPending(PendingObject* pending);
    void finishPending(PendingObject* pending, IUnknown* result);
    void dropPending(PendingObject* pending);

private:
    void insertEntry(IUnknown* object, bool hashed, uint64_t hash);

    ObjectTableInternal* m_internal;  // owned: {mutex, objects and their index guarded by mutex}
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

namespace TableKeys {
template <class K>
struct Type {
    static const char tag;
};
template <class K>
const char Type<K>::tag = 0;
template <class K>
bool equal(const void* listed, const void* key) {
    return *static_cast<const K*>(listed) == *static_cast<const K*>(key);
}

// A hash of K that equal keys share (indexed), or none: such keys are found by a scan.
template <class K, class = void>
struct Hash {
    static constexpr bool indexed = false;
    static uint64_t of(const K&) { return 0; }
};
template <class K>
struct Hash<K, std::void_t<decltype(std::hash<K>{}(std::declval<const K&>()))> > {
    static constexpr bool indexed = true;
    static uint64_t of(const K& key) { return std::hash<K>{}(key); }
};
// Equal JSON values (Json::Value's operator==) have equal hashes.
SC_API uint64_t hashJson(const Json::Value& key);
template <>
struct Hash<Json::Value, void> {
    static constexpr bool indexed = true;
    static uint64_t of(const Json::Value& key) { return hashJson(key); }
};

// The key type of T's objects.
template <class T>
using KeyOf = typename std::decay<decltype(std::declval<const T&>().getKey())>::type;
}  // namespace TableKeys

// The live T whose key equals key, with a reference for the caller, or a new T(key)
// listed in T's table (the caller receives its creation reference). Null only when a new
// T could not be made, also for the lookups that waited for that construction, or when
// T's constructor looks its own key up. T's constructor runs without the table's lock;
// callers do not hold that lock.
template <class T, class K>
T* findOrCreateSingleton(const K& key) {
    CObjectTable& table = ObjectTableHolder<T>::table();
    const void* keyType = &TableKeys::Type<K>::tag;
    // Objects are listed by the hash of their own key; a key of that type finds them by
    // its hash, a key of another type by a scan.
    using ObjectHash = TableKeys::Hash<TableKeys::KeyOf<T> >;
    constexpr bool byHash = ObjectHash::indexed && std::is_same<K, TableKeys::KeyOf<T> >::value;
    const uint64_t hash = byHash ? TableKeys::Hash<K>::of(key) : 0;
    PendingObject* pending = nullptr;
    {
        CObjectTableGuard guard(table);
        for (;;) {
            const key_wrapper<T, K> wrapper(key);
            if (IUnknown* object = byHash ? table.find(wrapper, hash) : table.find(wrapper))
                return static_cast<T*>(object);
            PendingObject* other = table.findPending(keyType, &TableKeys::equal<K>, &key);
            if (!other) break;
            if (!other->done && !table.waitPending(other)) {
                table.dropPending(other);
                return nullptr;
            }
            IUnknown* made = other->result;
            table.dropPending(other);
            if (!made) return nullptr;
            // Found again under the lock: it may have had its last release meanwhile.
        }
        pending = table.beginPending(keyType, &key);
        if (!pending) return nullptr;
    }
    // Finishes the construction also when T's constructor throws.
    struct Finish {
        CObjectTable& table;
        PendingObject* pending;
        T* made;
        ~Finish() {
            const uint64_t madeHash = made && ObjectHash::indexed ? ObjectHash::of(made->getKey()) : 0;
            CObjectTableGuard guard(table);
            if (made) {
                if (ObjectHash::indexed)
                    table.insert(made, madeHash);
                else
                    table.insert(made);
            }
            table.finishPending(pending, made);
            table.dropPending(pending);
        }
    } finish{table, pending, nullptr};
    finish.made = new (std::nothrow) T(key);
    return finish.made;
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
