// Win32 backend of the system clock and the C runtime's zone offset.
#include <time.h>
#include <windows.h>

#include <mutex>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

void fromSystemTime(const SYSTEMTIME& st, DateTime& out) {
    out.year = st.wYear;
    out.month = st.wMonth;
    out.day = st.wDay;
    out.weekday = st.wDayOfWeek;
    out.hour = st.wHour;
    out.minute = st.wMinute;
    out.second = st.wSecond;
    out.millisecond = st.wMilliseconds;
}

class Win32Clock : public Clock {
public:
    Win32Clock() {
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        m_frequency = static_cast<uint64_t>(frequency.QuadPart);
    }
    uint64_t monotonicMicroseconds() override {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        const uint64_t ticks = static_cast<uint64_t>(counter.QuadPart);
        // Split to keep ticks * 1000000 from overflowing.
        return ticks / m_frequency * 1000000u + ticks % m_frequency * 1000000u / m_frequency;
    }
    void localTime(DateTime& out) override {
        SYSTEMTIME st;
        GetLocalTime(&st);
        fromSystemTime(st, out);
    }
    void utcTime(DateTime& out) override {
        SYSTEMTIME st;
        GetSystemTime(&st);
        fromSystemTime(st, out);
    }
    bool setLocalTime(const DateTime& time) override {
        SYSTEMTIME st = {};
        st.wYear = static_cast<WORD>(time.year);
        st.wMonth = static_cast<WORD>(time.month);
        st.wDay = static_cast<WORD>(time.day);
        st.wDayOfWeek = static_cast<WORD>(time.weekday);
        st.wHour = static_cast<WORD>(time.hour);
        st.wMinute = static_cast<WORD>(time.minute);
        st.wSecond = static_cast<WORD>(time.second);
        st.wMilliseconds = static_cast<WORD>(time.millisecond);
        return SetLocalTime(&st) != 0;
    }

private:
    uint64_t m_frequency;
};

}  // namespace

int32_t crtTimeZoneOffset() {
    // The runtime reads TZ on its first time call; make sure it has, then read its
    // global (msvcrt.dll has the global, not the newer _get_timezone accessor).
    static std::once_flag once;
    std::call_once(once, [] { _tzset(); });
    return static_cast<int32_t>(_timezone);
}

Clock& systemClock() {
    static Win32Clock* clock = new Win32Clock;  // never destroyed: read until the very end
    return *clock;
}

}  // namespace Platform
}  // namespace General
