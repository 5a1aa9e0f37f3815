// Directory search: CFileFind walks the entries that match a pattern ("dir/*.log"),
// through the file system chosen for the pattern (FileSystem.h); CFileSearch below is
// the same search without virtual members.
//
// States: idle (no search) or searching. findFile starts a search, closing any earlier
// one; close and destruction end it; a search whose findNextFile returned false stays
// open until closed. The entry accessors read the current entry and mean something only
// after a call that returned true. An object is used by one thread at a time; different
// objects may search at once. The order of the entries is the file system's; "." and
// ".." are found too.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/FileSystem.h"
#include "infra/infra3/String.h"

namespace General {
namespace Infra {

struct FileFindInternal;

class SC_API CFileFind {
public:
    CFileFind();
    virtual ~CFileFind();
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // true when an entry was found; the directory part is the pattern up to and
    // including its last '/' or '\'. A null pattern finds nothing.
    virtual bool findFile(const char* pattern);
    virtual bool findNextFile();  // true when a further entry was found
    virtual void close();
    virtual uint64_t getLength();       // the entry's size, in full
    virtual flex_string getFileName();  // the entry's name
    virtual flex_string getFilePath();  // the directory part followed by the name
    virtual bool isReadOnly();          // attribute 1
    virtual bool isDirectory();         // attribute 0x10
    virtual bool isHidden();            // attribute 2
    virtual bool isNormal();            // no attribute at all

    // The whole current entry, with its times.
    const FileInfo& getFileInfo() const;

private:
    FileFindInternal* m_internal;  // owned: {handle, info, fs, directory}
};

// CFileSearch: the same search as CFileFind, with the same operations as plain
// (non-virtual) members over the same private record, for code that wants an object
// without a virtual table. The library itself searches with CFileFind.
class SC_API CFileSearch {
public:
    CFileSearch();
    ~CFileSearch();
    CFileSearch(const CFileSearch&) = delete;
    CFileSearch& operator=(const CFileSearch&) = delete;

    bool findFile(const char* pattern);
    bool findNextFile();
    void close();
    uint64_t getLength();
    flex_string getFileName();
    flex_string getFilePath();
    bool isReadOnly();
    bool isDirectory();
    bool isHidden();
    bool isNormal();
    const FileInfo& getFileInfo() const;

private:
    FileFindInternal* m_internal;  // owned: {handle, info, fs, directory}
};

}  // namespace Infra
}  // namespace General
