// State shared by the logging entry (PrintLog) and the header (CPrintLog), and the
// seams tests use to fix what a header shows. All of it is constant-initialised or
// never destroyed, so logging stays safe during static destruction.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "infra/infra3/CPrintLog.h"

namespace General {
namespace Infra {
namespace Detail {

constexpr int kLogLineSize = 8192;  // 8,191 characters and the terminating zero

extern std::atomic<int> g_printLevel;    // initially 4
extern std::atomic<int> g_moduleSwitch;  // initially 2
extern std::atomic<int> g_lineStart;     // 1: the next message begins a line

// Builds one line into buffer (kLogLineSize bytes): header (when a line begins) and
// the formatted text, cut at 8,191 characters; updates the line-start flag. Returns
// the line's length; *coloured tells whether the header set the console colour.
int formatLogLine(char* buffer, int level, const char* module, const char* file, const char* function,
                  int line, const char* version, LogTime* time, bool* coloured, const char* format,
                  va_list args);
// After the line is out: as Infra_resetcolor, told whether this line's header set the
// colour (Infra_logOptionControl followed by Infra_resetcolor, with fewer shared writes).
void finishLogLine(bool coloured);

// The thread id the header prints; 0 (initial) prints the calling thread's own id.
void setHeaderThreadId(uint32_t id);
// Makes the next message begin a new line, as at start-up.
void resetLineStart();

// Appends a line to the log file (LogFile.cpp); nothing happens while no log path is
// set. 0 when the line was written, -1 otherwise.
int writeLogFile(const char* text, int length, const LogTime& time);

// Sets one flag of the host's option record by its index (the "logfilter" command).
void setPrintOptionFlag(int index, bool set);

}  // namespace Detail
}  // namespace Infra
}  // namespace General
