// Client factory wrappers, the client instance list with its idle sweep, and the
// registry's login path.
#include "Component/ClientFactory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Component/ClientInternal.h"
#include "component/ComPtr.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Component {

namespace {

// Held for the whole of a wrapper's creation; before the list's mutex.
Infra::CRecursiveMutex& clientFactoryMutex() {
    // Allocated and never deleted, so it can still be locked while the process exits.
    static Infra::CRecursiveMutex* mutex = new Infra::CRecursiveMutex;
    return *mutex;
}
// Builds the mutex while this file's globals are initialised instead of at the first client
// creation.
const struct BuildAtLoad {
    BuildAtLoad() { clientFactoryMutex(); }
} buildAtLoad;

// Compares the whole id, so "Local.X" is not local. A null id is not local either, which makes its
// clients shared.
bool isLocalClass(const char* classId) {
    return classId && std::strcmp(classId, s_localClassID.name) == 0;
}

// Releases a client the caller holds and gives up on the lookup, keeping its last error.
IClient* dropClient(IClient* client) {
    Detail::dropClientKeepingLastError(client);
    return nullptr;
}

// Destroys clients that left the list, with no lock held.
void endClient(IClient* client) {
    // The logout needs a live object, so it comes before destroy. The count must already be 0 and
    // the client off the list, or another thread could still reach it.
    client->logout();
    client->destroy();
}

}  // namespace

// ---- IClientFactoryWrap ------------------------------------------------------------

IClientFactoryWrap::IClientFactoryWrap(IFactoryUnknown* factory)
    : m_original(dynamic_cast<IClient::IFactory*>(factory)) {
    // The cast gives null both for a null factory and for one that is not a client factory, and
    // the methods below use m_original without testing it.
    INFRA_ASSERT(m_original != NULL);
}

const char* IClientFactoryWrap::getClassID() {
    return m_original->getClassID();
}

IClient* IClientFactoryWrap::create(const ServerInfo& server) {
    return make(server, true);
}

IClient* IClientFactoryWrap::createAndMake(const ServerInfo& server) {
    return make(server, false);
}

// Returns a listed client of the same server where sharing is allowed, otherwise makes, records,
// references and lists a new one. forDirectUser decides who holds the new client: the caller
// alone, or the list and the caller.
IClient* IClientFactoryWrap::make(const ServerInfo& server, bool forDirectUser) {
    // Covers both the search and the creation. Without it, two threads asking for the same server
    // could both find nothing and each make a client.
    Infra::CRecursiveGuard guard(clientFactoryMutex());
    const char* classIdText = m_original->getClassID();
    const ClassID classId(classIdText);
    const bool shared = !isLocalClass(classIdText);
    CClientInstanceList* list = CClientInstanceList::instance();
    // Found and referenced under the list's lock, so the sweep cannot free it meanwhile.
    if (shared)
        if (IClient* listed = list->referenceClientInstance(classId, server)) return listed;

    IClient* client = m_original->create(server);
    if (!client) return nullptr;
    // The record has to be attached before the client is marked or listed, because both the
    // marking and the list's comparisons assert that it exists.
    clientCreateInternal(client, classId, server, forDirectUser);
    Detail::prepareCreatedObject(client);
    // A direct user's client starts at count 1 and already marked, so a later markClientUsing
    // gives nothing up. A login-path client starts at 2, and its first use takes it down to 1.
    if (forDirectUser)
        clientGetAndMarkUsing(client);  // the one reference is the caller's
    else
        Detail::addRefObject(client);  // one for the list, one for the caller

    // The search above skips broken clients, so one that logged in again while create ran can turn
    // up here. The duplicate is only logged, and the new client is listed all the same.
    if (shared)
        if (IClient* other = list->findClientInstance(classId, server))
            INFRA_ERROR("this:%p remote client instance:%p has been in CClientInstanceList already.\n",
                        static_cast<void*>(this), static_cast<void*>(other));
    // Clients of the "Local" class are listed too, so lookups by id find them. Listing adds no
    // reference of its own.
    list->insertClientInstance(client);
    setCurrentClient(client);
    return client;
}

// ---- CClientInstanceList -----------------------------------------------------------

CClientInstanceList* CClientInstanceList::instance() {
    static CClientInstanceList* list = new CClientInstanceList;
    return list;
}

CClientInstanceList::CClientInstanceList() : m_timer("ClientCheck") {
    // Started in the constructor's body, when the mutex and the list already exist, because the
    // sweep may run on the timer's thread from here on.
    m_timer.start(
        Infra::TFunction1<void, unsigned long>(&CClientInstanceList::removeIdleClientInstance, this), 0, 60,
        0, 60000);
}

