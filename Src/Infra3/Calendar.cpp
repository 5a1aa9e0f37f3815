// Calendar arithmetic on the Gregorian calendar, 1970 to 2106.
#include "infra/infra3/Calendar.h"

#include <atomic>
#include <climits>

#include "Platform/Platform.h"
#include "infra/infra3/Time.h"

namespace {

const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kDaysBefore[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

constexpr int kFirstYear = 1970;
constexpr int kLastYear = 2106;
constexpr int kLastDay = static_cast<int>(Infra_lastSupportedSecond / 86400);  // 2106-12-31
constexpr int64_t kLastMs = Infra_lastSupportedSecond * 1000 + 999;

std::atomic<bool> g_timeZoneOn{true};

// Leap years in [1, year], counted for year >= 0; 64-bit so any int year fits.
inline int64_t leapsThrough(int64_t year) {
    return year / 4 - year / 100 + year / 400;
}

inline bool isLeap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

inline int64_t clampCount(int64_t value, int64_t last) {
    return value < 0 ? 0 : (value > last ? last : value);
}

// A count read as signed, brought into a span where adding a zone offset cannot
// overflow and the later clamp still gives the same answer.
inline int64_t boundedCount(uint64_t count) {
    constexpr int64_t kSpan = int64_t(1) << 40;
    const int64_t value = static_cast<int64_t>(count);
    return value < -kSpan ? -kSpan : (value > kSpan ? kSpan : value);
}

// 64-bit throughout: fields far outside the calendar (a host's unchecked date) give
// a far-away count instead of overflowing.
inline int64_t daysSince1970Wide(int year, int month, int day) {
    // The closed form of counting the leap years from 1970 to year - 1.
    const int64_t leaps = leapsThrough(int64_t(year) - 1) - leapsThrough(kFirstYear - 1);
    int64_t days = 365 * (int64_t(year) - kFirstYear) + leaps + (int64_t(day) - 1);
    if (month >= 1 && month <= 12) days += kDaysBefore[month - 1] + (month > 2 && isLeap(year) ? 1 : 0);
    return days;
}

// The day count cut to the int range of the C interface.
inline int daysSince1970(int year, int month, int day) {
    const int64_t days = daysSince1970Wide(year, month, day);
    return days < INT_MIN ? INT_MIN : (days > INT_MAX ? INT_MAX : static_cast<int>(days));
}

inline int weekDay(int year, int month, int day) {
    const int w = static_cast<int>((daysSince1970Wide(year, month, day) + 4) % 7);
    return w < 0 ? w + 7 : w;
}

void daysToDate(int days, int* yearOut, int* monthOut, int* dayOut) {
    if (days < 0) days = 0;
    if (days > kLastDay) days = kLastDay;
    int year = days / 365 + kFirstYear;
    int r = days % 365;
    const int leaps = (year - 1969) / 4 - ((year - 2001) / 100 - (year - 2001) / 400);
    if (r < leaps) {
        --year;
        r += isLeap(year) ? 366 : 365;
    }
    r -= leaps;  // 0-based day of the year
    const bool leap = isLeap(year);
    int month;
    int day;
    if (leap && r == 59) {
        month = 2;
        day = 29;
    } else {
        const int shifted = (leap && r > 59) ? r - 1 : r;
        month = 1;
        while (month < 12 && kDaysBefore[month] <= shifted) ++month;
        day = shifted - kDaysBefore[month - 1] + 1;
    }
    *yearOut = year;
    *monthOut = month;
    *dayOut = day;
}

void clampDate(int& year, int& month, int& day) {
    if (year < kFirstYear) year = kFirstYear;
    if (year > kLastYear) year = kLastYear;
    if (month < 1) month = 1;
    if (month > 12) month = 12;
    if (day <= 0) day = 1;
    const int length = kMonthDays[month - 1];
    // 29 February survives in a leap year; 30 and 31 February always become 28.
    if (day > length && !(month == 2 && day == 29 && isLeap(year))) day = length;
}

void clampTime(int& hour, int& minute, int& second) {
    if (hour < 0) hour = 0;
    if (hour > 23) {
        hour = 23;
        minute = 59;
        second = 59;
    }
    if (minute < 0) minute = 0;
    if (minute > 59) minute = 59;
    if (second < 0) second = 0;
    if (second > 59) second = 59;
}

int64_t timeToSeconds(const General::Infra::SystemTime& t) {
    int year = t.year, month = t.month, day = t.day;
    int hour = t.hour, minute = t.minute, second = t.second;
    clampDate(year, month, day);
    clampTime(hour, minute, second);
    return static_cast<int64_t>(daysSince1970(year, month, day)) * 86400 + hour * 3600 + minute * 60 + second;
}

// Fills date, weekday and time from a count already within [0, last second].
void fillFromSeconds(int64_t seconds, General::Infra::SystemTime& t) {
    daysToDate(static_cast<int>(seconds / 86400), &t.year, &t.month, &t.day);
    const int r = static_cast<int>(seconds % 86400);
    t.hour = r / 3600;
    t.minute = r % 3600 / 60;
    t.second = r % 60;
    t.weekday = weekDay(t.year, t.month, t.day);
}

}  // namespace

extern "C" {

bool Infra_isLeapYear(int year) {
    return isLeap(year);
}

int Infra_daysSince1970(int year, int month, int day) {
    return daysSince1970(year, month, day);
}

int Infra_calcWeekDay(int year, int month, int day) {
    return weekDay(year, month, day);
}

int Infra_getWeekDay(int year, int month, int day) {
    return weekDay(year, month, day);
}

void Infra_daysToDate(int days, int* year, int* month, int* day) {
    daysToDate(days, year, month, day);
}

void Infra_clampDate(int* year, int* month, int* day) {
    clampDate(*year, *month, *day);
}

void Infra_clampTime(int* hour, int* minute, int* second) {
    clampTime(*hour, *minute, *second);
}

void Infra_normalizeTime(General::Infra::SystemTime* time) {
    clampDate(time->year, time->month, time->day);
    time->weekday = weekDay(time->year, time->month, time->day);
    clampTime(time->hour, time->minute, time->second);
}

uint64_t Infra_timeToSeconds(const General::Infra::SystemTime* time) {
    return static_cast<uint64_t>(timeToSeconds(*time));
}

uint64_t Infra_timeToMs(const General::Infra::SystemTime* time) {
    return static_cast<uint64_t>(timeToSeconds(*time) * 1000 + time->millisecond);
}

void Infra_secondsToTime(uint64_t seconds, General::Infra::SystemTime* time) {
    fillFromSeconds(clampCount(static_cast<int64_t>(seconds), Infra_lastSupportedSecond), *time);
}

void Infra_msToTime(uint64_t milliseconds, General::Infra::SystemTime* time) {
    const int64_t ms = clampCount(static_cast<int64_t>(milliseconds), kLastMs);
    fillFromSeconds(ms / 1000, *time);
    time->millisecond = static_cast<int32_t>(ms % 1000);
}

int Infra_getTimeZoneOffset() {
    return g_timeZoneOn.load(std::memory_order_relaxed) ? General::Platform::crtTimeZoneOffset() : 0;
}

void Infra_disableTimeZone() {
    g_timeZoneOn.store(false, std::memory_order_relaxed);
}

void Infra_secondsToLocalTime(uint64_t seconds, General::Infra::SystemTime* time) {
    // Signed: a zone west of UTC near 1970 saturates at 1970 instead of wrapping.
    const int64_t local = boundedCount(seconds) - Infra_getTimeZoneOffset();
    fillFromSeconds(clampCount(local, Infra_lastSupportedSecond), *time);
}

uint64_t Infra_localTimeToSeconds(const General::Infra::SystemTime* time) {
    return static_cast<uint64_t>(timeToSeconds(*time) + Infra_getTimeZoneOffset());
}

int Infra_highestBit(uint32_t value) {
    return value <= 1 ? 0 : 31 - __builtin_clz(value);
}

}  // extern "C"
