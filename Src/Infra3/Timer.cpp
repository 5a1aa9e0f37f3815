// Timers, the timer manager thread and its pooled workers.
#include "infra/infra3/Timer.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "Infra3/Names.h"
#include "Infra3/Singleton.h"
#include "Infra3/ThreadEnd.h"
#include "Infra3/TimerService.h"
#include "Platform/Platform.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Semaphore.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Infra {

namespace {

constexpr const char* kPooledName = "[Pooled]";

class CTimerThread;

}  // namespace

struct TimerName {
    char text[32];
};

struct TimerInternal {
    uint64_t runningTime = 0;                   // microseconds; guarded by the manager lock
    uint64_t nextTime = 0;                      // guarded by the manager lock
    uint64_t runStart = 0;                      // guarded by the manager lock
    uint32_t period = 0;                        // guarded by the manager lock
    uint32_t timeout = 0;                       // guarded by the manager lock
    TFunction1<void, unsigned long> procedure;  // guarded by the manager lock
    TFunction1<void, void*> pointerProcedure;   // guarded by the manager lock
    uint64_t parameter = 0;                     // guarded by the manager lock
    // The current name: never changed in place, so getName needs no lock and its
    // pointer stays valid; every name set is kept until the timer goes.
    std::atomic<const char*> name{nullptr};
    std::vector<std::unique_ptr<TimerName>> names;  // guarded by the manager lock (once built)
    std::atomic<bool> started{false};           // in the manager's list
    std::atomic<bool> called{false};
    uint64_t sequence = 0;  // insertion order among equal due times; guarded by the manager lock
    std::atomic<CTimerThread*> runningThread{nullptr};
    std::atomic<bool> measuring{false};
};

namespace {

// Sets the timer's name to a new buffer of at most 31 characters.
void setTimerName(TimerInternal& timer, const char* name) {
    timer.names.push_back(std::make_unique<TimerName>());
    Detail::copyName(timer.names.back()->text, name);
    timer.name.store(timer.names.back()->text, std::memory_order_release);
}

// Due time first; among equal due times the timer inserted last comes first.
struct DueOrder {
    bool operator()(const TimerInternal* a, const TimerInternal* b) const {
        if (a->nextTime != b->nextTime) return a->nextTime < b->nextTime;
        return a->sequence > b->sequence;
    }
};

}  // namespace

struct TimerManagerInternal : public CThread {
    TimerManagerInternal();
    ~TimerManagerInternal() override;

    static TimerManagerInternal* instance();
    static TimerManagerInternal* existing();

    bool startInternal(TimerInternal* timer, unsigned int delay, unsigned int period, unsigned int timeout);
    // With a worker given, that worker (still counted busy) takes the call in place of
    // one from the pool, and is not posted: it runs the call when run returns.
    bool run(TimerInternal* timer, bool force, CTimerThread* worker = nullptr);
    // A worker whose call ended takes the next due timer, as the manager's next pass
    // would dispatch it, without a wake-up of another worker. Lock held.
    bool handOn(CTimerThread* worker);
    void insertTimer(TimerInternal* timer);
    void removeTimer(TimerInternal* timer);
    bool isThreadLimitReached() const { return maxBusy >= 1 && busyCount >= maxBusy; }
    CTimerThread* getTimerThread();
    void putTimerThread(CTimerThread* worker);
    // With the lock held once: waits until no other thread runs the timer's procedure.
    void waitForCall(TimerInternal* timer, const void* object);
    void dumpTimers();
    bool shutdown(unsigned int waitMilliseconds);

