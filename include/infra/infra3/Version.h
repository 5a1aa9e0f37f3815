// The version record every component returns from its version operation, and the
// process-wide build date.
//
// CVersion is a plain value with a fixed layout (it crosses the component interface
// by value): a name of at most 31 characters, four version numbers and the build
// date, of which only year, month (13 when the month name was not recognised) and day
// are filled. Any thread may build and print one.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Infra {

// A date and time of eight signed 32-bit fields.
struct VersionDate {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t weekday;  // 0 is Sunday
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t reserved;
};

class SC_API CVersion {
public:
    // name: copied, at most 31 characters. revision: a number, or a text such as
    // "$Revision: 1234 $" whose number is read. date: the compiler's date form, e.g.
    // "Nov  6 2021". A null text counts as "".
    CVersion(const char* name, int32_t major, int32_t minor, int32_t build, const char* revision,
             const char* date);

    // Logs "[*] <name> <major>.<minor>.<build>.<revision> Built in <y>/<m>/<d> [*]" at
    // level 4.
    void print() const;

    char name[32];
    int32_t major;
    int32_t minor;
    int32_t build;
    int32_t revision;
    VersionDate buildDate;  // year, month, day; the other fields 0
};
static_assert(sizeof(CVersion) == 80, "CVersion has a fixed 80-byte layout");

// Reads month, day and year from a date text of the compiler's form into the
// process-wide build date (initially 2000-01-01 00:00:00, a Saturday); the other
// fields stay as they are. Not meant to be called by two threads at once.
SC_API void setBuildDate(const char* date);
SC_API CTime getBuildDate();

}  // namespace Infra
}  // namespace General
