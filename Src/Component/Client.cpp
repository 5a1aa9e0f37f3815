// IClient: marks its objects as clients so the release path can route them.
#include "component/Client.h"

namespace General {
namespace Component {

IClient::IClient() {
    markAsClient(this);
}

IClient::~IClient() = default;

}  // namespace Component
}  // namespace General
