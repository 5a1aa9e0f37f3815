// POSIX backend of the system clock and the C runtime's zone offset.
#include <time.h>

#include <mutex>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

void fromTm(const tm& t, long nanoseconds, DateTime& out) {
    out.year = t.tm_year + 1900;
    out.month = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.weekday = t.tm_wday;
    out.hour = t.tm_hour;
    out.minute = t.tm_min;
    out.second = t.tm_sec > 59 ? 59 : t.tm_sec;
    out.millisecond = static_cast<int32_t>(nanoseconds / 1000000L);
}

class PosixClock : public Clock {
public:
    uint64_t monotonicMicroseconds() override {
        timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec / 1000);
    }
    void localTime(DateTime& out) override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        localtime_r(&ts.tv_sec, &t);
        fromTm(t, ts.tv_nsec, out);
    }
    void utcTime(DateTime& out) override {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t;
        gmtime_r(&ts.tv_sec, &t);
        fromTm(t, ts.tv_nsec, out);
    }
    bool setLocalTime(const DateTime& time) override {
        tm t = {};
        t.tm_year = time.year - 1900;
        t.tm_mon = time.month - 1;
        t.tm_mday = time.day;
        t.tm_hour = time.hour;
        t.tm_min = time.minute;
        t.tm_sec = time.second;
        t.tm_isdst = -1;
        time_t seconds = mktime(&t);
        if (seconds == static_cast<time_t>(-1)) return false;
        timespec ts;
        ts.tv_sec = seconds;
        ts.tv_nsec = static_cast<long>(time.millisecond) * 1000000L;
        return clock_settime(CLOCK_REALTIME, &ts) == 0;
    }
};

}  // namespace

int32_t crtTimeZoneOffset() {
    // The runtime reads TZ once on its own; later tzset calls (a test pinning its
    // zone) update the same global.
    static std::once_flag once;
    std::call_once(once, [] { tzset(); });
    return static_cast<int32_t>(timezone);
}

Clock& systemClock() {
    static PosixClock* clock = new PosixClock;  // never destroyed: read until the very end
    return *clock;
}

}  // namespace Platform
}  // namespace General
