// The default file system on the C runtime, and the table of hooked file systems.
#include "infra/infra3/FileSystem.h"

#include <errno.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Infra3/File/FileInternal.h"
#include "Platform/Platform.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

IFileSystem::~IFileSystem() {}

// Fallback for a file system that does not override it: the arguments are ignored and 0 bytes are
// reported. FileDefaultOpt answers -1 instead, so callers must not take 0 here as proof that
// something was written.
int64_t IFileSystem::writeFd(int, const void*, uint32_t) {
    return 0;
}

// This and ftell64 below fail by default, so a file system without its own 64-bit positioning
// reports -1 instead of moving to or returning a wrong position.
int IFileSystem::fseek64(std::FILE*, int64_t, int) {
    return -1;
}

int64_t IFileSystem::ftell64(std::FILE*) {
    return -1;
}

namespace {

// One open search. The table holds it by a shared pointer, so a search read outside
// the table's mutex stays alive while another thread closes it; its own mutex keeps
// one platform call on it at a time.
struct SearchRecord {
    std::mutex mutex;
    Platform::DirectorySearch* search = nullptr;  // guarded by mutex; null once closed
};

// Shared by findfirst and findnext. The copy takes the full size of info->name, so the platform
// entry's name array must be at least that large and already terminated.
void copyEntry(const Platform::SearchEntry& entry, FileInfo* info) {
    std::memcpy(info->name, entry.name, sizeof info->name);
    // Keeps the low 16 bits of the mode. The bits FileFind.cpp tests all fit: a mode of 0x410
    // still reads as a directory (0x10) that is a link (0x400).
    info->attributes = static_cast<uint16_t>(entry.status.mode);
    info->createTime = entry.status.createTime;
    info->accessTime = entry.status.accessTime;
    info->writeTime = entry.status.writeTime;
    info->size = entry.status.size;
}

// At most 259 characters, always terminated.
void copyName(char (&target)[260], const char* path) {
    std::strncpy(target, path, sizeof target - 1);
    target[sizeof target - 1] = '\0';
}

// Tells whether the pointer is null and, if so, sets errno to EINVAL, so the warning that follows
// logs a real cause. Callers put it first in an || chain, which keeps the platform call from
// running on a null pointer.
bool nullPath(const void* path) {
    if (path != nullptr) return false;
    errno = EINVAL;
    return true;
}

}  // namespace

// One mutex covers the counter and both maps. It is held just long enough to look up or change
// them, not across a platform call or fclose, so a slow directory read does not hold up other
// files and searches.
struct FileDefaultOptInternal {
    CMutex mutex;
    // Grows by one per successful findfirst and is not wound back by findclose, so an old handle
    // cannot come to mean a newer search.
    int nextHandle = 0;                                      // guarded by mutex
    std::map<int, std::shared_ptr<SearchRecord> > searches;  // guarded by mutex
    // The stdio buffer of every open file, from its fopen to its fclose: the runtime
    // picks its own size when handed no buffer (glibc: the block size, 4 KiB).
    std::map<std::FILE*, std::unique_ptr<char[]> > buffers;  // guarded by mutex

    // Lets exchangeNextSearchHandle, which is no member of FileDefaultOpt, reach the internal
    // record.
    static FileDefaultOptInternal& of(FileDefaultOpt& fs) { return *fs.m_internal; }
};

namespace Detail {

// Passing INT32_MAX makes the next findfirst fail as exhausted. The returned value should be put
// back afterwards, since the counter belongs to the one shared instance.
int exchangeNextSearchHandle(int next) {
    FileDefaultOptInternal& internal =
        FileDefaultOptInternal::of(*static_cast<FileDefaultOpt*>(FileDefaultOpt::instance()));
    CGuard guard(internal.mutex);
    int previous = internal.nextHandle;
    internal.nextHandle = next;
    return previous;
}

std::string removeFirst(const std::string& text, char letter) {
    std::string result = text;
    size_t at = result.find(letter);
    if (at != std::string::npos) result.erase(at, 1);
    return result;
}

}  // namespace Detail

