// The logging entry: filtering by level and module, building the line, and handing
// it to the print procedure, the observers, the log file and the statistics.
//
// The settings are read on every message from any thread, so each is an atomic or
// sits behind a small lock of its own; no two of these locks are ever held together.
// All state is created on first use and never destroyed: threads may log while the
// process exits. Once the library's exit has begun, a line takes these locks only
// within the exit bound and skips the step whose lock it could not take.
#include "infra/infra3/PrintLog.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "Infra3/ExitBound.h"
#include "Infra3/LogInternal.h"
#include "infra/infra3/CPrintLog.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Infra {

typedef TFunction1<void, const char*> PrintProc;

namespace {

// The print procedure. Each setting publishes a new node; older nodes are kept, as a
// thread may still be copying one, and stay reachable through `previous`.
struct PrintProcNode {
    // Called in place through the node, without a lock; this works because a published node is
    // neither changed nor freed.
    PrintProc proc;
    const PrintProcNode* previous;
};
// Null until the first setPrintProc; until then printLogOutput writes through Infra_logOutput.
std::atomic<const PrintProcNode*> g_printProc{nullptr};

struct PrintProcState {
    CMutex mutex;  // serialises setPrintProc
};
// The first caller builds the state and simultaneous callers wait for it, as the language
// guarantees for a local static.
PrintProcState& printProcState() {
    static PrintProcState* state = new PrintProcState;
    return *state;
}

struct ObserverState {
    CMutex mutex;                  // printObserverMutex
    std::vector<PrintProc> list;   // guarded by mutex
    std::atomic<size_t> count{0};  // list.size(), read without the lock
};
ObserverState& observerState() {
    static ObserverState* state = new ObserverState;
    return *state;
}

struct ModuleSwitchState {
    CMutex mutex;                                        // guards switches
    // The transparent std::less<> lets find take a string_view, so a lookup per message builds no
    // std::string.
    std::map<std::string, bool, std::less<> > switches;  // consulted in mode 1 only
};
ModuleSwitchState& moduleSwitchState() {
    static ModuleSwitchState* state = new ModuleSwitchState;
    return *state;
}

struct StatisticsState {
    CMutex mutex;                 // moduleStatisticsMutex
    ModuleStatistics statistics;  // guarded by mutex
};
StatisticsState& statisticsState() {
    static StatisticsState* state = new StatisticsState;
    return *state;
}
std::atomic<bool> g_statisticsEnabled{false};

struct OptionsState {
    CMutex mutex;          // guards options
    PrintOptions options;  // as the host last set it
};
OptionsState& optionsState() {
    static OptionsState* state = new OptionsState{};
    return *state;
}
// The two flags this layer reads itself, copied from the options.
std::atomic<bool> g_hideVersion{false};
// Kept apart from the option record so that a message can read it without taking the options lock.
std::atomic<bool> g_noLogFile{false};

// Ceiling of a module's byte count: addModuleStatistics stops there instead of going on counting.
const uint64_t kStatisticsLimit = 0xFFFFFFFFull;

inline void printEnter() {}

// True only for a module with an entry set to off. An unknown module counts as on, and so does any
// module when the lock could not be taken, so a doubtful line is printed rather than lost.
bool moduleSwitchedOff(const char* module) {
    ModuleSwitchState& state = moduleSwitchState();
    Detail::LogLockGuard guard(state.mutex);
    if (!guard.held()) return false;
    auto it = state.switches.find(std::string_view(module));
    return it != state.switches.end() && !it->second;
}

}  // namespace

