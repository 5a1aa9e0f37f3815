// Directory search, and the path operations built on it: creating nested
// directories and removing a directory tree.
#include "infra/infra3/FileFind.h"

#include <cstring>
#include <string>
#include <utility>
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

// The operations of both search classes, on their common record.
struct FileFindOps {
    static void close(FileFindInternal& r) {
        if (r.handle == -1) return;
        r.fs->findclose(r.handle);
        r.handle = -1;
        // A hooked file system may go once its searches are closed.
        r.fs = FileDefaultOpt::instance();
    }

    static void destroy(FileFindInternal* r) {
        if (r->handle != -1) r->fs->findclose(r->handle);
        delete r;
    }

    static bool findFile(FileFindInternal& r, const char* pattern) {
        close(r);
        if (pattern == nullptr) return false;
        r.fs = getFileSystem(pattern);
        // The directory ends where the search splits the pattern: the system's own rule
        // for the default file system (on POSIX a backslash belongs to the name), and
        // either separator for a hooked one.
        const char* last = nullptr;
        if (r.fs == FileDefaultOpt::instance()) {
            last = Platform::lastPathSeparator(pattern);
        } else {
            const char* slash = std::strrchr(pattern, '/');
            const char* backslash = std::strrchr(pattern, '\\');
            last = slash > backslash ? slash : backslash;
        }
        r.directory = last == nullptr ? flex_string() : flex_string(pattern, static_cast<size_t>(last + 1 - pattern));
        r.handle = r.fs->findfirst(pattern, &r.info);
        return r.handle != -1;
    }

    static bool findNextFile(FileFindInternal& r) { return r.fs->findnext(r.handle, &r.info) != -1; }
    static uint64_t getLength(const FileFindInternal& r) { return r.info.size; }
    static flex_string getFileName(const FileFindInternal& r) { return flex_string(r.info.name); }
    static flex_string getFilePath(const FileFindInternal& r) { return r.directory + r.info.name; }
    static bool isReadOnly(const FileFindInternal& r) { return (r.info.attributes & 0x01) != 0; }
    static bool isDirectory(const FileFindInternal& r) { return (r.info.attributes & 0x10) != 0; }
    static bool isHidden(const FileFindInternal& r) { return (r.info.attributes & 0x02) != 0; }
    static bool isNormal(const FileFindInternal& r) { return r.info.attributes == 0; }
};

// ---- CFileFind ----------------------------------------------------------------------

CFileFind::CFileFind() : m_internal(new FileFindInternal) {}

CFileFind::~CFileFind() {
    FileFindOps::destroy(m_internal);
}

bool CFileFind::findFile(const char* pattern) {
    return FileFindOps::findFile(*m_internal, pattern);
}

bool CFileFind::findNextFile() {
    return FileFindOps::findNextFile(*m_internal);
}

void CFileFind::close() {
    FileFindOps::close(*m_internal);
}

uint64_t CFileFind::getLength() {
    return FileFindOps::getLength(*m_internal);
}

flex_string CFileFind::getFileName() {
    return FileFindOps::getFileName(*m_internal);
}

flex_string CFileFind::getFilePath() {
    return FileFindOps::getFilePath(*m_internal);
}

bool CFileFind::isReadOnly() {
    return FileFindOps::isReadOnly(*m_internal);
}

bool CFileFind::isDirectory() {
    return FileFindOps::isDirectory(*m_internal);
}

bool CFileFind::isHidden() {
    return FileFindOps::isHidden(*m_internal);
}

bool CFileFind::isNormal() {
    return FileFindOps::isNormal(*m_internal);
}

const FileInfo& CFileFind::getFileInfo() const {
    return m_internal->info;
}

// ---- CFileSearch --------------------------------------------------------------------

CFileSearch::CFileSearch() : m_internal(new FileFindInternal) {}

CFileSearch::~CFileSearch() {
    FileFindOps::destroy(m_internal);
}

bool CFileSearch::findFile(const char* pattern) {
    return FileFindOps::findFile(*m_internal, pattern);
}

bool CFileSearch::findNextFile() {
    return FileFindOps::findNextFile(*m_internal);
}

void CFileSearch::close() {
    FileFindOps::close(*m_internal);
}

uint64_t CFileSearch::getLength() {
    return FileFindOps::getLength(*m_internal);
}

flex_string CFileSearch::getFileName() {
    return FileFindOps::getFileName(*m_internal);
}

flex_string CFileSearch::getFilePath() {
    return FileFindOps::getFilePath(*m_internal);
}

bool CFileSearch::isReadOnly() {
    return FileFindOps::isReadOnly(*m_internal);
}

bool CFileSearch::isDirectory() {
    return FileFindOps::isDirectory(*m_internal);
}

bool CFileSearch::isHidden() {
    return FileFindOps::isHidden(*m_internal);
}

bool CFileSearch::isNormal() {
    return FileFindOps::isNormal(*m_internal);
}

const FileInfo& CFileSearch::getFileInfo() const {
    return m_internal->info;
}

// ---- Nested directories and trees ------------------------------------------------

