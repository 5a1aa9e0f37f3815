// The file stream helper behind IFileStreamHelper (stream/FileStreamHelper.h).
//
// Threads and locks:
//   host threads   the interface; forwarding calls go to a copy of the source pointer
//   source threads handle_frame, which never waits for the connect timer
//   timer workers  onConnectTimer
// m_sourceLock guards m_source only; m_retryLock guards the waiting and closing flags,
// the interval and whether a retry is scheduled, and decides every arming of the
// connect timer. Both are leaves: no call into a source and no wait is made while one
// is held (arming the timer takes only the timer manager's lock, briefly).
// m_attachLock makes the first attach happen once: it is held across the source's
// attach by the first play (or the connect timer after a play without a source), and a
// thread inside a delivery of the helper never takes it, so no delivery waits for it.
//
// Teardown: closing is set, the timer is stopped until no call of it runs (a running
// call sees closing and neither attaches nor re-arms), the handler is detached from the
// source (after which no delivery runs), and the timer is stopped once more. A helper
// released inside a delivery or procedure of the library (its own or any other helper's)
// is destroyed on the teardown thread: the releasing thread cannot wait for this helper's
// deliveries (or for a timer call waiting in the source's detach for them), which may be
// waiting for it. Released inside a pass of the refresh thread, it is destroyed at the
// end of that pass, outside any tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "component/ComPtr.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Timer.h"
#include "json/value.h"
#include "stream/FileStreamHelper.h"
#include "stream/StreamSource.h"

namespace General {
namespace Stream {

class CFileStreamHelper : public IFileStreamHelper {
public:
    // Makes the source (a null description: the local source component); it may be
    // empty. Attaches nothing before the first play.
    CFileStreamHelper(const std::string& name, const Json::Value& description);
    ~CFileStreamHelper() override;

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool setOptions(const Json::Value& options) override;
    bool attach(const FrameProc& proc) override;
    bool detach(const FrameProc& proc, bool wait) override;
    bool play() override;
    bool pause() override;
    bool setSpeed(float speed) override;
    bool passParam(uint64_t parameter) override;
    bool setParams(uint32_t first, uint32_t second) override;
    bool seek(const Infra::CTime& time) override;
    bool step(uint32_t count, bool forward) override;
    bool getCurrentTime(Infra::CTime* time) override;
    bool attachStatusProc(const FileStreamStateProc& proc) override;
    bool detachStatusProc(const FileStreamStateProc& proc, bool wait) override;
    bool getState(int32_t* state) override;
    bool getErrorCode(uint32_t* code) override;

    // The frame handler attached to the source.
    void handle_frame(CMediaFrame& frame);
    // The connect timer's procedure.
    void onConnectTimer(unsigned long parameter);

    // For tests: the delay of the connect timer's next run; a retry is scheduled.
    uint32_t interval();
    bool retryScheduled();

private:
    FrameProc handler() { return FrameProc(&CFileStreamHelper::handle_frame, this); }
    // The source as the constructor makes it: the local component, or the description's.
    Component::TComPtr<IStreamSource> makeSource();
    Component::TComPtr<IStreamSource> copySource();
    // Arms the connect timer at 2000 ms unless a retry is scheduled (m_retryLock held).
    void scheduleFirstRetry();
    // Stops the connect timer until it is neither armed nor running.
    void stopTimer();
    void changeState(FileStreamHelperState state);

    Infra::TSignal1<CMediaFrame&> m_dataSignal;
    const std::string m_name;
    const Json::Value m_description;
    Component::TComPtr<IStreamSource> m_source;  // guarded by m_sourceLock
    Infra::TSignal1<FileStreamHelperState> m_stateSignal;
    std::atomic<int32_t> m_state;
    std::atomic<uint32_t> m_errorCode;
    const bool m_local;
    std::atomic<bool> m_attached;  // written under m_attachLock
    Infra::CTimer m_connectTimer;
    Infra::CMutex m_sourceLock;
    Infra::CMutex m_retryLock;
    Infra::CMutex m_attachLock;
    std::atomic<bool> m_waiting;  // written under m_retryLock; the frame path reads it first
    bool m_closing;         // guarded by m_retryLock
    bool m_retryScheduled;  // guarded by m_retryLock
    uint32_t m_interval;    // guarded by m_retryLock
    std::atomic<bool> m_destroyPending;  // released; destroyed on another thread or later
};

}  // namespace Stream
}  // namespace General
