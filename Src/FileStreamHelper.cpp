// The file stream helper: one recorded file, its playback calls, its losses and the
// doubling re-attach after a loss.
#include "FileStreamHelper.h"

#include "CreateStream.h"
#include "Playlist/SyncGroup.h"
#include "Teardown.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

using Component::TComPtr;

namespace {

const uint32_t kFirstRetryMs = 2000;
// Compared before doubling, so it is not the longest delay: 512000 is still below it and becomes
// 1024000, where the growth stops.
const uint32_t kDoublingLimitMs = 600000;

void deleteHelper(void* helper) {
    delete static_cast<CFileStreamHelper*>(helper);
}

}  // namespace

CFileStreamHelper::CFileStreamHelper(const std::string& name, const Json::Value& description)
    : m_dataSignal(16),
      m_name(name),
      m_description(description),
      m_stateSignal(16),
      m_state(fileStreamInitial),
      m_errorCode(0),
      m_local(description.isNull()),
      m_attached(false),
      m_connectTimer("File Stream Connect Timer"),
      m_waiting(false),
      m_closing(false),
      m_retryScheduled(false),
      m_interval(kFirstRetryMs),
      m_destroyPending(false) {
    // m_local, m_name and m_description must be set by now, since makeSource reads them. A failure
    // is kept as an empty m_source, which play answers by starting the retry timer. Nothing is
    // attached until play.
    m_source = makeSource();
    if (m_source && !m_local) {
        uint32_t code = 0;
        m_source->getErrorCode(code);
        m_errorCode = code;
    }
}

CFileStreamHelper::~CFileStreamHelper() {
    {
        // Set under the lock so that no play, frame or timer call schedules a retry afterwards.
        // The lock is left before stopTimer because a running onConnectTimer needs it to finish.
        Infra::CGuard guard(m_retryLock);
        m_closing = true;
    }
    stopTimer();
    TComPtr<IStreamSource> source = copySource();
    if (source) source->detach(handler());
    // Once the detach is over no delivery is left to touch the timer, so this leaves it idle
    // before the members go.
    stopTimer();
}

void CFileStreamHelper::destroy() {
    if (Detail::DeliveryScope::any()) {
        // Released inside a delivery or procedure of this helper or of any other (file,
        // real-time, file-list): the destructor waits for this helper's deliveries, whose
        // procedures may be waiting for the one this thread is in. The teardown thread
        // destroys it once nobody is held up; frames that arrive meanwhile reach nobody.
        m_destroyPending = true;
        Detail::runOnTeardownThread(&deleteHelper, this);
        return;
    }
    if (CTimesliceThread::insidePass()) {
        // Inside a pass of the refresh thread (a playlist closing its file, or a file-list
        // status procedure): destroyed on this thread at the end of the pass, once the
        // procedure has returned and no group is ticking. A playlist detaches from the
        // file with wait before it lets go, so nothing reaches it meanwhile.
        m_destroyPending = true;
        CTimesliceThread::deleteAfterPass([this] { delete this; });
        return;
    }
    delete this;
}

Infra::CVersion CFileStreamHelper::getVersion() {
    return Infra::CVersion("FileStreamHelper", 1, 0, 0, "", "Nov  6 2021");
}

// Only creates: the constructor and onConnectTimer store the result. A null description selects
// the local class.
TComPtr<IStreamSource> CFileStreamHelper::makeSource() {
    if (m_local)
        return Component::createObject<IStreamSource>(m_name, Detail::vendorName(),
                                                      Component::ClassID("Local.MediaFileStream"),
                                                      Component::s_localServerInfo);
    return Detail::createFileStream(m_name, m_description);
}

// The copy keeps the source alive while the caller uses it, and lets the caller make its call
// without m_sourceLock held.
TComPtr<IStreamSource> CFileStreamHelper::copySource() {
    Infra::CGuard guard(m_sourceLock);
    return m_source;
}