namespace {

constexpr size_t kPatternLimit = 1023;
constexpr uint16_t kLinkAttribute = 0x400;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

// How the text of a path reads, for a file system that cannot be asked what a path
// leads to (a hooked one): a root ("/", "\", "/tmp/..", "C:", "C:/"), a relative path
// whose ".." climb above where it starts ("..", "a/../.."), or neither.
enum class PathText { plain, root, climbs };

PathText readPathText(const std::string& path) {
    size_t begin = 0;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')))
        begin = 2;
    bool absolute = begin == 2 || (!path.empty() && isSeparator(path[0]));
    size_t depth = 0;
    std::string part;
    for (size_t i = begin; i <= path.size(); ++i) {
        if (i == path.size() || isSeparator(path[i])) {
            if (part == "..") {
                if (depth > 0) {
                    --depth;
                } else if (!absolute) {
                    return PathText::climbs;
                }
            } else if (!part.empty() && part != ".") {
                ++depth;
            }
            part.clear();
        } else {
            part += path[i];
        }
    }
    return absolute && depth == 0 ? PathText::root : PathText::plain;
}

// Empties directory (which ends with its separator) of everything but its
// subdirectories, whose names go to pending; links go as entries, never entered.
// false when the directory cannot be searched.
bool emptyByPaths(const std::string& directory, std::vector<std::string>* pending) {
    CFileFind find;
    if (!find.findFile((directory + "*").c_str())) return false;
    do {
        flex_string name = find.getFileName();
        if (name == "." || name == "..") continue;
        flex_string entry = find.getFilePath();
        bool directoryEntry = find.isDirectory();
        if (find.getFileInfo().attributes & kLinkAttribute) {
            // A directory link (Win32) is removed as a directory.
            if (directoryEntry) {
                CFile::removeDirectory(entry.c_str());
            } else {
                CFile::remove(entry.c_str());
            }
        } else if (directoryEntry) {
            pending->emplace_back(name.c_str());
        } else {
            CFile::remove(entry.c_str());
        }
    } while (find.findNextFile());
    find.close();
    return true;
}

// The walk by paths, through whichever file system each path has. One search is open
// at a time and the levels are kept on the heap; a directory whose own search pattern
// would pass the pattern limit is not entered (only removed when it is empty), which
// bounds the depth of a file system that reports ever deeper directories.
bool removeByPaths(const std::string& directory, bool removeRoot) {
    struct Level {
        std::string directory;  // with its separator
        std::vector<std::string> pending;
    };
    std::vector<Level> levels(1);
    levels[0].directory = directory;
    if (!emptyByPaths(directory, &levels[0].pending)) {
        INFRA_WARN("the path does not exist");
        return false;
    }
    for (;;) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            std::string child = level.directory + level.pending.back() + "/";
            level.pending.pop_back();
            if (child.size() + 1 > kPatternLimit) {
                CFile::removeDirectory(child.c_str());
                continue;
            }
            Level next;
            next.directory = child;
            emptyByPaths(child, &next.pending);
            levels.push_back(std::move(next));
            continue;
        }
        if (levels.size() == 1) break;
        std::string done = std::move(level.directory);
        levels.pop_back();
        CFile::removeDirectory(done.c_str());
    }
    if (!removeRoot) return true;
    return CFile::removeDirectory(directory.c_str());
}

// The refusals, decided on what the path leads to; true when the walk may go on.
bool acceptTop(Platform::TreeTop top) {
    switch (top) {
        case Platform::TreeTop::directory:
            return true;
        case Platform::TreeTop::root:
            INFRA_WARN("the path is unvalid");
            return false;
        case Platform::TreeTop::link:
            INFRA_WARN("the path is a symbolic link, not removed");
            return false;
        default:
            INFRA_WARN("the path does not exist");
            return false;
    }
}

bool removeOnDefaultFileSystem(const std::string& directory, bool removeRoot) {
    if (!Platform::removesTreesByDescriptors()) {
        if (!acceptTop(Platform::examineTreeTop(directory.c_str()))) return false;
        return removeByPaths(directory, removeRoot);
    }
    Platform::TreeRemoval removal;
    Platform::removeTreeByDescriptors(directory.c_str(), removeRoot, &removal);
    if (!acceptTop(removal.top)) return false;
    if (removal.failures != 0) {
        INFRA_WARN("removeTree left %llu entries under %s, errno:%d, errmsg:%s\n",
                   static_cast<unsigned long long>(removal.failures), directory.c_str(), removal.lastError,
                   Platform::errorText(removal.lastError).c_str());
    }
    if (removeRoot && !removal.topRemoved) {
        INFRA_WARN("removeTree could not remove %s, errno:%d, errmsg:%s\n", directory.c_str(), removal.lastError,
                   Platform::errorText(removal.lastError).c_str());
    }
    return !removeRoot || removal.topRemoved;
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
    if (pattern.size() > kPatternLimit) {
        INFRA_WARN("the path is unvalid");
        return false;
    }
    std::string directory = pattern.substr(0, pattern.size() - 1);  // ends with its separator
    if (getFileSystem(pattern.c_str()) == FileDefaultOpt::instance())
        return removeOnDefaultFileSystem(directory, removeRoot);
    // A hooked file system has no working directory or links this layer can see: the
    // text decides, and a path that climbs above its start is not taken.
    if (readPathText(directory) != PathText::plain) {
        INFRA_WARN("the path is unvalid");
        return false;
    }
    return removeByPaths(directory, removeRoot);
}

}  // namespace Infra
}  // namespace General