    CTimerThread* idle = nullptr;               // guarded by lock
    uint64_t currentTime = 0;                   // guarded by lock
    std::set<TimerInternal*, DueOrder> timers;  // guarded by lock
    CRecursiveMutex lock;
    int32_t maxIdle = -1;            // guarded by lock
    int32_t idleCount = 0;           // guarded by lock
    int32_t maxBusy = 0;             // guarded by lock
    int32_t busyCount = 0;           // guarded by lock
    std::set<CTimerThread*> busy;    // guarded by lock: the workers handed out
    uint64_t nextSequence = 0;       // guarded by lock
    bool closing = false;            // guarded by lock: no dispatch after the exit hook began
    bool workerStartFailed = false;  // guarded by lock: the last dispatch found no worker
    // Set by shutdown once it has stopped the manager thread, so the destructor does not
    // stop it a second time: in a Windows DLL's exit that thread was ended by the system
    // and never reports over, and a second destroyThread would warn "has been destroyed".
    bool managerStopped = false;  // touched by the exit hook's thread only

protected:
    void threadProc() override;
};

namespace {

class CTimerThread : public CThread {
public:
    explicit CTimerThread(TimerManagerInternal* manager)
        : CThread(kPooledName, 64, 0, 0), m_manager(manager) {}
    ~CTimerThread() override {
        if (!isThreadOver()) stop();
    }

    void cancel() {
        m_exit.store(true);
        m_semaphore.post();
    }
    // Cancels and waits for the end. The worker leaves only once looping is clear, so
    // destroyThread always finds it still running.
    void stop() {
        cancel();
        destroyThread();
    }

    // Set by the manager under its lock before the post that wakes the worker.
    TFunction1<void, unsigned long> procedure;
    TFunction1<void, void*> pointerProcedure;
    uint64_t parameter = 0;
    CTimerThread* nextIdle = nullptr;  // guarded by the manager lock
    TimerInternal* timer = nullptr;    // guarded by the manager lock
    CSemaphore m_semaphore;  // posted once per handed-out timer and to stop

protected:
    void threadProc() override {
        bool handedOn = false;  // a call was attached on return: run it without a wait
        while (handedOn || looping()) {
            if (!handedOn) m_semaphore.pend();
            handedOn = false;
            if (m_exit.load()) {
                while (looping()) sleep(1);
                return;
            }
            TimerInternal* t = timer;  // written before the post; only this thread clears it
            const bool measuring = t != nullptr && t->measuring.load();
            const uint64_t begin = measuring ? static_cast<uint64_t>(CTime::getCurrentMicroSecond()) : 0;
            if (!procedure.empty()) procedure(static_cast<unsigned long>(parameter & 0xFFFFFFFFu));
            if (!pointerProcedure.empty())
                pointerProcedure(reinterpret_cast<void*>(static_cast<uintptr_t>(parameter)));
            setTimeout(0);
            setThreadName(kPooledName);
            m_manager->lock.enter();
            // Null when the procedure destroyed its own timer.
            if (timer != nullptr) {
                if (measuring && timer->measuring.load())
                    timer->runningTime += static_cast<uint64_t>(CTime::getCurrentMicroSecond()) - begin;
                timer->runningThread.store(nullptr);
                timer = nullptr;
            }
            if (m_manager->handOn(this)) {
                handedOn = true;
                m_manager->lock.leave();
                continue;
            }
            m_manager->putTimerThread(this);
        }
    }

private:
    TimerManagerInternal* m_manager;
    std::atomic<bool> m_exit{false};
};

std::atomic<TimerManagerInternal*> g_service{nullptr};
CMutex& serviceMutex() {
    static CMutex& mutex = Detail::newLivingMutex();
    return mutex;
}

// Armed and running timers shut down within a bounded time; a service that still has
// busy workers is left in place for them (closing), never freed under them.
void destroyService() {
    TimerManagerInternal* service = g_service.load();
    if (service == nullptr) return;
    if (!service->shutdown(2000)) return;
    g_service.store(nullptr);
    delete service;
}

std::atomic<CTimerManager*> g_timerManager{nullptr};
CMutex& timerManagerMutex() {
    static CMutex& mutex = Detail::newLivingMutex();
    return mutex;
}
void destroyTimerManager() {
    delete g_timerManager.exchange(nullptr);
}

}  // namespace

