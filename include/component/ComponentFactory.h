// The process-wide factory registry: factories registered and found by interface id and
// class id, the class-id lists, the server record and the component error texts.
//
// The registry lives in the shared library and is exported, so a host and every
// component library loaded into its process reach the same one. It never owns a
// factory: a factory must stay alive while it is registered (factories register in
// their constructors and unregister in their destructors). Every operation may be
// called from any thread; the registry lock is recursive, so a factory's getClassID may
// use the registry again. Lock order: object table, then registry, then client factory,
// then client list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/String.h"

namespace General {
namespace Component {

class IClient;

// Component error codes (texts begin "Component error: ").
enum : int32_t {
    kErrorInterfaceNotFound = 0x10030000,
    kErrorClassNotFound = 0x10030001,
    kErrorClientNotFound = 0x10030002,
    kErrorClientNotExist = 0x10030003,
    kErrorCreateObjectFailed = 0x1003000D,
    kErrorGetInstanceFailed = 0x1003000E,
    kErrorNotImplemented = 0x10030010,  // an interface operation not provided; no text
};

// The name of a component class; the text is not owned and must outlive the value.
struct SC_API ClassID {
    constexpr ClassID(const char* text) : name(text) {}  // NOLINT: implicit from a text
    const char* name;
};
// "Local": the class id of components made inside this process.
SC_API extern const ClassID s_localClassID;

// The server through which a component is reached. A binary interface shared with
// client factories outside the library: 272 bytes, texts not owned (null counts as "").
struct ServerInfo {
    const char* address;
    uint32_t port;
    const char* userName;
    const char* password;
    const char* extraText1;
    uint8_t extraFlag1;
    uint8_t extraFlag2;
    uint16_t extraShort;
    const char* protocol;
    const char* url;
    const char* extraText3;
    const char* extraText4;
    uint32_t extraNumber1;
    const char* extraText5;
    uint8_t extraByte;
    uint8_t extraBit;  // bit 0 only
    uint32_t extraNumber2;
    uint32_t extraNumber3;
    const char* extraText6;
    const char* extraText7;
    const char* extraText8;
    uint8_t reserved[136];  // never read or written
};
static_assert(sizeof(void*) == 8, "the server record is laid out for 64-bit targets");
static_assert(sizeof(ServerInfo) == 272, "ServerInfo is a 272-byte binary interface");
static_assert(offsetof(ServerInfo, port) == 8 && offsetof(ServerInfo, userName) == 16 &&
                  offsetof(ServerInfo, password) == 24 && offsetof(ServerInfo, extraText1) == 32 &&
                  offsetof(ServerInfo, extraFlag1) == 40 && offsetof(ServerInfo, extraFlag2) == 41 &&
                  offsetof(ServerInfo, extraShort) == 42 && offsetof(ServerInfo, protocol) == 48 &&
                  offsetof(ServerInfo, url) == 56 && offsetof(ServerInfo, extraText3) == 64 &&
                  offsetof(ServerInfo, extraText4) == 72 && offsetof(ServerInfo, extraNumber1) == 80 &&
                  offsetof(ServerInfo, extraText5) == 88 && offsetof(ServerInfo, extraByte) == 96 &&
                  offsetof(ServerInfo, extraBit) == 97 && offsetof(ServerInfo, extraNumber2) == 100 &&
                  offsetof(ServerInfo, extraNumber3) == 104 && offsetof(ServerInfo, extraText6) == 112 &&
                  offsetof(ServerInfo, extraText7) == 120 && offsetof(ServerInfo, extraText8) == 128 &&
                  offsetof(ServerInfo, reserved) == 136,
              "ServerInfo field offsets");

// The all-zero record: pass this very object to ask for a component of this process. It
// is recognised by its address; another all-zero record counts as a real server.
SC_API extern const ServerInfo s_localServerInfo;

// The base of every factory; factory interfaces append their operations.
class SC_API IFactoryUnknown {
public:
    virtual ~IFactoryUnknown();
    // The factory's class id text.
    virtual const char* getClassID() = 0;
};

// A snapshot of the class ids registered for one interface id, in byte-wise order,
// unregistered ones included.
class SC_API ClassIDList {
public:
    struct Internal;

    explicit ClassIDList(const char* iid);
    ~ClassIDList();
    ClassIDList(const ClassIDList&) = delete;
    ClassIDList& operator=(const ClassIDList&) = delete;

    size_t size() const;
    // A copy of one id. An index not below size() is a fatal assertion.
    Infra::flex_string operator[](int32_t index) const;

private:
    Internal* m_internal;  // owned: {ids}
};

// Registers the component error texts, once per process, before any caller can see them
// as registered.
SC_API void registerComponentErrorMessages();

namespace Detail {

class SC_API CComponentHelper {
public:
    // Stores the factory under [iid][its class id], replacing an earlier one silently;
    // registers the error texts first. false (nothing stored) for a null factory, iid or
    // class id; else true.
    static bool registerFactory(IFactoryUnknown* factory, const char* iid);
    // Clears [iid][the factory's class id] when this very factory is stored there (a
    // replaced factory cannot remove its replacement); the entry stays listed. false for
    // a null factory, iid or class id; else true.
    static bool unregisterFactory(IFactoryUnknown* factory, const char* iid);
    // The factory registered for iid and class id, or null: last error 0x10030000 when
    // the iid is unknown (or null), 0x10030001 when the class id is (or is null), and no
    // new last error when the entry was unregistered. For a server other than
    // s_localServerInfo a logged-in client is obtained first and handed back in client
    // (the caller owns that reference); client is null otherwise.
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId,
                                                const ServerInfo& server, IClient*& client);
    // The same for an existing client named by its id (-1: no client).
    static IFactoryUnknown* getComponentFactory(const char* iid, const ClassID& classId, int32_t clientId,
                                                IClient*& client);
    // Fills the list with the class ids registered for iid, in key order.
    static void getClassIDs(const char* iid, ClassIDList::Internal& list);
};

// Gives up a client a failed lookup obtained (null does nothing): the logout and
// destruction this may run leave the calling thread's last error as the lookup set it.
SC_API void dropClientKeepingLastError(IClient* client);

}  // namespace Detail
}  // namespace Component
}  // namespace General
