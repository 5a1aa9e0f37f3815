/*
 * Converts calendar fields to seconds and back through the C runtime, giving tests independent
 * results to compare with. Fields are shifted to the runtime's bases on the way in and back on the
 * way out, and both conversions from seconds share one UTC step. A static object pins the zone
 * during static initialization.
 */
#include "support/ReferenceTime.h"

#include <stdlib.h>
#include <time.h>

#include <string>

namespace TestSupport {

namespace {

tm toTm(const CivilTime& t) {
    tm out = {};
    // Years count from 1900 and months from 0: May 2024 becomes 124 and 4. The weekday is not
    // copied, as the conversion to seconds ignores it.
    out.tm_year = t.year - 1900;
    out.tm_mon = t.month - 1;
    out.tm_mday = t.day;
    out.tm_hour = t.hour;
    out.tm_min = t.minute;
    out.tm_sec = t.second;
    return out;
}

tm utcTm(int64_t seconds) {
    tm out = {};
    const time_t value = static_cast<time_t>(seconds);
#if defined(_WIN32)
    _gmtime64_s(&out, &value);
#else
    gmtime_r(&value, &out);
#endif
    return out;
}

struct PinAtStart {
    PinAtStart() { pinTimeZone("CST-8"); }
} g_pinAtStart;

}  // namespace

int64_t referenceTimegm(const CivilTime& t) {
    // A local copy, because the runtime may normalize the fields in place.
    tm value = toTm(t);
#if defined(_WIN32)
    return static_cast<int64_t>(_mkgmtime64(&value));
#else
    return static_cast<int64_t>(timegm(&value));
#endif
}

CivilTime referenceGmtime(int64_t seconds) {
    const tm t = utcTm(seconds);
    return CivilTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_wday, t.tm_hour, t.tm_min, t.tm_sec};
}

size_t referenceStrftime(char* buffer, size_t size, const char* format, int64_t seconds) {
    const tm t = utcTm(seconds);
    return strftime(buffer, size, format, &t);
}

void pinTimeZone(const char* rule) {
#if defined(_WIN32)
    _putenv((std::string("TZ=") + rule).c_str());
    _tzset();
#else
    // The 1 replaces a TZ already set in the environment; tzset then makes the runtime take up the
    // new rule.
    setenv("TZ", rule, 1);
    tzset();
#endif
}

}  // namespace TestSupport
