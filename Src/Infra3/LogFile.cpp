// The log file: every line appended and flushed at once, turned over by size or by day
// into "<path>_yyyy-mm-dd_<index>", with a bounded number of such files.
//
// Everything here sits under logFileMutex, which is re-entrant. The searches, renames
// and removals of a turn-over may log warnings through the file layer; those lines come
// back here on the same thread, and the busy flag keeps them out of the file, so a
// turn-over never writes into a file it has closed and never starts a second one. A
// setting changed from inside such a line (an observer running the command) closes the
// file only once the line being written is done. The lock is the outermost of the
// logging locks: a nested line takes only the observer and statistics locks, which
// never take another.
//
// Messages about the log file go to standard output, never through the logger, so a
// failing file never logs about itself.
//
// A write or flush that fails (a full disk) fails its lines, and the file is closed at
// once: that drops what the buffer still holds, and the next line opens the file again
// and takes its size from the file itself, so lost lines never count toward the size
// limit. A file that holds nothing, or a path that is no regular file (a directory, a
// device), is never turned over into the history, and empty rotated files do not count
// against the maximum.
#include <errno.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "Infra3/ExitBound.h"
#include "Infra3/LogFileInternal.h"
#include "Infra3/LogInternal.h"
#include "Platform/Platform.h"
#include "infra/infra3/File.h"
#include "infra/infra3/FileFind.h"
#include "infra/infra3/LogFile.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {
namespace Detail {

namespace {

// A line waiting for the lock. It lives on its writer's stack: the writer waits for the
// lock and returns only once the line is done, whoever wrote it.
struct QueuedLine {
    const char* text;
    int length;
    const LogTime* date;
    QueuedLine* next;  // towards the lines queued earlier
    int result;        // set before done
    std::atomic<bool> done;
};

struct LogFileState {
    CMutex mutex;  // logFileMutex: guards every field below
    LogFileSettings settings;
    std::FILE* file = nullptr;
    int64_t fileSize = 0;   // bytes in the open file
    LogTime fileDate{};     // date of the open file's first line; year 0: none
    bool firstWriteDone = false;
    bool busy = false;          // the lock's holder is writing a line
    bool closePending = false;  // close once the line being written is done
    uint64_t closes = 0;        // files closed so far: a close flushes the lines before it
    bool flushFailed = false;   // a flush failed since the written lines were last settled
    bool writeFailed = false;   // a write or flush failed in the lines being written
    int writeError = 0;         // errno of the first such failure
    bool failureReported = false;  // the failure line is printed; again only after a success
    bool reopen = false;           // closed after a failure: reopened as the same file goes on
    // Lines of threads that found the lock taken, newest first; pushed without the lock.
    std::atomic<QueuedLine*> queued{nullptr};
    // A line's writer holds the lock: watchers read this, not the lock's own word.
    std::atomic<bool> writing{false};
};

LogFileState& logFileState() {
    static LogFileState* const state = new LogFileState;
    return *state;
}

// Whether a path is set, read without the lock first: a process without a log file
// pays one load per line.
std::atomic<bool> g_logFileOn{false};

#define LOGFILE_PRINT(text, ...)                                                \
    do {                                                                        \
        std::printf("[%s:%d]" text, INFRA_SOURCE_FILE, __LINE__, ##__VA_ARGS__); \
        std::fflush(stdout);                                                    \
    } while (0)

const uint32_t kAppendFlags = Platform::kFileReadWrite | Platform::kFileAppend | Platform::kFileCreate |
                              Platform::kFileNoInherit | Platform::kFileBinary;
const uint32_t kEmptyFlags = Platform::kFileReadWrite | Platform::kFileCreate | Platform::kFileTruncate |
                             Platform::kFileNoInherit | Platform::kFileBinary;

std::string toStd(const flex_string& text) {
    return std::string(text.c_str(), text.size());
}

// Opens the path for appending (or emptied); a new file is readable by its owner only.
// The size is read back from the file, so a reopened file turns over on time.
bool openLog(LogFileState& s, const std::string& path, bool empty) {
    bool fdopenFailed = false;
    s.file = Platform::openFile(path.c_str(), empty ? kEmptyFlags : kAppendFlags, empty ? "wb+" : "ab+",
                                &fdopenFailed);
    if (s.file == nullptr) {
        int error = errno;
        LOGFILE_PRINT("fopen faild,errno:%d, errmesg:%s\n", error, Platform::errorText(error).c_str());
        return false;
    }
    s.fileSize = 0;
    if (!empty && Platform::seekFile(s.file, 0, SEEK_END) == 0) {
        int64_t end = Platform::tellFile(s.file);
        if (end > 0) s.fileSize = end;
    }
    return true;
}

void noteWriteFailure(LogFileState& s, int error) {
    if (!s.writeFailed) s.writeError = error;
    s.writeFailed = true;
}

void closeLog(LogFileState& s) {
    s.reopen = false;
    if (s.file == nullptr) return;
    if (std::fflush(s.file) != 0) {
        s.flushFailed = true;
        noteWriteFailure(s, errno);
    }
    std::fclose(s.file);
    s.file = nullptr;
    ++s.closes;
}

// Closes now, or after the line being written when called from inside it.
void closeOrDefer(LogFileState& s) {
    if (s.busy)
        s.closePending = true;
    else
        closeLog(s);
}

void printRenameFailure(int error) {
    LOGFILE_PRINT("rename faild,errno:%d, errmesg:%s\n", error, Platform::errorText(error).c_str());
}

bool isRegularFile(const std::string& path, uint64_t* size = nullptr) {
    Platform::FileStatus status;
    if (Platform::statPath(path.c_str(), &status) != 0 || (status.mode & 0xF000u) != 0x8000u) return false;
    if (size != nullptr) *size = status.size;
    return true;
}

// A file worth keeping in the history: a regular file that holds something.
bool holdsHistory(const std::string& path) {
    uint64_t size = 0;
    return isRegularFile(path, &size) && size > 0;
}

// checkLogPath on a path: "" (after the invalid-path line) for one that ends with a
// separator; "./" in front of one without any separator. Both '/' and '\' separate.
std::string checkedPath(const std::string& path, std::string* pattern) {
    pattern->clear();
    if (path.empty()) return path;
    char last = path[path.size() - 1];
    if (last == '/' || last == '\\') {
        LOGFILE_PRINT("logDir is invalid\n");
        return std::string();
    }
    size_t separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        *pattern = "./*";
        return "./" + path;
    }
    *pattern = path.substr(0, separator + 1) + "*";
    return path;
}

std::string rotatedName(const std::string& path, const std::string& pattern, const LogTime& date) {
    int index = -1;
    CFileFind find;
    if (!find.findFile(pattern.c_str())) {
        LOGFILE_PRINT("no such logpath\n");
    } else {
        do {
            RotatedName name;
            if (parseRotatedLogName(path, toStd(find.getFilePath()), &name) && name.year == date.year &&
                name.month == date.month && name.day == date.day && name.index > index)
                index = name.index;
        } while (find.findNextFile());
    }
    // At the largest index the name is taken: the rename then fails and nothing is lost.
    if (index < INT_MAX) ++index;
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "_%04d-%02d-%02d_%d", date.year, date.month, date.day, index);
    return path + suffix;
}

// Counts only files named as rotated files of this path; removes the oldest (by
// modification time, then by date and index) when there are more than the maximum.
void removeOldest(LogFileState& s, const std::string& path, const std::string& pattern) {
    if (s.settings.maxFiles == 0) return;
    CFileFind find;
    if (!find.findFile(pattern.c_str())) {
        LOGFILE_PRINT("no such logpath\n");
        return;
    }
    int count = 0;
    bool found = false;
    std::string oldest;
    std::tuple<int64_t, int, int, int, int> oldestKey;
    do {
        if (find.isDirectory()) continue;
        std::string entry = toStd(find.getFilePath());
        RotatedName name;
        if (entry == path || !parseRotatedLogName(path, entry, &name)) continue;
        // A search may report a size cut to 32 bits: an empty entry is asked again.
        if (find.getFileInfo().size == 0 && !holdsHistory(entry)) continue;
        ++count;
        auto key = std::make_tuple(find.getFileInfo().writeTime, name.year, name.month, name.day, name.index);
        if (!found || key < oldestKey) {
            found = true;
            oldestKey = key;
            oldest = entry;
        }
    } while (find.findNextFile());
    find.close();
    if (found && count > s.settings.maxFiles) CFile::remove(oldest.c_str());
}

int writeLine(LogFileState& s, const char* text, int length, const LogTime& date) {
    // The settings may change from a nested line; this line keeps the path it began
    // with. Copied only when a step needs it: a plain line uses just the open file.
    const bool oldWay = s.settings.saveOldWay;
    std::string path, pattern;
    auto settle = [&s, &path, &pattern] {
        if (!path.empty()) return;
        path = s.settings.path;
        pattern = s.settings.pattern;
    };

    if (!s.firstWriteDone) {
        settle();
        s.firstWriteDone = true;
        // A file left by an earlier process: continued in the old way (its size is read
        // when it opens), moved aside in the new way.
        if (!oldWay && holdsHistory(path)) {
            std::string name = rotatedName(path, pattern, date);
            if (Platform::renamePath(path.c_str(), name.c_str()) != 0) printRenameFailure(errno);
            removeOldest(s, path, pattern);
        }
    }

    bool openedNow = false;
    if (s.file == nullptr) {
        settle();
        if (!openLog(s, path, false)) return -1;
        if (s.reopen) {
            // The file closed after a failure goes on, with its date.
            s.reopen = false;
        } else {
            s.fileDate = date;
            openedNow = true;
        }
    }

    bool turnOver = !oldWay && s.settings.byDay && s.fileDate.year != 0 && !openedNow &&
                    (date.year != s.fileDate.year || date.month != s.fileDate.month || date.day != s.fileDate.day);
    if (s.settings.size != 0 && s.fileSize >= s.settings.size) {
        if (oldWay) {
            settle();
            closeLog(s);
            if (!openLog(s, path, true)) return -1;
        } else if (!openedNow) {
            turnOver = true;
        }
    }

    if (turnOver) {
        settle();
        // Named after the date of the file's first line.
        std::string name = rotatedName(path, pattern, s.fileDate);
        closeLog(s);
        if (!holdsHistory(path)) {
            // Nothing to keep (or no regular file to move): the same file goes on, and
            // the next line is its first.
            s.fileDate = date;
            if (!openLog(s, path, false)) return -1;
        } else if (Platform::renamePath(path.c_str(), name.c_str()) != 0) {
            printRenameFailure(errno);
            if (!openLog(s, path, false)) return -1;  // the same file goes on
        } else {
            removeOldest(s, path, pattern);
            s.fileDate = date;
            if (!openLog(s, path, false)) return -1;
        }
    }

    // Flushed by the caller once the lines written together are all in the buffer.
    size_t written = std::fwrite(text, 1, static_cast<size_t>(length), s.file);
    s.fileSize += static_cast<int64_t>(written);
    if (written == static_cast<size_t>(length)) return 0;
    noteWriteFailure(s, errno);
    return -1;
}

// The lines from `from` up to `to` went out with a flush: a failed one fails them.
void settleFlushed(LogFileState& s, QueuedLine* from, QueuedLine* to) {
    if (s.flushFailed)
        for (QueuedLine* line = from; line != to; line = line->next) line->result = -1;
    s.flushFailed = false;
}

// Writes every queued line, oldest first, each with its own turn-over steps, and
// flushes once: the lines of threads that waited for the lock meanwhile go out in one
// write instead of one each. Every line is in the file before its writer returns.
void writeQueued(LogFileState& s) {
    QueuedLine* line = s.queued.exchange(nullptr, std::memory_order_acquire);
    QueuedLine* first = nullptr;
    while (line != nullptr) {
        QueuedLine* earlier = line->next;
        line->next = first;
        first = line;
        line = earlier;
    }
    QueuedLine* unflushed = first;
    s.flushFailed = false;
    for (line = first; line != nullptr; line = line->next) {
        const uint64_t closes = s.closes;
        int result = -1;
        if (!s.settings.path.empty()) {
            s.busy = true;
            result = writeLine(s, line->text, line->length, *line->date);
            s.busy = false;
        }
        if (s.closes != closes) {
            // Closed before this line was written: the earlier ones went out with it.
            settleFlushed(s, unflushed, line);
            unflushed = line;
        }
        line->result = result;
        if (s.closePending) {
            s.closePending = false;
            closeLog(s);
            settleFlushed(s, unflushed, line->next);
            unflushed = line->next;
        }
    }
    if (s.file != nullptr && unflushed != nullptr && std::fflush(s.file) != 0) {
        s.flushFailed = true;
        noteWriteFailure(s, errno);
    }
    settleFlushed(s, unflushed, nullptr);
    if (s.writeFailed) {
        if (!s.failureReported) {
            LOGFILE_PRINT("fwrite faild,errno:%d, errmesg:%s\n", s.writeError,
                          Platform::errorText(s.writeError).c_str());
            s.failureReported = true;
        }
        if (s.file != nullptr) {
            closeLog(s);  // drops what did not go out
            s.reopen = true;
        }
        s.writeFailed = false;
    } else if (s.file != nullptr) {
        s.failureReported = false;  // lines go out again
    }
    // Once done, a line's writer may return and its record go: read the link first.
    for (line = first; line != nullptr;) {
        QueuedLine* next = line->next;
        line->done.store(true, std::memory_order_release);
        line = next;
    }
}

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

void queueLine(LogFileState& s, QueuedLine* line) {
    line->next = s.queued.load(std::memory_order_relaxed);
    while (!s.queued.compare_exchange_weak(line->next, line, std::memory_order_release,
                                           std::memory_order_relaxed)) {
    }
}

}  // namespace

