// Named threads, the thread registry and the two thread facades.
#include "infra/infra3/Thread.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "Infra3/Names.h"
#include "Infra3/Singleton.h"
#include "Infra3/ThreadEnd.h"
#include "Platform/Platform.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Infra {

namespace {
// Stands in threadId until a body has stored its own id. Cast to int for the log it prints as -1,
// which is what dumpThreads shows for a main thread that never registered.
constexpr uint32_t kNoThreadId = 0xFFFFFFFFu;

// Thread names handed out by getThreadName: one lasting copy per distinct text, so a
// rename never changes a text another thread may be reading, and a worker renamed on
// every hand-out keeps no more than the names it has had. Never destroyed.
const char* internName(const char (&name)[32]) {
    static CMutex* const mutex = new CMutex;
    static std::unordered_set<std::string>* const names = new std::unordered_set<std::string>;
    CGuard guard(*mutex);
    // insert leaves an equal text where it is and returns that node, so the same name always gives
    // the same pointer.
    return names->insert(std::string(name)).first->c_str();  // nodes never move
}

}  // namespace

// The state behind one CThread, shared by the owner, the running body and the registry. The flags
// are atomic so they can be read without the mutex, but starting and stopping change them under
// it, so that a handle and its flags are judged together.
struct ThreadInternal {
    Platform::Thread* handle = nullptr;  // guarded by mutex
    // 1 from a successful createThread until the body's last store. A thread killed from outside
    // leaves it at 1, so waits on it also ask the platform.
    std::atomic<uint32_t> running{0};
    int32_t policy = 0;
    int32_t priority = 64;
    uint32_t stackSize = 0;
    std::atomic<uint32_t> threadId{kNoThreadId};
    char name[32] = {};                  // guarded by mutex
    std::atomic<const char*> shownName{""};  // an interned copy of name
    ThreadInternal* previous = nullptr;  // guarded by the registry mutex
    ThreadInternal* next = nullptr;      // guarded by the registry mutex
    // Millisecond time after which the thread counts as timed out; 0 means no deadline.
    std::atomic<uint64_t> deadline{0};
    // The request to keep going: set before the thread starts, cleared to ask threadProc to
    // return.
    std::atomic<bool> looping{false};
    // Set by destroyThread and cleared by the next start. It makes a second destroyThread fail and
    // tells an old waiter that a new start has taken over.
    std::atomic<bool> destroyed{false};
    ThreadManagerInternal* manager = nullptr;
    CThread* owner = nullptr;
    CMutex mutex;
    uint32_t waiters = 0;  // destroyThread calls waiting on handle; guarded by mutex

    static void runOwner(CThread* owner) { owner->threadProc(); }
    // False can also mean that the mutex was busy or that no thread was ever started, so it does
    // not prove that the thread is alive.
    static bool systemThreadEnded(CThread& owner) {
        ThreadInternal* t = owner.m_internal;
        if (!t->mutex.tryEnter()) return false;  // a killed holder never leaves it
        const bool ended = t->handle != nullptr && Platform::waitThread(t->handle, 0);
        t->mutex.leave();
        return ended;
    }
    // setThreadName overwrites name in place, so readers on other threads take a copy under the
    // mutex.
    void nameCopy(char (&out)[32]) {
        CGuard guard(mutex);
        std::memcpy(out, name, sizeof out);
    }
    bool overdue(uint64_t now) {
        CGuard guard(mutex);
        const uint64_t d = deadline.load();
        // The comparison is strict: with a deadline of 1500 the thread is still on time at 1500
        // and overdue at 1501.
        return d != 0 && d < now;
    }
    // Waits, without the mutex, until the body is gone (or a new start cleared
    // destroyed). The handle stays open meanwhile: starts and the destructor wait for
    // every waiter before closing it.
    void waitWhileRunning(Platform::Thread* h) {
        while (running.load() != 0) {
            // Wakes at least every 50 ms to look at the flags again. A true result ends the wait
            // even if running is still 1, as it is after a thread was killed.
            if (Platform::waitThread(h, 50)) break;
            if (!destroyed.load()) break;
        }
        CGuard guard(mutex);
        --waiters;
    }
};

// A doubly linked list, threaded through the records, of the bodies now running. Lock order is the
// registry mutex first, then a record's mutex; taking them the other way round could deadlock with
// the listing methods. Several methods call another one that enters the same mutex again, so
// CMutex has to be re-entrant.
struct ThreadManagerInternal {
    CMutex mutex;
    ThreadInternal* head = nullptr;  // guarded by mutex; newest first
    // Kept apart from the list: the main thread has no record, so findThread does not find it by
    // this id.
    std::atomic<uint32_t> mainThreadId{kNoThreadId};