// ---- TimerManagerInternal ----

namespace {
void ignoreLine(const char*) {}
}  // namespace

TimerManagerInternal::TimerManagerInternal() : CThread("TimerManager", 1, 0, 0) {
    // Brings every logging static into being before the service, so the service's
    // workers can log until the very end.
    attachPrint(TFunction1<void, const char*>(ignoreLine));
    detachPrint(TFunction1<void, const char*>(ignoreLine));
    currentTime = CTime::getCurrentMilliSecond();
    createThread();
}

TimerManagerInternal::~TimerManagerInternal() {
    if (!managerStopped && !isThreadOver()) destroyThread();
}

TimerManagerInternal* TimerManagerInternal::instance() {
    return Detail::singleton(g_service, serviceMutex(), &destroyService);
}
TimerManagerInternal* TimerManagerInternal::existing() {
    return g_service.load(std::memory_order_acquire);
}

void TimerManagerInternal::insertTimer(TimerInternal* timer) {
    timer->sequence = nextSequence++;
    timers.insert(timer);
}

void TimerManagerInternal::removeTimer(TimerInternal* timer) {
    timers.erase(timer);
}

bool TimerManagerInternal::startInternal(TimerInternal* timer, unsigned int delay, unsigned int period,
                                         unsigned int timeout) {
    if (timer->started.load()) removeTimer(timer);
    // The delay counts from now. The last tick can lie well behind when the manager thread
    // runs late, and a due time counted from it would let the timer fire early.
    const uint64_t now = CTime::getCurrentMilliSecond();
    timer->nextTime = (now > currentTime ? now : currentTime) + delay;
    timer->period = period;
    timer->timeout = timeout;
    timer->called.store(false);
    timer->measuring.store(false);
    insertTimer(timer);
    timer->started.store(true);
    if (delay != 0) return true;
    return run(timer, false);
}

bool TimerManagerInternal::run(TimerInternal* timer, bool force, CTimerThread* worker) {
    if (closing) return false;
    if (worker == nullptr && isThreadLimitReached() && timer->runningThread.load() == nullptr && !force)
        return false;
    const uint64_t oldNext = timer->nextTime;
    const bool wasStarted = timer->started.load();
    const bool wasCalled = timer->called.load();
    if (wasStarted) removeTimer(timer);
    if (timer->period != 0 && wasStarted) {
        // A timer dispatched at its start is due now, which may be after the last tick.
        const uint64_t now = timer->nextTime > currentTime ? timer->nextTime : currentTime;
        if (timer->nextTime <= now)
            timer->nextTime += static_cast<uint64_t>(timer->period) * ((now - timer->nextTime) / timer->period + 1);
        insertTimer(timer);
    } else {
        timer->started.store(false);
        timer->called.store(true);
    }
    if (timer->runningThread.load() != nullptr) return false;  // this occurrence is dropped

    const bool handedOn = worker != nullptr;
    if (!handedOn) worker = getTimerThread();
    if (worker == nullptr) {
        // No worker could be started: put the timer back as it was, for a later tick.
        workerStartFailed = true;
        if (timer->started.load()) removeTimer(timer);
        timer->nextTime = oldNext;
        timer->called.store(wasCalled);
        insertTimer(timer);
        timer->started.store(true);
        return false;
    }
    timer->runStart = currentTime;
    timer->runningThread.store(worker);
    worker->setThreadName(timer->name.load());
    worker->setTimeout(timer->timeout);
    worker->procedure = timer->procedure;
    worker->pointerProcedure = timer->pointerProcedure;
    worker->parameter = timer->parameter;
    worker->timer = timer;
    if (!handedOn) worker->m_semaphore.post();
    return true;
}

bool TimerManagerInternal::handOn(CTimerThread* worker) {
    if (closing || timers.empty()) return false;
    TimerInternal* head = *timers.begin();
    // A head whose call still runs is left to the manager, which drops that occurrence.
    if (head->nextTime >= currentTime || head->runningThread.load() != nullptr) return false;
    return run(head, false, worker);
}