// Usable only inside member functions, as it prints this, and only with a string literal, as the
// text is pasted into the format. errno is saved first and restored last because logging may
// change it, and callers such as remove and mkdir leave it for their own callers to read.
#define FILE_WARN(what)                                                                         \
    do {                                                                                        \
        int error_ = errno;                                                                     \
        INFRA_WARN("this:%p " what ", errno:%d, errmsg:%s\n", static_cast<void*>(this), error_, \
                   Platform::errorText(error_).c_str());                                        \
        errno = error_;                                                                         \
    } while (0)

// Lines about the search table go to standard output with the source file and line.
#define FILE_PRINT(text)                                           \
    do {                                                           \
        std::printf("[%s:%d] " text, INFRA_SOURCE_FILE, __LINE__); \
        std::fflush(stdout);                                       \
    } while (0)

FileDefaultOpt::FileDefaultOpt() : m_internal(new FileDefaultOptInternal) {}

FileDefaultOpt::~FileDefaultOpt() {
    // A SearchRecord does not close its platform search when it is destroyed, so searches still
    // open are closed by hand here. No lock is taken: no other thread may be using the object by
    // now.
    for (auto& entry : m_internal->searches) {
        if (entry.second->search != nullptr) Platform::findClose(entry.second->search);
    }
    delete m_internal;
}

IFileSystem* FileDefaultOpt::instance() {
    // Created on first use and never deleted, so code running during process exit can still use
    // it. FileFind.cpp compares against this pointer to recognise the default file system, so it
    // has to stay the same for the whole run.
    static FileDefaultOpt* const s_instance = new FileDefaultOpt;
    return s_instance;
}

// Turns the stdio mode into platform open flags, opens the file, then gives it a buffer of its
// own. "rb" becomes read and binary; "w" becomes write, create and truncate; "a+" becomes
// read-write, append and create.
std::FILE* FileDefaultOpt::fopen(const char* name, const char* mode) {
    INFRA_ASSERT(mode != NULL);
    size_t len = std::strlen(mode);
    INFRA_ASSERT(len > 0);
    if (nullPath(name)) {
        FILE_WARN("_open get error");
        return nullptr;
    }
    bool plus = std::strchr(mode, '+') != nullptr;
    bool r = std::strchr(mode, 'r') != nullptr;
    bool w = std::strchr(mode, 'w') != nullptr;
    bool a = std::strchr(mode, 'a') != nullptr;
    uint32_t flags = Platform::kFileRead;
    if (plus) {
        flags = Platform::kFileReadWrite;
    } else if ((w && !r) || (a && !r && !w)) {
        flags = Platform::kFileWrite;
    }
    if (a) flags |= Platform::kFileAppend;
    // A mode containing r requires the file to exist, so "r+" gets read-write access without
    // creation.
    if (!r) flags |= Platform::kFileCreate;
    if (w) flags |= Platform::kFileTruncate;
    if (std::strchr(mode, 'b') != nullptr) flags |= Platform::kFileBinary;
    if (std::strchr(mode, 'e') != nullptr) flags |= Platform::kFileNoInherit;
    // The letters e and d are dropped before the mode reaches the runtime; e has already been
    // turned into kFileNoInherit. "rbe" is passed on as "rb".
    std::string runtimeMode = Detail::removeFirst(Detail::removeFirst(mode, 'e'), 'd');
    bool fdopenFailed = false;
    std::FILE* file = Platform::openFile(name, flags, runtimeMode.c_str(), &fdopenFailed);
    if (file == nullptr) {
        if (fdopenFailed) {
            FILE_WARN("_fdopen get error");
        } else {
            FILE_WARN("_open get error");
        }
        return nullptr;
    }
    std::unique_ptr<char[]> buffer(new char[Detail::kFileBufferSize]);
    // setvbuf has to come before any other operation on the stream, and the stream then uses this
    // memory until it is closed, so ownership moves to the table. If setvbuf refuses, the array is
    // freed on return and the runtime's own buffering stays.
    if (std::setvbuf(file, buffer.get(), _IOFBF, Detail::kFileBufferSize) == 0) {
        CGuard guard(m_internal->mutex);
        // A stale entry of a file closed elsewhere under the same address goes now.
        m_internal->buffers[file] = std::move(buffer);
    }
    return file;
}