bool CFileStreamHelper::setOptions(const Json::Value& options) {
    TComPtr<IStreamSource> source = copySource();
    return source && source->setOptions(options);
}

bool CFileStreamHelper::attach(const FrameProc& proc) {
    // Users attach to the helper's own signal, not to the source, so they stay attached when the
    // timer re-attaches the source.
    return Infra::Detail::attachAccepted(m_dataSignal.attach(proc, 0));
}

bool CFileStreamHelper::detach(const FrameProc& proc, bool wait) {
    return m_dataSignal.detach(proc, wait) >= 0;
}

bool CFileStreamHelper::play() {
    TComPtr<IStreamSource> source = copySource();
    if (!source) {
        Infra::CGuard guard(m_retryLock);
        if (!m_closing) scheduleFirstRetry();
        return false;
    }
    // The first play attaches, whatever threads call it at once; the others wait for that
    // attach and then resume. A play from inside a delivery of this helper never waits:
    // the handler that delivers is attached already.
    if (!m_attached && !Detail::DeliveryScope::inside(this)) {
        Infra::CGuard guard(m_attachLock);
        if (!m_attached) {
            m_attached = source->attach(handler());
            return m_attached;
        }
    }
    return source->play();
}

bool CFileStreamHelper::pause() {
    TComPtr<IStreamSource> source = copySource();
    return source && source->pause();
}

bool CFileStreamHelper::setSpeed(float speed) {
    TComPtr<IStreamSource> source = copySource();
    return source && source->setSpeed(speed);
}

bool CFileStreamHelper::passParam(uint64_t parameter) {
    TComPtr<IStreamSource> source = copySource();
    return source && source->passParam(parameter);
}

bool CFileStreamHelper::setParams(uint32_t first, uint32_t second) {
    // Only a local file takes these parameters.
    if (!m_local) return false;
    TComPtr<IStreamSource> source = copySource();
    return source && source->setParams(first, second);
}

bool CFileStreamHelper::seek(const Infra::CTime& time) {
    TComPtr<IStreamSource> source = copySource();
    return source && source->seek(time);
}

bool CFileStreamHelper::step(uint32_t count, bool forward) {
    TComPtr<IStreamSource> source = copySource();
    return source && source->step(count, forward);
}

bool CFileStreamHelper::getCurrentTime(Infra::CTime* time) {
    if (!time) return false;
    TComPtr<IStreamSource> source = copySource();
    return source && source->getCurrentTime(*time);
}

bool CFileStreamHelper::attachStatusProc(const FileStreamStateProc& proc) {
    return Infra::Detail::attachAccepted(m_stateSignal.attach(proc, 0));
}

bool CFileStreamHelper::detachStatusProc(const FileStreamStateProc& proc, bool wait) {
    return m_stateSignal.detach(proc, wait) >= 0;
}

bool CFileStreamHelper::getState(int32_t* state) {
    if (!state) return false;
    *state = m_state;
    return true;
}

bool CFileStreamHelper::getErrorCode(uint32_t* code) {
    if (!code) return false;
    *code = m_errorCode;
    return true;
}

uint32_t CFileStreamHelper::interval() {
    Infra::CGuard guard(m_retryLock);
    return m_interval;
}

bool CFileStreamHelper::retryScheduled() {
    Infra::CGuard guard(m_retryLock);
    return m_retryScheduled;
}