CTimerThread* TimerManagerInternal::getTimerThread() {
    CTimerThread* worker = idle;
    if (worker != nullptr) {
        idle = worker->nextIdle;
        worker->nextIdle = nullptr;
        --idleCount;
    } else {
        worker = new CTimerThread(this);
        if (!worker->createThread()) {
            delete worker;
            INFRA_ERROR("this:%p timer worker thread failed to start\n", static_cast<void*>(this));
            return nullptr;
        }
    }
    ++busyCount;
    busy.insert(worker);
    return worker;
}

void TimerManagerInternal::putTimerThread(CTimerThread* worker) {
    worker->nextIdle = idle;
    idle = worker;
    ++idleCount;
    --busyCount;
    busy.erase(worker);
    CTimerThread* cut = nullptr;
    if (maxIdle >= 1 && idleCount > maxIdle) {
        CTimerThread* last = idle;
        for (int32_t i = 1; i < maxIdle; ++i) last = last->nextIdle;
        cut = last->nextIdle;
        last->nextIdle = nullptr;
        idleCount = maxIdle;
    }
    lock.leave();
    while (cut != nullptr) {
        CTimerThread* next = cut->nextIdle;
        cut->stop();
        delete cut;
        cut = next;
    }
}

void TimerManagerInternal::waitForCall(TimerInternal* timer, const void* object) {
    CTimerThread* worker = timer->runningThread.load();
    if (worker == nullptr || worker->getThreadID() == CThread::getCurrentThreadID()) return;
    uint64_t pauses = 0;
    while (timer->runningThread.load() != nullptr) {
        lock.leave();
        CThread::sleep(10);
        lock.enter();
        if (++pauses % 500 == 1)
            INFRA_INFO("this:%p CTimer::Stop Timer:%s wait callback exit!\n", object, timer->name.load());
    }
}

// Ticks keep a 10 ms cadence on the system's monotonic clock: each sleep ends at the
// previous wake-up plus 10 ms, so the time spent dispatching does not stretch the tick.
// While the library's clock runs with the system clock, the wake-ups are also set just
// after a millisecond of the library's clock begins: a tick reads whole milliseconds and
// dispatches only what is due before the one it reads, so a tick late in a millisecond
// would hold every timer almost a millisecond longer. Tests drive the library's clock by
// hand; the cadence never follows it.
void TimerManagerInternal::threadProc() {
    Platform::Clock& clock = Platform::systemClock();
    constexpr uint64_t kTickUs = 10000;
    constexpr int64_t kPastMillisecondUs = 20;  // the wake-up's place in the millisecond
    constexpr int64_t kSameRate = 100;          // clocks this close over a tick run together
    uint64_t wake = clock.monotonicMicroseconds();
    int64_t lastOffset = 0;
    bool continueAtOnce = false;
    for (;;) {
        if (!continueAtOnce) {
            const uint64_t now = clock.monotonicMicroseconds();
            wake += kTickUs;
            if (wake <= now) wake = now + 1000;  // fallen behind: start a new cadence
            Platform::sleepUntilSystemMicroseconds(wake);
        }
        lock.enter();
        bool advanced = true;
        if (!continueAtOnce) {
            // The library's clock less the system's: constant while they run together.
            const int64_t offset =
                CTime::getCurrentMicroSecond() - static_cast<int64_t>(clock.monotonicMicroseconds());
            const int64_t drift = offset - lastOffset;
            if (drift > -kSameRate && drift < kSameRate) {
                int64_t phase = (static_cast<int64_t>(wake) + offset) % 1000;
                if (phase < 0) phase += 1000;
                wake = static_cast<uint64_t>(static_cast<int64_t>(wake) + kPastMillisecondUs - phase);
            }
            lastOffset = offset;
            const uint64_t now = CTime::getCurrentMilliSecond();
            setTimeout(10000, now);
            if (now <= currentTime)
                advanced = false;  // the clock never goes back; an unchanged time has nothing new
            else
                currentTime = now;
        }
        continueAtOnce = false;
        if (advanced) {
            workerStartFailed = false;
            if (!timers.empty() && (*timers.begin())->nextTime < currentTime) run(*timers.begin(), false);
            // A timer re-queued after a failed worker start waits for the next tick.
            continueAtOnce = !workerStartFailed && !isThreadLimitReached() && !timers.empty() &&
                             (*timers.begin())->nextTime < currentTime;
        }
        lock.leave();
        if (!looping()) return;
    }
}

