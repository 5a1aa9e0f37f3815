// The real-time stream helper behind IRealStreamHelper (stream/RealStreamHelper.h).
//
// Threads and locks:
//   host threads   the interface; attach and detach hold the attach lock throughout,
//                  including the source's attach/detach and the timers' stopAndWait.
//                  An attach or detach on a thread inside a delivery (of any helper), or
//                  inside another helper's attach or detach (a state procedure), takes no
//                  attach lock: a host holding it may be waiting for that very call. The
//                  start or stop it causes runs on the teardown thread, which takes it.
//   source threads handle_frame, with no lock of the helper
//   timer workers  onConnectTimer, onDelayTimer; they never take the attach lock
// Lock order: attach lock, then the timer manager and the source; the source lock
// (m_source only) and the cache's lock are leaves, and no call into a source is made
// while the source lock is held.
//
// Teardown (last detach, destructor): stopping is set, both timers are stopped until
// neither is armed nor running, the source is taken out and detached (after which no
// delivery runs), and the timers are stopped once more. A teardown asked for on a thread
// that is delivering to this helper cannot wait for a timer procedure (which may itself
// wait in the source's detach for that very delivery), so it runs on the stream module's
// teardown thread once the delivery has returned.
#pragma once

#include <atomic>
#include <cstdint>

#include "FrameCache.h"
#include "component/ComPtr.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Timer.h"
#include "json/value.h"
#include "stream/RealStreamHelper.h"
#include "stream/StreamSource.h"

namespace General {
namespace Stream {

class CRealStreamHelper : public IRealStreamHelper {
public:
    // Makes the source of the description (it may be empty); attaches nothing yet.
    explicit CRealStreamHelper(const Json::Value& description);
    ~CRealStreamHelper() override;

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool setOptions(const Json::Value& options) override;
    bool attach(const FrameProc& proc) override;
    bool detach(const FrameProc& proc, bool wait) override;
    bool getFrame(uint64_t& position, int64_t& lost, CMediaFrame* out) override;
    bool findPosition(uint32_t seconds, uint64_t* position) override;
    bool setCacheSize(uint32_t count) override;
    bool attachStatusProc(const RealStreamStateProc& proc) override;
    bool detachStatusProc(const RealStreamStateProc& proc, bool wait) override;
    bool getState(int32_t* state) override;
    bool getErrorCode(uint32_t* code) override;

    // The description: the key of the helpers' object table.
    const Json::Value& getKey() const { return m_description; }

    // The frame handler attached to the source.
    void handle_frame(CMediaFrame& frame);
    void onConnectTimer(unsigned long parameter);
    void onDelayTimer(unsigned long parameter);
    // On the teardown thread: the stop a frame procedure asked for by detaching itself as
    // the last one, unless a frame procedure was attached since.
    void finishStop();
    // On the teardown thread: the start a procedure asked for by attaching the first
    // frame procedure from inside a delivery, unless the stream runs or none is attached.
    void finishStart();

    // For tests and diagnostics: the connect timer is armed; a timer procedure runs.
    bool connectTimerArmed() { return m_connectTimer.isStarted(); }
    bool timerRunning() { return m_connectTimer.isRunning() || m_delayTimer.isRunning(); }
    // For tests: a thread is inside attach or detach, holding the attach lock.
    bool attachLockHeld();

    struct DeliveryScope;

private:
    FrameProc handler() { return FrameProc(&CRealStreamHelper::handle_frame, this); }
    Infra::TFunction1<void, unsigned long> connectProc() {
        return Infra::TFunction1<void, unsigned long>(&CRealStreamHelper::onConnectTimer, this);
    }
    // Records the thread's last error, sets the state and fires the state signal.
    void changeState(RealStreamHelperState state);
    Component::TComPtr<IStreamSource> copySource();
    Component::TComPtr<IStreamSource> takeSource();
    void storeSource(const Component::TComPtr<IStreamSource>& source);
    // Stops both timers until neither is armed nor running.
    void stopTimers();
    // The first frame procedure came: attach the source's handler, or report -1 and
    // reconnect (attach lock held; nothing when the stream runs already).
    void startStream();
    // The last frame procedure is gone: stop the stream (attach lock held).
    void stopStream();
    // stopStream on the teardown thread, unless a frame procedure was attached meanwhile.
    void stopStreamLater();
    // startStream on the teardown thread, unless every frame procedure was detached meanwhile.
    void startStreamLater();
    // The result of attach for the frame signal's answer r, logged when refused.
    bool attachAccepted(int32_t r);

    Infra::TSignal1<CMediaFrame&> m_frameSignal;
    Component::TComPtr<IStreamSource> m_source;  // guarded by m_sourceLock
    Infra::TSignal1<RealStreamHelperState> m_stateSignal;
    std::atomic<int32_t> m_state;
    std::atomic<uint32_t> m_errorCode;
    std::atomic<bool> m_offline;
    std::atomic<bool> m_stopping;
    Infra::CTimer m_connectTimer;
    Infra::CTimer m_delayTimer;
    const Json::Value m_description;
    const int32_t m_channel;
    std::atomic<bool> m_caching;
    CFrameCache m_cache;
    Infra::CMutex m_attachLock;
    Infra::CMutex m_sourceLock;
    // The source reported a loss and is being dropped: its late frames do not bring
    // the helper online. Cleared once that source is detached (the next attach, a stop).
    std::atomic<bool> m_dropping;
    bool m_running;                      // guarded by m_attachLock: started, not stopped since
    uint64_t m_starts;                   // guarded by m_attachLock: starts made, to see a nested stop
    std::atomic<bool> m_destroyPending;  // released inside a delivery, deleted after it
};

}  // namespace Stream
}  // namespace General
