// A watchdog for tests that could deadlock: the test names what it waits for (a stage);
// when one stage outlasts a generous bound the watchdog prints the stage and ends the
// process, so a hang fails the test run instead of stalling it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace TestSupport {

class Watchdog {
public:
    explicit Watchdog(const std::string& test, int seconds = 60)
        : m_test(test), m_bound(seconds), m_stage("start"), m_thread(&Watchdog::run, this) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // What the test waits for from now on; the bound starts again.
    void stage(const std::string& what) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stage = what;
            ++m_generation;
        }
        m_changed.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_done) {
            const uint64_t generation = m_generation;
            const bool moved = m_changed.wait_for(lock, std::chrono::seconds(m_bound),
                                                  [&] { return m_done || m_generation != generation; });
            if (!moved) {
                std::fprintf(stderr, "watchdog: %s hung for %d s at: %s\n", m_test.c_str(), m_bound, m_stage.c_str());
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::string m_test;
    const int m_bound;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_stage;         // guarded by m_mutex
    uint64_t m_generation = 0;   // guarded by m_mutex
    bool m_done = false;         // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace TestSupport