int FileDefaultOpt::fclose(std::FILE* file) {
    std::unique_ptr<char[]> buffer;
    {
        // Taken out before the close: once closed, the address may be handed to the
        // next fopen on another thread.
        CGuard guard(m_internal->mutex);
        // A file whose setvbuf was refused has no entry; buffer then stays null and the close goes
        // ahead as usual.
        auto found = m_internal->buffers.find(file);
        if (found != m_internal->buffers.end()) {
            buffer = std::move(found->second);
            m_internal->buffers.erase(found);
        }
    }
    return std::fclose(file);  // writes out what the buffer holds; then it is freed
}

size_t FileDefaultOpt::fread(void* buffer, size_t size, size_t count, std::FILE* file) {
    size_t done = std::fread(buffer, size, count, file);
    // A plain end of file gives 0 without the error flag and is not logged. A short but non-zero
    // count is not logged either, so callers have to compare the result with count.
    if (done == 0 && std::ferror(file)) {
        int error = errno;
        INFRA_WARN("this:%p fread failed or file is ending, expected:%lu, actual:%lu, errno:%d, errmsg:%s\n",
                   static_cast<void*>(this), static_cast<unsigned long>(size * count),
                   static_cast<unsigned long>(done), error, Platform::errorText(error).c_str());
    }
    return done;
}

size_t FileDefaultOpt::fwrite(const void* buffer, size_t size, size_t count, std::FILE* file) {
    size_t done = std::fwrite(buffer, size, count, file);
    if (done == 0 && std::ferror(file)) {
        int error = errno;
        INFRA_WARN("this:%p fwrite failed, expected:%lu, actual:%lu, errno:%d, errmsg:%s\n",
                   static_cast<void*>(this), static_cast<unsigned long>(size * count),
                   static_cast<unsigned long>(done), error, Platform::errorText(error).c_str());
    }
    return done;
}

int FileDefaultOpt::fflush(std::FILE* file) {
    return std::fflush(file);
}

int FileDefaultOpt::fseek(std::FILE* file, int32_t offset, int origin) {
    return Platform::seekFile(file, offset, origin);
}

// The 32-bit form of ftell64. At 3 GiB the position 3221225472 does not fit, so the result is -1
// with EOVERFLOW rather than a wrapped number; a -1 from the platform passes through unchanged.
int32_t FileDefaultOpt::ftell(std::FILE* file) {
    int64_t position = Platform::tellFile(file);
    if (position > INT32_MAX) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<int32_t>(position);
}

char* FileDefaultOpt::fgets(char* buffer, int size, std::FILE* file) {
    char* line = std::fgets(buffer, size, file);
    // A null line at end of file is the normal way for a reading loop to stop, so only a stream
    // error is logged.
    if (line == nullptr && std::ferror(file)) FILE_WARN("fgets failed");
    return line;
}

int FileDefaultOpt::fputs(const char* text, std::FILE* file) {
    int result = std::fputs(text, file);
    if (result < 0) FILE_WARN("fputs failed");
    return result;
}

int FileDefaultOpt::rename(const char* oldPath, const char* newPath) {
    if (nullPath(oldPath) || nullPath(newPath) || Platform::renamePath(oldPath, newPath) != 0) {
        FILE_WARN("rename failed");
        return -1;
    }
    return 0;
}

int FileDefaultOpt::remove(const char* path) {
    if (nullPath(path) || Platform::removeFile(path) != 0) {
        // A missing file still returns -1 but is not logged; errno stays ENOENT so the caller can
        // tell the two cases apart.
        if (errno != ENOENT) FILE_WARN("remove failed");
        return -1;
    }
    return 0;
}

