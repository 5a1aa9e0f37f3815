// Win32 backend of dynamic libraries: LoadLibraryA of an absolute path (a full path is
// loaded as given, without the DLL search order), GetProcAddress, and the file name of
// the module that holds this code.
#include <windows.h>

#include <cstring>
#include <string>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}
}  // namespace

const char* libraryFileNameFormat() {
    return "%s.dll";
}

bool isAbsolutePath(const char* path) {
    if (!path) return false;
    bool drive = ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':' && isSeparator(path[2]);
    bool unc = isSeparator(path[0]) && isSeparator(path[1]) && path[2] != '\0' && !isSeparator(path[2]);
    return drive || unc;
}

Library* loadLibrary(const char* directory, const char* fileName) {
    if (!isAbsolutePath(directory) || !fileName || fileName[0] == '\0') return nullptr;
    std::string path(directory);
    if (!isSeparator(path.back())) path += '\\';
    path += fileName;
    for (char& c : path)
        if (c == '/') c = '\\';
    // No error dialog for a library that is missing or broken.
    DWORD previous = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = LoadLibraryA(path.c_str());
    SetThreadErrorMode(previous, nullptr);
    return reinterpret_cast<Library*>(module);
}

void* findLibrarySymbol(Library* library, const char* name) {
    if (!library || !name) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

size_t ownLibraryDirectory(char* buffer, size_t size) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCSTR>(&ownLibraryDirectory), &self))
        return 0;
    char file[MAX_PATH + 1];
    DWORD length = GetModuleFileNameA(self, file, sizeof file);
    if (length == 0 || length >= sizeof file) return 0;
    std::string name(file, length);
    size_t separator = name.find_last_of("\\/");
    if (separator == std::string::npos) return 0;
    // Keep the separator of a drive root ("C:\").
    std::string directory = name.substr(0, separator == 2 ? 3 : separator);
    if (!buffer || directory.size() + 1 > size) return 0;
    std::memcpy(buffer, directory.c_str(), directory.size() + 1);
    return directory.size();
}

}  // namespace Platform
}  // namespace General
