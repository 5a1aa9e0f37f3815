// Directory search, and the path operations built on it: creating nested
// directories and removing a directory tree.
#include "infra/infra3/FileFind.h"

#include <cstring>
#include <string>
#include <vector>

#include "Platform/Platform.h"
#include "infra/infra3/File.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

struct FileFindInternal {
    int32_t handle = -1;
    FileInfo info = {};
    IFileSystem* fs = FileDefaultOpt::instance();
    flex_string directory;
};

CFileFind::CFileFind() : m_internal(new FileFindInternal) {}

CFileFind::~CFileFind() {
    if (m_internal->handle != -1) m_internal->fs->findclose(m_internal->handle);
    delete m_internal;
}

bool CFileFind::findFile(const char* pattern) {
    close();
    if (pattern == nullptr) return false;
    m_internal->fs = getFileSystem(pattern);
    // The directory ends where the search splits the pattern: the system's own rule for
    // the default file system (on POSIX a backslash belongs to the name), and either
    // separator for a hooked one.
    const char* last = nullptr;
    if (m_internal->fs == FileDefaultOpt::instance()) {
        last = Platform::lastPathSeparator(pattern);
    } else {
        const char* slash = std::strrchr(pattern, '/');
        const char* backslash = std::strrchr(pattern, '\\');
        last = slash > backslash ? slash : backslash;
    }
    m_internal->directory =
        last == nullptr ? flex_string() : flex_string(pattern, static_cast<size_t>(last + 1 - pattern));
    m_internal->handle = m_internal->fs->findfirst(pattern, &m_internal->info);
    return m_internal->handle != -1;
}

bool CFileFind::findNextFile() {
    return m_internal->fs->findnext(m_internal->handle, &m_internal->info) != -1;
}

void CFileFind::close() {
    if (m_internal->handle == -1) return;
    m_internal->fs->findclose(m_internal->handle);
    m_internal->handle = -1;
    // A hooked file system may go once its searches are closed.
    m_internal->fs = FileDefaultOpt::instance();
}

uint64_t CFileFind::getLength() {
    return m_internal->info.size;
}

flex_string CFileFind::getFileName() {
    return flex_string(m_internal->info.name);
}

flex_string CFileFind::getFilePath() {
    return m_internal->directory + m_internal->info.name;
}

bool CFileFind::isReadOnly() {
    return (m_internal->info.attributes & 0x01) != 0;
}

bool CFileFind::isDirectory() {
    return (m_internal->info.attributes & 0x10) != 0;
}

bool CFileFind::isHidden() {
    return (m_internal->info.attributes & 0x02) != 0;
}

bool CFileFind::isNormal() {
    return m_internal->info.attributes == 0;
}

const FileInfo& CFileFind::getFileInfo() const {
    return m_internal->info;
}

// ---- Nested directories and trees ------------------------------------------------

namespace {

constexpr size_t kPatternLimit = 1023;
constexpr uint16_t kLinkAttribute = 0x400;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// A path that names the root of a file system: only separators ("/", "\\"), an
// absolute path whose "." and ".." lead back to the root ("/tmp/.."), or a drive
// root ("C:", "C:/").
bool namesRoot(const std::string& path) {
    size_t begin = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        begin = 2;
    bool absolute = begin == 2 || (!path.empty() && isSeparator(path[0]));
    if (!absolute) return false;
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = begin; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    return parts.empty();
}

std::string withoutTrailingSeparators(std::string path) {
    while (path.size() > 1 && isSeparator(path.back())) path.pop_back();
    return path;
}

}  // namespace

bool CFile::makeDirectories(const char* path) {
    if (path == nullptr || path[0] == '\0') {
        INFRA_WARN("the path is unvalid");
        return false;
    }
    std::string whole = path;
    if (whole.back() == '/') whole.pop_back();
    for (size_t at = whole.find('/'); at != std::string::npos; at = whole.find('/', at + 1)) {
        if (at > 0) makeDirectory(whole.substr(0, at).c_str());
    }
    return makeDirectory(whole.c_str());
}

bool CFile::removeTree(const char* path, bool removeRoot) {
    if (path == nullptr || path[0] == '\0') {
        INFRA_WARN("the path is unvalid");
        return false;
    }
    std::string given = path;
    std::string pattern;
    if (given.back() == '/') {
        pattern = given + "*";
    } else if (given.size() >= 2 && given.compare(given.size() - 2, 2, "/*") == 0) {
        pattern = given;
    } else {
        pattern = given + "/*";
    }
    std::string directory = pattern.substr(0, pattern.size() - 1);  // ends with its separator
    if (pattern.size() > kPatternLimit || namesRoot(directory)) {
        INFRA_WARN("the path is unvalid");
        return false;
    }
    // A link is never followed: what it points to lies outside the tree.
    std::string top = withoutTrailingSeparators(directory);
    if (getFileSystem(top.c_str()) == FileDefaultOpt::instance() && Platform::isSymbolicLink(top.c_str())) {
        INFRA_WARN("the path is a symbolic link, not removed");
        return false;
    }
    CFileFind find;
    if (!find.findFile(pattern.c_str())) {
        INFRA_WARN("the path does not exist");
        return false;
    }
    do {
        flex_string name = find.getFileName();
        if (name == "." || name == "..") continue;
        flex_string entry = find.getFilePath();
        bool directoryEntry = find.isDirectory();
        if (find.getFileInfo().attributes & kLinkAttribute) {
            // The link itself goes; a directory link (Win32) is removed as a directory.
            if (directoryEntry) {
                removeDirectory(entry.c_str());
            } else {
                remove(entry.c_str());
            }
        } else if (directoryEntry) {
            removeTree(entry.c_str(), true);
        } else {
            remove(entry.c_str());
        }
    } while (find.findNextFile());
    find.close();
    if (!removeRoot) return true;
    return removeDirectory(directory.c_str());
}

}  // namespace Infra
}  // namespace General