CClientInstanceList::~CClientInstanceList() {
    // Listed clients are left as they are.
    m_timer.stopAndWait();
}

// The caller must hold m_mutex. The oldest matching client wins, and it is returned without a
// reference.
template <class Match>
IClient* CClientInstanceList::firstMatch(Match match) {
    for (IClient* client : m_clients)
        if (match(client)) return client;
    return nullptr;
}

// Broken clients are passed over, so the factory wrappers make a new client instead of handing out
// a dead connection.
IClient* CClientInstanceList::findClientInstance(const ClassID& classId, const ServerInfo& server) {
    Infra::CRecursiveGuard guard(m_mutex);
    return firstMatch([&](IClient* c) { return !clientIsBroken(c) && clientIsSameAs(c, classId, server); });
}

IClient* CClientInstanceList::findClientInstance(const ClassID& classId, int32_t id) {
    Infra::CRecursiveGuard guard(m_mutex);
    // Each candidate's getClientID runs under the list's mutex, so an implementation must not wait
    // there for a thread that needs the list.
    return firstMatch([&](IClient* c) { return clientIsSameAs(c, classId, id); });
}

// The lock is held across the search and the added reference; between the two, a release could
// otherwise end the client. findClientInstance locks again, which the recursive mutex allows.
IClient* CClientInstanceList::referenceClientInstance(const ClassID& classId, const ServerInfo& server) {
    Infra::CRecursiveGuard guard(m_mutex);
    IClient* client = findClientInstance(classId, server);
    Detail::addRefObject(client);
    return client;
}

// Broken clients are included here, so obtainLoggedInClient can log an existing one in again
// rather than make a second for the same server.
IClient* CClientInstanceList::getClientInstance(const ClassID& classId, const ServerInfo& server) {
    Infra::CRecursiveGuard guard(m_mutex);
    IClient* client = firstMatch([&](IClient* c) { return clientIsSameAs(c, classId, server); });
    return client ? static_cast<IClient*>(Detail::prepareInstance(client)) : nullptr;
}

IClient* CClientInstanceList::getClientInstance(const ClassID& classId, int32_t id) {
    Infra::CRecursiveGuard guard(m_mutex);
    IClient* client = findClientInstance(classId, id);
    return client ? static_cast<IClient*>(Detail::prepareInstance(client)) : nullptr;
}

// Takes no reference: the one the list holds on a login-path client was added by make.
void CClientInstanceList::insertClientInstance(IClient* client) {
    if (!client) return;
    Infra::CRecursiveGuard guard(m_mutex);
    m_clients.push_back(client);
}

int32_t CClientInstanceList::releaseClientInstance(IClient* client) {
    INFRA_ASSERT(client != NULL);
    int32_t count;
    {
        // A lookup under this lock either adds its reference first or no longer finds it.
        Infra::CRecursiveGuard guard(m_mutex);
        count = decreaseRefCount(client);
        // Done under the lock that covered the decrease, so no lookup can pick up a client whose
        // count is already 0.
        if (count == 0) m_clients.remove(client);
    }
    // Runs after the lock is left, since a logout may take long or call back into the list. The
    // client must not be touched afterwards; only the local count is.
    if (count == 0) endClient(client);
    return count;
}

// Works in two steps: idle clients are moved off the list under the lock, then ended without it. A
// client whose lookup is still logging in has count 2, so it stays even if that login outlasts the
// idle period.
void CClientInstanceList::removeIdleClientInstance(unsigned long) {
    std::vector<IClient*> removed;
    {
        Infra::CRecursiveGuard guard(m_mutex);
        for (auto it = m_clients.begin(); it != m_clients.end();) {
            // Only a client never used is held by the list alone; a used one ends with its
            // last user, whatever its count.
            if (clientIsIdle(*it) && !clientWasUsed(*it) && getRefCount(*it) < 2) {
                removed.push_back(*it);
                it = m_clients.erase(it);
            } else {
                ++it;
            }
        }
    }
    // No lookup can reach these clients any more. The list's reference is normally the last, so
    // the count goes from 1 to 0 and the client ends here.
    for (IClient* client : removed)
        if (decreaseRefCount(client) == 0) endClient(client);
}

// Compares addresses only and never reads through the pointer, so it also works for a client that
// is already gone.
bool CClientInstanceList::isListed(IClient* client) {
    Infra::CRecursiveGuard guard(m_mutex);
    return firstMatch([client](IClient* c) { return c == client; }) != nullptr;
}

