// The logging facility.
//
// A message carries a level (1 fatal, 2 error, 3 warn, 4 info, 5 trace, 6 debug), a
// module name, the source file, the function, the line, a version text and a
// printf-style format. It is printed when its level is at most the print level
// (initially 4) and its module is switched on. A printed line (header and text, at
// most 8,191 characters, longer text is cut) goes to the print procedure, or else to
// the debugger output and standard output, then to every print observer, then to the
// log file, and is counted per module when statistics are on. Any thread may log and
// change the settings at any time; a message that is filtered out returns 0 and
// allocates nothing. Procedures and observers are called with no logging lock held.
// Library code logs through the INFRA_* macros, which pass module and version
// "Unknown" and the call site.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"

namespace General {
namespace Infra {

// Every entry returns the length of the line it printed, 0 when filtered out (also
// for a level outside 1 to 6 or a null format). module and version may be null.
SC_API int printLog(int level, const char* module, const char* file, const char* function, int line,
                    const char* version, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;
SC_API int vprintLog(int level, const char* module, const char* file, const char* function, int line,
                     const char* version, const char* format, va_list args);

// Short forms: module and file "Unknown", no function, line 0, no version. The debug
// forms print at level 5 (trace).
#if defined(__GNUC__)
#define SC_PRINTF_1 __attribute__((format(printf, 1, 2)))
#define SC_PRINTF_3 __attribute__((format(printf, 3, 4)))
#else
#define SC_PRINTF_1
#define SC_PRINTF_3
#endif
SC_API int printDebug(const char* format, ...) SC_PRINTF_1;
SC_API int printTrace(const char* format, ...) SC_PRINTF_1;
SC_API int printInfo(const char* format, ...) SC_PRINTF_1;
SC_API int printWarn(const char* format, ...) SC_PRINTF_1;
SC_API int printError(const char* format, ...) SC_PRINTF_1;
SC_API int printFatal(const char* format, ...) SC_PRINTF_1;
SC_API int debugf(const char* format, ...) SC_PRINTF_1;
SC_API int tracef(const char* format, ...) SC_PRINTF_1;
SC_API int infof(const char* format, ...) SC_PRINTF_1;
SC_API int warnf(const char* format, ...) SC_PRINTF_1;
SC_API int errorf(const char* format, ...) SC_PRINTF_1;
SC_API int fatalf(const char* format, ...) SC_PRINTF_1;
// The given level (0 at once when outside 1 to 6) with the given module name.
SC_API int printLevel(int level, const char* module, const char* format, ...) SC_PRINTF_3;
SC_API int logPrintf(int level, const char* module, const char* format, ...) SC_PRINTF_3;
#undef SC_PRINTF_1
#undef SC_PRINTF_3

// A message is printed when its level is at most the print level; 0 prints nothing.
SC_API void setPrintLevel(int level);
SC_API int getPrintLevel();

// Module mode: 0 nothing is printed; 1 modules switched off are not printed, all
// others are; 2 (initial) every module is printed. Switches match whole names,
// case-sensitively, and count only in mode 1.
SC_API void setModuleSwitch(int mode);
SC_API int getModuleSwitch();
SC_API void setModuleEnabled(const char* module, bool enabled);  // null is ignored
SC_API void clearModuleSwitches();

// Replaces the print procedure by a copy; an empty one restores the default output. 0.
SC_API int setPrintProc(const TFunction1<void, const char*>& proc);
// Appends an observer; false when an equal one is attached already.
SC_API bool attachPrint(const TFunction1<void, const char*>& proc);
// Removes the first equal observer; false when there is none. Safe from inside an
// observer's own call; the change counts from the next line.
SC_API bool detachPrint(const TFunction1<void, const char*>& proc);

// The option record exchanged with hosts: thirteen flags (set when not 0) in the order
// of LogOption, then reserved bytes kept as given.
struct PrintOptions {
    uint8_t hideTime;
    uint8_t hideColor;
    uint8_t hideModule;
    uint8_t hideLevel;
    uint8_t hideThreadId;
    uint8_t hideVersion;
    uint8_t showFunction;
    uint8_t hideFile;
    uint8_t hideLine;
    uint8_t showDate;
    uint8_t showMilliseconds;
    uint8_t taggedFormat;
    uint8_t noLogFile;
    uint8_t reserved[19];
};
static_assert(sizeof(PrintOptions) == 32, "PrintOptions is a 32-byte record");

// Stores the whole record and sets the header flags from it; a null record is ignored.
SC_API void setPrintOptions(const PrintOptions* options);
// Copies the record out: 0, or -1 for a null out.
SC_API int getPrintOptions(PrintOptions* out);

// Bytes logged per module while statistics are on, saturating at 4,294,967,295.
struct ModuleStat {
    uint64_t bytes = 0;
};
typedef std::map<std::string, ModuleStat, std::less<> > ModuleStatistics;
SC_API void setModuleStatisticsEnabled(bool enabled);
SC_API bool getModuleStatisticsEnabled();
SC_API ModuleStatistics getModuleStatistics();  // a copy
// Adds a line's length to the module's count; a null or empty name is ignored.
SC_API void addModuleStatistics(const char* module, int length);

// Dumps memory at level 5: per 16 bytes the address, the bytes in hex and as text.
SC_API void printHexDump(const void* data, int length);
SC_API void dumpHex(const void* data, int length);

// Writes "[" + at most maxLength characters of name + "] " (no terminating zero) and
// returns the count written.
SC_API int formatModuleTag(const char* name, char* out, unsigned int maxLength);

// Sends one finished line to the print procedure (or the default output) and then to
// every observer.
SC_API void printLogOutput(int level, const char* text);

namespace Detail {

// Compile-time source name of a path: from its "Src" folder on (or its bare name),
// with backslashes and without the extension, e.g. "Src\Infra3\Timer".
template <size_t N>
struct SourceName {
    char text[N];
    constexpr explicit SourceName(const char (&path)[N]) : text{} {
        size_t length = N - 1;
        size_t begin = 0;
        for (size_t i = 0; i < length; ++i) {
            if (path[i] == '/' || path[i] == '\\') begin = i + 1;
        }
        for (size_t i = 0; i + 4 <= length; ++i) {
            bool boundary = i == 0 || path[i - 1] == '/' || path[i - 1] == '\\';
            if (boundary && path[i] == 'S' && path[i + 1] == 'r' && path[i + 2] == 'c' &&
                (path[i + 3] == '/' || path[i + 3] == '\\'))
                begin = i;
        }
        size_t end = length;
        for (size_t i = length; i > begin; --i) {
            if (path[i - 1] == '/' || path[i - 1] == '\\') break;
            if (path[i - 1] == '.') {
                end = i - 1;
                break;
            }
        }
        size_t out = 0;
        for (size_t i = begin; i < end; ++i) text[out++] = path[i] == '/' ? '\\' : path[i];
        text[out] = '\0';
    }
};

// Compile-time qualified name of a function from the compiler's full signature:
// without return type, parameters and template bindings, e.g.
// "General::Infra::CTimerManager::CTimerManager".
template <size_t N>
struct FunctionName {
    char text[N];
    static constexpr bool startsWith(const char* s, size_t at, size_t end, const char* word) {
        for (size_t k = 0; word[k] != '\0'; ++k) {
            if (at + k >= end || s[at + k] != word[k]) return false;
        }
        return true;
    }
    static constexpr bool operatorChar(char c) {
        return c == '<' || c == '>' || c == '=' || c == '!' || c == '+' || c == '-' || c == '*' || c == '/' ||
               c == '%' || c == '^' || c == '&' || c == '|' || c == '~' || c == ',' || c == '[' || c == ']';
    }
    constexpr explicit FunctionName(const char (&signature)[N]) : text{} {
        size_t end = N - 1;
        for (size_t i = 0; i < end; ++i) {
            if (startsWith(signature, i, end, " [with ")) {
                end = i;
                break;
            }
        }
        // The parameter list is the last parenthesised group (qualifiers may follow).
        size_t close = end;
        while (close > 0 && signature[close - 1] != ')') --close;
        size_t paren = end;
        int depth = 0;
        for (size_t i = close; i > 0; --i) {
            if (signature[i - 1] == ')') ++depth;
            if (signature[i - 1] == '(' && --depth == 0) {
                paren = i - 1;
                break;
            }
        }
        // The name begins after the last blank outside brackets (the return type's end).
        size_t begin = 0;
        depth = 0;
        for (size_t i = 0; i < paren;) {
            if (startsWith(signature, i, paren, "operator")) {
                i += 8;
                if (startsWith(signature, i, paren, "()")) i += 2;
                while (i < paren && operatorChar(signature[i])) ++i;
                continue;
            }
            char c = signature[i];
            if (c == '<' || c == '(') ++depth;
            if (c == '>' || c == ')') --depth;
            if (depth == 0 && c == ' ') begin = i + 1;
            ++i;
        }
        size_t out = 0;
        for (size_t i = begin; i < paren; ++i) text[out++] = signature[i];
        text[out] = '\0';
    }
};

}  // namespace Detail
}  // namespace Infra
}  // namespace General

// The call site as the log header shows it. Both are worked out at compile time.
#define INFRA_SOURCE_FILE                                                                           \
    (__extension__({                                                                                \
        static constexpr ::General::Infra::Detail::SourceName<sizeof(__FILE__)> sc_file_(__FILE__); \
        sc_file_.text;                                                                              \
    }))
#define INFRA_FUNCTION                                                                                     \
    (__extension__({                                                                                       \
        static constexpr ::General::Infra::Detail::FunctionName<sizeof(__PRETTY_FUNCTION__)> sc_function_( \
            __PRETTY_FUNCTION__);                                                                          \
        sc_function_.text;                                                                                 \
    }))

#define INFRA_LOG(level, ...)                                                                              \
    ::General::Infra::printLog((level), "Unknown", INFRA_SOURCE_FILE, INFRA_FUNCTION, __LINE__, "Unknown", \
                               __VA_ARGS__)
#define INFRA_FATAL(...) INFRA_LOG(1, __VA_ARGS__)
#define INFRA_ERROR(...) INFRA_LOG(2, __VA_ARGS__)
#define INFRA_WARN(...) INFRA_LOG(3, __VA_ARGS__)
#define INFRA_INFO(...) INFRA_LOG(4, __VA_ARGS__)
#define INFRA_TRACE(...) INFRA_LOG(5, __VA_ARGS__)
#define INFRA_DEBUG(...) INFRA_LOG(6, __VA_ARGS__)
