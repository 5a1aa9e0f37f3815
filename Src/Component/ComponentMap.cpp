// The component map: creators by class id, shared instances per server record, and
// component libraries loaded from the component directory.
//
// Lock order: nothing is taken inside the map's mutex but the objects' own counts;
// creators, library loading and destroy() run with it left, so a loader lock and the
// map's mutex are never taken in opposite orders.
#include "component/ComponentMap.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "Component/ComponentMapInternal.h"
#include "Component/UnknownInternal.h"
#include "Platform/Platform.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Component {

namespace {

// The room the file and creator names of a component library have, terminator included.
constexpr size_t kNameBufferSize = 32;

const char* textOf(const char* text) {
    return text ? text : "";
}

// Overwrites the text's bytes through a volatile pointer, so the stores are kept.
void wipe(std::string& text) {
    volatile char* bytes = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    text.clear();
}

struct InstanceRecord {
    IUnknown* object = nullptr;  // not owned
    uint8_t hasServer = 0;
    std::string address;
    uint32_t port = 0;
    std::string userName;
    std::string password;  // kept only to compare servers: never logged, wiped with the record
    uint32_t extraFlag1 = 0;

    InstanceRecord() = default;
    InstanceRecord(const InstanceRecord&) = delete;
    InstanceRecord& operator=(const InstanceRecord&) = delete;
    ~InstanceRecord() { wipe(password); }
};

struct CreatorRecord {
    ComponentCreator creator = nullptr;
    std::list<InstanceRecord> instances;  // in creation order
    Platform::Library* module = nullptr;  // never unloaded
};

using EntryMap = std::map<std::string, CreatorRecord, std::less<> >;

struct ComponentMap {
    Infra::CMutex mutex;
    EntryMap entries;       // guarded by mutex; entries never erased
    std::string directory;  // guarded by mutex; "" until set or first used
};

// Never destroyed: components may be released while the process exits.
ComponentMap& componentMap() {
    static ComponentMap* map = new ComponentMap;
    return *map;
}
const struct BuildAtLoad {
    BuildAtLoad() { componentMap(); }
} buildAtLoad;

// The entry for cid, made empty when there is none. Under the map's mutex.
CreatorRecord& entryFor(const char* cid) {
    EntryMap& entries = componentMap().entries;
    auto it = entries.find(cid);
    if (it == entries.end()) it = entries.emplace(cid, CreatorRecord()).first;
    return it->second;
}

// The configured directory, else the directory of this library. Under the map's mutex.
const std::string& componentDirectory() {
    std::string& directory = componentMap().directory;
    if (directory.empty()) {
        char buffer[4096];
        if (Platform::ownLibraryDirectory(buffer, sizeof buffer) != 0) directory = buffer;
    }
    return directory;
}

bool sameServer(const InstanceRecord& record, const ServerInfo* server) {
    if (!server) return record.hasServer == 0;
    return record.hasServer == 1 && record.port == server->port && record.extraFlag1 == server->extraFlag1 &&
           record.address == textOf(server->address) && record.userName == textOf(server->userName) &&
           record.password == textOf(server->password);
}

// A reference for a lookup, under the map's mutex. An object whose last release already
// reached 0 is on its way to destroyComponent, which waits for this mutex: it gets its
// count back and is not handed out.
bool referenceListed(IUnknown* object) {
    if (object->addRef() > 1) return true;
    decreaseRefCount(object);
    return false;
}

// Lists a new shared instance and marks it as one. Under the map's mutex.
void listInstance(const char* cid, IUnknown* object, const ServerInfo* server) {
    std::list<InstanceRecord>& instances = entryFor(cid).instances;
    instances.emplace_back();  // filled in place, so no copy of the password is left behind
    InstanceRecord& record = instances.back();
    record.object = object;
    if (server) {
        record.hasServer = 1;
        record.address.assign(textOf(server->address));
        record.port = server->port;
        record.userName.assign(textOf(server->userName));
        record.password.assign(textOf(server->password));
        record.extraFlag1 = server->extraFlag1;
    }
    UnknownInternal* internal = UnknownAccess::of(object);
    internal->sharedInstance = 1;
    internal->classId = cid;
}

// The registered creator of cid, else the one its component library exports.
ComponentCreator creatorFor(const char* cid) {
    ComponentCreator creator = nullptr;
    {
        Infra::CGuard guard(componentMap().mutex);
        creator = entryFor(cid).creator;
    }
    return creator ? creator : getDynamicCreator(cid);
}

// Letters, digits, '_' and '.', never "..": a class id that can only name a file in
// the component directory.
bool isValidClassId(const char* cid) {
    if (cid[0] == '\0') return false;
    for (const char* p = cid; *p != '\0'; ++p) {
        char c = *p;
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '.';
        if (!allowed || (c == '.' && p[1] == '.')) return false;
    }
    return true;
}

// A text as it may go into a log line: printable characters, at most limit of them
// (64 for a class id).
std::string printable(const char* text, size_t limit = 64) {
    std::string out;
    for (const char* p = text; *p != '\0' && out.size() < limit; ++p)
        out += (*p >= 0x20 && *p < 0x7F) ? *p : '?';
    return out;
}

// Calls a creator. An exception must not leave it, but one that does stops here: it is
// logged and the caller gets null with the last error set.
IUnknown* callCreator(ComponentCreator creator, ServerInfo* server, const char* cid, const char* caller,
                      int32_t error) {
    const char* what = "unknown exception";
    std::string text;
    try {
        return creator(server);
    } catch (const std::exception& e) {
        text = printable(e.what(), 200);
        what = text.c_str();
    } catch (...) {
    }
    INFRA_ERROR("%s creator for cid:%s threw: %s!\n", caller, printable(cid).c_str(), what);
    Infra::setLastError(error);
    return nullptr;
}

// Fills the cleared buffer with format and cid; false when the name does not fit.
bool makeName(char (&buffer)[kNameBufferSize], const char* format, const char* cid) {
    std::memset(buffer, 0, sizeof buffer);
    int length = std::snprintf(buffer, sizeof buffer, format, cid);
    return length >= 0 && static_cast<size_t>(length) < sizeof buffer;
}

// The library loaded for cid, loading it from the component directory when it is not
// loaded yet. The load runs with the map's mutex left; the entry is checked again
// afterwards, and a library another thread stored meanwhile is the one kept.
Platform::Library* moduleFor(const char* cid, const char* fileName) {
    std::string directory;
    {
        Infra::CGuard guard(componentMap().mutex);
        Platform::Library* module = entryFor(cid).module;
        if (module) return module;
        directory = componentDirectory();
    }
    std::string reason;
    Platform::Library* loaded = Platform::loadLibrary(directory.c_str(), fileName, &reason);
    if (!loaded) {
        // A missing library is the usual case of a class id served otherwise: silent.
        if (!reason.empty()) {
            INFRA_ERROR("getDynamicCreator load library:%s failed: %s!\n", fileName,
                        printable(reason.c_str(), 512).c_str());
            Infra::setLastError(kErrorClassNotFound);
        }
        return nullptr;
    }
    Infra::CGuard guard(componentMap().mutex);
    CreatorRecord& entry = entryFor(cid);
    if (!entry.module) entry.module = loaded;
    return entry.module;
}

}  // namespace

