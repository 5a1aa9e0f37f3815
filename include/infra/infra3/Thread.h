// Named threads and the process-wide thread registry.
//
// A CThread owns one platform thread that runs the derived class's threadProc. Any
// thread may call its operations; the body polls looping() and returns soon after it
// turns false. The registry lists every thread whose body is running (name, id, stack
// size, priority, policy, watchdog) and prints it with dumpThreads. A watchdog deadline
// that has passed is only reported, never acted on. Failures are a false result and a
// log line; the last error is not touched.
//
//   state      looping  running  createThread        destroyThread / cancelThread
//   idle       0        0        -> looping, true    false, "has exited!" / "not exist!"
//   looping    1        1        false, "is still    -> stopping (destroyThread waits
//                                running!"           for over unless called by the body)
//   stopping   0        1        waits for over,     false, "has been destroyed!" after
//                                then -> looping     destroyThread / "not exist!"
//   over       0        0        -> looping, true    false, "has been destroyed!" or
//                                                    "has exited!"
//
// A derived class whose threadProc uses its own members calls destroyThread in its
// own destructor: ~CThread only stops a thread that is still looping, by which time
// the derived members are gone.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "StreamComponent/Export.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/String.h"

namespace General {
namespace Infra {

struct ThreadInternal;
struct ThreadManagerInternal;

// One line of CThreadManager::getThreadInfos.
struct ThreadInfo {
    char name[32];  // at most 31 characters, zero-filled
    uint32_t threadId;
    uint32_t stackSize;
    uint32_t priority : 7;  // priority AND 127
    uint32_t policy : 1;    // policy AND 1
    uint32_t timeout : 1;   // watchdog set and passed
    uint32_t reserved : 23;
};

class SC_API CThread {
public:
    // name: at most 31 characters are kept, "Nonamed" when null. priority: 1 highest,
    // 127 lowest, 64 normal. policy 1: time critical. stackSize 0: platform default.
    CThread(const char* name, int priority, int policy, int stackSize);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the body; false when it is still looping or the system refuses a thread.
    // A priority the process may not take never makes it fail.
    bool createThread();
    // Clears looping and waits for the body to end; from the body itself it returns at
    // once. False when already destroyed, over, or never given a handle.
    bool destroyThread();
    // Stops the body cooperatively and waits, exactly as destroyThread; a thread is
    // never killed. False when there is no handle.
    bool terminateThread();
    // Clears looping without waiting; false when the thread was not looping.
    bool cancelThread();
    bool isThreadOver();
    bool looping();

    uint32_t getThreadID();  // 0xFFFFFFFF until the body has started
    // The name's text stays valid and unchanged for the process, also across renames,
    // so any thread may read it while another renames the thread.
    const char* getThreadName();
    void setThreadName(const char* name);

    // Watchdog deadline = now + ms on the library's millisecond clock; 0 switches it off.
    void setTimeout(unsigned int milliseconds);
    void setTimeout(unsigned int milliseconds, uint64_t now);
    bool isTimeout();
    // Accepts 1 to 100; other values are logged as errors. No other effect.
    void load(int percent);

    static uint32_t getCurrentThreadID();
    static void sleep(unsigned int milliseconds);
    // Sets the calling thread's watchdog; false when it is not a running CThread.
    static bool setCurrentThreadTimeout(unsigned int milliseconds);

protected:
    virtual void threadProc() = 0;

private:
    friend struct ThreadInternal;
    ThreadInternal* m_internal;
};

// A facade over the registry. Any thread may call it.
class SC_API CThreadManager {
public:
    static CThreadManager* instance();
    // Records the calling thread as the main thread of the dump.
    void registerMainThread();
    // Prints the registry at level 4.
    void dumpThreads();
    // True and the name assigned when a running thread has that id; else false.
    bool getThreadNameByID(uint32_t id, flex_string& name);
    // Names and "(id)" of the overdue threads, run together; true when there is one.
    bool getTimeoutThreads(flex_string& names);
    // Appends one line per running thread; false, list untouched, when none runs.
    bool getThreadInfos(std::vector<ThreadInfo>& infos);
    bool hasThread(uint32_t id);

    CThreadManager();
    ~CThreadManager();

private:
    ThreadManagerInternal* m_internal;  // the registry; not owned
};

// A time-critical thread stepping per-key pairs of load counters in the ratio of their
// quotas. It runs while at least one key is present.
class SC_API CThreadLoadingController : public CThread {
public:
    static CThreadLoadingController* instance();
    void addLoad(uint64_t key, uint32_t firstQuota, uint32_t secondQuota);
    void removeLoad(uint64_t key);

    struct ThreadLoad {
        uint32_t firstQuota;
        uint32_t secondQuota;
        uint32_t firstCount;
        uint32_t secondCount;
    };
    // A copy of one key's counters; false when the key is absent.
    bool getLoad(uint64_t key, ThreadLoad& load);

    CThreadLoadingController();
    ~CThreadLoadingController() override;

protected:
    void threadProc() override;

private:
    CMutex m_mutex;
    std::map<uint64_t, ThreadLoad> m_loads;  // guarded by m_mutex
};

namespace Detail {
// The platform level (15, 2, 1, 0, -1, -2 or -15) of a priority and policy.
SC_API int platformPriorityLevel(int priority, int policy);
}  // namespace Detail

}  // namespace Infra
}  // namespace General