// The filters run from cheapest to dearest, so a dropped message costs little more than two atomic
// loads. Returns 0 for a dropped message, otherwise the length of the built line. With the initial
// level 4, a level 5 message stops at the second test and a level 4 message passes it.
int vprintLog(int level, const char* module, const char* file, const char* function, int line,
              const char* version, const char* format, va_list args) {
    if (level < 1 || level > 6) return 0;
    if (level > Detail::g_printLevel.load(std::memory_order_relaxed)) return 0;
    int mode = Detail::g_moduleSwitch.load(std::memory_order_relaxed);
    if (mode == 0) return 0;
    // Switches are looked up in mode 1 only; a null module has no name to look up and passes.
    if (mode == 1 && module != nullptr && moduleSwitchedOff(module)) return 0;
    if (format == nullptr) return 0;

    const char* headerVersion =
        (version != nullptr && !g_hideVersion.load(std::memory_order_relaxed)) ? version : "";
    if (file == nullptr) file = "";
    // Cuts the directory at the last backslash only: "a\b.cpp" becomes "b.cpp", while "a/b.cpp"
    // stays whole.
    const char* slash = strrchr(file, '\\');
    if (slash != nullptr) file = slash + 1;

    // On the stack, so threads build their lines without sharing a buffer; each call needs these
    // 8,192 bytes of stack.
    char buffer[Detail::kLogLineSize];
    LogTime time;
    bool coloured = false;
    int length = Detail::formatLogLine(buffer, level, module, file, function, line, headerVersion, &time,
                                       &coloured, format, args);
    // Must come before finishLogLine, which may reset the console colour: the text has to be out
    // while the header's colour still holds.
    printLogOutput(level, buffer);
    Detail::finishLogLine(coloured);
    if (!g_noLogFile.load(std::memory_order_relaxed)) Detail::writeLogFile(buffer, length, time);
    // The length is that of the whole line, so header characters count towards the module's bytes
    // too.
    if (g_statisticsEnabled.load(std::memory_order_relaxed)) addModuleStatistics(module, length);
    return length;
}

int printLog(int level, const char* module, const char* file, const char* function, int line,
             const char* version, const char* format, ...) {
    printEnter();
    va_list args;
    va_start(args, format);
    int n = vprintLog(level, module, file, function, line, version, format, args);
    va_end(args);
    return n;
}

// These wrappers carry no module of their own and pass "Unknown". In mode 1 the switch named
// "Unknown" therefore governs them all, and their bytes are added up under that name.
#define SC_LEVEL_WRAPPER(name, level)                                            \
    int name(const char* format, ...) {                                          \
        printEnter();                                                            \
        va_list args;                                                            \
        va_start(args, format);                                                  \
        int n = vprintLog(level, "Unknown", "Unknown", "", 0, "", format, args); \
        va_end(args);                                                            \
        return n;                                                                \
    }
SC_LEVEL_WRAPPER(printDebug, 5)
SC_LEVEL_WRAPPER(printTrace, 5)
SC_LEVEL_WRAPPER(printInfo, 4)
SC_LEVEL_WRAPPER(printWarn, 3)
SC_LEVEL_WRAPPER(printError, 2)
SC_LEVEL_WRAPPER(printFatal, 1)
SC_LEVEL_WRAPPER(debugf, 5)
SC_LEVEL_WRAPPER(tracef, 5)
SC_LEVEL_WRAPPER(infof, 4)
SC_LEVEL_WRAPPER(warnf, 3)
SC_LEVEL_WRAPPER(errorf, 2)
SC_LEVEL_WRAPPER(fatalf, 1)
#undef SC_LEVEL_WRAPPER

#define SC_MODULE_WRAPPER(name)                                               \
    int name(int level, const char* module, const char* format, ...) {        \
        if (level < 1 || level > 6) return 0;                                 \
        printEnter();                                                         \
        va_list args;                                                         \
        va_start(args, format);                                               \
        int n = vprintLog(level, module, "Unknown", "", 0, "", format, args); \
        va_end(args);                                                         \
        return n;                                                             \
    }
SC_MODULE_WRAPPER(printLevel)
SC_MODULE_WRAPPER(logPrintf)
#undef SC_MODULE_WRAPPER

void setPrintLevel(int level) {
    // Stored without a range check: 0 or less silences every message, 6 or more lets all valid
    // levels through.
    Detail::g_printLevel.store(level, std::memory_order_relaxed);
}
int getPrintLevel() {
    return Detail::g_printLevel.load(std::memory_order_relaxed);
}

// Mode 0 drops every message and mode 1 consults the module switches; with any other value, such
// as the initial 2, messages pass without a lookup.
void setModuleSwitch(int mode) {
    Detail::g_moduleSwitch.store(mode, std::memory_order_relaxed);
}
int getModuleSwitch() {
    return Detail::g_moduleSwitch.load(std::memory_order_relaxed);
}

// Adds or overwrites the module's entry, which has no effect until the mode is 1; setLogFilter
// therefore calls setModuleSwitch(1) right after it.
void setModuleEnabled(const char* module, bool enabled) {
    if (module == nullptr) return;
    ModuleSwitchState& state = moduleSwitchState();
    CGuard guard(state.mutex);
    state.switches[module] = enabled;
}

// Leaves the mode alone; in mode 1 each module counts as on again until it gets a new entry.
void clearModuleSwitches() {
    ModuleSwitchState& state = moduleSwitchState();
    CGuard guard(state.mutex);
    state.switches.clear();
}

