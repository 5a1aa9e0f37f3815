// Client objects: components through which components behind a server are reached.
//
// Clients and their factories are implemented outside the library; a client factory
// registers under the interface id "Client" with the class prefix it serves ("Rtsp").
// The framework gives each client it receives a private record (server copy, login
// state, status procedures), lists it, shares it, logs it in and, at its last release,
// logs it out and destroys it. Every release of a client, also a direct release(), goes
// through the client instance list. Any thread may call any operation here.
//
// Login state (kept by the framework, not by the client):
//   state          | event                                  | next
//   created (0)    | login succeeds                         | logged in (1)
//   logged in (1)  | a check finds the connection broken    | broken (2)
//   broken (2)     | login succeeds                         | logged in (1)
//   any            | login fails, or the connection is fine | unchanged
// Nothing returns a client to created. A client that never logged in and that only the
// list holds is swept more than 300000 ms after its last login attempt.
#pragma once

#include <cstdint>

#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Component {

template <class T>
class TComPtr;
struct ClientInternal;
struct ClientAccess;

class SC_API IClient : public IUnknown {
public:
    // Status codes handed to status procedures; the framework emits only kStatusAborted,
    // implementations emit their own values.
    enum Status : int32_t { kStatusAborted = 2 };
    // Called with the custom data, the client's class id, the client, the status and a
    // value that goes with it.
    typedef Infra::TFunction5<void, void*, ClassID, TComPtr<IClient>, Status, int> StatusProc;

    // The factory interface of client factories.
    class SC_API IFactory : public IFactoryUnknown {
    public:
        ~IFactory() override;
        // A new client for the server with one reference, not yet handed out, or null.
        virtual IClient* create(const ServerInfo& server) = 0;
    };

    IClient();
    // Deletes the private record; the copy of the password is wiped first.
    ~IClient() override;

    // Routes to the client instance list: at the last release the client leaves the
    // list, then is logged out and destroyed with no framework lock held.
    int32_t release() override;

    // true when the connection to the server is broken.
    virtual bool isBroken() = 0;
    // Logs in to the server that getServerInfo describes; true on success.
    virtual bool login() = 0;
    // Ends the login; called before the client is destroyed, and by abort.
    virtual bool logout() = 0;
    // Writes the client's id into id; the caller presets -1, a client without an id
    // leaves it.
    virtual void getClientID(int32_t& id) = 0;
    // Extension operations: unless overridden they set the last error 0x10030010 and
    // return false.
    virtual bool extension9(void* argument);
    virtual bool extension10(void* argument, int32_t value);
    virtual bool extension11(void* argument);
    virtual bool extension12(void* argument);
    virtual bool extension13();
    virtual bool extension14(void* argument);
    // Attaches a status procedure at the first free of 8 slots. false when it is empty,
    // invalid, already attached or every slot is taken.
    virtual bool attachStatusProc(StatusProc proc);
    // Detaches it without waiting for a running call, which may still be running on
    // another thread on return. false when it is empty or not attached.
    virtual bool detachStatusProc(StatusProc proc);

    // The members below require the framework's record (a client the framework
    // received from a client factory); without it they stop the process.

    // Fills the server record: texts point into the client (valid while it lives and
    // the field is not changed). An empty user name is logged at level 3. true.
    bool getServerInfo(ServerInfo& info);
    // The local time of the last successful login (a default CTime before). true.
    bool getLoginTime(Infra::CTime& time);
    // Calls every status procedure with kStatusAborted and value, then logout; the
    // result of logout. The client holds a reference to itself during the call.
    bool abort(int32_t value);
    void setCustomData(void* data);
    void* getCustomData();
    // The first call replaces the user name (null counts as ""); later calls change
    // nothing and are logged at level 3. true.
    bool saveUserName(const char* name);

private:
    friend struct ClientAccess;
    // The record; a client without one stops the process.
    ClientInternal* ownRecord() const;
    ClientInternal* m_internal;  // owned; null until the framework attaches it
};

}  // namespace Component
}  // namespace General

#include "component/ComPtr.h"