void TimerManagerInternal::dumpTimers() {
    CRecursiveGuard guard(lock);
    INFRA_INFO("Timers: ( %" PRIu64 " Milli-Seconds Elapsed )\n", currentTime);
    INFRA_INFO("            Name            NextTime RunningTime Period   Used/Timeout State\n");
    INFRA_INFO("____________________________________________________________________________\n");
    for (TimerInternal* t : timers) {
        const bool running = t->runningThread.load() != nullptr;
        const int used = running ? static_cast<int>(currentTime - t->runStart) : 0;
        INFRA_INFO("%24s %11" PRIu64 " %11" PRIu64 " %6u %6d/%6u %s\n", t->name.load(), t->nextTime,
                   t->runningTime / 1000u, t->period, used, t->timeout, running ? "Running" : "Idle");
    }
    INFRA_INFO("\n");
}

// The bound is elapsed time on the system's monotonic clock, never a count of sleeps
// (a sleep of 1 ms may last 15 ms on Windows) nor a test clock. A busy worker whose
// thread has ended counts as gone: in a Windows DLL the exit hooks run after every
// other thread was ended, and such a worker never reports back. The lock is only
// tried, since a thread ended while holding it never leaves it.
bool TimerManagerInternal::shutdown(unsigned int waitMilliseconds) {
    Platform::Clock& clock = Platform::systemClock();
    const uint64_t deadline = clock.monotonicMicroseconds() + static_cast<uint64_t>(waitMilliseconds) * 1000u;
    auto enterBefore = [&] { return Detail::enterBefore(lock, deadline); };
    if (!enterBefore()) return false;
    closing = true;
    lock.leave();
    if (!isThreadOver()) destroyThread();
    managerStopped = true;
    for (;;) {
        if (!enterBefore()) return false;
        bool quiet = true;
        for (CTimerThread* worker : busy)
            if (!Detail::systemThreadEnded(*worker)) quiet = false;
        lock.leave();
        if (quiet) break;
        if (clock.monotonicMicroseconds() >= deadline) return false;
        CThread::sleep(1);
    }
    if (!enterBefore()) return false;
    CTimerThread* workers = idle;
    idle = nullptr;
    idleCount = 0;
    lock.leave();
    while (workers != nullptr) {
        CTimerThread* next = workers->nextIdle;
        delete workers;  // cancels and waits
        workers = next;
    }
    return true;
}

// ---- CTimer ----

CTimer::CTimer(const char* name) : m_internal(new TimerInternal) {
    setTimerName(*m_internal, name);
    CTimerManager::instance();
}

CTimer::~CTimer() {
    TimerManagerInternal* service = TimerManagerInternal::existing();
    if (service != nullptr) {
        CRecursiveGuard guard(service->lock);
        if (m_internal->started.load()) {
            service->removeTimer(m_internal);
            m_internal->started.store(false);
        }
        service->waitForCall(m_internal, this);
        // Destroyed from inside its own call: the worker must not touch the record again.
        CTimerThread* worker = m_internal->runningThread.load();
        if (worker != nullptr) worker->timer = nullptr;
        delete m_internal;
    } else {
        delete m_internal;
    }
    m_internal = nullptr;
}

