// The example host's way of waiting for what other threads report: every change is
// made under one lock and wakes the waiters, and every wait has a limit, so a step that
// does not happen fails the tour instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Example {

class Monitor {
public:
    // Runs change under the lock, then wakes every waiter.
    template <class F>
    void change(F change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }
    // The result of read, run under the lock.
    template <class F>
    auto read(F read) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return read();
    }
    // Waits until done() holds (checked under the lock), at most limitMs; whether it holds.
    template <class P>
    bool waitFor(P done, int limitMs) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(limitMs), done);
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

}  // namespace Example