bool parseRotatedLogName(const std::string& path, const std::string& name, RotatedName* out) {
    if (name.size() <= path.size() || name.compare(0, path.size(), path) != 0) return false;
    const char* p = name.c_str() + path.size();
    auto expect = [&p](char c) { return *p == c ? (++p, true) : false; };
    auto digits = [&p](int count, int* value) {
        *value = 0;
        for (int i = 0; i < count; ++i, ++p) {
            if (*p < '0' || *p > '9') return false;
            *value = *value * 10 + (*p - '0');
        }
        return true;
    };
    RotatedName parsed;
    if (!expect('_') || !digits(4, &parsed.year) || !expect('-') || !digits(2, &parsed.month) || !expect('-') ||
        !digits(2, &parsed.day) || !expect('_'))
        return false;
    if (*p < '0' || *p > '9' || (*p == '0' && p[1] != '\0')) return false;
    int64_t index = 0;
    for (; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        index = index * 10 + (*p - '0');
        if (index > INT_MAX) return false;
    }
    parsed.index = static_cast<int>(index);
    if (out != nullptr) *out = parsed;
    return true;
}

// The lock's holder writes its own line together with every line queued meanwhile by
// threads that found the lock taken. A queued line's thread watches its line for a
// while (a batch takes a write or two) and returns once it is done; when the lock comes
// free first, or the wait grows long, it takes the lock and writes what is still queued.
int writeLogFile(const char* text, int length, const LogTime& date) {
    constexpr int kWatches = 128;
    if (!g_logFileOn.load(std::memory_order_acquire)) return -1;
    if (text == nullptr || length < 0) return -1;
    LogFileState& s = logFileState();
    QueuedLine mine{text, length, &date, nullptr, -1, false};
    if (__builtin_expect(g_exitBegun.load(std::memory_order_relaxed), 0)) {
        // At exit the lock is only tried within a bound, and a line never waits in the
        // queue: a holder ended by the exit would leave it there.
        if (!enterLogLockAtExit(s.mutex)) return -1;
        if (s.busy) {
            s.mutex.leave();
            return -1;
        }
        queueLine(s, &mine);
    } else if (s.mutex.tryEnter()) {
        // A line logged by this writer itself (a warning during a turn-over) stays out.
        if (s.busy) {
            s.mutex.leave();
            return -1;
        }
        queueLine(s, &mine);
    } else {
        queueLine(s, &mine);
        int watch = 0;
        for (; watch < kWatches; ++watch) {
            if (mine.done.load(std::memory_order_acquire)) return mine.result;
            if (!s.writing.load(std::memory_order_relaxed) && s.mutex.tryEnter()) break;
            pause();
        }
        if (watch == kWatches) s.mutex.enter();
    }
    s.writing.store(true, std::memory_order_relaxed);
    if (!mine.done.load(std::memory_order_relaxed)) writeQueued(s);
    s.writing.store(false, std::memory_order_relaxed);
    s.mutex.leave();
    return mine.result;
}

