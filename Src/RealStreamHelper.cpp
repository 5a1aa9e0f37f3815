// The real-time stream helper: one shared live stream, its state and its reconnection.
#include "RealStreamHelper.h"

#include <limits>

#include "CreateStream.h"
#include "Playlist/SyncGroup.h"
#include "Teardown.h"
#include "component/ObjectTable.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

using Component::TComPtr;

namespace {

// The table of shared helpers exists before the first lookup.
const struct BuildTableAtLoad {
    BuildTableAtLoad() { Component::Detail::ObjectTableHolder<CRealStreamHelper>::table(); }
} buildTableAtLoad;

// The teardowns that cannot run where they were asked for (a helper released or
// stopped on a thread that is delivering to it) run on the stream module's teardown
// thread.
void destroyHelper(void* helper) {
    delete static_cast<CRealStreamHelper*>(helper);
}

// Balances the addRef made by stopStreamLater. The release comes last because it may drop the
// final reference, after which the helper must not be touched.
void finishStopAndRelease(void* argument) {
    CRealStreamHelper* helper = static_cast<CRealStreamHelper*>(argument);
    helper->finishStop();
    helper->release();
}

void finishStartAndRelease(void* argument) {
    CRealStreamHelper* helper = static_cast<CRealStreamHelper*>(argument);
    helper->finishStart();
    helper->release();
}

// A VideoChannel that is missing or not an integer gives channel 0.
int32_t channelOf(const Json::Value& description) {
    const Json::Value& channel = description["VideoChannel"];
    return channel.isInt() ? channel.asInt() : 0;
}

}  // namespace

