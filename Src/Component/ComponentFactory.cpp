// The factory registry, class-id lists, component error texts and the current client.
#include "component/ComponentFactory.h"

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Component/ClientFactory.h"
#include "Infra3/TlsSlots.h"
#include "component/ComPtr.h"
#include "infra/infra3/Atomic.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Component {

const ClassID s_localClassID("Local");
// Recognised by its address, not its content: another ServerInfo with the same values counts as a
// real server and leads to a login.
const ServerInfo s_localServerInfo = {};

IFactoryUnknown::~IFactoryUnknown() = default;

// Holds copies of the ids, so a list stays valid when the registry changes later.
struct ClassIDList::Internal {
    std::vector<Infra::flex_string> ids;
};

namespace {

// Transparent comparators: lookups by text neither copy nor allocate.
using ClassMap = std::map<std::string, IFactoryUnknown*, std::less<> >;
using InterfaceMap = std::map<std::string, ClassMap, std::less<> >;

struct Registry {
    Infra::CRecursiveMutex mutex;
    InterfaceMap interfaces;  // guarded by mutex; entries never erased, null once unregistered
};

// Never destroyed: factories may unregister while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}
// Builds the registry while this file's globals are initialised instead of at the first
// registration or lookup.
const struct BuildAtLoad {
    BuildAtLoad() { registry(); }
} buildAtLoad;

struct ErrorText {
    int32_t code;
    const char* text;
};
const ErrorText kErrorTexts[] = {
    {0x10030000, "Component error: interface not found!"},
    {0x10030001, "Component error: class not found!"},
    {0x10030002, "Component error: client not found!"},
    {0x10030003, "Component error: client not exist!"},
    {0x10030004, "Component error: not login yet!"},
    {0x10030005, "Component error: tring login!"},
    {0x10030006, "Component error: user's name not valid!"},
    {0x10030007, "Component error: password not valid!"},
    {0x10030008, "Component error: peer has been blocked!"},
    {0x10030009, "Component error: peer in blacklist!"},
    {0x1003000A, "Component error: user's name has been used!"},
    {0x1003000B, "Component error: too many connections!"},
    {0x1003000C, "Component error: no authority!"},
    {0x1003000D, "Component error: creating object failed!"},
    {0x1003000E, "Component error: getting instance failed!"},
    {0x1003000F, "Component error: login challenge!"},
    {0x10030015, "Component error: User or password not valid!"},
};

// The factory's class id, or null when there is none to register under.
const char* classIdOf(IFactoryUnknown* factory, const char* iid) {
    if (!factory || !iid) return nullptr;
    return factory->getClassID();
}

// On entry client is null or carries a reference held for this lookup. If the interface and class
// are found, the reference passes to the caller with the factory; otherwise client is set to null
// and the reference is dropped.
IFactoryUnknown* lookUp(const char* iid, const ClassID& classId, IClient*& client) {
    // A client that is not handed back is released after the registry lock is left, so
    // no component is destroyed under it.
    IClient* dropped = nullptr;
    IFactoryUnknown* factory = nullptr;
    {
        Registry& r = registry();
        Infra::CRecursiveGuard guard(r.mutex);
        // A null id goes straight to the not-found case, since building a string_view from a null
        // pointer is undefined.
        auto byInterface = iid ? r.interfaces.find(std::string_view(iid)) : r.interfaces.end();
        if (byInterface == r.interfaces.end()) {
            Infra::setLastError(kErrorInterfaceNotFound);
            dropped = client;
        } else {
            const ClassMap& classes = byInterface->second;
            // Here the whole class id has to match, unlike the prefix comparison used for clients.
            auto byClass = classId.name ? classes.find(std::string_view(classId.name)) : classes.end();
            if (byClass == classes.end()) {
                Infra::setLastError(kErrorClassNotFound);
                dropped = client;
            } else {
                factory = byClass->second;
                if (client) setCurrentClient(client);
                if (std::strcmp(iid, "Client") == 0) {
                    // The entry may be null once its factory has unregistered; the wrapper
                    // function then returns null and sets the client-not-found error.
                    factory = ClientFactory::getClientFactoryWrap(factory);
                } else {
                    // A component's first use takes the list's reference away, while this lookup's
                    // own reference keeps the client alive. A null client, as in a local lookup,
                    // is ignored.
                    ClientFactory::markClientUsing(client);
                }
            }
        }
    }
    if (dropped) {
        // Handed back to the list: a client logged in for this lookup ends with its last
        // user instead of staying listed and logged in. Giving up the list's reference
        // cannot end it while this lookup still holds it.
        client = nullptr;
        // A client made for this lookup goes from count 2 to 1 here and to 0 on the next line,
        // which logs it out and destroys it. One already in use loses only this lookup's
        // reference.
        ClientFactory::markClientUsing(dropped);
        Detail::dropClientKeepingLastError(dropped);
    }
    return factory;
}

}  // namespace

