// The platform layer: the only code of the library that reaches the operating system.
//
// Everything above this header is portable C++17. Two backends implement it: posix/
// (Linux) and win32/ (Windows, built with mingw-w64). Each declaration says what the
// library needs of it; both backends give the same behaviour. All functions may be
// called from any thread unless a comment says otherwise. Nothing here logs or sets
// the library's last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace General {
namespace Platform {

// ---- Waiting on a lock word -----------------------------------------------------
// The slow path of the library's own locks, whose state is a 32-bit word in the lock
// object. waitLockWord sleeps while *word equals expected; it may also return early,
// so the caller tests the word again. wakeLockWord wakes at least one thread sleeping
// on that word; call it after changing the word. A futex on Linux; on Win32 a table
// of condition variables keyed by the word's address.
void waitLockWord(uint32_t* word, uint32_t expected);
void wakeLockWord(uint32_t* word);

// ---- Thread-local slots ---------------------------------------------------------
// A slot holds one pointer per thread; a thread that never stored reads null.
constexpr uint32_t kInvalidTlsIndex = 0xFFFFFFFFu;
uint32_t allocTls();  // kInvalidTlsIndex when no slot is left
void freeTls(uint32_t index);
bool setTls(uint32_t index, void* value);
void* getTls(uint32_t index);

// ---- Current thread and sleeping ------------------------------------------------
// The id is the system's thread id: never 0 and never 0xFFFFFFFF.
uint32_t currentThreadId();
void sleepMilliseconds(uint32_t milliseconds);

// ---- Console and debugger output ------------------------------------------------
// Text attributes are Windows console values (bit 1 blue, 2 green, 4 red, 8 bright).
// On POSIX they become ANSI colour codes written into standard output, and only when
// standard output is a terminal; the console's own colour cannot be read there, so
// the saved value is kConsoleOwnColour and setting it writes the reset code.
constexpr uint16_t kConsoleOwnColour = 0xFFFF;
enum class ConsoleMode { Detect, ForceTerminal, ForceNone };  // Detect: ask the system
void setConsoleMode(ConsoleMode mode);                         // for tests
bool consoleIsTerminal();      // the forced mode, or else what the backend detects
bool detectConsoleTerminal();  // backend: standard output is a console or terminal
uint16_t consoleTextAttribute();  // the current attribute, kConsoleOwnColour when unknown
void setConsoleTextAttribute(uint16_t attribute);  // no effect without a console
// The debugger output string (OutputDebugStringA on Win32). A sink replaces it on
// both backends; null restores the default, which does nothing on POSIX.
typedef void (*DebugOutputSink)(const char* text);
void setDebugOutputSink(DebugOutputSink sink);
void debugOutput(const char* text);

// ---- Processes ------------------------------------------------------------------
uint32_t currentProcessId();
// Starts the command line as a new process, never through a shell, and waits without
// a time limit until it ends; its exit code is not read. POSIX splits the line into
// arguments at blanks, keeping text in double quotes together; Win32 hands the line
// to CreateProcessA. false when the process could not be started.
bool runProcessAndWait(const char* commandLine);

// ---- Counting semaphore ---------------------------------------------------------
// Counts from 0 to 0x7FFFFFFF. Timed waits run on the monotonic clock, so setting the
// wall clock cannot lengthen or shorten them.
struct Semaphore;
Semaphore* createSemaphore(int32_t initialCount);  // null when it cannot be created
void destroySemaphore(Semaphore* semaphore);
bool waitSemaphore(Semaphore* semaphore);                          // false on failure
bool timedWaitSemaphore(Semaphore* semaphore, uint32_t milliseconds);  // false on timeout
// A wait of kWaitForever (0xFFFFFFFF, Windows' INFINITE) has no time limit, on both
// backends.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;
bool tryWaitSemaphore(Semaphore* semaphore);                       // false when none at once
bool postSemaphore(Semaphore* semaphore);  // false when the count would pass 0x7FFFFFFF

// ---- Clocks and setting the local time ------------------------------------------
// Every read of the monotonic and wall clocks, and every setting of the local time,
// goes through the installed clock. The system clock is installed by default; tests
// install their own to drive time by hand and to keep the machine's clock untouched.
struct DateTime {
    int32_t year;         // four digits
    int32_t month;        // 1 to 12
    int32_t day;          // 1 to 31
    int32_t weekday;      // 0 Sunday to 6 Saturday
    int32_t hour;         // 0 to 23
    int32_t minute;       // 0 to 59
    int32_t second;       // 0 to 59
    int32_t millisecond;  // 0 to 999
};

class Clock {
public:
    virtual ~Clock() {}
    // Microseconds from an arbitrary start; never decreases.
    virtual uint64_t monotonicMicroseconds() = 0;
    virtual void localTime(DateTime& out) = 0;
    virtual void utcTime(DateTime& out) = 0;
    // Sets the machine's local time; false when refused.
    virtual bool setLocalTime(const DateTime& time) = 0;
};

// The real clocks of the machine (performance counter / CLOCK_MONOTONIC; local and
// system time / CLOCK_REALTIME; SetLocalTime / clock_settime).
Clock& systemClock();
// Installs a clock; null restores the system clock. The caller keeps it alive while
// installed; once installClock has put another clock in its place, no read of it is
// left in progress and the caller may destroy it. The monotonic reading below
// continues across installs: a new clock starts from the value the previous one had
// reached.
void installClock(Clock* clock);

// Microseconds on one timeline for the whole process: the installed clock's advance
// since it was installed, added to the reading at that moment. Lock-free.
uint64_t monotonicMicroseconds();
void localTime(DateTime& out);
void utcTime(DateTime& out);
bool setLocalTime(const DateTime& time);

// The C runtime's zone offset: seconds to add to local standard time to obtain UTC
// (-28800 for a zone 8 hours east of UTC), daylight saving left out. It follows the
// runtime's TZ setting as last read by the runtime; 0 when the runtime has none.
int32_t crtTimeZoneOffset();

// ---- Threads --------------------------------------------------------------------
// A started thread runs entry(argument) once and ends when entry returns (exit code 0).
// The handle stays valid until closeThread, which may come before or after the end; a
// thread is never killed. Priority levels are the seven standard ones: 15 time
// critical, 2 highest, 1 above normal, 0 normal, -1 below normal, -2 lowest, -15 idle.
struct Thread;
typedef void (*ThreadEntry)(void* argument);
constexpr uint32_t kThreadStillActive = 259;  // exit code of a thread that has not ended

// Starts a thread with the stack size in bytes (0: the default; POSIX rounds it up to
// the smallest it accepts) at the given level, applied before entry runs and only as far
// as the process may: a refused level never stops the start. Null when the system
// refuses the thread; *error then holds the system's error code. On Win32 the thread
// is made suspended and then resumed; a failed resume ends the start as a refusal.
Thread* startThread(uint32_t stackSize, int level, ThreadEntry entry, void* argument, int* error);
// Waits at most milliseconds (kWaitForever: no limit) for the end; true when the
// thread has ended.
bool waitThread(Thread* thread, uint32_t milliseconds);
// The exit code, or kThreadStillActive while the thread runs.
uint32_t threadExitCode(Thread* thread);
// Frees the handle; the thread itself keeps running if it has not ended.
void closeThread(Thread* thread);
// The level given to the calling thread when it was started through startThread (on
// POSIX the level asked for, which the process may have been refused); 0 otherwise.
int currentThreadPriority();
// Makes the next count starts fail as if the system refused them (error code 11), so
// that callers' failure paths can be exercised; on Win32 the failure comes at the
// resume, the last step that can fail. 0 switches it off.
void injectThreadStartFailures(uint32_t count);
bool consumeInjectedThreadStartFailure();

// ---- Dynamic libraries -----------------------------------------------------------
// Component libraries are loaded by absolute path only, so neither the system's
// library search path nor the current directory can choose what is loaded. A library
// stays loaded until the process ends. Loading runs the library's initialisers on the
// calling thread: call loadLibrary and findLibrarySymbol with no lock held that those
// initialisers may take.
struct Library;
// The file name of a library called %s: "%s.dll" (Win32) or "lib%s.so" (POSIX).
const char* libraryFileNameFormat();
// true for an absolute path: "/..." on POSIX; "X:\...", "X:/..." or "\\server\..." on Win32.
bool isAbsolutePath(const char* path);
// Loads fileName from directory, which must be absolute (Win32 takes '/' as '\').
// Loading a library again gives the same library. Null when the directory is not
// absolute, the file is missing or it cannot be loaded (POSIX: dlopen RTLD_NOW |
// RTLD_LOCAL; Win32: LoadLibraryA). On null, *reason (when given) becomes the loader's
// own text for a file that is there but did not load, and stays "" for a missing file.
Library* loadLibrary(const char* directory, const char* fileName, std::string* reason = nullptr);
// The address the library exports under name (dlsym / GetProcAddress), or null.
void* findLibrarySymbol(Library* library, const char* name);
// Writes the absolute directory of the file that holds this code (the shared library,
// or the executable it is linked into), without a trailing separator, and returns its
// length; 0 when it is unknown or does not fit in size bytes with its terminator.
size_t ownLibraryDirectory(char* buffer, size_t size);

// ---- Files and directories ------------------------------------------------------
// The C runtime's buffered files and the file system beneath them. Every call below
// that fails returns -1 (null for a pointer) and leaves the reason in errno, on both
// backends; paths are never null. The calls take no lock of their own.

// Open flags of openFile.
constexpr uint32_t kFileRead = 0x0;       // access: read only
constexpr uint32_t kFileWrite = 0x1;      // access: write only
constexpr uint32_t kFileReadWrite = 0x2;  // access: read and write
constexpr uint32_t kFileAccessMask = 0x3;
constexpr uint32_t kFileAppend = 0x10;      // every write goes to the end
constexpr uint32_t kFileCreate = 0x20;      // create a missing file (owner read and write)
constexpr uint32_t kFileTruncate = 0x40;    // empty the file; ignored unless writable
constexpr uint32_t kFileNoInherit = 0x80;   // not inherited by child processes
constexpr uint32_t kFileBinary = 0x100;     // no text translation (Win32)

// Opens name with the flags, shared for reading and writing with others, and makes a
// buffered file of it with the C runtime mode text. A descriptor whose buffered file
// cannot be made is closed again; *fdopenFailed tells which of the two steps failed.
std::FILE* openFile(const char* name, uint32_t flags, const char* mode, bool* fdopenFailed);
// 64-bit seek and position of a buffered file: 0 / the position, -1 on failure.
int seekFile(std::FILE* file, int64_t offset, int origin);
int64_t tellFile(std::FILE* file);
// The descriptor number of a buffered file.
int fileNumber(std::FILE* file);
// What the descriptor refers to (its path, as far as the system tells), "" if unknown.
std::string describeFileNumber(int number);

// Renames; never replaces an existing target (fails with EEXIST on both backends).
int renamePath(const char* oldPath, const char* newPath);
int removeFile(const char* path);  // a file or a link, never a directory
int makeDirectory(const char* path);
int removeDirectory(const char* path);
int accessPath(const char* path, int mode);  // 0 existence, 2 write, 4 read, 6 both
// Free space of the volume holding path: bytes free to the caller, total, total free.
int diskFreeSpace(const char* path, uint64_t* freeToCaller, uint64_t* total, uint64_t* totalFree);

// Status of a path or of a search entry. mode: the runtime's mode bits (0x4000
// directory, 0x8000 regular file, 0x0100 read and 0x0080 write by the owner, ...) for
// a path; Windows attribute bits (1 read-only, 2 hidden, 0x10 directory, 0x20
// archive, 0x400 link or other reparse point) for a search entry. Times in seconds
// since 1970 UTC; POSIX reports the status-change time as the creation time.
struct FileStatus {
    uint32_t mode;
    int64_t createTime;
    int64_t accessTime;
    int64_t writeTime;
    uint64_t size;  // in full, also beyond 4 GiB
};
int statPath(const char* path, FileStatus* status);  // follows links
// True when path names a symbolic link (or another reparse point), not followed.
bool isSymbolicLink(const char* path);

// Directory search by a pattern whose last part may hold '*' (any run) and '?' (one
// character); "*.*" matches every name. The entries "." and ".." are found too; links
// are reported as themselves (attribute 0x400), never followed. POSIX matches names
// case-sensitively, Win32 as the system does. One search is used by one thread at a
// time; different searches may run at once.
struct DirectorySearch;
struct SearchEntry {
    char name[260];  // at most 259 characters, terminated
    FileStatus status;
};
// The search and its first entry; null when nothing matches (errno ENOENT) or failed.
DirectorySearch* findFirst(const char* pattern, SearchEntry* entry);
int findNext(DirectorySearch* search, SearchEntry* entry);  // -1 when no entry is left
int findClose(DirectorySearch* search);                     // frees the search

// The system's text for an errno value.
std::string errorText(int error);

// Whether the position a buffered file in append mode tells is right only once its
// buffer is out: the Win32 runtime counts from where it last wrote, glibc from the end.
bool appendTellNeedsFlush();

// ---- Removing a directory tree ------------------------------------------------------
// What a path given for removal leads to. The path is resolved one name at a time from
// the working directory (or the root), "." and ".." included, and a name that is a
// link (or another reparse point) ends the walk: what it leads to is never removed.
enum class TreeTop {
    directory,     // a directory that is not a root, reached through no link
    root,          // the root of the process's file system, or a drive or share root
    link,          // the path is, or passes through, a link
    missing,       // nothing there, or a name on the way is not a directory (errno)
    notDirectory,  // the path names something other than a directory
    failed,        // the path could not be examined (errno)
};
// What the path leads to, nothing removed (both backends).
TreeTop examineTreeTop(const char* path);
// Whether removeTreeByDescriptors does the whole removal here (POSIX): it walks from
// descriptors of the directories themselves, so renaming or linking a directory on
// the way while it runs cannot redirect it.
bool removesTreesByDescriptors();
struct TreeRemoval {
    TreeTop top = TreeTop::failed;  // nothing is removed unless directory
    uint64_t failures = 0;          // entries inside that could not be removed
    int lastError = 0;              // errno of the last such failure
    bool topRemoved = false;        // removeTop: the directory itself went
};
// Removes everything inside the directory path leads to and, with removeTop, the
// directory itself; a root or a path through a link is refused before anything goes.
// Links met inside are removed as entries, never followed. The walk keeps one
// directory open at a time and no stack per level, so a tree of any depth is removed;
// it stops when a directory it climbs back to is no longer the one it came from.
// Win32: not offered (top failed, ENOSYS); the caller walks by paths.
void removeTreeByDescriptors(const char* path, bool removeTop, TreeRemoval* result);

// ---- Local time for log headers ---------------------------------------------------
// As localTime, except that the system clock converts each second to local time once per
// thread: a change of zone reaches the result up to a second late, and no zone lock is
// taken on the other reads. Any other installed clock is read as localTime reads it.
void localTimeCoarse(DateTime& out);
// The system clock's side of localTimeCoarse, one per backend.
void systemLocalTimeCoarse(DateTime& out);

// ---- Path separators --------------------------------------------------------------
// The last directory separator of a path as the system's own calls read it, or null:
// '/' on POSIX, where a backslash is an ordinary byte of a file name; '/' or '\' on
// Win32. findFirst splits its pattern there, so a caller that joins a found name to
// the pattern's directory splits there too.
const char* lastPathSeparator(const char* path);

// ---- Process-wide memory barrier --------------------------------------------------
// The heavy side of an asymmetric fence: when it returns, every other thread of the
// process has passed a full memory barrier since the call began. So a store another
// thread made before its own plain (compiler-only) fence is visible to the caller
// afterwards, or else that thread's loads after the fence see what the caller stored
// before the call. Costs microseconds; meant for rare writers beside frequent readers.
// POSIX: membarrier (private expedited), else a page-protection change that makes
// every processor running the process flush its TLB. Win32: FlushProcessWriteBuffers
// and the same page-protection change, which also holds where the former does nothing.
void processMemoryBarrier();

// ---- Sleeping until a moment of the system clock -----------------------------------
// Returns once systemClock().monotonicMicroseconds() has reached `until` (at once when it
// has), never before. POSIX wakes to the microsecond; Win32 sleeps whole milliseconds.
void sleepUntilSystemMicroseconds(uint64_t until);

}  // namespace Platform
}  // namespace General
