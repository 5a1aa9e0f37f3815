// POSIX backend of files and directories. Searches read the directory with readdir,
// match names with our own '*'/'?' matcher and take each entry's status with
// fstatat(AT_SYMLINK_NOFOLLOW), so a link is reported as a link and never followed.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

// Wraps the POSIX file calls behind Platform's own types; failures leave their reason in errno,
// which several paths save or rewrite so that the caller sees the right one. A search starts in
// findFirst, which splits the pattern into a directory and a name glob and hands both to a
// DirectorySearch. findFirst and findNext then draw entries from nextEntry, which filters them
// through matchName and fills them with copyStatus and entryAttributes. A search that was returned
// stays open until findClose, even after findNext has reported the end.
void copyStatus(const struct stat& st, FileStatus* status) {
    status->mode = static_cast<uint32_t>(st.st_mode) & 0xFFFFu;
    status->createTime = static_cast<int64_t>(st.st_ctime);
    status->accessTime = static_cast<int64_t>(st.st_atime);
    status->writeTime = static_cast<int64_t>(st.st_mtime);
    status->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Windows attribute bits of an entry, from its own (not followed) status.
uint32_t entryAttributes(const char* name, const struct stat& st) {
    // Directory is 0x10, link 0x400, read-only 0x01 and hidden 0x02. Read-only looks at the
    // owner's write bit alone, not at whether this process may write. A leading dot means hidden,
    // except for "." and "..", so a directory ".git" gives 0x12 if its owner may write to it.
    uint32_t attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= 0x10;
    if (S_ISLNK(st.st_mode)) attributes |= 0x400;
    if ((st.st_mode & S_IWUSR) == 0) attributes |= 0x01;
    if (name[0] == '.' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0) attributes |= 0x02;
    return attributes;
}

// '*' matches any run of characters, '?' exactly one, everything else itself.
bool matchName(const char* pattern, const char* name) {
    // Only the latest '*' is remembered: on a mismatch it swallows one more character and matching
    // resumes behind it. With "a*b" against "acab", the star first takes nothing, then "c", then
    // "ca", after which "b" matches and both strings end together.
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    while (*name != '\0') {
        if (*pattern == '*') {
            starPattern = ++pattern;
            starName = name;
        } else if (*pattern == '?' || *pattern == *name) {
            ++pattern;
            ++name;
        } else if (starPattern != nullptr) {
            pattern = starPattern;
            name = ++starName;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

// Owned by the caller from findFirst to findClose; directory holds the read position, so each
// search advances on its own.
struct DirectorySearch {
    DIR* directory = nullptr;
    std::string glob;
};

namespace {

// The next entry of the search that matches and whose status can be read.
bool nextEntry(DirectorySearch* search, SearchEntry* entry) {
    int directoryFd = dirfd(search->directory);
    for (;;) {
        // readdir returns null both at the end and on an error and sets errno only for the error,
        // so it is cleared before each call. A plain end is then reported as ENOENT.
        errno = 0;
        struct dirent* found = readdir(search->directory);
        if (found == nullptr) {
            if (errno == 0) errno = ENOENT;
            return false;
        }
        if (!matchName(search->glob.c_str(), found->d_name)) continue;
        struct stat st;
        if (fstatat(directoryFd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        strncpy(entry->name, found->d_name, sizeof entry->name - 1);
        entry->name[sizeof entry->name - 1] = '\0';
        copyStatus(st, &entry->status);
        // Replaces the st_mode bits copyStatus has just stored: in a search entry, mode holds
        // Windows attributes, whereas statPath leaves the POSIX mode there.
        entry->status.mode = entryAttributes(found->d_name, st);
        return true;
    }
}

}  // namespace

std::FILE* openFile(const char* name, uint32_t flags, const char* mode, bool* fdopenFailed) {
    *fdopenFailed = false;
    uint32_t access = flags & kFileAccessMask;
    int oflags = access == kFileWrite ? O_WRONLY : access == kFileReadWrite ? O_RDWR : O_RDONLY;
    if (flags & kFileAppend) oflags |= O_APPEND;
    if (flags & kFileCreate) oflags |= O_CREAT;
    // Truncation is dropped for read-only access, because POSIX leaves O_TRUNC with O_RDONLY
    // undefined.
    if ((flags & kFileTruncate) && access != kFileRead) oflags |= O_TRUNC;
    if (flags & kFileNoInherit) oflags |= O_CLOEXEC;
    // A newly created file is readable and writable by its owner only; the umask can narrow that
    // further.
    int fd = open(name, oflags, 0600);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        // close may overwrite errno, so the reason fdopen failed is kept across it. The flag lets
        // the caller tell this from a failed open, which also returns null.
        int error = errno;
        close(fd);
        errno = error;
        *fdopenFailed = true;
    }
    return file;
}

int seekFile(std::FILE* file, int64_t offset, int origin) {
    return fseeko(file, static_cast<off_t>(offset), origin) == 0 ? 0 : -1;
}

int64_t tellFile(std::FILE* file) {
    return static_cast<int64_t>(ftello(file));
}

int fileNumber(std::FILE* file) {
    return fileno(file);
}

std::string describeFileNumber(int number) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", number);
    char target[4096];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0) return std::string();
    // readlink adds no terminator, so the returned length bounds the text.
    return std::string(target, static_cast<size_t>(length));
}

int renamePath(const char* oldPath, const char* newPath) {
    if (renameat2(AT_FDCWD, oldPath, AT_FDCWD, newPath, RENAME_NOREPLACE) == 0) return 0;
    // Only errors that can mean the no-replace flag is unsupported lead to the fallback; others,
    // such as EEXIST or ENOENT, are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // The file system cannot rename without replacing: a hard link fails on an
    // existing target, and the old name goes once the new one stands.
    if (link(oldPath, newPath) == 0) return unlink(oldPath) == 0 ? 0 : -1;
    if (errno == EEXIST) return -1;
    struct stat st;
    // Reached when hard linking failed for another reason, as it does for directories. lstat also
    // counts a dangling link as an existing target.
    if (lstat(newPath, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(oldPath, newPath) == 0 ? 0 : -1;
}

int removeFile(const char* path) {
    return unlink(path) == 0 ? 0 : -1;
}

int makeDirectory(const char* path) {
    return mkdir(path, 0777) == 0 ? 0 : -1;
}

int removeDirectory(const char* path) {
    return rmdir(path) == 0 ? 0 : -1;
}

int accessPath(const char* path, int mode) {
    return access(path, mode) == 0 ? 0 : -1;
}

int diskFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree) {
    struct statvfs vfs;
    if (statvfs(path, &vfs) != 0) return -1;
    // The block counts are in units of f_frsize; f_bsize stands in when that is zero. f_bavail
    // leaves out blocks reserved for privileged users, so freeToCaller can be smaller than
    // totalFree.
    uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
    if (freeToCaller != nullptr) *freeToCaller = static_cast<uint64_t>(vfs.f_bavail) * unit;
    if (total != nullptr) *total = static_cast<uint64_t>(vfs.f_blocks) * unit;
    if (totalFree != nullptr) *totalFree = static_cast<uint64_t>(vfs.f_bfree) * unit;
    return 0;
}

int statPath(const char* path, FileStatus* status) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    copyStatus(st, status);
    return 0;
}

bool isSymbolicLink(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

const char* lastPathSeparator(const char* path) {
    return strrchr(path, '/');
}

DirectorySearch* findFirst(const char* pattern, SearchEntry* entry) {
    const char* slash = lastPathSeparator(pattern);
    std::string directory;
    if (slash == nullptr) {
        directory = ".";
    } else if (slash == pattern) {
        directory = "/";
    } else {
        directory.assign(pattern, static_cast<size_t>(slash - pattern));
    }
    std::string glob = slash == nullptr ? pattern : slash + 1;
    if (glob.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    // As a literal glob "*.*" would miss names without a dot; here it means every name.
    if (glob == "*.*") glob = "*";
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return nullptr;
    DirectorySearch* search = new DirectorySearch;
    search->directory = dir;
    search->glob = glob;
    if (!nextEntry(search, entry)) {
        // findClose calls closedir, which may change errno, so the search's own reason is restored
        // afterwards.
        int error = errno;
        findClose(search);
        errno = error;
        return nullptr;
    }
    return search;
}

int findNext(DirectorySearch* search, SearchEntry* entry) {
    return nextEntry(search, entry) ? 0 : -1;
}

int findClose(DirectorySearch* search) {
    // The search is freed even when closedir fails, so the pointer is dead after this call
    // whatever it returns.
    int result = closedir(search->directory) == 0 ? 0 : -1;
    delete search;
    return result;
}

bool appendTellNeedsFlush() {
    return false;
}

// ---- Removing a directory tree ------------------------------------------------------

namespace {

void closeIfOpen(int fd) {
    if (fd >= 0) close(fd);
}

// What a path leads to, resolved one name at a time from descriptors opened without
// following links (O_PATH | O_NOFOLLOW): a link on the way is seen as a link, whatever
// the spelling around it ("L/.", "L/../L", "/proc/self/root/.").
struct ResolvedTop {
    int fd = -1;        // the place the path leads to (O_PATH)
    int parentFd = -1;  // the directory that holds it under lastName (O_PATH), or -1
    std::string lastName;  // empty when the path ends in "." or ".." or names no entry
    ~ResolvedTop() {
        closeIfOpen(fd);
        closeIfOpen(parentFd);
    }
};

bool onlySeparators(const char* p) {
    while (*p == '/') ++p;
    return *p == '\0';
}

TreeTop resolveTop(const char* path, ResolvedTop* top) {
    top->fd = open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top->fd < 0) return TreeTop::failed;
    const char* p = path;
    while (!onlySeparators(p)) {
        while (*p == '/') ++p;
        const char* end = p;
        while (*end != '\0' && *end != '/') ++end;
        std::string name(p, static_cast<size_t>(end - p));
        p = end;
        if (name == ".") {
            closeIfOpen(top->parentFd);
            top->parentFd = -1;
            top->lastName.clear();
            continue;
        }
        bool up = name == "..";
        int next = up ? openat(top->fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC)
                      : openat(top->fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return errno == ENOENT || errno == ENOTDIR ? TreeTop::missing : TreeTop::failed;
        struct stat st;
        if (fstat(next, &st) != 0) {
            int error = errno;
            close(next);
            errno = error;
            return TreeTop::failed;
        }
        if (S_ISLNK(st.st_mode)) {
            close(next);
            return TreeTop::link;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(next);
            errno = ENOTDIR;
            return onlySeparators(p) ? TreeTop::notDirectory : TreeTop::missing;
        }
        closeIfOpen(top->parentFd);
        if (up) {
            close(top->fd);
            top->parentFd = -1;
            top->lastName.clear();
        } else {
            top->parentFd = top->fd;
            top->lastName = name;
        }
        top->fd = next;
    }
    struct stat here, root;
    if (fstat(top->fd, &here) != 0 || stat("/", &root) != 0) return TreeTop::failed;
    if (here.st_dev == root.st_dev && here.st_ino == root.st_ino) return TreeTop::root;
    return TreeTop::directory;
}

// One directory on the way down: who it is, the subdirectories still to empty, and the
// one being emptied now.
struct Level {
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> pending;
    std::string current;
};

void failedEntry(TreeRemoval* result, int error) {
    ++result->failures;
    result->lastError = error;
}

// Removes what the directory fd holds except its subdirectories, which go to pending.
void emptyLevel(int fd, Level* level, TreeRemoval* result) {
    int readFd = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readFd < 0) return failedEntry(result, errno);
    DIR* dir = fdopendir(readFd);
    if (dir == nullptr) {
        int error = errno;
        close(readFd);
        return failedEntry(result, error);
    }
    for (;;) {
        errno = 0;
        struct dirent* found = readdir(dir);
        if (found == nullptr) {
            if (errno != 0) failedEntry(result, errno);
            break;
        }
        const char* name = found->d_name;
        if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) failedEntry(result, errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            level->pending.emplace_back(name);
        } else if (unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
            failedEntry(result, errno);
        }
    }
    closedir(dir);
}

bool sameDirectory(int fd, const Level& level) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
}

}  // namespace

TreeTop examineTreeTop(const char* path) {
    ResolvedTop top;
    return resolveTop(path, &top);
}

bool removesTreesByDescriptors() {
    return true;
}

void removeTreeByDescriptors(const char* path, bool removeTop, TreeRemoval* result) {
    *result = TreeRemoval();
    ResolvedTop top;
    result->top = resolveTop(path, &top);
    if (result->top != TreeTop::directory) return;
    int fd = openat(top.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        result->top = TreeTop::failed;
        result->lastError = errno;
        closeIfOpen(fd);
        return;
    }
    std::vector<Level> levels(1);
    levels[0].device = st.st_dev;
    levels[0].inode = st.st_ino;
    emptyLevel(fd, &levels[0], result);
    bool complete = true;
    for (;;) {
        Level& level = levels.back();
        if (!level.pending.empty()) {
            std::string name = std::move(level.pending.back());
            level.pending.pop_back();
            int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || fstat(child, &st) != 0) {
                // Unreadable (or replaced by something else meanwhile): an empty
                // directory still goes, anything else stays.
                closeIfOpen(child);
                if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) failedEntry(result, errno);
                continue;
            }
            level.current = std::move(name);
            Level next;
            next.device = st.st_dev;
            next.inode = st.st_ino;
            close(fd);
            fd = child;
            levels.push_back(std::move(next));
            emptyLevel(fd, &levels.back(), result);
            continue;
        }
        if (levels.size() == 1) break;
        levels.pop_back();
        int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0 || !sameDirectory(parent, levels.back())) {
            // The directory was moved away while it was emptied: stop rather than go on
            // wherever its ".." leads now.
            failedEntry(result, parent < 0 ? errno : ESTALE);
            closeIfOpen(parent);
            complete = false;
            break;
        }
        close(fd);
        fd = parent;
        if (unlinkat(fd, levels.back().current.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            failedEntry(result, errno);
    }
    close(fd);
    if (!removeTop) return;
    if (!complete || top.lastName.empty()) {
        if (complete) result->lastError = EINVAL;  // "x/." and "x/.." are not removed by name
        return;
    }
    // Only the directory that was emptied, under the name it was reached by.
    if (fstatat(top.parentFd, top.lastName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        result->lastError = errno;
        return;
    }
    if (st.st_dev != levels[0].device || st.st_ino != levels[0].inode) {
        result->lastError = ESTALE;
        return;
    }
    if (unlinkat(top.parentFd, top.lastName.c_str(), AT_REMOVEDIR) == 0) {
        result->topRemoved = true;
    } else {
        result->lastError = errno;
    }
}

std::string errorText(int error) {
    char buffer[256];
    // The GNU form returns the text, which may or may not be the buffer.
    return std::string(strerror_r(error, buffer, sizeof buffer));
}

}  // namespace Platform
}  // namespace General
