// POSIX backend of dynamic libraries: dlopen of an absolute path (a name with a '/' is
// never searched for), dlsym, and dladdr to find the file that holds this code.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

const char* libraryFileNameFormat() {
    return "lib%s.so";
}

bool isAbsolutePath(const char* path) {
    return path && path[0] == '/';
}

Library* loadLibrary(const char* directory, const char* fileName, std::string* reason) {
    if (reason) reason->clear();
    if (!isAbsolutePath(directory) || !fileName || fileName[0] == '\0') return nullptr;
    std::string path(directory);
    if (path.back() != '/') path += '/';
    path += fileName;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library) return static_cast<Library*>(library);
    // dlerror's text belongs to this thread; read it before anything else loads.
    const char* text = dlerror();
    struct stat status;
    if (reason && stat(path.c_str(), &status) == 0)
        *reason = text && text[0] ? text : "the file could not be loaded";
    return nullptr;
}

void* findLibrarySymbol(Library* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

namespace {
// The absolute file name of the module that holds this function.
std::string ownFileName() {
    Dl_info info;
    std::memset(&info, 0, sizeof info);
    if (dladdr(reinterpret_cast<void*>(&ownFileName), &info) != 0 && info.dli_fname && info.dli_fname[0]) {
        char resolved[PATH_MAX];
        if (realpath(info.dli_fname, resolved)) return resolved;
    }
    // The main executable may be listed without a name.
    char exe[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return std::string();
    return std::string(exe, static_cast<size_t>(length));
}
}  // namespace

size_t ownLibraryDirectory(char* buffer, size_t size) {
    std::string file = ownFileName();
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return 0;
    std::string directory = slash == 0 ? std::string("/") : file.substr(0, slash);
    if (!buffer || directory.size() + 1 > size) return 0;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return directory.size();
}

}  // namespace Platform
}  // namespace General