    static ThreadManagerInternal* instance();

    void registerMainThread() { mainThreadId.store(Platform::currentThreadId()); }
    bool addThread(ThreadInternal* t) {
        CGuard guard(mutex);
        t->previous = nullptr;
        t->next = head;
        if (head != nullptr) head->previous = t;
        head = t;
        return true;
    }
    // Unlinks in constant time from either end or the middle. A record that is not in the list has
    // null links and is not the head, so nothing changes for it.
    bool removeThread(ThreadInternal* t) {
        CGuard guard(mutex);
        if (t->previous != nullptr)
            t->previous->next = t->next;
        else if (head == t)
            head = t->next;
        if (t->next != nullptr) t->next->previous = t->previous;
        t->previous = t->next = nullptr;
        return true;
    }
    // Newest first, so if an ended thread's stale record shared an id with a newer one, the newer
    // would be found.
    ThreadInternal* findThread(uint32_t id) {
        CGuard guard(mutex);
        for (ThreadInternal* t = head; t != nullptr; t = t->next)
            if (t->threadId.load() == id) return t;
        return nullptr;
    }
    // Holds the registry mutex across both the search and the copy, since the body must enter it
    // in removeThread before its record may be freed. name is left alone when the id is not found.
    bool getThreadNameByID(uint32_t id, flex_string& name) {
        CGuard guard(mutex);
        ThreadInternal* t = findThread(id);
        if (t == nullptr) return false;
        char copy[32];
        t->nameCopy(copy);
        name = copy;
        return true;
    }
    // Builds one text without separators, such as "A(12)B(34)", and returns false with an empty
    // text when nothing is overdue.
    bool getTimeoutThreads(flex_string& names) {
        CGuard guard(mutex);
        names.clear();
        const uint64_t now = CTime::getCurrentMilliSecond();
        bool found = false;
        for (ThreadInternal* t = head; t != nullptr; t = t->next) {
            if (!t->overdue(now)) continue;
            char copy[32];
            t->nameCopy(copy);
            char id[8];  // "(%d)" cut to seven characters
            // Id 12345 fits as "(12345)", while 123456 is cut to "(123456" and loses its closing
            // bracket.
            std::snprintf(id, sizeof id, "(%d)", static_cast<int>(t->threadId.load()));
            names += copy;
            names += id;
            found = true;
        }
        return found;
    }
    // Appends to infos without clearing it, and returns false only when no body is listed. One
    // clock reading serves the whole list, so all entries are judged at the same moment.
    bool getThreadInfos(std::vector<ThreadInfo>& infos) {
        CGuard guard(mutex);
        if (head == nullptr) return false;
        const uint64_t now = CTime::getCurrentMilliSecond();
        for (ThreadInternal* t = head; t != nullptr; t = t->next) {
            ThreadInfo info = {};
            t->nameCopy(info.name);
            info.threadId = t->threadId.load();
            info.stackSize = t->stackSize;
            // Keeps the low seven bits: 64 stays 64, but 200 would be reported as 72.
            info.priority = static_cast<uint32_t>(t->priority) & 127u;
            info.policy = static_cast<uint32_t>(t->policy) & 1u;
            info.timeout = t->overdue(now) ? 1u : 0u;
            infos.push_back(info);
        }
        return true;
    }
    void dumpThreads() {
        INFRA_INFO("Threads:\n");
        INFRA_INFO("               Name            TID  Prior State\n");
        INFRA_INFO("_______________________________________________________\n");
        std::vector<ThreadInfo> infos;
        {
            CGuard guard(mutex);
            INFRA_INFO("%24s   %8d  %3d  %s\n", "Main", static_cast<int>(mainThreadId.load()), 64, "Normal");
            // Takes a snapshot under the lock, so the rows below are printed without holding up
            // threads that start or end.
            getThreadInfos(infos);
        }
        for (const ThreadInfo& info : infos)
            INFRA_INFO("%24s   %8u  %3u  %s\n", info.name, info.threadId,
                       static_cast<unsigned>(info.priority), info.timeout ? "Timeout" : "Normal");
        INFRA_INFO("\n");
    }
};

