// Win32 backend of files and directories: the C runtime's descriptors, buffered files,
// searches and status, and GetDiskFreeSpaceExA. Searches use the 64-bit-size variant
// so entries of 4 GiB and more keep their full size.
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <direct.h>

#include <string>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

// Owns one C runtime search handle; findFirst creates it only after a successful search, and
// findClose frees both.
struct DirectorySearch {
    intptr_t handle;
};

namespace {

// Both findFirst and findNext fill their entry here. The mode field receives the search's
// attribute bits, whereas statPath stores st_mode bits in the same field.
void copyEntry(const struct __finddata64_t& data, SearchEntry* entry) {
    strncpy(entry->name, data.name, sizeof entry->name - 1);
    // strncpy writes no terminator when the name fills the whole count, so a longer name is cut
    // and ended here.
    entry->name[sizeof entry->name - 1] = '\0';
    entry->status.mode = static_cast<uint32_t>(data.attrib) & 0xFFFFu;
    entry->status.createTime = static_cast<int64_t>(data.time_create);
    entry->status.accessTime = static_cast<int64_t>(data.time_access);
    entry->status.writeTime = static_cast<int64_t>(data.time_write);
    // The runtime's size is signed; a negative one would become a huge unsigned number, so it is
    // stored as 0.
    entry->status.size = data.size > 0 ? static_cast<uint64_t>(data.size) : 0;
}

// errno for the Win32 error of the calls that report through GetLastError.
int errnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
            return EACCES;
        case ERROR_NOT_READY:
            return EAGAIN;
        default:
            // Unlisted errors still yield a nonzero errno, so a caller that sees -1 finds a cause.
            return EINVAL;
    }
}

}  // namespace

// Opens in two stages: _sopen applies the flags to a descriptor, then _fdopen wraps it in a FILE
// using mode, which has to agree with the flags. When null is returned, fdopenFailed tells which
// stage failed and errno holds the cause.
std::FILE* openFile(const char* name, uint32_t flags, const char* mode, bool* fdopenFailed) {
    *fdopenFailed = false;
    uint32_t access = flags & kFileAccessMask;
    int oflags = access == kFileWrite ? _O_WRONLY : access == kFileReadWrite ? _O_RDWR : _O_RDONLY;
    if (flags & kFileAppend) oflags |= _O_APPEND;
    if (flags & kFileCreate) oflags |= _O_CREAT;
    // The runtime does not allow _O_TRUNC together with _O_RDONLY, so truncation is dropped for
    // read access.
    if ((flags & kFileTruncate) && access != kFileRead) oflags |= _O_TRUNC;
    if (flags & kFileNoInherit) oflags |= _O_NOINHERIT;
    if (flags & kFileBinary) oflags |= _O_BINARY;
    // _SH_DENYNO lets others keep the file open for reading and writing. The permission bits
    // matter only when the call creates the file.
    int fd = _sopen(name, oflags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (fd < 0) return nullptr;
    std::FILE* file = _fdopen(fd, mode);
    if (file == nullptr) {
        // _close may overwrite errno, so the cause of the _fdopen failure is kept across it. After
        // success the FILE owns the descriptor, and fclose closes both.
        int error = errno;
        _close(fd);
        errno = error;
        *fdopenFailed = true;
    }
    return file;
}

int seekFile(std::FILE* file, int64_t offset, int origin) {
    return _fseeki64(file, offset, origin) == 0 ? 0 : -1;
}

int64_t tellFile(std::FILE* file) {
    return static_cast<int64_t>(_ftelli64(file));
}

int fileNumber(std::FILE* file) {
    return _fileno(file);
}

std::string describeFileNumber(int number) {
    intptr_t handle = _get_osfhandle(number);
    if (handle == -1) return std::string();
    char path[MAX_PATH + 1];
    DWORD length = GetFinalPathNameByHandleA(reinterpret_cast<HANDLE>(handle), path, sizeof path, 0);
    // With a buffer that is too small the call returns the size it needs, so a length at or above
    // the buffer size means that path holds no usable result.
    if (length == 0 || length >= sizeof path) return std::string();
    return std::string(path, length);
}

int renamePath(const char* oldPath, const char* newPath) {
    // MoveFileExA without MOVEFILE_REPLACE_EXISTING fails on an existing target.
    if (MoveFileExA(oldPath, newPath, MOVEFILE_COPY_ALLOWED)) return 0;
    DWORD error = GetLastError();
    // errnoOf would turn both "already exists" codes into EINVAL, so they are mapped before it is
    // asked.
    errno = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : errnoOf(error);
    return -1;
}

int removeFile(const char* path) {
    return _unlink(path) == 0 ? 0 : -1;
}

int makeDirectory(const char* path) {
    return _mkdir(path) == 0 ? 0 : -1;
}

int removeDirectory(const char* path) {
    return _rmdir(path) == 0 ? 0 : -1;
}

int accessPath(const char* path, int mode) {
    // Only the write (2) and read (4) bits pass: the runtime rejects the execute bit 1. Mode 7
    // becomes 6, and mode 1 becomes 0, a plain test for existence.
    return _access(path, mode & 6) == 0 ? 0 : -1;
}

// Each output pointer may be null. On failure none of them is written and errno is set.
int diskFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    ULARGE_INTEGER available, bytes, freeBytes;
    if (!GetDiskFreeSpaceExA(path, &available, &bytes, &freeBytes)) {
        errno = errnoOf(GetLastError());
        return -1;
    }
    if (freeToCaller != nullptr) *freeToCaller = available.QuadPart;
    if (total != nullptr) *total = bytes.QuadPart;
    if (totalFree != nullptr) *totalFree = freeBytes.QuadPart;
    return 0;
}

