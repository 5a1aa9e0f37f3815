// CTime's clocks and the setting of the local time with its time-change procedures.
#include <atomic>
#include <cstdlib>
#include <vector>

#include "Platform/Platform.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Infra {

namespace {

// ---- clocks -------------------------------------------------------------------------

// The monotonic reading at load; taken on first use if another initialiser reads the
// clock before this file's own initialiser has run.
uint64_t loadBase() {
    static const uint64_t base = Platform::monotonicMicroseconds();
    return base;
}

std::atomic<uint64_t> g_lastMilliSecond{0};  // the largest value handed out

struct Initializer {
    Initializer() { loadBase(); }
} g_initializer;

int64_t microsSinceLoad() {
    return static_cast<int64_t>(Platform::monotonicMicroseconds() - loadBase());
}

SystemTime recordOf(const Platform::DateTime& t) {
    SystemTime r = {};
    r.year = t.year;
    r.month = t.month;
    r.day = t.day;
    r.weekday = t.weekday;
    r.hour = t.hour;
    r.minute = t.minute;
    r.second = t.second;
    r.millisecond = t.millisecond;
    return r;
}

// ---- setters and time-change procedures ------------------------------------------------

// The default setters, bound as plain functions (equal to any other binding of them).
const TimeSetProc::PlainFunction defaultTimeSetter = &CTime::setLocalTimeDefault;
const SystemTimeSetProc::PlainFunction defaultSystemTimeSetter = &CTime::setLocalTimeDefault;

struct Setters {
    CMutex mutex;
    TimeSetProc timeSetter{defaultTimeSetter};                    // guarded by mutex
    SystemTimeSetProc systemTimeSetter{defaultSystemTimeSetter};  // guarded by mutex
    bool notifyTime = false;                                      // guarded by mutex
    bool notifySystemTime = false;                                // guarded by mutex
};

// The setters and the time-change list are never destroyed: late threads may set the
// time or notify until the end.
Setters& setters() {
    static Setters& instance = *new Setters;
    return instance;
}

struct SettersInitializer {
    SettersInitializer() { setters(); }
} g_settersInitializer;

struct TimeChangeList {
    CMutex mutex;
    std::vector<TimeChangeProc> procs;  // guarded by mutex; only grows
};

TimeChangeList& timeChangeList() {
    static TimeChangeList& instance = *new TimeChangeList;
    return instance;
}

// A copy of a setter and its notify flag, taken under the setters' mutex.
template <class Proc>
Proc currentSetter(Proc Setters::*slot, bool Setters::*flag, bool& notify) {
    Setters& s = setters();
    CGuard guard(s.mutex);
    notify = s.*flag;
    return s.*slot;
}

// Swaps in a setter (and its notify flag when one is given); returns the previous one.
template <class Proc>
Proc replaceSetter(Proc Setters::*slot, const Proc& proc, bool Setters::*flag, const bool* notify) {
    Setters& s = setters();
    CGuard guard(s.mutex);
    const Proc previous = s.*slot;
    s.*slot = proc;
    if (notify != nullptr) s.*flag = *notify;
    return previous;
}

std::vector<TimeChangeProc> timeChangeProcs() {
    TimeChangeList& list = timeChangeList();
    CGuard guard(list.mutex);
    return list.procs;
}

// Runs a setter and reports whether it failed by the thread's last error. A code left
// by an earlier failure is put aside first and comes back when the setter sets none.
template <class Call>
bool succeeded(Call call) {
    const int32_t earlier = getLastError();
    if (earlier != 0) setLastError(0);
    call();
    const int32_t code = getLastError();
    if (code == 0 && earlier != 0) setLastError(earlier);
    return code != kTimeSetRefused && code != kTimeSetFailed;
}

// The default setting: clamp, tolerance, platform, procedures.
void applyLocalTime(const CTime& time, int tolerance, int32_t millisecond) {
    static const CTime earliest(2000, 1, 1, 0, 0, 0);
    static const CTime latest(2038, 1, 1, 0, 0, 0);
    CTime target = time;
    if (target < earliest)
        target = earliest;
    else if (latest < target)
        target = latest;

    if (tolerance != 0) {
        // 64-bit: a 32-bit cut could wrap a far-away time into the tolerance.
        const int64_t distance = llabs(static_cast<int64_t>(CTime::getCurrentTime() - target));
        if (distance <= tolerance) return;
    }

    const Platform::DateTime platformTime = {
        target.year, target.month,  target.day,    Infra_getWeekDay(target.year, target.month, target.day),
        target.hour, target.minute, target.second, millisecond};
    if (!Platform::setLocalTime(platformTime)) {
        setLastError(kTimeSetRefused);
        return;
    }

    const std::vector<TimeChangeProc> procs = timeChangeProcs();
    if (procs.empty()) {
        INFRA_INFO("CTime::setCurrentTime() success without callback function\n");
        return;
    }
    for (const TimeChangeProc& proc : procs) proc(target);
}

}  // namespace