namespace {

std::atomic<ThreadManagerInternal*> g_registry{nullptr};

// The registry goes at unload only when no body is left running to use it. Its lock
// is only tried, within the exit bound: a thread ended while holding it (a Windows DLL
// exits after the process has ended every other thread) never leaves it, and the
// registry then stays in place.
void destroyRegistry() {
    ThreadManagerInternal* registry = g_registry.load();
    if (registry == nullptr) return;
    if (!Detail::enterBefore(registry->mutex, Detail::exitDeadline(Detail::kExitLockBoundMs))) {
        INFRA_WARN("thread registry locked at exit, left in place\n");
        return;
    }
    const bool inUse = registry->head != nullptr;
    // Left before the delete below, because the mutex is a member of the registry and must not be
    // destroyed while held.
    registry->mutex.leave();
    if (inUse) return;
    g_registry.store(nullptr);
    delete registry;
}

// Each singleton has its own creation mutex. Constructing a CThreadManager or a CThread asks for
// the registry while another singleton's mutex may be held. The local static also makes the mutex
// usable during static initialisation.
CMutex& registryMutex() {
    static CMutex& mutex = Detail::newLivingMutex();
    return mutex;
}

// Entry point of each started thread. It lists the record, runs the owner's threadProc, then
// undoes the listing and flags in an order that lets the owner free the record as soon as running
// is 0.
void threadBody(void* argument) {
    ThreadInternal* t = static_cast<ThreadInternal*>(argument);
    char name[32];
    uint32_t id;
    {
        // createThread still holds this mutex while it stores the handle and running, so the body
        // cannot get past here, let alone finish, before those stores are done.
        CGuard guard(t->mutex);
        t->running.store(1);
        id = Platform::currentThreadId();
        t->threadId.store(id);
        // The local copy keeps the enter and leave traces under one name, even if the thread is
        // renamed in between.
        std::memcpy(name, t->name, sizeof name);
    }
    // Called after the record's mutex is released, to keep the lock order of registry first.
    t->manager->addThread(t);
    int onStack = 0;
    INFRA_TRACE("ThreadBody Enter name:%s, id:%d, prior:%s%d, stack:%p\n", name, static_cast<int>(id),
                t->policy == 1 ? "R" : "N", t->priority, static_cast<void*>(&onStack));
    ThreadInternal::runOwner(t->owner);
    INFRA_TRACE("ThreadBody leave name:%s, id:%d \n", name, static_cast<int>(id));
    // Must come before running drops to 0; otherwise the list could still point to a record the
    // owner has already deleted.
    t->manager->removeThread(t);
    t->looping.store(false);
    t->running.store(0);  // last touch: the owner may free the record from here on
}

}  // namespace

ThreadManagerInternal* ThreadManagerInternal::instance() {
    return Detail::singleton(g_registry, registryMutex(), &destroyRegistry);
}

namespace Detail {
bool systemThreadEnded(CThread& thread) {
    return ThreadInternal::systemThreadEnded(thread);
}

// Maps priority 1 (highest) to 127 (lowest) onto a 15 to -15 scale, then snaps it to one of the
// seven levels -15, -2, -1, 0, 1, 2 and 15. Priority 64 gives 15 - 63*30/126 = 0; 30 gives 9 and
// becomes 2; 100 gives -8 and becomes -2. Policy 1 ignores the priority and takes the top level.
int platformPriorityLevel(int priority, int policy) {
    if (policy == 1) return 15;
    // The 64-bit product keeps extreme priorities from overflowing; they end up at 15 or -15.
    const int64_t level = 15 - ((static_cast<int64_t>(priority) - 1) * 30) / 126;
    if (level <= -15) return -15;
    if (level <= -2) return -2;
    if (level <= -1) return -1;
    if (level <= 0) return 0;
    if (level >= 15) return 15;
    if (level >= 2) return 2;
    return 1;
}
}  // namespace Detail

// Only fills in the record; no thread exists until createThread. Asking for the registry here also
// means it is created before the first thread needs it.
CThread::CThread(const char* name, int priority, int policy, int stackSize) : m_internal(new ThreadInternal) {
    m_internal->manager = ThreadManagerInternal::instance();
    m_internal->owner = this;
    m_internal->priority = priority;
    m_internal->policy = policy;
    m_internal->stackSize = static_cast<uint32_t>(stackSize);
    Detail::copyName(m_internal->name, name);
    m_internal->shownName = internName(m_internal->name);
}