int statPath(const char* path, FileStatus* status) {
    struct _stat64 st;
    if (_stat64(path, &st) != 0) return -1;
    status->mode = static_cast<uint32_t>(st.st_mode) & 0xFFFFu;
    status->createTime = static_cast<int64_t>(st.st_ctime);
    status->accessTime = static_cast<int64_t>(st.st_atime);
    status->writeTime = static_cast<int64_t>(st.st_mtime);
    status->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return 0;
}

bool isSymbolicLink(const char* path) {
    DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing path would
    // pass as a link.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

const char* lastPathSeparator(const char* path) {
    const char* slash = strrchr(path, '/');
    const char* backslash = strrchr(path, '\\');
    return slash > backslash ? slash : backslash;
}

// The first match is already delivered in entry, so a caller uses it before asking findNext for
// more. Null means no search was opened and there is nothing to close.
DirectorySearch* findFirst(const char* pattern, SearchEntry* entry) {
    struct __finddata64_t data;
    intptr_t handle = _findfirst64(pattern, &data);
    if (handle == -1) return nullptr;
    copyEntry(data, entry);
    DirectorySearch* search = new DirectorySearch;
    search->handle = handle;
    return search;
}

int findNext(DirectorySearch* search, SearchEntry* entry) {
    struct __finddata64_t data;
    // The end of the matches and an error both give -1, and entry then keeps its previous
    // contents.
    if (_findnext64(search->handle, &data) != 0) return -1;
    copyEntry(data, entry);
    return 0;
}

int findClose(DirectorySearch* search) {
    int result = _findclose(search->handle) == 0 ? 0 : -1;
    // The object is freed even when closing the handle failed, so search must not be used again
    // after this call.
    delete search;
    return result;
}

bool appendTellNeedsFlush() {
    return true;
}

// ---- Removing a directory tree ------------------------------------------------------
// The system resolves "." and ".." on the text of a path, so the full path names what
// a path leads to; each directory on the way is then asked whether it is a reparse
// point (a link or junction).

namespace {

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

// Length of the root part of a full path: "C:\" (3) or "\\server\share\"; 0 for a form
// this walk does not take apart ("\\?\", "\\.\").
size_t rootLength(const std::string& full) {
    if (full.size() >= 3 && full[1] == ':' && isSeparator(full[2])) return 3;
    if (full.size() >= 2 && isSeparator(full[0]) && isSeparator(full[1])) {
        if (full.size() >= 3 && (full[2] == '?' || full[2] == '.')) return 0;
        size_t server = full.find_first_of("\\/", 2);
        if (server == std::string::npos) return full.size();
        size_t share = full.find_first_of("\\/", server + 1);
        return share == std::string::npos ? full.size() : share + 1;
    }
    return 0;
}

}  // namespace

TreeTop examineTreeTop(const char* path) {
    char full[MAX_PATH * 4];
    DWORD length = GetFullPathNameA(path, sizeof full, full, nullptr);
    if (length == 0 || length >= sizeof full) {
        errno = length == 0 ? errnoOf(GetLastError()) : ENAMETOOLONG;
        return TreeTop::failed;
    }
    std::string text(full, length);
    size_t root = rootLength(text);
    if (root == 0) {
        errno = EINVAL;
        return TreeTop::failed;
    }
    while (text.size() > root && isSeparator(text.back())) text.pop_back();
    if (text.size() <= root) return TreeTop::root;
    for (size_t at = root; at <= text.size(); ++at) {
        if (at != text.size() && !isSeparator(text[at])) continue;
        std::string prefix = text.substr(0, at);
        DWORD attributes = GetFileAttributesA(prefix.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            errno = errnoOf(GetLastError());
            return TreeTop::missing;
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return TreeTop::link;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            errno = ENOTDIR;
            return at == text.size() ? TreeTop::notDirectory : TreeTop::missing;
        }
    }
    return TreeTop::directory;
}

bool removesTreesByDescriptors() {
    return false;
}

void removeTreeByDescriptors(const char*, bool, TreeRemoval* result) {
    *result = TreeRemoval();
    result->lastError = ENOSYS;
}

std::string errorText(int error) {
    char buffer[256];
    if (strerror_s(buffer, sizeof buffer, error) != 0) return std::string("Unknown error");
    return std::string(buffer);
}

}  // namespace Platform
}  // namespace General
