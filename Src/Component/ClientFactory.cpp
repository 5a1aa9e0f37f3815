// The client side of the registry, as far as it goes without a client instance list.
#include "Component/ClientFactory.h"

#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Component {
namespace ClientFactory {

IClient* obtainLoggedInClient(const char* iid, const ClassID&, const ServerInfo&) {
    // No client is listed and no client factory is wrapped yet: the client cannot be made.
    Infra::setLastError(kErrorClientNotFound);
    INFRA_ERROR("iid:%s could not been got because clientInstance could not be created.\n", iid);
    return nullptr;
}

IClient* getClientInstance(const ClassID&, int32_t) {
    return nullptr;
}

void markClientUsing(IClient*) {}

int32_t releaseClientObject(IClient* client) {
    INFRA_ASSERT(client != NULL);
    return client->release();
}

IFactoryUnknown* getClientFactoryWrap(IFactoryUnknown* factory) {
    return factory;
}

}  // namespace ClientFactory
}  // namespace Component
}  // namespace General