// Stops a looping thread, waits for its body and for any waiter, and only then closes the handle
// and frees the record, since all of them still use it. A derived class whose threadProc uses its
// own members must stop the thread in its own destructor, because those members are gone by now.
CThread::~CThread() {
    ThreadInternal* t = m_internal;
    t->mutex.enter();
    const bool stillLooping = t->looping.load();
    t->mutex.leave();
    if (stillLooping) destroyThread();
    t->mutex.enter();
    Platform::Thread* handle = t->handle;
    t->mutex.leave();
    if (handle != nullptr) {
        uint64_t polls = 0;
        // The exit code covers a thread that was killed and so never cleared running; without it
        // this loop would not end.
        while (t->running.load() != 0 && Platform::threadExitCode(handle) == Platform::kThreadStillActive) {
            Platform::sleepMilliseconds(1);
            if (++polls % 100 == 0)
                INFRA_DEBUG("this:%p CThread::~CThread:%s wait for thread over, times:%llu\n",
                            static_cast<void*>(this), t->name, static_cast<unsigned long long>(polls));
        }
    }
    t->mutex.enter();
    while (t->waiters != 0) {  // a destroyThread still waiting on the handle
        t->mutex.leave();
        Platform::sleepMilliseconds(1);
        t->mutex.enter();
    }
    t->mutex.leave();
    Platform::closeThread(t->handle);
    delete t;
    m_internal = nullptr;
}

// Starts the thread, or restarts it after an earlier body has ended. Returns false if it is
// already looping or the platform cannot start it. A cancelled body must not call this on itself:
// it would wait for its own end.
bool CThread::createThread() {
    ThreadInternal* t = m_internal;
    t->mutex.enter();
    if (t->looping.load()) {
        t->mutex.leave();
        INFRA_WARN("this:%p CThread::CreateThread() thread:%s is still running!\n", static_cast<void*>(this),
                   t->name);
        return false;
    }
    // An earlier body still finishing, or a destroyThread still waiting on the old
    // handle: let them finish first.
    while ((t->running.load() != 0 && !t->looping.load()) || t->waiters != 0) {
        // The mutex is dropped between polls because a waiter needs it to lower waiters and a body
        // that has just started needs it to get going.
        t->mutex.leave();
        Platform::sleepMilliseconds(1);
        t->mutex.enter();
        // Another caller may have started the thread while the mutex was free.
        if (t->looping.load()) {
            t->mutex.leave();
            INFRA_WARN("this:%p CThread::CreateThread() thread:%s is still running!\n",
                       static_cast<void*>(this), t->name);
            return false;
        }
    }
    if (t->handle != nullptr) {
        Platform::closeThread(t->handle);
        t->handle = nullptr;
    }
    // Set before the start, so a threadProc that tests looping() at once does not return straight
    // away.
    t->looping.store(true);
    // Clears the old id, so that destroyThread does not mistake a later thread with a reused id
    // for this body.
    t->threadId.store(kNoThreadId);
    t->destroyed.store(false);
    t->deadline.store(0);
    int error = 0;
    const int level = Detail::platformPriorityLevel(t->priority, t->policy);
    t->handle = Platform::startThread(t->stackSize, level, &threadBody, t, &error);
    if (t->handle == nullptr) {
        // Puts the flag back so that isThreadOver is true again and a later call can retry.
        t->looping.store(false);
        t->mutex.leave();
        INFRA_ERROR("this:%p create thread failed, errno:%d\n", static_cast<void*>(this), error);
        return false;
    }
    t->running.store(1);
    t->mutex.leave();
    return true;
}

// Asks the body to stop and waits until it has. False means there was nothing to stop: it was
// already destroyed or has ended. A body that does not watch looping() keeps the caller here until
// it returns by itself.
bool CThread::destroyThread() {
    ThreadInternal* t = m_internal;
    t->mutex.enter();
    if (t->destroyed.load()) {
        t->mutex.leave();
        INFRA_WARN("this:%p CThread::DestroyThread() thread:%s has been destroyed!\n",
                   static_cast<void*>(this), t->name);
        return false;
    }
    if (isThreadOver()) {
        t->mutex.leave();
        INFRA_WARN("this:%p CThread::DestroyThread() thread:%s has exited!\n", static_cast<void*>(this),
                   t->name);
        return false;
    }
    t->looping.store(false);
    t->destroyed.store(true);
    if (t->handle == nullptr) {
        t->mutex.leave();
        INFRA_WARN("this:%p CThread::DestroyThread() thread handle has been invalid!\n",
                   static_cast<void*>(this));
        return false;
    }
    // Called from the body itself: waiting would be waiting for its own end, so only the flags are
    // changed.
    if (Platform::currentThreadId() == t->threadId.load()) {
        t->mutex.leave();
        return true;
    }
    Platform::Thread* handle = t->handle;
    // Counted before the mutex is released, so that no start or destructor can close the handle
    // between here and the wait.
    ++t->waiters;
    t->mutex.leave();
    t->waitWhileRunning(handle);
    return true;
}