bool CTimer::start(const TFunction1<void, unsigned long>& procedure, unsigned int delay, unsigned int period,
                   unsigned long parameter, unsigned int timeout) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    m_internal->pointerProcedure = TFunction1<void, void*>();
    m_internal->procedure = procedure;
    m_internal->parameter = static_cast<uint64_t>(parameter);
    return service->startInternal(m_internal, delay, period, timeout);
}

bool CTimer::start(const TFunction1<void, void*>& procedure, unsigned int delay, unsigned int period,
                   void* parameter, unsigned int timeout) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    m_internal->procedure = TFunction1<void, unsigned long>();
    m_internal->pointerProcedure = procedure;
    m_internal->parameter = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(parameter));
    return service->startInternal(m_internal, delay, period, timeout);
}

bool CTimer::stop(bool callNow) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    if (!m_internal->started.load()) return false;
    service->removeTimer(m_internal);
    m_internal->started.store(false);
    if (m_internal->period == 0 && callNow) return service->run(m_internal, true);
    return true;
}

bool CTimer::stopAndWait() {
    stop(false);
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    service->waitForCall(m_internal, this);
    return true;
}

void CTimer::setPeriod(unsigned int period) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    const bool armed = m_internal->started.load();
    if (armed) service->removeTimer(m_internal);
    // Moved by the difference, but never to before the last tick (nor below zero).
    const int64_t next = static_cast<int64_t>(m_internal->nextTime) -
                         static_cast<int64_t>(m_internal->period) + static_cast<int64_t>(period);
    const int64_t floor = static_cast<int64_t>(service->currentTime);
    m_internal->nextTime = static_cast<uint64_t>(next < floor ? floor : next);
    m_internal->period = period;
    if (armed) service->insertTimer(m_internal);
}

void CTimer::setRunningTimeStat(bool on) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    m_internal->measuring.store(on);
}

const char* CTimer::getName() {
    return m_internal->name.load(std::memory_order_acquire);
}

void CTimer::setName(const char* name) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    setTimerName(*m_internal, name);
}

bool CTimer::isStarted() {
    return m_internal->started.load();
}
bool CTimer::isCalled() {
    return m_internal->called.load();
}
bool CTimer::isRunning() {
    return m_internal->runningThread.load() != nullptr;
}

// ---- CTimerManager ----

CTimerManager* CTimerManager::instance() {
    return Detail::singleton(g_timerManager, timerManagerMutex(), &destroyTimerManager);
}

CTimerManager::CTimerManager() {
    INFRA_TRACE("this:%p CTimerManager::CTimerManager()>>>>>>>>>\n", static_cast<void*>(this));
    m_internal = TimerManagerInternal::instance();
}

CTimerManager::~CTimerManager() {}

void CTimerManager::dumpTimers() {
    m_internal->dumpTimers();
}

bool CTimerManager::setMaxIdleThreads(int count) {
    CRecursiveGuard guard(m_internal->lock);
    m_internal->maxIdle = count;
    return true;
}

bool CTimerManager::setMaxThreads(int count) {
    CRecursiveGuard guard(m_internal->lock);
    m_internal->maxBusy = count;
    return true;
}

// ---- TimerAccess ----

uint64_t TimerAccess::serviceTime() {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    return service->currentTime;
}

uint64_t TimerAccess::dueTime(CTimer& timer) {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    return timer.m_internal->nextTime;
}

int TimerAccess::idleWorkers() {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    return service->idleCount;
}

int TimerAccess::busyWorkers() {
    TimerManagerInternal* service = TimerManagerInternal::instance();
    CRecursiveGuard guard(service->lock);
    return service->busyCount;
}

bool TimerAccess::shutdownForExit(unsigned int waitMilliseconds) {
    TimerManagerInternal* service = TimerManagerInternal::existing();
    return service == nullptr || service->shutdown(waitMilliseconds);
}

}  // namespace Infra
}  // namespace General