bool registerComponent(const char* cid, ComponentCreator creator) {
    if (!cid) return false;
    Infra::CGuard guard(componentMap().mutex);
    EntryMap& entries = componentMap().entries;
    auto it = entries.find(cid);
    if (it == entries.end()) {
        entries.emplace(cid, CreatorRecord()).first->second.creator = creator;
        return true;
    }
    INFRA_WARN("registerComponentCreator creator for cid:%s already exist!\n", printable(cid).c_str());
    it->second.creator = creator;
    return true;
}

IUnknown* getComponentInstance(const char* cid, ServerInfo* server) {
    if (!cid) return nullptr;
    {
        Infra::CGuard guard(componentMap().mutex);
        for (InstanceRecord& record : entryFor(cid).instances)
            if (sameServer(record, server) && referenceListed(record.object)) return record.object;
    }
    ComponentCreator creator = creatorFor(cid);
    if (!creator) return nullptr;
    IUnknown* object = callCreator(creator, server, cid, "getComponentInstance", kErrorGetInstanceFailed);
    if (!object) return nullptr;
    Infra::CGuard guard(componentMap().mutex);
    listInstance(cid, object, server);
    return object;
}

IUnknown* createComponentObject(const char* cid, ServerInfo* server) {
    if (!cid) return nullptr;
    ComponentCreator creator = creatorFor(cid);
    if (!creator) return nullptr;
    IUnknown* object = callCreator(creator, server, cid, "createComponentObject", kErrorCreateObjectFailed);
    if (object) UnknownAccess::of(object)->classId = cid;  // a new object nobody else sees yet
    return object;
}

bool destroyComponent(IUnknown* object, const char* cid, bool isInstance) {
    if (!object) return false;
    if (isInstance) {
        Infra::CGuard guard(componentMap().mutex);
        EntryMap& s_componentMap = componentMap().entries;
        auto pi = cid ? s_componentMap.find(cid) : s_componentMap.end();
        INFRA_ASSERT(pi != s_componentMap.end());
        auto pj = (*pi).second.instances.begin();
        while (pj != (*pi).second.instances.end() && pj->object != object) ++pj;
        INFRA_ASSERT(pj != (*pi).second.instances.end());
        (*pi).second.instances.erase(pj);
    }
    object->destroy();
    return true;
}

ComponentCreator getDynamicCreator(const char* cid) {
    if (!cid) return nullptr;
    if (!isValidClassId(cid)) {
        INFRA_ERROR("getDynamicCreator cid:%s is not a valid class id!\n", printable(cid).c_str());
        return nullptr;
    }
    char fileName[kNameBufferSize];
    char procName[kNameBufferSize];
    if (!makeName(fileName, Platform::libraryFileNameFormat(), cid) ||
        !makeName(procName, "create%sObject", cid)) {
        INFRA_ERROR("getDynamicCreator cid:%s is too long for a component library!\n",
                    printable(cid).c_str());
        return nullptr;
    }
    Platform::Library* module = moduleFor(cid, fileName);
    if (!module) return nullptr;
    void* proc = Platform::findLibrarySymbol(module, procName);
    if (!proc) {
        INFRA_ERROR("getDynamicCreator get proc:%s failed!\n", procName);
        return nullptr;
    }
    return reinterpret_cast<ComponentCreator>(proc);
}

bool setComponentDirectory(const char* directory) {
    if (directory && !Platform::isAbsolutePath(directory)) return false;
    Infra::CGuard guard(componentMap().mutex);
    componentMap().directory = textOf(directory);
    return true;
}

std::string getComponentDirectory() {
    Infra::CGuard guard(componentMap().mutex);
    return componentDirectory();
}

namespace Detail {

ComponentEntryView inspectComponentEntry(const char* cid) {
    ComponentEntryView view;
    if (!cid) return view;
    Infra::CGuard guard(componentMap().mutex);
    EntryMap& entries = componentMap().entries;
    auto it = entries.find(cid);
    if (it == entries.end()) return view;
    view.exists = true;
    view.hasCreator = it->second.creator != nullptr;
    view.hasModule = it->second.module != nullptr;
    view.instances = it->second.instances.size();
    return view;
}

}  // namespace Detail
}  // namespace Component
}  // namespace General