void registerComponentErrorMessages() {
    // The flag is set only after every text is in the table.
    static uint32_t registered = 0;
    static Infra::CMutex* mutex = new Infra::CMutex;
    // Once the texts are in, later calls return here without taking the mutex.
    if (Infra::atomicLoad32(&registered)) return;
    Infra::CGuard guard(*mutex);
    // Tested again because another thread may have filled the table while this one waited for the
    // mutex.
    if (Infra::atomicLoad32(&registered)) return;
    for (const ErrorText& entry : kErrorTexts) Infra::setErrorMessage(entry.code, entry.text);
    Infra::atomicExchange32(&registered, 1);
}

namespace Detail {

// Returns false for a null factory, interface id or class id. A second factory with the same pair
// of ids replaces the first.
bool CComponentHelper::registerFactory(IFactoryUnknown* factory, const char* iid) {
    registerComponentErrorMessages();
    const char* classId = classIdOf(factory, iid);
    if (!classId) return false;
    Registry& r = registry();
    Infra::CRecursiveGuard guard(r.mutex);
    // The map copies both ids as its keys, but it keeps only a pointer to the factory, which must
    // unregister before it goes away.
    r.interfaces[iid][classId] = factory;
    return true;
}

// True means that the ids were usable, not that an entry was cleared.
bool CComponentHelper::unregisterFactory(IFactoryUnknown* factory, const char* iid) {
    const char* classId = classIdOf(factory, iid);
    if (!classId) return false;
    Registry& r = registry();
    Infra::CRecursiveGuard guard(r.mutex);
    IFactoryUnknown*& entry = r.interfaces[iid][classId];
    // Clears the entry only if it still holds this factory, so a factory that was replaced cannot
    // remove its successor.
    if (entry == factory) entry = nullptr;
    return true;
}

// A client is needed only for a component on a real server. A local lookup, a lookup of "Client"
// itself and a null interface id go straight to lookUp with no client.
IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& classId,
                                                       const ServerInfo& server, IClient*& client) {
    client = nullptr;
    const bool clientInterface = iid && std::strcmp(iid, "Client") == 0;
    if (iid && !clientInterface && &server != &s_localServerInfo) {
        // Done before lookUp takes the registry lock, so a slow login does not hold up other
        // lookups.
        client = ClientFactory::obtainLoggedInClient(iid, classId, server);
        if (!client) return nullptr;
    }
    return lookUp(iid, classId, client);
}

// An id of -1 asks for no client. Any other id must belong to a listed client, since this form
// neither makes one nor logs one in.
IFactoryUnknown* CComponentHelper::getComponentFactory(const char* iid, const ClassID& classId,
                                                       int32_t clientId, IClient*& client) {
    client = nullptr;
    const bool clientInterface = iid && std::strcmp(iid, "Client") == 0;
    if (iid && !clientInterface && clientId != -1) {
        client = ClientFactory::getClientInstance(classId, clientId);
        if (!client) return nullptr;
    }
    return lookUp(iid, classId, client);
}

void dropClientKeepingLastError(IClient* client) {
    if (!client) return;
    // Read before the release, because ending the client can run its logout and destroy, which may
    // set errors of their own.
    const int32_t error = Infra::getLastError();
    releaseObject(client);
    Infra::setLastError(error);
}

void CComponentHelper::getClassIDs(const char* iid, ClassIDList::Internal& list) {
    // Cleared before the early returns, so a null or unknown interface id leaves an empty list.
    list.ids.clear();
    list.ids.reserve(8);
    if (!iid) return;
    Registry& r = registry();
    Infra::CRecursiveGuard guard(r.mutex);
    auto byInterface = r.interfaces.find(std::string_view(iid));
    if (byInterface == r.interfaces.end()) return;
    list.ids.reserve(byInterface->second.size());
    // The ids come out in the map's order, sorted by text, and include classes whose factory has
    // unregistered, since their entries stay.
    for (const auto& entry : byInterface->second) list.ids.emplace_back(entry.first.c_str());
}

}  // namespace Detail

// Takes the ids once; factories registered later do not appear in an existing list.
ClassIDList::ClassIDList(const char* iid) : m_internal(new Internal) {
    Detail::CComponentHelper::getClassIDs(iid, *m_internal);
}

ClassIDList::~ClassIDList() {
    delete m_internal;
}

size_t ClassIDList::size() const {
    return m_internal->ids.size();
}

Infra::flex_string ClassIDList::operator[](int32_t index) const {
    // The cast turns a negative index into a very large number, so this one test covers both ends
    // of the range.
    INFRA_ASSERT((size_t)index < m_internal->ids.size());
    return m_internal->ids[static_cast<size_t>(index)];
}

// Stores the client's id rather than a pointer, so nothing here keeps the client alive. A null
// client leaves the slot as it was.
bool setCurrentClient(IClient* client) {
    if (!client) return false;
    // Stays -1 if the client does not fill it in. Widened with its sign, -1 sets every bit of the
    // word, and the low 32 bits still read as -1.
    int32_t id = -1;
    client->getClientID(id);
    // Widened with its sign to the slot's word.
    return Infra::Detail::currentClientSlot().setValue(reinterpret_cast<void*>(static_cast<intptr_t>(id)));
}

int32_t getCurrentClientID() {
    return static_cast<int32_t>(Infra::Detail::readSlot32(Infra::Detail::currentClientSlot()));
}

}  // namespace Component
}  // namespace General
