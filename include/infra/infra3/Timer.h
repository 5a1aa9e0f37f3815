// Named timers and the timer service.
//
// A CTimer calls its procedure once after a delay, or repeatedly with a period, on a
// pooled worker thread ("[Pooled]"). One manager thread ("TimerManager") keeps the
// armed timers sorted by due time and wakes every 10 ms; due times count from its last
// tick, so the resolution is the tick. Procedures run with no lock held and may call
// any timer operation, also on their own timer. A periodic timer never runs twice at a
// time: an occurrence that falls while its previous call still runs is dropped, and
// periods missed while the service was busy are skipped, not made up. Any thread may
// call any operation; the caller owns the CTimer and may destroy it at any time, even
// from inside its own procedure.
//
//   state            start              stop(callNow)              procedure due
//   idle             -> armed           false                      -
//   armed            re-armed           -> idle; a one-shot with   one-shot -> called
//                                       callNow runs once now      periodic stays armed
//   called (fired)   -> armed           false                      -
//   running (any state while a worker runs the procedure): stopAndWait and the
//   destructor wait for the call to end, unless called from that very call.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"

namespace General {
namespace Infra {

struct TimerInternal;
struct TimerManagerInternal;
struct TimerAccess;

class SC_API CTimer {
public:
    // The name keeps at most 31 characters; null gives "Nonamed". The first timer of
    // the process starts the timer service.
    explicit CTimer(const char* name);
    // Disarms, waits for a running call (unless called from it) and frees the timer.
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Arms the timer: the first call delay ms after the last tick, then every period ms
    // (0: once). The procedure gets the parameter's low 32 bits; each call runs with a
    // watchdog of timeout ms on its worker (0: none). With a delay the result is true;
    // with delay 0 the call is dispatched at once and the result is false when the
    // worker limit is reached (the timer stays armed for a later tick) or the previous
    // call still runs.
    bool start(const TFunction1<void, unsigned long>& procedure, unsigned int delay, unsigned int period = 0,
               unsigned long parameter = 0, unsigned int timeout = 0);
    // The same with a procedure that gets the whole pointer.
    bool start(const TFunction1<void, void*>& procedure, unsigned int delay, unsigned int period,
               void* parameter, unsigned int timeout = 0);
    // Disarms; with callNow an armed one-shot timer runs once now, even at the worker
    // limit. False when the timer was not armed.
    bool stop(bool callNow = false);
    // Disarms and waits until no call of this timer runs; from inside its own call it
    // returns at once. Releases one level of the manager lock while waiting, so it is
    // not called while holding a lock the procedure takes. Always true.
    bool stopAndWait();
    // Changes the period and moves the next due time by the difference (never before
    // the last tick).
    void setPeriod(unsigned int period);
    // Adds each call's duration to the dump's running time; start switches it off.
    void setRunningTimeStat(bool on);

    const char* getName();
    void setName(const char* name);
    bool isStarted();
    bool isCalled();
    bool isRunning();

private:
    friend struct TimerAccess;
    TimerInternal* m_internal;
};

// The timer service's facade. Any thread may call it.
class SC_API CTimerManager {
public:
    static CTimerManager* instance();
    // Prints the armed timers at level 4.
    void dumpTimers();
    // Idle workers kept; -1 (or anything below 1) keeps all. true.
    bool setMaxIdleThreads(int count);
    // Workers busy at a time; 0 (or anything below 1) sets no limit. true.
    bool setMaxThreads(int count);

    CTimerManager();
    ~CTimerManager();

private:
    TimerManagerInternal* m_internal;  // the service; not owned
};

}  // namespace Infra
}  // namespace General
