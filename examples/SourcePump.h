// The delivery thread of the example host's stream sources, keeping the contract every
// source keeps: frames reach the attached procedure one at a time, in order, on this
// thread; once detach returns, the procedure is neither running nor called again (from
// inside a delivery, detach does not wait for it); and the source may be destroyed from
// inside its own delivery.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "stream/StreamSource.h"

namespace Example {

class SourcePump {
public:
    // The next frame to deliver: next fills it and returns true, or returns false when
    // there is none yet; waitMs (preset to 40) is the pause before the following call,
    // and a negative one waits until wake(). Called under the pump's lock.
    typedef std::function<bool(General::Stream::CMediaFrame& frame, int& waitMs)> Next;

    explicit SourcePump(Next next);
    // Stops the thread; called from inside a delivery, the thread ends by itself after it.
    // Must be destroyed before anything next reads.
    ~SourcePump();
    SourcePump(const SourcePump&) = delete;
    SourcePump& operator=(const SourcePump&) = delete;

    bool attach(const General::Stream::FrameProc& proc);
    void detach(const General::Stream::FrameProc& proc);
    // The lock next runs under: hold it while changing what next reads.
    std::unique_lock<std::mutex> lock();
    // Calls next again now (after a change of what it reads, such as play or seek).
    void wake();

private:
    struct State;
    static void run(std::shared_ptr<State> state, Next next);

    std::shared_ptr<State> m_state;  // shared with the thread, which may outlive this
    std::thread m_thread;
};

}  // namespace Example
