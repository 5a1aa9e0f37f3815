// The file-system layer beneath CFile, CLfsFile and CFileFind.
//
// Every file and directory operation goes through an IFileSystem chosen by path: a
// host may install its own for a path prefix (hookFileSystem); every other path is
// served by the default file system, FileDefaultOpt, on the C runtime. A descriptor
// is an open buffered file (std::FILE*): a hooked file system hands back real
// buffered files (its own fopen, fopencookie, ...), since the file classes call the C
// runtime's setvbuf and fileno on them. The caller keeps ownership of a hooked file
// system, which must outlive every use. Any thread may hook, look up and use file
// systems at any time; one descriptor is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

// The record stat, findfirst and findnext fill.
struct FileInfo {
    char name[260];  // a search: the entry's name; stat: the path asked for (259 at most)
    // A search: attribute bits (1 read-only, 2 hidden, 0x10 directory, 0x20 archive,
    // 0x400 link; 0 a plain file). stat: the runtime's mode bits (0x4000 directory,
    // 0x8000 regular file).
    uint16_t attributes;
    int64_t createTime;  // seconds since 1970 UTC (POSIX: the status-change time)
    int64_t accessTime;
    int64_t writeTime;  // last modification
    uint64_t size;      // in bytes, in full also beyond 4 GiB
};

// Slots 1 to 19 have no default. Results as the C runtime gives them: 0 for success and
// -1 (null for fopen and fgets) for failure unless a line says otherwise.
class SC_API IFileSystem {
public:
    virtual ~IFileSystem();
    virtual std::FILE* fopen(const char* name, const char* mode) = 0;
    virtual int fclose(std::FILE* file) = 0;
    virtual size_t fread(void* buffer, size_t size, size_t count, std::FILE* file) = 0;  // elements
    virtual size_t fwrite(const void* buffer, size_t size, size_t count, std::FILE* file) = 0;
    virtual int fflush(std::FILE* file) = 0;
    virtual int fseek(std::FILE* file, int32_t offset, int origin) = 0;  // 0 begin, 1 current, 2 end
    virtual int32_t ftell(std::FILE* file) = 0;  // -1 also when the position passes 2^31 - 1
    virtual char* fgets(char* buffer, int size, std::FILE* file) = 0;
    virtual int fputs(const char* text, std::FILE* file) = 0;          // negative on failure
    virtual int rename(const char* oldPath, const char* newPath) = 0;  // never replaces
    virtual int remove(const char* path) = 0;
    virtual int findfirst(const char* pattern, FileInfo* info) = 0;  // a search handle >= 0, or -1
    virtual int findnext(int handle, FileInfo* info) = 0;            // -1 when no entry is left
    virtual int findclose(int handle) = 0;
    virtual int mkdir(const char* path) = 0;
    virtual int rmdir(const char* path) = 0;
    virtual int statfs(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) = 0;
    virtual int access(const char* path, int mode) = 0;  // 0 existence, 2 write, 4 read, 6 both
    virtual int stat(const char* path, FileInfo* info) = 0;
    // Bytes written to a platform descriptor, -1 on failure; the default writes nothing: 0.
    virtual int64_t writeFd(int fd, const void* buffer, uint32_t length);
    virtual int fseek64(std::FILE* file, int64_t offset, int origin);  // default: -1
    virtual int64_t ftell64(std::FILE* file);                          // default: -1
};

struct FileDefaultOptInternal;

// The default file system. Its warnings are logged at level 3 with errno and the
// system's text for it; the search table's failures are printed on standard output.
// A null path, name or pattern fails with errno EINVAL; a null or empty mode given to
// fopen is a fatal assertion. Search handles count up from 0 and are never reused; a
// search may be closed while another thread reads it (that read then fails).
class SC_API FileDefaultOpt : public IFileSystem {
public:
    // The one instance: made on first use and kept to the end of the process, so
    // threads that write files while the process exits stay safe.
    static IFileSystem* instance();

    std::FILE* fopen(const char* name, const char* mode) override;
    int fclose(std::FILE* file) override;
    size_t fread(void* buffer, size_t size, size_t count, std::FILE* file) override;
    size_t fwrite(const void* buffer, size_t size, size_t count, std::FILE* file) override;
    int fflush(std::FILE* file) override;
    int fseek(std::FILE* file, int32_t offset, int origin) override;
    int32_t ftell(std::FILE* file) override;
    char* fgets(char* buffer, int size, std::FILE* file) override;
    int fputs(const char* text, std::FILE* file) override;
    int rename(const char* oldPath, const char* newPath) override;
    int remove(const char* path) override;  // a missing file: -1 without a warning
    int findfirst(const char* pattern, FileInfo* info) override;
    int findnext(int handle, FileInfo* info) override;
    int findclose(int handle) override;
    int mkdir(const char* path) override;  // an existing directory: -1 without a warning
    int rmdir(const char* path) override;
    int statfs(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) override;
    int access(const char* path, int mode) override;
    int stat(const char* path, FileInfo* info) override;
    int64_t writeFd(int fd, const void* buffer, uint32_t length) override;  // not offered: -1
    int fseek64(std::FILE* file, int64_t offset, int origin) override;
    int64_t ftell64(std::FILE* file) override;

private:
    FileDefaultOpt();
    ~FileDefaultOpt() override;
    FileDefaultOpt(const FileDefaultOpt&) = delete;
    FileDefaultOpt& operator=(const FileDefaultOpt&) = delete;
    friend struct FileDefaultOptInternal;

    FileDefaultOptInternal* m_internal;  // owned: {mutex, next handle, searches}
};

// Installs fs for paths that begin with prefix (its first 255 characters) in the
// first free of 31 entries; nothing happens when all are taken. With fs null, clears
// the first entry whose prefix equals prefix. A null prefix is ignored.
SC_API void hookFileSystem(const char* prefix, IFileSystem* fs);
// The file system of the first entry whose prefix begins path (byte-wise, the first
// match wins, not the longest); the default file system for every other path and for
// a null one.
SC_API IFileSystem* getFileSystem(const char* path);

}  // namespace Infra
}  // namespace General