// The helpers this thread is inside: deliveries (handle_frame) and the interface calls
// that fire state procedures (attach, detach and the deferred start and stop, which hold
// the helper's attach lock). A helper released inside one is deleted when the outermost
// one ends: by this thread after an interface call, by the teardown thread after a
// delivery or when the thread is inside some helper's delivery or procedure.
//
// Each scope also enters the stream module's shared delivery scope, so that the other
// helpers (file, file-list) see a real-time delivery or state procedure as one of the
// library's procedures and defer what they would wait for there. In turn, a scope of
// another helper on this thread (a file or file-list delivery), or a pass of the refresh
// thread (a file-list status procedure), counts here as a delivery.
struct CRealStreamHelper::DeliveryScope {
    DeliveryScope(CRealStreamHelper* helper, bool delivering)
        : shared(helper), helper(helper), delivering(delivering), next(top()) {
        top() = this;
    }
    ~DeliveryScope() {
        // Counted while this scope is still in both lists.
        const bool elsewhere = insideOtherProcedure();
        top() = next;
        if (!helper->m_destroyPending.load() || inside(helper)) return;
        if (delivering || anyDelivering() || elsewhere)
            Detail::runOnTeardownThread(&destroyHelper, helper);
        else
            delete helper;
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    static DeliveryScope*& top() {
        static thread_local DeliveryScope* scopes = nullptr;
        return scopes;
    }
    static bool inside(const CRealStreamHelper* helper) {
        for (DeliveryScope* s = top(); s; s = s->next)
            if (s->helper == helper) return true;
        return false;
    }
    static bool anyDelivering() {
        for (DeliveryScope* s = top(); s; s = s->next)
            if (s->delivering) return true;
        return false;
    }
    // true when this thread is inside a delivery or procedure of a helper of another kind:
    // a shared scope that no real-time scope entered, or a pass of the refresh thread.
    static bool insideOtherProcedure() {
        int own = 0;
        for (DeliveryScope* s = top(); s; s = s->next) ++own;
        return Detail::DeliveryScope::depth() > own || CTimesliceThread::insidePass();
    }
    // false when this thread is inside a delivery of any helper (of any kind), or inside an
    // interface call of another helper (holding that helper's attach lock): taking this
    // helper's attach lock there could wait for a thread that waits for this one.
    static bool mayLock(const CRealStreamHelper* helper) {
        if (insideOtherProcedure()) return false;
        for (DeliveryScope* s = top(); s; s = s->next)
            if (s->delivering || s->helper != helper) return false;
        return true;
    }

    Detail::DeliveryScope shared;  // first in, last out
    CRealStreamHelper* helper;
    bool delivering;
    DeliveryScope* next;
};

CRealStreamHelper::CRealStreamHelper(const Json::Value& description)
    : m_frameSignal(16),
      m_source(Detail::createRealStream(description)),
      m_stateSignal(16),
      m_state(realStreamStopped),
      m_errorCode(0),
      m_offline(true),
      m_stopping(false),
      m_connectTimer("RealStreamHelperConnect"),
      m_delayTimer("RealStreamHelperDelay"),
      m_description(description),
      m_channel(channelOf(description)),
      m_caching(false),
      m_cache(1680),
      m_dropping(false),
      m_running(false),
      m_starts(0),
      m_destroyPending(false) {
    m_cache.setMaxCount(0);
    m_cache.setAccepting(false);
}

CRealStreamHelper::~CRealStreamHelper() {
    // Set before the timers stop, so that their callbacks and handle_frame don't start them again.
    // A delivery that tested the flag just before may still start the delay timer, hence the
    // second stopTimers once the source is detached.
    m_stopping = true;
    stopTimers();
    TComPtr<IStreamSource> source = takeSource();
    if (source) source->detach(handler());
    stopTimers();
}

void CRealStreamHelper::destroy() {
    if (DeliveryScope::inside(this)) {
        m_destroyPending = true;
        return;
    }
    if (DeliveryScope::anyDelivering() || DeliveryScope::insideOtherProcedure()) {
        // Released from inside another helper's delivery or procedure (of any kind): this
        // helper's teardown waits for its own deliveries, whose procedures may be waiting
        // for this thread. (No pending mark: a delivery of this helper ending on its own
        // thread would delete it again.)
        Detail::runOnTeardownThread(&destroyHelper, this);
        return;
    }
    delete this;
}

Infra::CVersion CRealStreamHelper::getVersion() {
    return Infra::CVersion("RealStreamHelper", 1, 0, 0, "", "Nov  6 2021");
}

bool CRealStreamHelper::setOptions(const Json::Value&) {
    return true;
}

bool CRealStreamHelper::attach(const FrameProc& proc) {
    DeliveryScope scope(this, false);
    if (!DeliveryScope::mayLock(this)) {
        // From a procedure (a delivery of any helper, a state procedure of another helper
        // or a file-list status procedure on the refresh thread): a host thread inside
        // detach may hold the attach lock while it waits for this very call, so the lock
        // is not taken here; a start runs on the teardown thread, which takes it.
        const int32_t r = m_frameSignal.attach(proc, 0);
        if (r == 1) startStreamLater();
        return attachAccepted(r);
    }
    Infra::CGuard guard(m_attachLock);
    const int32_t r = m_frameSignal.attach(proc, 0);
    if (r == 1) startStream();
    return attachAccepted(r);
}

bool CRealStreamHelper::attachAccepted(int32_t r) {
    if (r < 1 && r != -2) {
        INFRA_INFO("chan(%d)%s:%d: proc not attached!\n", m_channel, INFRA_SOURCE_FILE, __LINE__);
        return false;
    }
    return true;
}

void CRealStreamHelper::startStream() {
    // A stop asked for by a procedure that detached itself has not run yet: the stream
    // still runs, and that stop will find a frame procedure and leave it running.
    if (m_running) return;
    m_running = true;
    const uint64_t start = ++m_starts;
    TComPtr<IStreamSource> source = copySource();
    if (source && source->attach(handler())) return;
    INFRA_WARN("chan(%d) create stream source in start failed!\n", m_channel);
    changeState(realStreamOffline);
    // A state procedure stopped the stream (and may have started it again): that stop and
    // start did the rest.
    if (!m_running || start != m_starts) return;
    if (source) {
        takeSource();
        source->detach(handler());
    }
    m_connectTimer.start(connectProc(), 0, 2000, 0, 60000);
}

bool CRealStreamHelper::detach(const FrameProc& proc, bool wait) {
    DeliveryScope scope(this, false);
    if (!DeliveryScope::mayLock(this)) {
        // As in attach: the lock is not taken from inside a procedure; a stop runs on the
        // teardown thread.
        const int32_t r = m_frameSignal.detach(proc, wait);
        if (r == 0) stopStreamLater();
        return r >= 0;
    }
    Infra::CGuard guard(m_attachLock);
    const int32_t r = m_frameSignal.detach(proc, wait);
    if (r == 0) stopStream();
    return r >= 0;
}

// Only a snapshot: the lock may change hands before the caller looks at the answer.
bool CRealStreamHelper::attachLockHeld() {
    if (!m_attachLock.tryEnter()) return true;
    m_attachLock.leave();
    return false;
}

void CRealStreamHelper::stopStream() {
    m_stopping = true;
    stopTimers();
    TComPtr<IStreamSource> source = takeSource();
    if (!source)
        INFRA_ERROR("stream source is null \n");
    else
        source->detach(handler());
    source.reset();
    stopTimers();
    m_dropping = false;
    m_running = false;
    m_stopping = false;
    m_offline = true;
    changeState(realStreamStopped);
    m_cache.clear();
}

void CRealStreamHelper::finishStop() {
    DeliveryScope scope(this, false);
    Infra::CGuard guard(m_attachLock);
    if (m_frameSignal.count() == 0 && m_running) stopStream();
}

void CRealStreamHelper::finishStart() {
    DeliveryScope scope(this, false);
    Infra::CGuard guard(m_attachLock);
    if (m_frameSignal.count() > 0) startStream();
}

void CRealStreamHelper::stopStreamLater() {
    // This reference keeps the helper alive until the teardown thread has finished the stop.
    addRef();
    Detail::runOnTeardownThread(&finishStopAndRelease, this);
}

void CRealStreamHelper::startStreamLater() {
    addRef();
    Detail::runOnTeardownThread(&finishStartAndRelease, this);
}

bool CRealStreamHelper::getFrame(uint64_t& position, int64_t& lost, CMediaFrame* out) {
    // True only says that out was given, not that the cache held a frame.
    if (!out) return false;
    *out = m_cache.get(position, lost);
    return true;
}

bool CRealStreamHelper::findPosition(uint32_t seconds, uint64_t* position) {
    if (!position) return false;
    // Clamped because the cache takes a signed value: 3000000000 becomes 2147483647 instead of
    // wrapping to a negative number.
    const uint32_t most = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    *position = m_cache.findPosition(static_cast<int32_t>(seconds > most ? most : seconds));
    return true;
}

bool CRealStreamHelper::setCacheSize(uint32_t count) {
    // The cache is made ready before m_caching lets handle_frame push into it, and switching off
    // goes the other way round. A count of 0 does not clear the frames already cached.
    if (count != 0) {
        m_cache.setMaxCount(static_cast<int64_t>(count));
        m_cache.setAccepting(true);
        m_caching = true;
    } else {
        m_caching = false;
        m_cache.setAccepting(false);
    }
    return true;
}

bool CRealStreamHelper::attachStatusProc(const RealStreamStateProc& proc) {
    return Infra::Detail::attachAccepted(m_stateSignal.attach(proc, 0));
}

bool CRealStreamHelper::detachStatusProc(const RealStreamStateProc& proc, bool wait) {
    return m_stateSignal.detach(proc, wait) >= 0;
}

bool CRealStreamHelper::getState(int32_t* state) {
    if (!state) return false;
    *state = m_state;
    return true;
}

bool CRealStreamHelper::getErrorCode(uint32_t* code) {
    if (!code) return false;
    *code = m_errorCode;
    return true;
}

void CRealStreamHelper::handle_frame(CMediaFrame& frame) {
    // Released by its last user, waiting for the teardown thread: nobody to deliver to.
    if (m_destroyPending.load(std::memory_order_relaxed)) return;
    DeliveryScope scope(this, true);
    if (frame.valid()) {
        // A frame from a source that reported a loss and is being dropped is delivered,
        // but it does not end the loss: only a frame of the next source does.
        if (!m_dropping.load() && m_offline.load(std::memory_order_relaxed) && m_offline.exchange(false)) {
            INFRA_INFO("chan(%d)%s:%d: online detected!\n", m_channel, INFRA_SOURCE_FILE, __LINE__);
            changeState(realStreamOnline);
        }
        if (m_caching.load(std::memory_order_relaxed)) m_cache.push(frame);
        m_frameSignal(frame);
        return;
    }
    m_dropping = true;
    m_offline = true;
    changeState(realStreamOffline);
    m_cache.clear();
    if (!m_stopping)
        m_delayTimer.start(Infra::TFunction1<void, unsigned long>(&CRealStreamHelper::onDelayTimer, this), 0,
                           0, 0, 60000);
}

void CRealStreamHelper::onDelayTimer(unsigned long) {
    m_connectTimer.stopAndWait();
    TComPtr<IStreamSource> source = takeSource();
    if (source) {
        source->detach(handler());
        source.reset();
    }
    // The source is gone: whatever its late frames did, the helper is offline until a
    // frame of the next one.
    m_offline = true;
    if (!m_stopping) m_connectTimer.start(connectProc(), 2000, 2000, 0, 60000);
}

void CRealStreamHelper::onConnectTimer(unsigned long) {
    if (!m_offline || m_stopping) {
        m_connectTimer.stop(false);
        // A teardown has begun: it must find no new source made or attached.
        if (m_stopping) return;
    }
    if (!copySource()) {
        TComPtr<IStreamSource> created = Detail::createRealStream(m_description);
        if (!created) return;
        storeSource(created);
    }
    if (m_stopping || !m_offline) return;
    TComPtr<IStreamSource> source = copySource();
    if (!source) return;
    // The lost source was detached before this timer started: frames from now on are the
    // new source's.
    m_dropping = false;
    if (source->attach(handler())) {
        m_connectTimer.stop(false);
        return;
    }
    takeSource();
    source->detach(handler());
}

void CRealStreamHelper::changeState(RealStreamHelperState state) {
    // Read before the procedures run, since they could overwrite the last error, and stored first
    // so that they can already query it.
    m_errorCode = static_cast<uint32_t>(Infra::getLastError());
    m_state = state;
    m_stateSignal(state);
}

TComPtr<IStreamSource> CRealStreamHelper::copySource() {
    Infra::CGuard guard(m_sourceLock);
    // The caller gets its own reference and uses the source outside the lock.
    return m_source;
}

TComPtr<IStreamSource> CRealStreamHelper::takeSource() {
    TComPtr<IStreamSource> taken;
    Infra::CGuard guard(m_sourceLock);
    // The swap gives the source to one caller only; a second one gets null and has nothing to
    // detach.
    taken.swap(m_source);
    return taken;
}

void CRealStreamHelper::storeSource(const TComPtr<IStreamSource>& source) {
    // Declared outside the locked block, so a replaced source is released after the lock is left.
    TComPtr<IStreamSource> old;
    {
        Infra::CGuard guard(m_sourceLock);
        old = m_source;
        m_source = source;
    }
}

void CRealStreamHelper::stopTimers() {
    // A delay callback still running can start the connect timer just after it was stopped, so
    // both are stopped again until neither is started or running. Callers set m_stopping first,
    // otherwise the callbacks could keep restarting them.
    for (;;) {
        m_connectTimer.stopAndWait();
        m_delayTimer.stopAndWait();
        if (!m_connectTimer.isStarted() && !m_delayTimer.isStarted() && !m_connectTimer.isRunning() &&
            !m_delayTimer.isRunning())
            return;
    }
}

}  // namespace Stream
}  // namespace General