void CFileStreamHelper::handle_frame(CMediaFrame& frame) {
    // Released by its last user, waiting for the teardown thread: nobody to deliver to.
    if (m_destroyPending.load(std::memory_order_relaxed)) return;
    // A helper released inside its own delivery is handed to the teardown thread.
    Detail::DeliveryScope scope(this);
    // An invalid frame is the source's sign of a loss. It changes the state and starts the retries
    // but is not passed on to the users.
    if (!frame.valid()) {
        {
            Infra::CGuard guard(m_retryLock);
            if (m_closing) return;
        }
        if (!m_local) {
            TComPtr<IStreamSource> source = copySource();
            if (source) {
                // Starts from the last code, so that one is kept if the source writes none.
                uint32_t code = m_errorCode;
                source->getErrorCode(code);
                m_errorCode = code;
            }
        }
        // Called with no lock held, since status procedures may call back into the helper.
        // m_closing is therefore tested again below.
        changeState(fileStreamLost);
        Infra::CGuard guard(m_retryLock);
        m_waiting = true;
        if (!m_closing) scheduleFirstRetry();
        return;
    }
    bool recovered = false;
    // Tested first without the lock, to spare ordinary frames from taking it, then again under it,
    // so that one loss is reported as recovered once.
    if (m_waiting.load()) {
        // Never waits for the timer: a running timer call may be inside the source's
        // detach, waiting for this very delivery.
        Infra::CGuard guard(m_retryLock);
        if (m_waiting) {
            m_waiting = false;
            recovered = true;
            // When stop reports false the flag stays set, and the running onConnectTimer clears it
            // on seeing m_waiting false.
            if (m_connectTimer.stop(false)) m_retryScheduled = false;
        }
    }
    if (recovered) {
        INFRA_TRACE("NULL packet>>stateRunning()\n");
        changeState(fileStreamRunning);
    }
    m_dataSignal(frame);
}

void CFileStreamHelper::onConnectTimer(unsigned long) {
    bool afterLoss = false;
    {
        Infra::CGuard guard(m_retryLock);
        if (m_closing) {
            m_retryScheduled = false;
            return;
        }
        afterLoss = m_waiting;
    }
    TComPtr<IStreamSource> source = copySource();
    if (!source) {
        TComPtr<IStreamSource> created = makeSource();
        if (created) {
            Infra::CGuard guard(m_sourceLock);
            if (!m_source) m_source = created;
            source = m_source;
        }
    }
    if (!source) {
        // No source to be had: the retries end until play is called again.
        Infra::CGuard guard(m_retryLock);
        m_retryScheduled = false;
        return;
    }
    if (afterLoss) {
        source->detach(handler());
        source->attach(handler());
    } else if (!m_attached) {
        // Started by play without a source: attach once, as that play would have (a
        // host's play may be attaching at this very moment).
        Infra::CGuard guard(m_attachLock);
        if (!m_attached) m_attached = source->attach(handler());
    }
    Infra::CGuard guard(m_retryLock);
    if (!m_waiting || m_closing) {
        m_retryScheduled = false;
        return;
    }
    if (afterLoss && m_interval < kDoublingLimitMs) m_interval *= 2;
    m_connectTimer.start(Infra::TFunction1<void, unsigned long>(&CFileStreamHelper::onConnectTimer, this),
                         m_interval, 0, 0, 0);
}

// The caller holds m_retryLock. Further invalid frames during a retry series return at once, so
// they neither restart the timer nor reset the delay.
void CFileStreamHelper::scheduleFirstRetry() {
    if (m_retryScheduled) return;
    m_interval = kFirstRetryMs;
    m_retryScheduled = true;
    m_connectTimer.start(Infra::TFunction1<void, unsigned long>(&CFileStreamHelper::onConnectTimer, this),
                         m_interval, 0, 0, 0);
}

// Loops because a call that was running may have started the timer again. It ends because the
// destructor sets m_closing first, after which onConnectTimer starts nothing.
void CFileStreamHelper::stopTimer() {
    for (;;) {
        m_connectTimer.stopAndWait();
        if (!m_connectTimer.isStarted() && !m_connectTimer.isRunning()) return;
    }
}

void CFileStreamHelper::changeState(FileStreamHelperState state) {
    // Stored before the signal, so a status procedure that calls getState sees the new state.
    m_state = state;
    m_stateSignal(state);
}

}  // namespace Stream
}  // namespace General
