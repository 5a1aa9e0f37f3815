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

namespace General {
namespace Platform {

// ---- Re-entrant mutex -----------------------------------------------------------
// A critical section (Win32) or a recursive pthread mutex: the holder may enter it
// again and leaves it as many times as it entered.
struct Mutex;
Mutex* createMutex();
void destroyMutex(Mutex* mutex);
void enterMutex(Mutex* mutex);
bool tryEnterMutex(Mutex* mutex);  // true when taken at once (also for the holder)
void leaveMutex(Mutex* mutex);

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
// refuses the thread; *error then holds the system's error code.
Thread* startThread(uint32_t stackSize, int level, ThreadEntry entry, void* argument, int* error);
// Waits at most milliseconds for the end; true when the thread has ended.
bool waitThread(Thread* thread, uint32_t milliseconds);
// The exit code, or kThreadStillActive while the thread runs.
uint32_t threadExitCode(Thread* thread);
// Frees the handle; the thread itself keeps running if it has not ended.
void closeThread(Thread* thread);
// The level given to the calling thread when it was started through startThread (on
// POSIX the level asked for, which the process may have been refused); 0 otherwise.
int currentThreadPriority();
// Makes the next count starts fail as if the system refused them (error code 11), so
// that callers' failure paths can be exercised. 0 switches it off.
void injectThreadStartFailures(uint32_t count);
bool consumeInjectedThreadStartFailure();

// ---- Local time for log headers ---------------------------------------------------
// As localTime, except that the system clock converts each second to local time once per
// thread: a change of zone reaches the result up to a second late, and no zone lock is
// taken on the other reads. Any other installed clock is read as localTime reads it.
void localTimeCoarse(DateTime& out);
// The system clock's side of localTimeCoarse, one per backend.
void systemLocalTimeCoarse(DateTime& out);

}  // namespace Platform
}  // namespace General
