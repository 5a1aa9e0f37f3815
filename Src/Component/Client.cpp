// IClient's own operations, its private record and the state helpers.
#include <cstring>
#include <string_view>

#include "Component/ClientFactory.h"
#include "Component/ClientInternal.h"
#include "component/ComPtr.h"
#include "infra/infra3/Atomic.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Component {

namespace {

// The view does not own its bytes, so it is good only while the caller's text lives. Null becomes
// an empty view, which lets the comparisons below treat null and "" as equal.
std::string_view textOf(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

// Null becomes an empty string, because building a std::string from a null pointer is undefined.
std::string copyOf(const char* text) {
    return text ? std::string(text) : std::string();
}

// The class id up to its first '.', or all of it.
std::string_view classPrefix(std::string_view classId) {
    // Without a '.', find gives npos and substr cuts that to the whole text:
    // "Rtsp.MediaRealStream" gives "Rtsp", and "Rtsp" gives itself.
    return classId.substr(0, classId.find('.'));
}

// Overwrites the text's bytes through a volatile pointer, so the stores are kept.
void wipe(std::string& text) {
    // For an empty text the loop below does not run, so the null pointer is never used. The bytes
    // must be overwritten before clear, which sets the size the loop depends on to 0.
    volatile char* bytes = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

// Shared by the default extension operations: a client class that does not override one reports
// false with kErrorNotImplemented as the last error.
bool notProvided() {
    Infra::setLastError(kErrorNotImplemented);
    return false;
}

}  // namespace

// Gives the free functions below their way to a client's private record; IClient's own members use
// ownRecord instead.
struct ClientAccess {
    static ClientInternal* of(IClient* client) {
        INFRA_ASSERT(client != NULL && client->m_internal != NULL);
        return client->m_internal;
    }
    static void attach(IClient* client, const ClassID& classId, const ServerInfo& server,
                       bool createdByCreate) {
        // A second attach would leak the first record and drop its state, so a client may get one
        // only once. The client owns it from here and deletes it in its destructor.
        INFRA_ASSERT(client != NULL && client->m_internal == NULL);
        client->m_internal = new ClientInternal(classId, server, createdByCreate);
    }
};

// Copies every text, so the caller's ServerInfo need not outlive the call. Only bit 0 of extraBit
// is kept (3 is stored as 1), which clientIsSameAs relies on when it masks the other side. The
// attempt time starts at now, so a client that is never tried still gets the full idle period.
ClientInternal::ClientInternal(const ClassID& id, const ServerInfo& server, bool made)
    : classId(copyOf(id.name)),
      address(copyOf(server.address)),
      port(server.port),
      userName(copyOf(server.userName)),
      password(copyOf(server.password)),
      extraText1(copyOf(server.extraText1)),
      extraText3(copyOf(server.extraText3)),
      extraText4(copyOf(server.extraText4)),
      extraText5(copyOf(server.extraText5)),
      extraFlag1(server.extraFlag1),
      extraFlag2(server.extraFlag2),
      extraNumber1(server.extraNumber1),
      protocol(copyOf(server.protocol)),
      url(copyOf(server.url)),
      extraByte(server.extraByte),
      extraNumber2(server.extraNumber2),
      extraNumber3(server.extraNumber3),
      extraText6(copyOf(server.extraText6)),
      extraText7(copyOf(server.extraText7)),
      extraText8(copyOf(server.extraText8)),
      extraBit(server.extraBit & 1u),
      extraShort(server.extraShort),
      lastAttemptTime(Infra::CTime::getCurrentMilliSecond()),
      createdByCreate(made ? 1 : 0) {}

ClientInternal::~ClientInternal() {
    wipe(password);
}

IClient::IFactory::~IFactory() = default;

// The record exists only after clientCreateInternal has run. Members that go through here must
// therefore not be called from a derived client's constructor.
ClientInternal* IClient::ownRecord() const {
    INFRA_ASSERT(m_internal);
    return m_internal;
}

IClient::IClient() : m_internal(nullptr) {
    markAsClient(this);
}

IClient::~IClient() {
    delete m_internal;
    m_internal = nullptr;
}

// Goes through the instance list, because the count must drop and the client must leave the list
// under the same lock.
int32_t IClient::release() {
    return ClientFactory::releaseClientObject(this);
}

bool IClient::extension9(void*) {
    return notProvided();
}
bool IClient::extension10(void*, int32_t) {
    return notProvided();
}
bool IClient::extension11(void*) {
    return notProvided();
}
bool IClient::extension12(void*) {
    return notProvided();
}
bool IClient::extension13() {
    return notProvided();
}
bool IClient::extension14(void*) {
    return notProvided();
}

// Attaching needs a result above 0 to succeed, whereas detachStatusProc also takes 0 as success.
bool IClient::attachStatusProc(StatusProc proc) {
    return ownRecord()->statusSignal.attach(proc, 0) > 0;
}

bool IClient::detachStatusProc(StatusProc proc) {
    return ownRecord()->statusSignal.detach(proc, false) >= 0;
}

// The texts handed out point into the record and are not copies, so they last no longer than the
// client does. The lock keeps saveUserName from replacing the user name while the fields are read.
bool IClient::getServerInfo(ServerInfo& info) {
    ClientInternal* record = ownRecord();
    bool noUserName;
    {
        Infra::CGuard guard(record->recordMutex);
        info.address = record->address.c_str();
        info.port = record->port;
        info.userName = record->userName.c_str();
        info.password = record->password.c_str();
        info.extraText1 = record->extraText1.c_str();
        info.extraFlag1 = record->extraFlag1;
        info.extraFlag2 = record->extraFlag2;
        info.extraShort = record->extraShort;
        info.protocol = record->protocol.c_str();
        info.url = record->url.c_str();
        info.extraText3 = record->extraText3.c_str();
        info.extraText4 = record->extraText4.c_str();
        info.extraNumber1 = record->extraNumber1;
        info.extraText5 = record->extraText5.c_str();
        info.extraByte = record->extraByte;
        // Replaces bit 0 alone and keeps the caller's other bits: 6 with a recorded 1 becomes 7.
        info.extraBit = static_cast<uint8_t>((info.extraBit & ~1u) | record->extraBit);
        info.extraNumber2 = record->extraNumber2;
        info.extraNumber3 = record->extraNumber3;
        info.extraText6 = record->extraText6.c_str();
        info.extraText7 = record->extraText7.c_str();
        info.extraText8 = record->extraText8.c_str();
        noUserName = record->userName.empty();
    }
    if (noUserName) INFRA_WARN("this:%p userName of client is a null string!\n", static_cast<void*>(this));
    return true;
}

// Before the first successful login this hands out the default-constructed time and still returns
// true.
bool IClient::getLoginTime(Infra::CTime& time) {
    ClientInternal* record = ownRecord();
    Infra::CGuard guard(record->loginTimeMutex);
    time = record->loginTime;
    return true;
}

bool IClient::abort(int32_t value) {
    ClientInternal* record = ownRecord();
    // Status handlers may release the client while they run. This extra reference, which self
    // gives back at the end of the block, keeps the client and its record alive until logout has
    // returned.
    Detail::addRefObject(this);
    bool result;
    {
        TComPtr<IClient> self(this, nullptr);
        record->statusSignal(record->customData.load(), ClassID(record->classId.c_str()), self,
                             kStatusAborted, value);
        // Handlers are told before the logout starts. The result goes into a local declared
        // outside the block, because no member may be touched once self is gone.
        result = logout();
    }
    // The held reference went back through the list: the client may be gone now.
    return result;
}

// Only the pointer is kept: the record never frees it, and abort passes it to the status handlers.
void IClient::setCustomData(void* data) {
    ownRecord()->customData.store(data);
}

void* IClient::getCustomData() {
    return ownRecord()->customData.load();
}

// The first call wins; later ones leave the name alone, log a warning and still return true. A
// null name is stored as empty and counts as saved. clientIsSameAs compares the new name from then
// on, so a later lookup shares this client only if it gives that name.
bool IClient::saveUserName(const char* name) {
    ClientInternal* record = ownRecord();
    {
        Infra::CGuard guard(record->recordMutex);
        if (!record->userNameSaved) {
            record->userName = copyOf(name);
            record->userNameSaved = 1;
            return true;
        }
    }
    INFRA_WARN("this:%p username of client has already saved.\n", static_cast<void*>(this));
    return true;
}

// Must come before any other helper is used on the client, since they all assert that the record
// is there.
void clientCreateInternal(IClient* client, const ClassID& classId, const ServerInfo& server,
                          bool createdByCreate) {
    ClientAccess::attach(client, classId, server, createdByCreate);
}

bool clientLogin(IClient* client) {
    ClientInternal* record = ClientAccess::of(client);
    Infra::CGuard serialised(record->loginMutex);
    // Stamped before the attempt, so a failed login also restarts the idle period.
    record->lastAttemptTime.store(Infra::CTime::getCurrentMilliSecond());
    // A failure leaves the state as it was, created or broken, so the next lookup tries again.
    if (!client->login()) return false;
    {
        Infra::CGuard guard(record->loginTimeMutex);
        record->loginTime = Infra::CTime::getCurrentTime();
    }
    // Set after the login time, so a thread that sees the logged-in state can already read the
    // time that belongs to it.
    record->state.store(kClientLoggedIn);
    return true;
}

// Counts as an attempt even when the connection is fine. The state changes only when the client
// reports a break.
bool clientUpdateBroken(IClient* client) {
    ClientInternal* record = ClientAccess::of(client);
    record->lastAttemptTime.store(Infra::CTime::getCurrentMilliSecond());
    if (!client->isBroken()) return false;
    record->state.store(kClientBroken);
    return true;
}

ClientLoginResult clientEnsureLoggedIn(IClient* client) {
    ClientInternal* record = ClientAccess::of(client);
    // The mutex is re-entrant, so clientLogin takes it again on this thread.
    Infra::CGuard serialised(record->loginMutex);
    switch (record->state.load()) {
        case kClientCreated:
        case kClientBroken:
            return clientLogin(client) ? kLoginDone : kLoginFailed;
        case kClientLoggedIn:
            // An unbroken client ends here without a login. A broken one is logged in again; if
            // that fails it stays in the broken state, so the next lookup takes the case above and
            // reports kLoginFailed rather than kReloginFailed.
            return clientUpdateBroken(client) && !clientLogin(client) ? kReloginFailed : kLoginDone;
        default:
            return kLoginUnknownState;
    }
}

// This and the next two tests read the state once without the login lock, so the answer may be out
// of date as soon as it is returned.
bool clientIsCreated(IClient* client) {
    return ClientAccess::of(client)->state.load() == kClientCreated;
}

bool clientIsLogined(IClient* client) {
    return ClientAccess::of(client)->state.load() == kClientLoggedIn;
}

bool clientIsBroken(IClient* client) {
    return ClientAccess::of(client)->state.load() == kClientBroken;
}

// The exchange is atomic, so when several threads mark the same client exactly one of them gets 0.
// markClientUsing depends on this to give up the list's reference once.
int32_t clientGetAndMarkUsing(IClient* client) {
    return static_cast<int32_t>(Infra::atomicExchange32(&ClientAccess::of(client)->inUse, 1));
}

bool clientWasUsed(IClient* client) {
    return Infra::atomicLoad32(&ClientAccess::of(client)->inUse) != 0;
}

bool clientIsIdle(IClient* client) {
    ClientInternal* record = ClientAccess::of(client);
    // Logged-in and broken clients are never idle, however old their last attempt is.
    if (record->state.load() != kClientCreated || record->createdByCreate) return false;
    const uint64_t now = Infra::CTime::getCurrentMilliSecond();
    const uint64_t last = record->lastAttemptTime.load();
    // An attempt stamped after now (another thread's newer reading) is no age at all.
    const uint64_t age = now > last ? now - last : 0;
    // The limit itself is not idle: with the last attempt at 1000, a client is kept at 301000 and
    // idle from 301001.
    return age > kClientIdleMilliseconds;
}

namespace {

// The client's class up to its first '.' equals the requested class up to its first '.':
// "Rtsp" serves "Rtsp.MediaRealStream" and "Rtsp.MediaFileStream", but not "Rt.X".
bool samePrefix(const ClientInternal& record, const ClassID& classId) {
    return classPrefix(record.classId) == classPrefix(textOf(classId.name));
}

}  // namespace

// Texts are compared by content. Only the user name can change after construction, so only its
// comparison takes the lock. extraText4, extraText8, extraNumber3 and extraShort take no part:
// servers that differ only there share a client.
bool clientIsSameAs(IClient* client, const ClassID& classId, const ServerInfo& server) {
    const ClientInternal& r = *ClientAccess::of(client);
    if (!samePrefix(r, classId)) return false;
    if (r.address != textOf(server.address) || r.port != server.port) return false;
    {
        Infra::CGuard guard(r.recordMutex);
        if (r.userName != textOf(server.userName)) return false;
    }
    return r.password == textOf(server.password) && r.extraText1 == textOf(server.extraText1) &&
           r.extraFlag1 == server.extraFlag1 && r.extraFlag2 == server.extraFlag2 &&
           r.extraNumber1 == server.extraNumber1 && r.protocol == textOf(server.protocol) &&
           r.url == textOf(server.url) && r.extraText6 == textOf(server.extraText6) &&
           r.extraText7 == textOf(server.extraText7) && r.extraByte == server.extraByte &&
           r.extraNumber2 == server.extraNumber2 && r.extraText5 == textOf(server.extraText5) &&
           r.extraText3 == textOf(server.extraText3) && r.extraBit == (server.extraBit & 1u);
}

bool clientIsSameAs(IClient* client, const ClassID& classId, int32_t id) {
    const ClientInternal& record = *ClientAccess::of(client);
    if (!samePrefix(record, classId)) return false;
    // If the client leaves the value untouched, it matches only a requested id of -1.
    int32_t reported = -1;
    client->getClientID(reported);
    return reported == id;
}

}  // namespace Component
}  // namespace General
