// The framework's record behind every client and the state helpers that the registry
// and the client instance list use on it.
//
// The server copy is fixed once the record exists, except the user name, which
// saveUserName may replace once (guarded by recordMutex). The state and the last
// attempt time are atomics and the login time has its own mutex, since logins run on
// callers' threads while the idle sweep reads them on a timer thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "component/Client.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Component {

enum ClientState : uint32_t { kClientCreated = 0, kClientLoggedIn = 1, kClientBroken = 2 };

// A client that never logged in is idle once its last attempt is more than this old.
constexpr uint64_t kClientIdleMilliseconds = 300000;

struct ClientInternal {
    ClientInternal(const ClassID& classId, const ServerInfo& server, bool createdByCreate);
    // Wipes the copy of the password.
    ~ClientInternal();
    ClientInternal(const ClientInternal&) = delete;
    ClientInternal& operator=(const ClientInternal&) = delete;

    std::string classId;
    // The server copy; set at construction and not changed after, but for userName.
    std::string address;
    uint32_t port;
    std::string userName;  // guarded by recordMutex
    std::string password;  // never logged; wiped at destruction
    std::string extraText1, extraText3, extraText4, extraText5;
    uint8_t extraFlag1, extraFlag2;
    uint32_t extraNumber1;
    std::string protocol, url;
    uint8_t extraByte;
    uint32_t extraNumber2, extraNumber3;
    std::string extraText6, extraText7, extraText8;
    uint8_t userNameSaved = 0;  // guarded by recordMutex
    uint8_t extraBit;           // bit 0 only
    uint16_t extraShort;
    mutable Infra::CMutex recordMutex;

    // Held around every login and the state test before it, so two lookups never log one
    // client in at once and a lookup that waited finds it logged in.
    Infra::CMutex loginMutex;
    std::atomic<uint32_t> state{kClientCreated};
    Infra::CTime loginTime;  // guarded by loginTimeMutex
    Infra::CMutex loginTimeMutex;
    std::atomic<uint64_t> lastAttemptTime;  // the millisecond clock
    const uint8_t createdByCreate;
    uint32_t inUse = 0;  // changed only by atomic exchange
    std::atomic<void*> customData{nullptr};
    Infra::TSignal5<void*, ClassID, TComPtr<IClient>, IClient::Status, int> statusSignal{8};
};

// Attaches the record (last attempt = now). The client must be non-null and have none yet.
void clientCreateInternal(IClient* client, const ClassID& classId, const ServerInfo& server,
                          bool createdByCreate);
// Logs in; on success records the local time and enters the logged-in state.
bool clientLogin(IClient* client);
// Asks the client whether its connection broke; if so enters the broken state. true then.
bool clientUpdateBroken(IClient* client);
bool clientIsCreated(IClient* client);
bool clientIsLogined(IClient* client);
bool clientIsBroken(IClient* client);
// Marks the client in use; the value before (0 on the first call only).
int32_t clientGetAndMarkUsing(IClient* client);
// True once the client was marked in use.
bool clientWasUsed(IClient* client);
// The outcome of bringing a client found or made for a lookup to the logged-in state.
enum ClientLoginResult { kLoginDone, kLoginFailed, kReloginFailed, kLoginUnknownState };
// Under the client's login lock: a client never logged in or broken logs in; a logged-in
// one is checked and logs in again when its connection broke.
ClientLoginResult clientEnsureLoggedIn(IClient* client);
// Never logged in, not made for a direct "Client" user, and the last attempt more than
// 300000 ms ago.
bool clientIsIdle(IClient* client);
// Same class prefix and same server (the compared fields; null texts count as "").
bool clientIsSameAs(IClient* client, const ClassID& classId, const ServerInfo& server);
// Same class prefix and the id the client reports equals id.
bool clientIsSameAs(IClient* client, const ClassID& classId, int32_t id);

}  // namespace Component
}  // namespace General