// Goes on whatever destroyThread returned, so it also waits when another caller has already asked
// for the stop. The handle stays open after the body ends, so a finished thread still gives true;
// only one without a handle gives false.
bool CThread::terminateThread() {
    ThreadInternal* t = m_internal;
    destroyThread();
    t->mutex.enter();
    Platform::Thread* handle = t->handle;
    if (handle == nullptr) {
        t->mutex.leave();
        INFRA_ERROR("this:%p handle is null, can't be terminated\n", static_cast<void*>(this));
        return false;
    }
    if (Platform::currentThreadId() == t->threadId.load()) {
        t->mutex.leave();
        return true;
    }
    // Stopped cooperatively: wait for the body instead of killing it.
    t->looping.store(false);
    ++t->waiters;
    t->mutex.leave();
    t->waitWhileRunning(handle);
    return true;
}

// Only asks: it neither waits nor sets destroyed, so the body may still be running on return, and
// createThread or the destructor waits for it.
bool CThread::cancelThread() {
    ThreadInternal* t = m_internal;
    t->mutex.enter();
    if (t->looping.load()) {
        t->looping.store(false);
        t->mutex.leave();
        return true;
    }
    t->mutex.leave();
    INFRA_WARN("this:%p CThread::cancelThread() thread:%s not exist!\n", static_cast<void*>(this), t->name);
    return false;
}

// Both flags are needed. During a start looping is already set while running is still 0, and after
// a cancel looping is clear while the body is still finishing.
bool CThread::isThreadOver() {
    return m_internal->running.load() == 0 && !m_internal->looping.load();
}
bool CThread::looping() {
    return m_internal->looping.load();
}
// Keeps the last body's id after it has ended, until the next start resets it.
uint32_t CThread::getThreadID() {
    return m_internal->threadId.load();
}
// The pointer stays valid after a rename and even after this object is gone, but then shows the
// old name.
const char* CThread::getThreadName() {
    return m_internal->shownName.load();
}

void CThread::setThreadName(const char* name) {
    CGuard guard(m_internal->mutex);
    Detail::copyName(m_internal->name, name);
    m_internal->shownName = internName(m_internal->name);
}

void CThread::setTimeout(unsigned int milliseconds) {
    setTimeout(milliseconds, CTime::getCurrentMilliSecond());
}

void CThread::setTimeout(unsigned int milliseconds, uint64_t now) {
    // 500 at time 1000 gives a deadline of 1500. Zero switches the timeout off instead of making
    // it expire at once.
    m_internal->deadline.store(milliseconds == 0 ? 0 : now + milliseconds);
}

bool CThread::isTimeout() {
    return m_internal->overdue(CTime::getCurrentMilliSecond());
}

void CThread::load(int percent) {
    if (percent < 1 || percent > 100) INFRA_ERROR("thread load percent:%d is invalid!\n", percent);
}

uint32_t CThread::getCurrentThreadID() {
    return Platform::currentThreadId();
}
void CThread::sleep(unsigned int milliseconds) {
    Platform::sleepMilliseconds(milliseconds);
}

// Works only on threads started through CThread; any other caller, such as the main thread, has no
// record and gets false. The record found belongs to the calling body, so it cannot be freed while
// it is used here.
bool CThread::setCurrentThreadTimeout(unsigned int milliseconds) {
    ThreadInternal* t = ThreadManagerInternal::instance()->findThread(Platform::currentThreadId());
    if (t == nullptr) return false;
    CGuard guard(t->mutex);
    t->deadline.store(milliseconds == 0 ? 0 : CTime::getCurrentMilliSecond() + milliseconds);
    return true;
}

// ---- CThreadManager ----

namespace {
std::atomic<CThreadManager*> g_threadManager{nullptr};
CMutex& threadManagerMutex() {
    static CMutex& mutex = Detail::newLivingMutex();
    return mutex;
}
void destroyThreadManager() {
    // Clears the pointer before the delete, so the holder never shows an object that is being
    // destroyed.
    delete g_threadManager.exchange(nullptr);
}
}  // namespace

