// The C runtime's own calendar conversions and zone setting, for checking ours.
//
// timegm/gmtime_r on POSIX, _mkgmtime64/_gmtime64_s on Windows. pinTimeZone sets the
// runtime's TZ rule (for instance "CST-8", 8 hours east of UTC without daylight
// saving); every test executable starts pinned to "CST-8" so that no result depends
// on the machine's zone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace TestSupport {

struct CivilTime {
    int year, month, day, weekday, hour, minute, second;
};

int64_t referenceTimegm(const CivilTime& t);
CivilTime referenceGmtime(int64_t seconds);
// Formats seconds read as UTC with the runtime's strftime; returns the length.
size_t referenceStrftime(char* buffer, size_t size, const char* format, int64_t seconds);
void pinTimeZone(const char* rule);

// Pins a zone for a scope and puts "CST-8" back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* rule) { pinTimeZone(rule); }
    ~ScopedTimeZone() { pinTimeZone("CST-8"); }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
};

}  // namespace TestSupport
