// Win32 backend of dynamic libraries: LoadLibraryA of an absolute path (a full path is
// loaded as given, without the DLL search order), GetProcAddress, and the file name of
// the module that holds this code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {
bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// The system's text for an error code about a file, on one line, with the code itself;
// the file's name stands where the text has its place ("%1").
std::string systemMessage(DWORD error, const std::string& file) {
    char text[512] = {0};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                                  0, text, sizeof text, nullptr);
    std::string message(text, length < sizeof text ? length : 0);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.'))
        message.pop_back();
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    for (size_t at = message.find("%1"); at != std::string::npos; at = message.find("%1", at + file.size()))
        message.replace(at, 2, file);
    char code[32];
    std::snprintf(code, sizeof code, "error %lu", static_cast<unsigned long>(error));
    return message.empty() ? std::string(code) : message + " (" + code + ")";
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

Library* loadLibrary(const char* directory, const char* fileName, std::string* reason) {
    if (reason) reason->clear();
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
    DWORD error = module ? 0 : GetLastError();
    SetThreadErrorMode(previous, nullptr);
    if (!module && reason && GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        *reason = systemMessage(error, path);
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
