// Date and time records, the library's clocks and the setting of the local time.
//
// CTime is a plain 32-byte value (host file records embed it): a local date and time
// that converts to and from seconds since 1970, adds, compares, formats and parses.
// SystemTime adds milliseconds. Values are not shared by the operations, so any thread
// may use its own. The statics read the clocks (any thread, lock-free), keep the
// process-wide format and zone settings (any thread; each read or write is atomic) and
// set the local time through a replaceable setter (any thread; time-change procedures
// run on the setting thread with no lock held).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "StreamComponent/Export.h"
#include "infra/infra3/Calendar.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/String.h"

namespace General {
namespace Infra {

class CTime;

// A CTime's fields plus milliseconds; the four trailing words are never read.
struct SystemTime {
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t weekday;  // 0 Sunday to 6 Saturday
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t millisecond;  // 0 to 999
    int32_t reserved[4];
};

// Zone-free millisecond arithmetic, saturating at 1970 and at the end of 2106.
SC_API SystemTime operator+(const SystemTime& time, uint64_t milliseconds);
// The signed difference a - b in milliseconds.
SC_API int64_t operator-(const SystemTime& a, const SystemTime& b);

// Filled by CTime::getTimeZoneInfo.
struct TimeZoneInfo {
    int64_t utcSeconds;      // UTC now, seconds since 1970
    int32_t zoneOffset;      // seconds east of UTC
    int32_t daylightSaving;  // 0 or 1
};

// Failure codes of the setting of the local time (per-thread last error).
enum : int32_t {
    kTimeSetRefused = 0x1000000e,  // the platform refused the new local time
    kTimeSetFailed = 0x1000000f,   // set by replaced setters; also a failure
};

typedef TFunction2<void, const CTime&, int> TimeSetProc;
typedef TFunction2<void, const SystemTime&, int> SystemTimeSetProc;
typedef TFunction1<void, CTime> TimeChangeProc;

// Fields after normalisation: year 1970..2106, month 1..12, day 1..month length,
// weekday 0..6 (computed, never taken from input), hour 0..23, minute and second
// 0..59, reserved -1 (set by every constructor, never read).
class SC_API CTime {
public:
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t weekday;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t reserved;

    // ---- construction and conversion -------------------------------------------
    // Every field 0, reserved -1.
    CTime();
    // Epoch seconds shown as local time (breakTime).
    explicit CTime(time_t seconds);
    // local false: the seconds are the time itself, without any zone.
    CTime(time_t seconds, bool local);
    // Stores the six values, then clamps them into range and computes the weekday.
    CTime(int year, int month, int day, int hour, int minute, int second);

    // Epoch seconds of this local time (fields clamped in a copy). Negative for a zone
    // east of UTC at the very start of 1970.
    time_t makeTime() const;
    // Seconds since 1970 of the fields read as UTC.
    time_t makeUTCTime() const;
    // Fills date, weekday and time from UTC epoch seconds shown as local time; below
    // 1970 or beyond 2106 (local) saturates. The reserved field is kept.
    void breakTime(time_t seconds);

    // ---- zone-free arithmetic, saturating at 1970-01-01 00:00:00 and 2106-12-31 23:59:59
    CTime operator+(time_t seconds) const;  // reserved -1
    CTime operator-(time_t seconds) const;  // reserved -1
    CTime& operator+=(time_t seconds);      // reserved kept
    CTime& operator-=(time_t seconds);
    // Signed difference in seconds, this minus other.
    time_t operator-(const CTime& other) const;

    // Lexicographic over year, month, day, hour, minute, second; weekday and reserved
    // take no part.
    bool operator==(const CTime& other) const;
    bool operator!=(const CTime& other) const;
    bool operator<(const CTime& other) const;
    bool operator<=(const CTime& other) const;
    bool operator>(const CTime& other) const;
    bool operator>=(const CTime& other) const;

    // ---- text -------------------------------------------------------------------
    // Pattern letters: yyyy/yy year, M/MM month, d/dd day, H/HH or h/hh hour, m/mm,
    // s/ss, t AM/PM; '-', '.', '/' separators; anything else is copied.
    // Flags: 1 keep the pattern's separators (else the process-wide one), 2 date order
    // from the pattern (else the process-wide one), 4 twelve-hour clock when the
    // pattern has 'h' (else the process-wide setting).
    enum : int { kOwnSeparator = 1, kPatternOrder = 2, kPatternTwelveHour = 4 };

