// Calendar arithmetic: C-level functions on the Gregorian calendar, 1970 to 2106.
//
// Days since 1970-01-01, weekdays (0 Sunday), leap years, the clamping of fields into
// range, and conversions between a time record (the leading fields of SystemTime) and
// seconds or milliseconds since 1970, zone-free or with the C runtime's zone offset.
// Nothing here fails or allocates: out-of-range input is clamped, never rejected; the
// first and last supported instants are 1970-01-01 00:00:00 and 2106-12-31 23:59:59.
// All functions are pure and callable from any thread, except the time-zone switch, a
// process-wide flag that only ever goes from on to off.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {
struct SystemTime;
}
}  // namespace General

// Seconds since 1970 of the last supported second, 2106-12-31 23:59:59.
constexpr int64_t Infra_lastSupportedSecond = 4323283199LL;

extern "C" {

SC_API bool Infra_isLeapYear(int year);
// Days from 1970-01-01 to the date (fields taken as given, not clamped).
SC_API int Infra_daysSince1970(int year, int month, int day);
// 0 Sunday to 6 Saturday. Infra_getWeekDay is the same function.
SC_API int Infra_calcWeekDay(int year, int month, int day);
SC_API int Infra_getWeekDay(int year, int month, int day);
// The date `days` after 1970-01-01; a count outside the supported range is clamped.
SC_API void Infra_daysToDate(int days, int* year, int* month, int* day);

// Force the fields into range in place: year 1970..2106, month 1..12, day 1..length
// (30 and 31 February become 28, also in leap years); hour 0..23 (above 23 gives
// 23:59:59), minute and second 0..59.
SC_API void Infra_clampDate(int* year, int* month, int* day);
SC_API void Infra_clampTime(int* hour, int* minute, int* second);
// Clamps the date, recomputes the weekday, clamps the time.
SC_API void Infra_normalizeTime(General::Infra::SystemTime* time);

// The record read as UTC, clamped in a copy; the record is not changed. The
// millisecond form adds the millisecond field as it stands.
SC_API uint64_t Infra_timeToSeconds(const General::Infra::SystemTime* time);
SC_API uint64_t Infra_timeToMs(const General::Infra::SystemTime* time);
// Fill date, weekday and time from a count since 1970 read as UTC. The count is read
// as a signed number and saturates: below 0 gives 1970-01-01 00:00:00, beyond 2106 the
// last supported instant. Infra_secondsToTime leaves the millisecond field alone.
SC_API void Infra_secondsToTime(uint64_t seconds, General::Infra::SystemTime* time);
SC_API void Infra_msToTime(uint64_t milliseconds, General::Infra::SystemTime* time);

// The C runtime's zone offset in seconds (UTC minus local standard time) while the
// switch is on; 0 once Infra_disableTimeZone has turned it off for the process.
SC_API int Infra_getTimeZoneOffset();
SC_API void Infra_disableTimeZone();
// UTC seconds shown as local time (seconds minus the offset, saturating as above).
SC_API void Infra_secondsToLocalTime(uint64_t seconds, General::Infra::SystemTime* time);
// Local record to UTC seconds (zone-free seconds plus the offset). Zones east of UTC
// give a negative count near 1970, returned in two's complement (a signed time_t).
SC_API uint64_t Infra_localTimeToSeconds(const General::Infra::SystemTime* time);

// Index 0..31 of the highest set bit; 0 for 0 and 1.
SC_API int Infra_highestBit(uint32_t value);

}  // extern "C"