LogFileSettings getLogFileSettings() {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    return s.settings;
}

void setLogPath(const char* path) {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    std::string pattern;
    std::string checked = checkedPath(path != nullptr ? path : "", &pattern);
    if (checked != s.settings.path) closeOrDefer(s);
    s.settings.path = checked;
    s.settings.pattern = pattern;
    g_logFileOn.store(!checked.empty(), std::memory_order_release);
}

void checkLogPath() {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    std::string current = s.settings.path;
    setLogPath(current.c_str());
}

// Changes the settings under the lock that the writer reads them under.
template <class Change>
void changeSettings(Change change) {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    change(s.settings);
}

void setLogSize(int64_t bytes) {
    changeSettings([bytes](LogFileSettings& s) { s.size = bytes > 0 ? bytes : 0; });
}

void setLogByDay(bool byDay) {
    changeSettings([byDay](LogFileSettings& s) { s.byDay = byDay; });
}

void setLogMaxFiles(int32_t count) {
    changeSettings([count](LogFileSettings& s) { s.maxFiles = count > 0 ? count : 0; });
}

void setLogSaveOldWay(bool oldWay) {
    changeSettings([oldWay](LogFileSettings& s) { s.saveOldWay = oldWay; });
}

void makeRotatedLogName(const LogTime& date, std::string& out) {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    out = rotatedName(s.settings.path, s.settings.pattern, date);
}

void removeOldestLogFile() {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    removeOldest(s, s.settings.path, s.settings.pattern);
}

int queuedLogLines() {
    int count = 0;
    for (QueuedLine* line = logFileState().queued.load(std::memory_order_acquire); line != nullptr;
         line = line->next)
        ++count;
    return count;
}

void resetLogFile() {
    LogFileState& s = logFileState();
    CGuard guard(s.mutex);
    closeLog(s);
    s.settings = LogFileSettings();
    s.fileSize = 0;
    s.fileDate = LogTime{};
    s.firstWriteDone = false;
    s.closePending = false;
    s.writeFailed = false;
    s.failureReported = false;
    g_logFileOn.store(false, std::memory_order_release);
}

}  // namespace Detail

void closeLogFile() {
    Detail::LogFileState& s = Detail::logFileState();
    CGuard guard(s.mutex);
    Detail::closeOrDefer(s);
}

}  // namespace Infra
}  // namespace General
