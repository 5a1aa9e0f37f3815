// The example sources' delivery thread.
#include "SourcePump.h"

#include <chrono>
#include <condition_variable>

using General::Stream::CMediaFrame;
using General::Stream::FrameProc;

namespace Example {

// Held by shared pointer from both the pump and run, so a thread detached in the destructor still
// has its mutex and flags.
struct SourcePump::State {
    std::mutex mutex;
    std::condition_variable changed;
    FrameProc proc;  // these four guarded by mutex
    bool woken = false;
    bool delivering = false;
    bool stop = false;
    std::thread::id thread;
};

SourcePump::SourcePump(Next next) : m_state(std::make_shared<State>()) {
    // Holds the new thread at the top of run until its id is stored, which detach compares
    // against.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_thread = std::thread(&SourcePump::run, m_state, std::move(next));
    m_state->thread = m_thread.get_id();
}

SourcePump::~SourcePump() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
        m_state->proc = FrameProc();
    }
    m_state->changed.notify_all();
    // A thread cannot join itself. When the pump is destroyed from inside a delivery, run finds
    // stop set after the procedure returns and ends without calling next again.
    if (std::this_thread::get_id() == m_thread.get_id())
        m_thread.detach();
    else
        m_thread.join();
}

bool SourcePump::attach(const FrameProc& proc) {
    if (proc.empty()) return false;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->proc = proc;
        m_state->woken = true;
    }
    m_state->changed.notify_all();
    return true;
}

// Clears whatever procedure is attached; the argument is not compared. A caller on another thread
// waits out a running delivery, so it must not hold a lock the procedure needs.
void SourcePump::detach(const FrameProc&) {
    std::unique_lock<std::mutex> lock(m_state->mutex);
    m_state->proc = FrameProc();
    if (std::this_thread::get_id() != m_state->thread)
        m_state->changed.wait(lock, [this] { return !m_state->delivering; });
}

std::unique_lock<std::mutex> SourcePump::lock() {
    return std::unique_lock<std::mutex>(m_state->mutex);
}

void SourcePump::wake() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->woken = true;
    }
    m_state->changed.notify_all();
}

void SourcePump::run(std::shared_ptr<State> state, Next next) {
    typedef std::chrono::steady_clock Clock;
    std::unique_lock<std::mutex> lock(state->mutex);
    // When the following call of next is due. After a stall of 1000 ms it is pulled up to 200 ms
    // before now, so with 40 ms pauses about five frames catch up in a burst, not 25.
    Clock::time_point due = Clock::now();
    bool idle = false;  // next asked to wait for wake()
    while (!state->stop) {
        if (state->woken) {
            state->woken = false;
            if (idle) due = Clock::now();
            idle = false;
        }
        if (state->proc.empty() || idle) {
            state->changed.wait(lock, [&] { return state->stop || state->woken; });
            continue;
        }
        if (Clock::now() < due) {
            state->changed.wait_until(lock, due, [&] { return state->stop || state->woken; });
            if (state->woken || state->stop) continue;
        }
        CMediaFrame frame;
        int waitMs = 40;
        const bool have = next(frame, waitMs);
        // Paced from the time the frame was due, so late wake-ups do not add up.
        if (waitMs < 0)
            idle = true;
        else
            due = std::max(due + std::chrono::milliseconds(waitMs), Clock::now() - std::chrono::milliseconds(200));
        if (!have) continue;
        FrameProc proc = state->proc;
        // Set before the lock is released, so a detach that gets the mutex during the call sees it
        // and waits. The unlock lets the procedure itself call detach or destroy the source.
        state->delivering = true;
        lock.unlock();
        proc(frame);
        lock.lock();
        state->delivering = false;
        state->changed.notify_all();
    }
}

}  // namespace Example