// An empty proc brings back Infra_logOutput, as printLogOutput tests for it. The lock makes the
// load and store one step; otherwise two setters could link to the same previous node and one node
// would drop out of the chain.
int setPrintProc(const PrintProc& proc) {
    PrintProcState& state = printProcState();
    CGuard guard(state.mutex);
    const PrintProcNode* previous = g_printProc.load(std::memory_order_relaxed);
    // The release store pairs with the acquire load in printLogOutput, so a thread that sees the
    // node also sees its finished contents.
    g_printProc.store(new PrintProcNode{proc, previous}, std::memory_order_release);
    return 0;
}

// Refuses a proc that is already in the list and returns false, so no observer gets a line twice.
// Observers are called in the order they were attached.
bool attachPrint(const PrintProc& proc) {
    ObserverState& state = observerState();
    {
        CGuard guard(state.mutex);
        for (const PrintProc& p : state.list) {
            if (p == proc) return false;
        }
        state.list.push_back(proc);
        // Updated before the lock is released, so count and list agree whenever the mutex is free.
        state.count.store(state.list.size(), std::memory_order_relaxed);
    }
    // An object attaching while it is built finds the other logging state in place.
    statisticsState();
    moduleSwitchState();
    return true;
}

// Returns false when proc was not attached. A thread that copied the list earlier may still call
// proc after this returns true, so whatever proc refers to must outlive such calls.
bool detachPrint(const PrintProc& proc) {
    ObserverState& state = observerState();
    CGuard guard(state.mutex);
    for (auto it = state.list.begin(); it != state.list.end(); ++it) {
        if (*it == proc) {
            state.list.erase(it);
            state.count.store(state.list.size(), std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

// The text goes either to the print procedure or to Infra_logOutput, and then to the observers in
// both cases.
void printLogOutput(int level, const char* text) {
    const PrintProcNode* node = g_printProc.load(std::memory_order_acquire);
    if (node != nullptr && !node->proc.empty())
        node->proc(text);
    else
        Infra_logOutput(level, text);

    ObserverState& state = observerState();
    // Spares the usual message without observers the lock and the copying. The read is relaxed, so
    // an observer attached at the same moment may miss this line.
    if (state.count.load(std::memory_order_relaxed) == 0) return;
    // Copied under the lock and called without it, so an observer may attach or detach.
    const size_t kInPlace = 8;
    // Up to eight observers are copied to the stack; a ninth makes the whole list go to the heap
    // vector instead.
    PrintProc inPlace[kInPlace];
    std::vector<PrintProc> spilled;
    size_t count = 0;
    {
        Detail::LogLockGuard guard(state.mutex);
        // The text has already been printed here; only the observers miss it.
        if (!guard.held()) return;
        count = state.list.size();
        if (count <= kInPlace)
            std::copy(state.list.begin(), state.list.end(), inPlace);
        else
            spilled = state.list;
    }
    const PrintProc* observers = count <= kInPlace ? inPlace : spilled.data();
    for (size_t i = 0; i < count; ++i) observers[i](text);
}

// Each option lives in up to three places that have to be kept in step: the record returned by
// getPrintOptions, the header's own flags, and the two copies read by vprintLog. A new option must
// be added to the copying below to reach the header.
void setPrintOptions(const PrintOptions* options) {
    if (options == nullptr) return;
    OptionsState& state = optionsState();
    {
        CGuard guard(state.mutex);
        state.options = *options;
    }
    LogOption* o = Infra_getPrintOption();
    o->hideTime = options->hideTime;
    o->hideColor = options->hideColor;
    o->hideModule = options->hideModule;
    o->hideLevel = options->hideLevel;
    o->hideThreadId = options->hideThreadId;
    o->hideVersion = options->hideVersion;
    o->showFunction = options->showFunction;
    o->hideFile = options->hideFile;
    o->hideLine = options->hideLine;
    o->showDate = options->showDate;
    o->showMilliseconds = options->showMilliseconds;
    o->taggedFormat = options->taggedFormat;
    o->noLogFile = options->noLogFile;
    g_hideVersion.store(options->hideVersion != 0, std::memory_order_relaxed);
    g_noLogFile.store(options->noLogFile != 0, std::memory_order_relaxed);
}

// The index is a byte position in PrintOptions, so its 13 flags must stay single bytes in their
// present order: 5 is hideVersion and 12 is noLogFile. The header's flags are not touched here;
// setHeaderFlag stores those itself.
void Detail::setPrintOptionFlag(int index, bool set) {
    if (index < 0 || index >= 13) return;
    OptionsState& state = optionsState();
    CGuard guard(state.mutex);
    reinterpret_cast<uint8_t*>(&state.options)[index] = set ? 1 : 0;
    if (index == 5) g_hideVersion.store(set, std::memory_order_relaxed);
    if (index == 12) g_noLogFile.store(set, std::memory_order_relaxed);
}

// Gives the options as last stored in the record, or -1 with nothing written when out is null.
int getPrintOptions(PrintOptions* out) {
    if (out == nullptr) return -1;
    OptionsState& state = optionsState();
    CGuard guard(state.mutex);
    *out = state.options;
    return 0;
}

void setModuleStatisticsEnabled(bool enabled) {
    g_statisticsEnabled.store(enabled, std::memory_order_relaxed);
}
bool getModuleStatisticsEnabled() {
    return g_statisticsEnabled.load(std::memory_order_relaxed);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
ModuleStatistics getModuleStatistics() {
    StatisticsState& state = statisticsState();
    CGuard guard(state.mutex);
    return state.statistics;
}

// Lines without a module name are not counted. A length of zero or less adds 0 bytes but still
// creates the module's entry.
void addModuleStatistics(const char* module, int length) {
    if (module == nullptr || module[0] == '\0') return;
    uint64_t add = length > 0 ? static_cast<uint64_t>(length) : 0u;
    StatisticsState& state = statisticsState();
    Detail::LogLockGuard guard(state.mutex);
    // During exit the count may miss a line rather than hold the thread up.
    if (!guard.held()) return;
    auto it = state.statistics.find(std::string_view(module));
    if (it == state.statistics.end()) {
        state.statistics[module].bytes = add < kStatisticsLimit ? add : kStatisticsLimit;
        return;
    }
    uint64_t& bytes = it->second.bytes;
    // Compares against the room left, so the sum is never formed when it would pass the limit.
    // With bytes at 0xFFFFFFF0 and add at 32, the room is 15 and the count becomes 0xFFFFFFFF. The
    // subtraction cannot wrap, as bytes never exceeds the limit.
    bytes = (kStatisticsLimit - bytes < add) ? kStatisticsLimit : bytes + add;
}

// Each row is put together from many small tracef calls, all subject to the usual filters, so
// nothing appears while the print level is below 5. Another thread's message can land in the
// middle of a row. For 20 bytes the first loop prints one full row and the tail prints the
// remaining 4.
void printHexDump(const void* data, int length) {
    if (data == nullptr || length <= 0) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Replacing other bytes keeps control characters such as newlines from breaking up the text
    // column.
    auto printable = [](unsigned char c) { return (c >= 32 && c <= 122) ? static_cast<char>(c) : '.'; };
    int offset = 0;
    for (; offset + 16 <= length; offset += 16) {
        tracef("%p: ", static_cast<const void*>(bytes + offset));
        for (int i = 0; i < 16; ++i) tracef("%02x ", bytes[offset + i]);
        tracef("  ");
        for (int i = 0; i < 16; ++i) tracef("%c", printable(bytes[offset + i]));
        tracef("\n");
        // Sets off blocks of 512 bytes with an empty line: the row at offset 496 is the 32nd of
        // its block.
        if (offset % 512 == 496) tracef("\n");
    }
    if (offset < length) {
        int rest = length - offset;
        tracef("%p: ", static_cast<const void*>(bytes + offset));
        // Missing bytes become three blanks, the width of "%02x ", so the text column lines up
        // with the full rows; a tail of 4 bytes gets 12 such fillers.
        for (int i = 0; i < 16; ++i) {
            if (i < rest)
                tracef("%02x ", bytes[offset + i]);
            else
                tracef("   ");
        }
        tracef("  ");
        for (int i = 0; i < rest; ++i) tracef("%c", printable(bytes[offset + i]));
        tracef("\n");
    }
}

void dumpHex(const void* data, int length) {
    printHexDump(data, length);
}

// Writes "[name] " and returns its length, with the name cut to maxLength characters: "net" gives
// 6, or with maxLength 2 "[ne] " and 5. The buffer needs room for maxLength + 3 characters, and no
// terminating zero is written, so the caller must go by the returned length.
int formatModuleTag(const char* name, char* out, unsigned int maxLength) {
    if (out == nullptr) return 0;
    if (name == nullptr) name = "";
    size_t count = strlen(name);
    if (count > maxLength) count = maxLength;
    out[0] = '[';
    memcpy(out + 1, name, count);
    out[count + 1] = ']';
    out[count + 2] = ' ';
    return static_cast<int>(count) + 3;
}

}  // namespace Infra
}  // namespace General
