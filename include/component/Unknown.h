// The reference-counted base of every component, and the functions that hand
// components out and take them back.
//
// A new component holds one reference, which belongs to whoever receives it first (the
// hand-out flag records that it was given away); every later hand-out adds a reference.
// The last release calls destroy() exactly once, with no framework lock held. Any
// thread may call any operation here on one object at the same time.
//
//   state        | count | handed out | how it gets there
//   -------------|-------|------------|-----------------------------------------------
//   constructed  |   1   |     0      | constructor (counted under the class name "")
//   handed out   |  >=1  |     1      | first prepare / makeInstanceForTable / addRef
//   destroyed    |   0   |     1      | last release: leaves its table, then destroy()
//
// An instance operation of a factory may hand out an object it gave out before only
// under a lock that the object's last release takes too (an object table does so),
// otherwise the last release can race the hand-out.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "StreamComponent/Export.h"
#include "infra/infra3/Version.h"

namespace General {
namespace Component {

class IClient;
struct UnknownInternal;
namespace Detail {
class CObjectTable;
}

class SC_API IUnknown {
public:
    IUnknown();
    // Takes the object off the live count of its class.
    virtual ~IUnknown();
    IUnknown(const IUnknown&) = delete;
    IUnknown& operator=(const IUnknown&) = delete;

    // Called once, at the last release; implementations delete the object.
    virtual void destroy() = 0;
    virtual Infra::CVersion getVersion() = 0;
    // Marks the object handed out and adds a reference; the new count.
    virtual int32_t addRef();
    // Drops a reference; at 0 the object leaves its table and is destroyed. The new count.
    virtual int32_t release();

protected:
    // For client objects: lets the release path route this object to the client list.
    void markAsClient(IClient* self);

private:
    friend struct UnknownAccess;
    UnknownInternal* m_internal;  // owned
};

// Plain decrement; nothing else happens, even at 0. Null is a fatal assertion.
SC_API int32_t decreaseRefCount(IUnknown* object);
// A plain read of the count. The object must not be null.
SC_API int32_t getRefCount(IUnknown* object);
// Records the table that lists the object. Null is a fatal assertion.
SC_API void setObjectTable(IUnknown* object, Detail::CObjectTable* table);
// Hands the object out once more for an object table: a reference unless it is the first
// hand-out. Null is a fatal assertion.
SC_API void makeInstanceForTable(IUnknown* object);
// A consistent copy of the live objects per class name; true.
SC_API bool getInstanceCounts(std::map<std::string, int32_t>& counts);

namespace Detail {

// After a factory's instance operation (the object may have been handed out before):
// records the class name and counts the hand-out, unless a table already did. Null sets
// the last error 0x1003000E and returns null.
SC_API IUnknown* prepareInstance(IUnknown* object);
// After a factory's create operation (always a new object): records the class name and
// gives the caller the creation reference. Null sets 0x1003000D and returns null.
SC_API IUnknown* prepareCreatedObject(IUnknown* object);
// Null-safe addRef; 0 for null.
inline int32_t addRefObject(IUnknown* object) {
    return object ? object->addRef() : 0;
}
// Null-safe release; client objects go to the client instance list. 0 for null.
SC_API int32_t releaseObject(IUnknown* object);

}  // namespace Detail
}  // namespace Component
}  // namespace General