// Opens the platform search, registers it under a new handle and copies the first entry to info.
// The result is the handle, where 0 is valid, or -1; info is written only on success.
int FileDefaultOpt::findfirst(const char* pattern, FileInfo* info) {
    if (pattern == nullptr || pattern[0] == '\0' || info == nullptr) return -1;
    Platform::SearchEntry entry;
    Platform::DirectorySearch* search = Platform::findFirst(pattern, &entry);
    if (search == nullptr) {
        FILE_WARN("_findfirst failed");
        return -1;
    }
    auto record = std::make_shared<SearchRecord>();
    record->search = search;
    int handle = -1;
    {
        CGuard guard(m_internal->mutex);
        // Handles run from 0 to INT32_MAX - 1. With the counter at 2147483646 that handle is given
        // out and the counter reaches 2147483647; from then on every call fails here, which keeps
        // the increment from overflowing.
        if (m_internal->nextHandle != INT32_MAX) {
            handle = m_internal->nextHandle++;
            m_internal->searches[handle] = record;
        }
    }
    if (handle < 0) {
        FILE_PRINT("Infra FileDefaultOpt::findfirst fail!\n");
        // The search was never put in the table, so no findclose could reach it; it has to be
        // closed here.
        Platform::findClose(search);
        return -1;
    }
    copyEntry(entry, info);
    return handle;
}

// Returns 0 for a further entry and -1 otherwise. The end of the listing is silent, while an
// unknown handle prints a line; FileFindOps passes -1 when no search is open, which ends up there.
int FileDefaultOpt::findnext(int handle, FileInfo* info) {
    std::shared_ptr<SearchRecord> record;
    {
        CGuard guard(m_internal->mutex);
        auto found = m_internal->searches.find(handle);
        if (found != m_internal->searches.end()) record = found->second;
    }
    if (record == nullptr) {
        FILE_PRINT("Infra FileDefaultOpt::findnext fail!\n");
        return -1;
    }
    // Taken after the table's mutex is released, so only calls on this same search wait for each
    // other.
    std::lock_guard<std::mutex> lock(record->mutex);
    if (record->search == nullptr) {  // closed meanwhile by another thread
        FILE_PRINT("Infra FileDefaultOpt::findnext fail!\n");
        return -1;
    }
    Platform::SearchEntry entry;
    if (Platform::findNext(record->search, &entry) != 0) return -1;
    // With a null info the search still moves on, and the entry is skipped.
    if (info != nullptr) copyEntry(entry, info);
    return 0;
}

int FileDefaultOpt::findclose(int handle) {
    std::shared_ptr<SearchRecord> record;
    {
        CGuard guard(m_internal->mutex);
        auto found = m_internal->searches.find(handle);
        if (found != m_internal->searches.end()) {
            record = found->second;
            // Erasing under the table's mutex lets only one of two closing threads find the
            // record; the other gets -1, so the platform search is closed once.
            m_internal->searches.erase(found);
        }
    }
    if (record == nullptr) {
        FILE_PRINT("Infra FileDefaultOpt::findclose fail\n");
        return -1;
    }
    // Waits for a findnext already running on this search. One that fetched the record but has not
    // locked it yet finds search null afterwards and returns -1.
    std::lock_guard<std::mutex> lock(record->mutex);
    int result = Platform::findClose(record->search);
    record->search = nullptr;
    return result;
}

int FileDefaultOpt::mkdir(const char* path) {
    if (nullPath(path) || Platform::makeDirectory(path) != 0) {
        // An existing path still returns -1, but without a log line; callers that accept it must
        // check errno for EEXIST.
        if (errno != EEXIST) FILE_WARN("mkdir failed");
        return -1;
    }
    return 0;
}

int FileDefaultOpt::rmdir(const char* path) {
    if (nullPath(path) || Platform::removeDirectory(path) != 0) {
        FILE_WARN("rmdir failed");
        return -1;
    }
    return 0;
}

int FileDefaultOpt::statfs(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    if (nullPath(path) || Platform::diskFreeSpace(path, freeToCaller, total, totalFree) != 0) {
        FILE_WARN("statfs failed");
        return -1;
    }
    return 0;
}

int FileDefaultOpt::access(const char* path, int mode) {
    if (nullPath(path)) return -1;
    return Platform::accessPath(path, mode);
}