    // Unsized form: the buffer must hold 4 characters per pattern character plus the
    // terminator. A null buffer is logged and nothing is written; a null pattern is
    // the empty pattern.
    void format(char* buffer, const char* pattern = "yyyy-MM-dd HH:mm:ss", int flags = 0) const;
    // Sized form: writes at most size - 1 characters and the terminator. Returns the
    // length of the whole text (compare with size to detect truncation); -1 for a
    // null buffer or a size of 0.
    int format(char* buffer, size_t size, const char* pattern, int flags = 0) const;
    // Reads six numbers (date in the pattern's y/M/d order, then hour, minute, second;
    // long digit runs saturate). With 'h' in the pattern the text must carry "PM" or
    // "AM". true and normalised on success; false with the six fields set to 0 on too
    // few numbers, an unclear twelve-hour time, or a null text or pattern. The flags
    // have no effect.
    bool parse(const char* text, const char* pattern = "yyyy-MM-dd HH:mm:ss", int flags = 0);

    // Process-wide format settings, derived from a pattern: the separator ('.', '/',
    // else '-'), the date order (0 y-M-d, 1 M-d-y, 2 d-M-y) and the twelve-hour clock
    // ('h' present). A null pattern is the empty one. Initially '-', 0, 24-hour.
    static void setFormat(const char* pattern);
    static void setFormat(const flex_string& pattern);
    static flex_string getFormat();
    static int getDateOrder();
    static bool isTwelveHour();
    static char getSeparator();

    // ---- clocks -------------------------------------------------------------------
    // Milliseconds since the library was loaded; never less than any value returned
    // before on any thread.
    static uint64_t getCurrentMilliSecond();
    // Microseconds since the library was loaded, unclamped.
    static int64_t getCurrentMicroSecond();
    // The platform's local time, normalised, milliseconds dropped.
    static CTime getCurrentTime();
    // The platform's local time with milliseconds and the platform's weekday.
    static SystemTime getCurrentSystemTime();
    static uint64_t getCurrentUTCSecond();
    static uint64_t getCurrentUTCMilliSecond();

    // ---- zones --------------------------------------------------------------------
    // The C runtime's offset applied by makeTime and breakTime (UTC minus local).
    static int getTimeZoneOffset();
    // From now on makeTime and breakTime treat local time as UTC; cannot be undone. 0.
    static int disableTimeZone();
    // Configured zone, seconds east of UTC: true and stored for -43200..50400, else
    // false and unchanged.
    static bool setTimeZone(int seconds);
    static bool setDST(bool on);  // true
    static int getDST();          // 1, 0, or -1 before the first setDST
    // false until both setTimeZone and setDST were called; else fills info with UTC
    // now from the local time, the zone and daylight saving, and returns true.
    static bool getTimeZoneInfo(TimeZoneInfo& info);
    // Offset of table entry 0..35; another index logs an error and gives 0.
    static int getTimeZonefromTable(int index);

    // ---- setting the local time -------------------------------------------------------
    // Who calls the time-change procedures after a setting:
    //   setter in place   notify flag   procedures called by
    //   default           off or on     the default setter, after the platform accepted
    //   replaced          off           nobody (the replaced setter may notify itself)
    //   replaced          on            setCurrentTime, once, after the setter returned
    // Normalises the time and hands it to the setter with the tolerance (seconds).
    // The default setter clamps to 2000-01-01 00:00:00 .. 2038-01-01 00:00:00, does
    // nothing when the tolerance is not 0 and the time is within it of the current
    // local time, sets the platform's time (refused: last error kTimeSetRefused) and
    // calls the time-change procedures in attach order. A replaced setter with its
    // notify flag on is followed by notifyTimeChange.
    static void setCurrentTime(const CTime& time, int tolerance);
    // As above; false when the setter left kTimeSetRefused or kTimeSetFailed. A code
    // left by an earlier failure does not count; the last error is otherwise kept.
    static bool setCurrentTimeEx(const CTime& time, int tolerance);
    static bool setCurrentTime(const SystemTime& time, int tolerance);
    // Replace the setter; return the previous one (hand it back to restore it).
    static TimeSetProc setTimeSetProc(const TimeSetProc& proc);
    static TimeSetProc setTimeSetProc(const TimeSetProc& proc, bool notify);
    static SystemTimeSetProc setSystemTimeSetProc(const SystemTimeSetProc& proc);
    static SystemTimeSetProc setSystemTimeSetProc(const SystemTimeSetProc& proc, bool notify);
    static void setLocalTimeDefault(const CTime& time, int tolerance);
    static void setLocalTimeDefault(const SystemTime& time, int tolerance);
    // Appends a procedure (duplicates allowed, no detach); true. A procedure bound to
    // an object must outlive every later setting of the time.
    static bool attachTimeChangeProc(const TimeChangeProc& proc);
    // Calls every attached procedure with a copy of the time.
    static void notifyTimeChange(const CTime& time);
};

static_assert(sizeof(CTime) == 32, "CTime is laid out by hosts: eight 32-bit fields");
static_assert(sizeof(SystemTime) == 48, "SystemTime: eight fields and four words");

}  // namespace Infra
}  // namespace General