// ---- ClientFactory -----------------------------------------------------------------

namespace ClientFactory {

IClient* createClientInstance(const ClassID& classId, const ServerInfo& server) {
    const char* text = classId.name ? classId.name : "";
    // Client factories are registered under the prefix alone: for "Rtsp.MediaRealStream" strcspn
    // gives 4 and the lookup uses "Rtsp".
    const std::string prefix(text, std::strcspn(text, "."));
    IClient* unused = nullptr;
    // The "Client" interface and the local server each keep getComponentFactory from looking for a
    // logged-in client, which would lead back here without end.
    IFactoryUnknown* found = Detail::CComponentHelper::getComponentFactory("Client", ClassID(prefix.c_str()),
                                                                           s_localServerInfo, unused);
    // Also null when nothing was found; the lookup's own error is then replaced by the one for a
    // missing client factory.
    IClientFactoryWrap* wrapper = dynamic_cast<IClientFactoryWrap*>(found);
    if (!wrapper) {
        Infra::setLastError(kErrorClientNotFound);
        return nullptr;
    }
    IClient* client = wrapper->createAndMake(server);
    if (!client) Infra::setLastError(kErrorClientNotExist);
    return client;
}

// Finds or makes a client, then brings it to the logged-in state. Both ways give this function one
// reference, which passes to the caller on success and is dropped on every failure.
IClient* obtainLoggedInClient(const char* iid, const ClassID& classId, const ServerInfo& server) {
    IClient* client = getClientInstance(classId, server);
    const bool found = client != nullptr;
    if (!found) {
        // If another thread listed a client for this server after the search above, the wrapper
        // finds that one and shares it unless it is broken.
        client = createClientInstance(classId, server);
        if (!client) {
            INFRA_ERROR("iid:%s could not been got because clientInstance could not be created.\n", iid);
            return nullptr;
        }
    }
    // Another lookup may have logged the client in meanwhile; the login lock makes this
    // one wait for it and then find the client logged in.
    switch (clientEnsureLoggedIn(client)) {
        case kLoginDone:
            return client;
        case kLoginFailed:
            if (found)
                INFRA_DEBUG("iid:%s could not been got because log failed.\n", iid);
            else
                INFRA_DEBUG("iid:%s could not been generated because log failed.\n", iid);
            // A client just made goes from count 2 to 1 and stays listed but not logged in. A
            // retry for the same server finds it again, and the idle sweep removes it if none
            // comes.
            return dropClient(client);
        case kReloginFailed:
            INFRA_DEBUG("iid:%s could not been got because re-log failed.\n", iid);
            return dropClient(client);
        default:
            INFRA_ERROR("Infra.getComponentFactory(): client state is unknown!\n");
            return dropClient(client);
    }
}

IClient* getClientInstance(const ClassID& classId, const ServerInfo& server) {
    return CClientInstanceList::instance()->getClientInstance(classId, server);
}

IClient* getClientInstance(const ClassID& classId, int32_t clientId) {
    return CClientInstanceList::instance()->getClientInstance(classId, clientId);
}

// The factory's class id is compared by prefix like any other, and the result is good only while
// something else holds the client.
IClient* findClientInstance(IFactoryUnknown* factory, int32_t clientId) {
    if (!factory) return nullptr;
    return CClientInstanceList::instance()->findClientInstance(ClassID(factory->getClassID()), clientId);
}

// Gives up the list's reference on the first use only, for example from 2 to 1. The caller must
// hold its own reference, or this could end the client.
void markClientUsing(IClient* client) {
    if (client && clientGetAndMarkUsing(client) == 0) Detail::releaseObject(client);
}

int32_t releaseClientObject(IClient* client) {
    INFRA_ASSERT(client != NULL);
    return CClientInstanceList::instance()->releaseClientInstance(client);
}

IFactoryUnknown* getClientFactoryWrap(IFactoryUnknown* factory) {
    if (!factory) {
        Infra::setLastError(kErrorClientNotFound);
        return nullptr;
    }
    // Wrappers are made once per factory object and kept to the end of the process.
    static Infra::CMutex* mutex = new Infra::CMutex;
    static auto* wrappers = new std::map<IFactoryUnknown*, IClientFactoryWrap*>;
    Infra::CGuard guard(*mutex);
    // A reference to the map's slot: a new key starts as null, and the assignment below fills it
    // in place.
    IClientFactoryWrap*& wrapper = (*wrappers)[factory];
    if (!wrapper) wrapper = new IClientFactoryWrap(factory);
    return wrapper;
}

}  // namespace ClientFactory
}  // namespace Component
}  // namespace General
