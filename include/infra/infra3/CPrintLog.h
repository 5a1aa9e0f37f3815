// The log line header and the console output.
//
// Infra_logOptionControl writes the bracketed header in front of a log line; which
// fields it shows is decided by the process-wide LogOption flags (all clear: time,
// level, module, version, thread id, file and line, in colour, plain form). A line
// left unfinished (no trailing newline) makes the next message of any thread continue
// it without a header. Any thread may call these functions; the flags are atomic and
// may be changed while others log. No function here allocates or takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "StreamComponent/Export.h"

// Header flags; a flag is set when not 0. Written through Infra_getPrintOption().
struct LogOption {
    std::atomic<uint8_t> hideTime;   // a single blank stands for the time
    std::atomic<uint8_t> hideColor;  // the console colour is left alone
    std::atomic<uint8_t> hideModule;
    std::atomic<uint8_t> hideLevel;
    std::atomic<uint8_t> hideThreadId;
    std::atomic<uint8_t> hideVersion;
    std::atomic<uint8_t> showFunction;
    std::atomic<uint8_t> hideFile;
    std::atomic<uint8_t> hideLine;
    std::atomic<uint8_t> showDate;  // "yyyy-mm-ddT" before the time
    std::atomic<uint8_t> showMilliseconds;
    std::atomic<uint8_t> taggedFormat;  // "[|T: ... L:... tid:... F:...|l:...|m:]"
    std::atomic<uint8_t> noLogFile;     // lines do not go to the log file
};

// The local time of one message.
struct LogTime {
    int32_t year;
    int32_t month;  // 1 to 12
    int32_t day;
    int32_t weekday;  // 0 is Sunday
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;
    int32_t reserved[4];  // 0
};

extern "C" {

// Reads the local time into *time (when not null). When the previous line was not
// finished writes nothing and returns 0; otherwise sets the console colour of the
// level and writes the header into buffer, never more than size - 1 characters (each
// piece is cut to the room left), and returns its length. level is 1 to 6.
SC_API int Infra_logOptionControl(char* buffer, int size, int level, const char* module, const char* file,
                                  const char* function, int line, const char* version, LogTime* time);
// Restores the console colour after a line that ended.
SC_API void Infra_resetcolor();
// The default output of a line: the debugger output string, then standard output.
SC_API void Infra_logOutput(int level, const char* text);
SC_API LogOption* Infra_getPrintOption();
SC_API void Infra_setcolor(unsigned short attribute);
SC_API void Infra_restorecolor();
SC_API LogTime* Infra_getLocalTime(LogTime* out);
SC_API uint32_t Infra_getThreadId();
// Index just after the last backslash of path; -1 when there is none or it ends path.
SC_API int Infra_fileNameIndex(const char* path);
// Formats and prints a message with the header, without the print procedure,
// observers, log file or statistics. Level 6 prints as 5. The line's length, 0 when
// filtered out.
SC_API int Infra_printLog(int level, const char* module, const char* file, const char* function, int line,
                          const char* version, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;

}  // extern "C"
