// The client factory wrappers, the process-wide client instance list and the functions
// through which the registry's lookup and the release path reach them.
//
// Every client the framework receives from a client factory is listed from its creation
// until its last release or the idle sweep; it is logged out and destroyed exactly once,
// after it left the list, with no framework lock held. A client made on the registry's
// login path is held by the list and by its caller; its first use gives up the list's
// reference, so from then on it lives as long as its users hold it. A client that never
// logged in is held by the list alone until the "ClientCheck" sweep (every 60 ms) finds
// its last attempt more than 300000 ms old.
//
// Lock order: object table, then registry, then client factory (s_clientFactoryMutex),
// then client list; the wrapper table's mutex is a leaf taken under the registry lock.
// No framework lock is held while a client logs in, logs out or is destroyed, nor while
// an outside client factory creates one (that runs under the client-factory mutex only).
// Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <list>

#include "component/Client.h"
#include "component/ComponentFactory.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Timer.h"

namespace General {
namespace Component {

// Wraps a registered client factory: what a lookup of the interface id "Client" returns.
class IClientFactoryWrap : public IClient::IFactory {
public:
    // The factory must be a client factory (a fatal assertion otherwise).
    explicit IClientFactoryWrap(IFactoryUnknown* factory);
    const char* getClassID() override;
    // A client for a direct user: in use at once, never swept; its one reference is the
    // caller's. Clients of a factory of class "Local" are never shared; for any other
    // class a listed, unbroken client of the same server is returned with one more
    // reference. Null when the factory makes none.
    IClient* create(const ServerInfo& server) override;
    // A client for the registry's login path: listed, with one reference for the list
    // and one for the caller. Sharing as for create. Null when the factory makes none.
    IClient* createAndMake(const ServerInfo& server);

private:
    IClient* make(const ServerInfo& server, bool forDirectUser);

    IClient::IFactory* m_original;  // not owned
};

class CClientInstanceList {
public:
    // The process-wide list, made on first use and kept to the end of the process, so
    // clients released while the process exits still find it.
    static CClientInstanceList* instance();

    // The first listed, unbroken client of the class prefix and server; no reference is
    // added, so the pointer is only good while the caller otherwise keeps the client.
    IClient* findClientInstance(const ClassID& classId, const ServerInfo& server);
    // The first listed client of the class prefix with that id (broken ones included);
    // no reference, as above.
    IClient* findClientInstance(const ClassID& classId, int32_t id);
    // As findClientInstance with a server, with a reference added under the list's lock.
    IClient* referenceClientInstance(const ClassID& classId, const ServerInfo& server);
    // The first listed client of the class prefix and server, broken ones included,
    // with a reference for the caller; null when none.
    IClient* getClientInstance(const ClassID& classId, const ServerInfo& server);
    // The same by client id.
    IClient* getClientInstance(const ClassID& classId, int32_t id);
    // Appends a client; null is ignored.
    void insertClientInstance(IClient* client);
    // Drops a reference; at 0 the client leaves the list, then is logged out and
    // destroyed. The new count. Null is a fatal assertion.
    int32_t releaseClientInstance(IClient* client);
    // The idle sweep: removes every idle client that only the list holds.
    void removeIdleClientInstance(unsigned long parameter);

    // true while the client is listed.
    bool isListed(IClient* client);

private:
    CClientInstanceList();
    ~CClientInstanceList();

    template <class Match>
    IClient* firstMatch(Match match);

    Infra::CRecursiveMutex m_mutex;
    std::list<IClient*> m_clients;  // guarded by m_mutex; in insertion order
    Infra::CTimer m_timer;          // "ClientCheck"
};

namespace ClientFactory {

// A logged-in client for a lookup of iid on a real server, with a reference for the
// caller; null when none could be had (logged; the last error as creation set it).
IClient* obtainLoggedInClient(const char* iid, const ClassID& classId, const ServerInfo& server);
// A new listed client from the client factory of the class id's prefix. Null with the
// last error 0x10030002 when no client factory is registered for the prefix, 0x10030003
// when it makes no client.
IClient* createClientInstance(const ClassID& classId, const ServerInfo& server);
// The list's getClientInstance forms (a reference for the caller).
IClient* getClientInstance(const ClassID& classId, const ServerInfo& server);
IClient* getClientInstance(const ClassID& classId, int32_t clientId);
// The listed client of the factory's class with that id, without a reference.
IClient* findClientInstance(IFactoryUnknown* factory, int32_t clientId);
// A client's first use gives up the list's creation reference. Nothing for null.
void markClientUsing(IClient* client);
// The new count of a released client. Null is a fatal assertion.
int32_t releaseClientObject(IClient* client);
// The wrapper kept for a registered client factory, made on first request; null (last
// error 0x10030002) for an unregistered entry.
IFactoryUnknown* getClientFactoryWrap(IFactoryUnknown* factory);

}  // namespace ClientFactory
}  // namespace Component
}  // namespace General
