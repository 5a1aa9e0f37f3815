// The component map: components made by creator functions found by class id, either
// registered in the process or exported by a component library named after the class
// id, and shared instances kept one per server record.
//
// A creator takes the server record (null for none) and returns a new component with
// one reference that has not been handed out, or null. Objects made here remember their
// class id; a shared instance stays listed from its creation until its last release,
// which takes it off the map before destroy() runs. The caller owns the reference it
// receives and gives it up with release(), or adopts it as it is into a TComPtr built
// from the pointer; the Detail::prepare functions are not for these objects, since a
// lookup on another thread may have handed the object out already.
//
// Every function may be called from any thread. Creators run, and libraries load, with
// no lock of the map held, so a creator or a library's initialisers may use the map;
// two first requests for one server may then both make an instance, and later requests
// get the first one listed.
//
// Component libraries: for a class id made only of letters, digits, '_' and '.' (and
// no ".."), the file "<class id>.dll" (Windows) or "lib<class id>.so" (Linux) is loaded
// from the component directory, never from the system's library path or the current
// directory, and stays loaded. It exports the creator with C linkage under the name
// "create<class id>Object" (see SC_COMPONENT_CREATOR). Both names must fit in 31
// characters; a longer class id is refused, as is an invalid one (a level-2 log line,
// null). A file of that name that does not load (not a library, or one whose
// dependencies are missing) gives null with the loader's reason in a level-2 line and
// the last error 0x10030001; the next lookup tries to load it again.
//
// Neither a creator nor a component library's static initialisers may throw. A creator
// that does is caught here: the exception is logged at level 2 and the call returns null
// with the last error set. An initialiser that throws while the library loads cannot be
// caught safely: on some systems it leaves the loader's own lock taken, and every later
// library load of the process then hangs.
#pragma once

#include <string>

#include "StreamComponent/Export.h"
#include "component/ComponentFactory.h"
#include "component/Unknown.h"

namespace General {
namespace Component {

typedef IUnknown* (*ComponentCreator)(ServerInfo* server);

// Registers creator for cid; true. When cid already has an entry (also one that a
// lookup left empty) logs "registerComponentCreator creator for cid:%s already exist!"
// at level 3 and replaces its creator. false, nothing stored, for a null cid.
SC_API bool registerComponent(const char* cid, ComponentCreator creator);

// The shared instance of cid for an equal server record (address, port, user name,
// password and extraFlag1 compared; null texts as ""), with a reference added, or a new
// one from cid's creator with its creation reference. A null server has its own
// instance. Null when cid is null, has no creator, or the creator returned null; no last
// error is set. Null with the last error 0x1003000E when the creator threw.
SC_API IUnknown* getComponentInstance(const char* cid, ServerInfo* server);

// A new, unshared component from cid's creator, or null as above (the last error
// 0x1003000D when the creator threw).
SC_API IUnknown* createComponentObject(const char* cid, ServerInfo* server);

// Called by the last release of an object with a class id: takes a shared instance
// (isInstance) off the map, then calls destroy(); true. A shared instance that the map
// does not list is a fatal assertion. false, nothing done, for a null object.
SC_API bool destroyComponent(IUnknown* object, const char* cid, bool isInstance);

// The creator that cid's component library exports, loading the library first when it
// is not loaded yet. Null, with nothing logged, when there is no such library; null
// with "getDynamicCreator get proc:%s failed!" at level 2 when it lacks the creator;
// null with the loader's reason at level 2 and the last error 0x10030001 when the file
// is there but does not load.
// Null when cid is null; null with a level-2 line when it is invalid or too long.
SC_API ComponentCreator getDynamicCreator(const char* cid);

// Sets the absolute directory component libraries are loaded from; null restores the
// default, the directory of the file that holds this library. false, nothing changed,
// for a relative directory. Libraries loaded before stay loaded.
SC_API bool setComponentDirectory(const char* directory);
SC_API std::string getComponentDirectory();

}  // namespace Component
}  // namespace General

// Declares a component library's creator: C linkage, exported from the library.
//   SC_COMPONENT_CREATOR createMyCompObject(General::Component::ServerInfo* server);
#if defined(_WIN32)
#define SC_COMPONENT_CREATOR extern "C" __declspec(dllexport) General::Component::IUnknown*
#else
#define SC_COMPONENT_CREATOR extern "C" __attribute__((visibility("default"))) General::Component::IUnknown*
#endif
