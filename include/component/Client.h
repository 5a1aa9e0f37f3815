// Client objects: components through which components behind a server are reached.
//
// Client objects are implemented outside the library. Here is the part the smart
// pointers and the release path need: the interface with its login operations and its
// id. The framework releases a client through the client instance list, never through
// its own release(). Any thread may call these; an implementation guards its own state.
#pragma once

#include <cstdint>

#include "component/Unknown.h"

namespace General {
namespace Component {

class SC_API IClient : public IUnknown {
public:
    IClient();
    ~IClient() override;

    // true when the connection to the server is broken.
    virtual bool isBroken() = 0;
    // Logs in to the client's server; true on success.
    virtual bool login() = 0;
    // Ends the login; called before the client is destroyed.
    virtual bool logout() = 0;
    // Writes the client's id into id; the caller presets -1, a client without an id
    // leaves it.
    virtual void getClientID(int32_t& id) = 0;
};

}  // namespace Component
}  // namespace General