CThreadManager* CThreadManager::instance() {
    return Detail::singleton(g_threadManager, threadManagerMutex(), &destroyThreadManager);
}
// Reaching the registry here, inside the manager's own creation, registers the registry's exit
// hook first. Exit hooks run in reverse, so the manager goes before the registry it points to.
CThreadManager::CThreadManager() : m_internal(ThreadManagerInternal::instance()) {}
CThreadManager::~CThreadManager() {}
void CThreadManager::registerMainThread() {
    m_internal->registerMainThread();
}
void CThreadManager::dumpThreads() {
    m_internal->dumpThreads();
}
bool CThreadManager::getThreadNameByID(uint32_t id, flex_string& name) {
    return m_internal->getThreadNameByID(id, name);
}
bool CThreadManager::getTimeoutThreads(flex_string& names) {
    return m_internal->getTimeoutThreads(names);
}
bool CThreadManager::getThreadInfos(std::vector<ThreadInfo>& infos) {
    return m_internal->getThreadInfos(infos);
}
bool CThreadManager::hasThread(uint32_t id) {
    return m_internal->findThread(id) != nullptr;
}

// ---- CThreadLoadingController ----

namespace {
std::atomic<CThreadLoadingController*> g_loadingController{nullptr};
CMutex& loadingControllerMutex() {
    static CMutex& mutex = Detail::newLivingMutex();
    return mutex;
}
void destroyLoadingController() {
    delete g_loadingController.exchange(nullptr);
}
}  // namespace

CThreadLoadingController* CThreadLoadingController::instance() {
    return Detail::singleton(g_loadingController, loadingControllerMutex(), &destroyLoadingController);
}

// Policy 1 puts this thread at the top platform level. It starts with the first addLoad, not here.
CThreadLoadingController::CThreadLoadingController() : CThread("ThreadLoadingControl", 1, 1, 0) {}

CThreadLoadingController::~CThreadLoadingController() {
    // The body uses m_mutex and m_loads, which are destroyed before the base destructor could stop
    // it.
    if (!isThreadOver()) destroyThread();
}

// Adding a key that exists replaces its quotas and restarts its counts at zero.
void CThreadLoadingController::addLoad(uint64_t key, uint32_t firstQuota, uint32_t secondQuota) {
    {
        CGuard guard(m_mutex);
        m_loads[key] = ThreadLoad{firstQuota, secondQuota, 0, 0};
    }
    // Outside the lock, because createThread may wait for an earlier body that still needs m_mutex
    // to finish its pass.
    if (isThreadOver()) createThread();
}

void CThreadLoadingController::removeLoad(uint64_t key) {
    bool empty;
    {
        CGuard guard(m_mutex);
        m_loads.erase(key);
        empty = m_loads.empty();
    }
    // Also outside the lock: destroyThread waits for the body, and a body blocked on m_mutex would
    // never end.
    if (empty && !isThreadOver()) destroyThread();
}

// Copies the entry out, so the caller can read it while the counts move on. load is untouched when
// the key is unknown.
bool CThreadLoadingController::getLoad(uint64_t key, ThreadLoad& load) {
    CGuard guard(m_mutex);
    auto it = m_loads.find(key);
    if (it == m_loads.end()) return false;
    load = it->second;
    return true;
}

// Each pass gives every key one step, to whichever side is behind its share, so the two counts
// grow in the ratio of the quotas. The thread ends on the pass after looping is cleared.
void CThreadLoadingController::threadProc() {
    while (looping()) {
        {
            CGuard guard(m_mutex);
            for (auto& entry : m_loads) {
                // With quotas 1 and 3 the steps go second, first, second, second; the counts then
                // equal the quotas and the round starts again from zero. A tie goes to the second
                // count.
                ThreadLoad& l = entry.second;
                // 64-bit products: the counts never overflow the comparison.
                if (static_cast<int64_t>(l.firstQuota) * l.secondCount <=
                    static_cast<int64_t>(l.secondQuota) * l.firstCount)
                    ++l.secondCount;
                else
                    ++l.firstCount;
                if (l.firstCount == l.firstQuota && l.secondCount == l.secondQuota) {
                    l.firstCount = 0;
                    l.secondCount = 0;
                }
            }
        }
        // Sleeps with m_mutex released, so that callers can add, remove and read loads between
        // passes.
        sleep(1);
    }
}

}  // namespace Infra
}  // namespace General
