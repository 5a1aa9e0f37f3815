// The log file's settings and rotation steps, for the "logfilter" command and tests.
// Every function takes the log file's lock (re-entrant) itself.
#pragma once

#include <cstdint>
#include <string>

#include "infra/infra3/CPrintLog.h"

namespace General {
namespace Infra {
namespace Detail {

struct LogFileSettings {
    std::string path;     // logPath: "" means no log file
    std::string pattern;  // logFilePattern: the directory part of the path and "*"
    int64_t size = 0;     // logSize in bytes; 0 means no limit
    bool byDay = false;   // logByDay
    int32_t maxFiles = 0;       // logMaxFiles; 0 means no limit
    bool saveOldWay = true;     // logSaveOldWay
};
LogFileSettings getLogFileSettings();

// Sets the path and checks it (checkLogPath). A path different from the current one
// closes the open file, so the next line opens the new path; "" stops the file.
void setLogPath(const char* path);
void checkLogPath();
void setLogSize(int64_t bytes);  // negative is taken as 0
void setLogByDay(bool byDay);
void setLogMaxFiles(int32_t count);  // negative is taken as 0
void setLogSaveOldWay(bool oldWay);

// The next free rotated name for a date's year, month and day.
void makeRotatedLogName(const LogTime& date, std::string& out);
// Removes the oldest rotated file when there are more than the maximum.
void removeOldestLogFile();

// The year, month, day and index of name when it is exactly path followed by a
// rotated suffix "_%04d-%02d-%02d_%d" (index 0 to 2^31 - 1, no leading zeros).
struct RotatedName {
    int year, month, day, index;
};
bool parseRotatedLogName(const std::string& path, const std::string& name, RotatedName* out);

// Back to the start of a process: file closed, settings initial, first line not seen.
void resetLogFile();

// Lines of other threads waiting for the log file's lock. Only its holder may ask (a
// test's file-system hook during a turn-over): no waiting line can leave meanwhile.
int queuedLogLines();

}  // namespace Detail
}  // namespace Infra
}  // namespace General
