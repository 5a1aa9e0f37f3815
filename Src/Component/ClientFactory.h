// The client side of the registry: where the registry's lookup and the release path
// meet the client instance list.
//
// The client instance list, the client factory wrappers and the login handling come
// with the client objects. Until then no client is ever listed: a lookup for a server
// finds no client factory, and a client is released through its own release().
#pragma once

#include <cstdint>

#include "component/Client.h"
#include "component/ComponentFactory.h"

namespace General {
namespace Component {
namespace ClientFactory {

// A logged-in client for a lookup of iid on a real server, with a reference for the
// caller; null (logged, last error set) when none could be had.
IClient* obtainLoggedInClient(const char* iid, const ClassID& classId, const ServerInfo& server);
// The listed client of the class with that id, with a reference; null when none.
IClient* getClientInstance(const ClassID& classId, int32_t clientId);
// A client's first use gives up the list's creation reference. Nothing for null.
void markClientUsing(IClient* client);
// The new count of a released client. Null is a fatal assertion.
int32_t releaseClientObject(IClient* client);
// What a lookup of the interface id "Client" returns for the registered factory; null
// for an unregistered entry.
IFactoryUnknown* getClientFactoryWrap(IFactoryUnknown* factory);

}  // namespace ClientFactory
}  // namespace Component
}  // namespace General
