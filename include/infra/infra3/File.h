// Files: CFile (positions and lengths in 32 bits) and CLfsFile (64 bits, reads and
// writes in pieces), and the static path operations.
//
// An object opens one buffered file through the file system chosen for its name
// (FileSystem.h) and keeps the position and length itself. A closed object answers
// every call with the value given there (-1, 0, null or false) and logs nothing.
// Operations call each other through the virtual table, so a derived class that
// replaces seek changes getLength and load too. An object is used by one thread at a
// time; different objects may be used on different threads at once.
//
// Open flags: the low four bits give the access, 0 read ("rb"), 1 write ("wb", "ab"
// with 0x2000), 2 read and write ("rb+"; "wb+" with 0x1000; "ab+" with 0x1000 and
// 0x2000); other values are invalid. 0x80: not inherited by child processes. 0x1000:
// create (the length starts at 0 unless 0x2000 is set too). 0x2000: keep the contents
// and write at the end. 0x10000: CFile passes "d" to the file system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/FileSystem.h"

namespace General {
namespace Infra {

struct FileInternal;
struct LfsFileInternal;

class SC_API CFile {
public:
    enum OpenFlags : unsigned int {
        modeRead = 0x0,
        modeWrite = 0x1,
        modeReadWrite = 0x2,
        modeNoInherit = 0x80,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        modeDirect = 0x10000,
    };

    CFile();
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // Closes an open file first. false for invalid flags (logged), a null name, a file
    // that cannot be opened, or one of 4 GiB or more, whose length 32 bits cannot hold.
    virtual bool open(const char* name, unsigned int dwFlags);
    virtual void close();
    // The whole file in a buffer the object owns until unload, close, open or
    // destruction; the file stays open. A loaded buffer is returned again whatever
    // the name. null when the file cannot be opened, is empty (it stays open) or cannot
    // be read in full (logged; it is closed).
    virtual unsigned char* load(const char* name);
    virtual void unload();
    // Counts of bytes; -1 when not open or for a length above 2^31 - 1 (logged).
    virtual int read(void* buffer, uint32_t length);
    virtual int write(const void* buffer, uint32_t length);
    virtual void flush();
    // origin 0 begin, 1 current, 2 end. The new position; 0 on failure, when not open, or
    // for a target outside 0 to 2^31 - 1 (logged; the file is not moved).
    virtual uint32_t seek(int32_t offset, unsigned int origin);
    virtual uint32_t getPosition();
    virtual uint32_t getLength();  // measured once when not known
    // A line of at most size - 1 characters; null at the end, on failure, when not open
    // or for a size of 2^31 or more (logged).
    virtual char* gets(char* buffer, uint32_t size);
    virtual int puts(const char* text);  // the text's length, -1 on failure, 0 when not open
    virtual bool isOpen();
    virtual int writeFd(const void* buffer, unsigned int length);
    // The C runtime's setvbuf on the open file, before its first read or write.
    virtual bool setvbuf(char* buffer, int mode, size_t size);
    virtual bool fallocate(int64_t offset, int64_t length);  // not offered: false
    virtual bool fstat(FileInfo* info);                      // not offered: false
    virtual bool slot18();
    virtual bool slot19();

    // Path operations, each through the file system of its path (the old one for a
    // rename): true when it succeeded. A null path gives false.
    static bool rename(const char* oldPath, const char* newPath);  // never replaces
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);  // false when it exists already
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo* info);
    // Creates every directory along path ('/' separates); false when the last one
    // exists already or cannot be made.
    static bool makeDirectories(const char* path);
    // Removes everything inside the directory path (and the directory itself with
    // removeRoot). The refusals (false, nothing removed) are decided on what the path
    // leads to, however it is spelt: a root ("/", "../.." from two levels down, "C:/"),
    // a path that is or passes through a link ("L", "L/."), and a path too long for its
    // search. Entry names are taken as names, never as patterns; links inside are
    // removed as entries, never followed; a tree of any depth is walked without a call
    // per level. On POSIX the walk is made from descriptors of the directories
    // themselves, so a directory renamed or replaced by a link while it runs cannot
    // redirect it; Win32 and hooked file systems are walked by paths, and a hooked file
    // system's path is judged on its text (a root, or ".." above its start, is
    // refused). true with removeRoot false; otherwise whether the directory went.
    static bool removeTree(const char* path, bool removeRoot);

private:
    FileInternal* m_internal;  // owned: {file, loaded, length, position, m_opt}
};

class SC_API CLfsFile {
public:
    CLfsFile();
    virtual ~CLfsFile();
    CLfsFile(const CLfsFile&) = delete;
    CLfsFile& operator=(const CLfsFile&) = delete;

    // As CFile, with 64-bit positions and lengths; 0x10000 is ignored.
    virtual bool open(const char* name, unsigned int dwFlags);
    virtual void close();
    virtual unsigned char* load(const char* name);
    virtual void unload();
    // Reads or writes until the whole length is done or the file system transfers
    // nothing (logged; reading past the end logs too). Bytes done, -1 when not open.
    virtual int64_t read(void* buffer, uint64_t length);
    virtual int64_t write(const void* buffer, uint64_t length);
    virtual void flush();
    virtual uint64_t seek(int64_t offset, unsigned int origin);
    virtual uint64_t getPosition();
    virtual uint64_t getLength();
    virtual char* gets(char* buffer, uint64_t size);  // null for a size of 2^31 or more
    virtual int puts(const char* text);               // the file system's fputs result
    virtual bool isOpen();
    virtual int writeFd(const void* buffer, unsigned int length);
    virtual bool setvbuf(char* buffer, int mode, size_t size);
    virtual bool fallocate(int64_t offset, int64_t length);
    virtual bool fstat(FileInfo* info);
    virtual bool slot18();
    virtual bool slot19();

    static bool rename(const char* oldPath, const char* newPath);
    static bool remove(const char* path);
    static bool makeDirectory(const char* path);
    static bool removeDirectory(const char* path);
    static bool statFS(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);
    static bool access(const char* path, int mode);
    static bool stat(const char* path, FileInfo* info);

private:
    LfsFileInternal* m_internal;  // owned: {file, loaded, length, position, m_opt}
};

}  // namespace Infra
}  // namespace General