int FileDefaultOpt::stat(const char* path, FileInfo* info) {
    Platform::FileStatus status;
    // The checks run left to right, so the platform is asked only when both pointers are set.
    if (nullPath(path) || nullPath(info) || Platform::statPath(path, &status) != 0) {
        FILE_WARN("stat failed");
        return -1;
    }
    // The name is the path as the caller gave it, cut to fit, not just its last component as a
    // search entry's name would suggest.
    copyName(info->name, path);
    info->attributes = static_cast<uint16_t>(status.mode);
    info->createTime = status.createTime;
    info->accessTime = status.accessTime;
    info->writeTime = status.writeTime;
    info->size = status.size;
    return 0;
}

int64_t FileDefaultOpt::writeFd(int, const void*, uint32_t) {
    return -1;
}

int FileDefaultOpt::fseek64(std::FILE* file, int64_t offset, int origin) {
    return Platform::seekFile(file, offset, origin);
}

int64_t FileDefaultOpt::ftell64(std::FILE* file) {
    return Platform::tellFile(file);
}

// ---- The hook table -------------------------------------------------------------

namespace {

constexpr int kHookEntries = 32;  // entry 0 is never used
constexpr size_t kPrefixSize = 256;

// A hook pairs a path prefix with a file system the table does not own. The empty prefix is the
// sole mark of a free entry, so zeroed entries start out free.
struct HookEntry {
    char prefix[kPrefixSize];  // empty when free
    IFileSystem* fs;
};

struct HookTable {
    CMutex mutex;
    HookEntry entries[kHookEntries] = {};  // guarded by mutex
    std::atomic<int> used{0};              // entries in use: 0 lets lookups skip the lock
};

HookTable& hookTable() {
    static HookTable* const s_table = new HookTable;  // kept to the end of the process
    return *s_table;
}

}  // namespace

// With a file system, takes the first free entry; with null, frees the first entry holding the
// same prefix. Hooking one prefix twice fills two entries and needs two unhooks. When no entry is
// free or none matches, nothing changes.
void hookFileSystem(const char* prefix, IFileSystem* fs) {
    INFRA_INFO("hookFileSystem called!, CFile/CLfsFile member function may be hooked!\n");
    if (prefix == nullptr) return;
    // Stored and compared as its first 255 characters, so a longer prefix can be
    // unhooked with the text it was hooked with.
    char stored[kPrefixSize];
    // strncpy fills the rest with zeros, so the later copy of all 256 bytes reads no unset ones
    // and overwrites whatever an earlier hook left.
    std::strncpy(stored, prefix, kPrefixSize - 1);
    stored[kPrefixSize - 1] = '\0';
    HookTable& table = hookTable();
    CGuard guard(table.mutex);
    for (int i = 1; i < kHookEntries; ++i) {
        HookEntry& entry = table.entries[i];
        if (fs != nullptr && entry.prefix[0] == '\0') {
            std::memcpy(entry.prefix, stored, kPrefixSize);
            entry.fs = fs;
            // An empty prefix leaves the entry marked free, so it must not be counted.
            if (entry.prefix[0] != '\0') table.used.fetch_add(1);
            return;
        }
        if (fs == nullptr && entry.prefix[0] != '\0' && std::strcmp(entry.prefix, stored) == 0) {
            entry.prefix[0] = '\0';
            entry.fs = nullptr;
            table.used.fetch_sub(1);
            return;
        }
    }
}

// Picks the file system for a path; a null path gets the default one. The returned pointer is used
// after the lock is gone, so a hooked file system must outlive the calls and searches made through
// it.
IFileSystem* getFileSystem(const char* path) {
    HookTable& table = hookTable();
    if (path != nullptr && table.used.load() != 0) {
        CGuard guard(table.mutex);
        for (int i = 1; i < kHookEntries; ++i) {
            const HookEntry& entry = table.entries[i];
            size_t length = std::strlen(entry.prefix);
            // Plain text comparison in entry order: the first match wins, not the longest. With
            // "/a" in entry 1 and "/a/b" in entry 2, "/a/b/c" goes to entry 1, and so does "/abc",
            // as no separator is required after the prefix.
            if (length != 0 && std::strncmp(entry.prefix, path, length) == 0) return entry.fs;
        }
    }
    return FileDefaultOpt::instance();
}

}  // namespace Infra
}  // namespace General