// ---- clocks ---------------------------------------------------------------------------

uint64_t CTime::getCurrentMilliSecond() {
    const int64_t micros = microsSinceLoad();
    const uint64_t now = micros > 0 ? static_cast<uint64_t>(micros / 1000) : 0;
    uint64_t last = g_lastMilliSecond.load(std::memory_order_relaxed);
    while (now > last) {
        if (g_lastMilliSecond.compare_exchange_weak(last, now, std::memory_order_relaxed)) return now;
    }
    return last;
}

int64_t CTime::getCurrentMicroSecond() {
    return microsSinceLoad();
}

CTime CTime::getCurrentTime() {
    Platform::DateTime t;
    Platform::localTime(t);
    return CTime(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

SystemTime CTime::getCurrentSystemTime() {
    Platform::DateTime t;
    Platform::localTime(t);
    return recordOf(t);
}

uint64_t CTime::getCurrentUTCSecond() {
    Platform::DateTime t;
    Platform::utcTime(t);
    const SystemTime r = recordOf(t);
    return Infra_timeToSeconds(&r);
}

uint64_t CTime::getCurrentUTCMilliSecond() {
    Platform::DateTime t;
    Platform::utcTime(t);
    const SystemTime r = recordOf(t);
    return Infra_timeToSeconds(&r) * 1000 + static_cast<uint64_t>(t.millisecond);
}

// ---- setting the local time -------------------------------------------------------------

void CTime::setCurrentTime(const CTime& time, int tolerance) {
    setCurrentTimeEx(time, tolerance);
}

bool CTime::setCurrentTimeEx(const CTime& time, int tolerance) {
    const CTime copy(time.year, time.month, time.day, time.hour, time.minute, time.second);
    bool notify;
    const TimeSetProc setter = currentSetter(&Setters::timeSetter, &Setters::notifyTime, notify);
    const bool ok = succeeded([&] { setter(copy, tolerance); });
    if (notify && setter != TimeSetProc(defaultTimeSetter)) notifyTimeChange(copy);
    return ok;
}

bool CTime::setCurrentTime(const SystemTime& time, int tolerance) {
    SystemTime copy = {};
    copy.year = time.year;
    copy.month = time.month;
    copy.day = time.day;
    copy.weekday = Infra_getWeekDay(time.year, time.month, time.day);
    copy.hour = time.hour;
    copy.minute = time.minute;
    copy.second = time.second;
    copy.millisecond = time.millisecond;
    bool notify;
    const SystemTimeSetProc setter =
        currentSetter(&Setters::systemTimeSetter, &Setters::notifySystemTime, notify);
    const bool ok = succeeded([&] { setter(copy, tolerance); });
    if (notify && setter != SystemTimeSetProc(defaultSystemTimeSetter))
        notifyTimeChange(CTime(copy.year, copy.month, copy.day, copy.hour, copy.minute, copy.second));
    return ok;
}

TimeSetProc CTime::setTimeSetProc(const TimeSetProc& proc) {
    return replaceSetter(&Setters::timeSetter, proc, &Setters::notifyTime, nullptr);
}

TimeSetProc CTime::setTimeSetProc(const TimeSetProc& proc, bool notify) {
    return replaceSetter(&Setters::timeSetter, proc, &Setters::notifyTime, &notify);
}

SystemTimeSetProc CTime::setSystemTimeSetProc(const SystemTimeSetProc& proc) {
    return replaceSetter(&Setters::systemTimeSetter, proc, &Setters::notifySystemTime, nullptr);
}

SystemTimeSetProc CTime::setSystemTimeSetProc(const SystemTimeSetProc& proc, bool notify) {
    return replaceSetter(&Setters::systemTimeSetter, proc, &Setters::notifySystemTime, &notify);
}

void CTime::setLocalTimeDefault(const CTime& time, int tolerance) {
    applyLocalTime(time, tolerance, 0);
}

void CTime::setLocalTimeDefault(const SystemTime& time, int tolerance) {
    applyLocalTime(CTime(time.year, time.month, time.day, time.hour, time.minute, time.second), tolerance,
                   time.millisecond);
}

bool CTime::attachTimeChangeProc(const TimeChangeProc& proc) {
    TimeChangeList& list = timeChangeList();
    CGuard guard(list.mutex);
    list.procs.push_back(proc);
    return true;
}

void CTime::notifyTimeChange(const CTime& time) {
    for (const TimeChangeProc& proc : timeChangeProcs()) proc(time);
}

}  // namespace Infra
}  // namespace General
