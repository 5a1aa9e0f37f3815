// POSIX: local time converted once per second per thread. localtime_r takes the C
// runtime's zone lock on every call, which serialises threads that log together.
#include <time.h>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

struct SecondCache {
    bool valid;
    time_t second;   // the wall-clock second converted
    DateTime local;  // its local time, milliseconds left 0
};
thread_local SecondCache t_second{};

}  // namespace

void systemLocalTimeCoarse(DateTime& out) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    SecondCache& cache = t_second;
    if (!cache.valid || cache.second != ts.tv_sec) {
        tm t;
        localtime_r(&ts.tv_sec, &t);
        cache.local = DateTime{t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,          t.tm_wday,
                               t.tm_hour,        t.tm_min,     t.tm_sec > 59 ? 59 : t.tm_sec, 0};
        cache.second = ts.tv_sec;
        cache.valid = true;
    }
    out = cache.local;
    out.millisecond = static_cast<int32_t>(ts.tv_nsec / 1000000L);
}

}  // namespace Platform
}  // namespace General
