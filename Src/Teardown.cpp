// The stream module's teardown thread.
#include "Teardown.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace General {
namespace Stream {
namespace Detail {

namespace {

// Jobs pass from any thread through one mutex-guarded queue to a single detached thread, which
// takes them from the front and runs them one after another. Separately, each thread keeps its
// delivery scopes as a linked list through the scope objects themselves, so asking about them
// needs no lock.
class TeardownQueue {
public:
    void post(void (*job)(void*), void* argument) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started) {
            // The new thread blocks on m_mutex until post returns. If creating it throws,
            // m_started stays false and the next post tries again.
            std::thread(&TeardownQueue::run, this).detach();
            m_started = true;
        }
        m_jobs.emplace_back(job, argument);
        m_changed.notify_one();
    }

private:
    void run() {
        for (;;) {
            std::pair<void (*)(void*), void*> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_jobs.empty(); });
                job = m_jobs.front();
                m_jobs.pop_front();
            }
            // Called with m_mutex released, so a job may itself post and posters never wait for a
            // running job.
            job.first(job.second);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::pair<void (*)(void*), void*> > m_jobs;  // guarded by m_mutex
    bool m_started = false;                                 // guarded by m_mutex
};

}  // namespace

void runOnTeardownThread(void (*job)(void*), void* argument) {
    // Never destroyed: a job may still be posted while the process exits.
    static TeardownQueue* queue = new TeardownQueue;
    queue->post(job, argument);
}

namespace {

// This thread's innermost delivery scope.
thread_local DeliveryScope* t_innermost = nullptr;

}  // namespace

DeliveryScope::DeliveryScope(const void* object) : m_object(object), m_outer(t_innermost) {
    t_innermost = this;
}

// Scopes must end on their own thread, innermost first, or t_innermost would point to a dead one.
DeliveryScope::~DeliveryScope() {
    t_innermost = m_outer;
}

bool DeliveryScope::inside(const void* object) {
    // Outer scopes count too: with B entered inside A, both inside(A) and inside(B) are true.
    for (const DeliveryScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) {
        if (scope->m_object == object) return true;
    }
    return false;
}

bool DeliveryScope::any() {
    return t_innermost != nullptr;
}

int DeliveryScope::depth() {
    int n = 0;
    for (const DeliveryScope* scope = t_innermost; scope != nullptr; scope = scope->m_outer) ++n;
    return n;
}

}  // namespace Detail
}  // namespace Stream
}  // namespace General
