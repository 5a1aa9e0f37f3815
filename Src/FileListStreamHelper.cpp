// The file-list stream helper and its factory's object.
#include "FileListStreamHelper.h"

#include "Teardown.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

using Infra::CGuard;
using Infra::CTime;

namespace {

void deleteHelper(void* helper) {
    delete static_cast<CFileListStreamHelper*>(helper);
}

// A syncWith handed to the teardown thread, holding a reference to both helpers.
struct DeferredMove {
    CFileListStreamHelper* self;
    CFileListStreamHelper* peer;
};

void runDeferredMove(void* argument) {
    DeferredMove* move = static_cast<DeferredMove*>(argument);
    move->self->moveTo(move->peer);
    if (move->peer != nullptr) move->peer->release();
    move->self->release();
    delete move;
}

}  // namespace

CFileListStreamHelper::CFileListStreamHelper(const FileRecord* files, uint32_t count,
                                             const Json::Value& description)
    : m_dataSignal(8),
      m_statusSignal(8),
      m_stream(new CPlaylistStream(files, count, description)),
      m_group(nullptr),
      m_destroyPending(false) {
    m_stream->attach(dataProc());
    m_stream->attachStatusProc(statusProc());
    // No membership mutex: nobody else knows the new group or this helper yet, and the
    // group's attach to the refresh thread may wait for a stopping thread to end.
    CSyncGroup* group = new CSyncGroup;  // refused by a full refresh thread: isTicked is false
    group->insertAndAddRef(m_stream.get());
    CGuard guard(m_groupLock);
    m_group = group;
}

CFileListStreamHelper::~CFileListStreamHelper() {
    CSyncGroup* emptied = nullptr;
    {
        // Out of the group first, so that no tick reaches the stream any more.
        CGuard membership(CSyncGroup::membershipMutex());
        emptied = leaveGroup();
    }
    // The group goes outside the membership mutex: its destructor waits for its tick.
    if (emptied != nullptr) CTimesliceThread::deleteAfterPass([emptied] { delete emptied; });
    m_stream->detachStatusProc(statusProc(), true);
    m_stream->detach(dataProc(), true);
    m_stream.reset();
}

bool CFileListStreamHelper::isTicked() {
    CGuard guard(m_groupLock);
    return m_group != nullptr && m_group->isTicked();
}

void CFileListStreamHelper::destroy() {
    if (Detail::DeliveryScope::any() || CTimesliceThread::insidePass()) {
        // Released inside a frame procedure (its own or any other helper's, of any kind:
        // a real-time frame or state procedure enters a delivery scope too) or inside a
        // pass of the refresh thread (a status procedure): the destructor takes a group
        // mutex, which a tick may hold while it waits for this very delivery, or which
        // this very tick holds, and its detaches wait for deliveries. It runs on the
        // teardown thread instead, so that the refresh thread never waits for a
        // delivery outside a tick; frames that still arrive reach nobody.
        m_destroyPending = true;
        Detail::runOnTeardownThread(&deleteHelper, this);
        return;
    }
    delete this;
}

Infra::CVersion CFileListStreamHelper::getVersion() {
    return Infra::CVersion("FileListStreamHelper", 1, 0, 0, "", "Nov  6 2021");
}

void CFileListStreamHelper::post(SyncCommand& command) {
    command.origin = m_stream.get();
    CGuard guard(m_groupLock);
    if (m_group != nullptr) m_group->postCommand(command);
}

bool CFileListStreamHelper::setOptions(const Json::Value&) {
    return true;
}

bool CFileListStreamHelper::attach(const Infra::TFunction1<void, CMediaFrame&>& proc) {
    return Infra::Detail::attachAccepted(m_dataSignal.attach(proc));
}

bool CFileListStreamHelper::detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) {
    // The whole group stops: one host leaving a shared timeline stops it for all.
    SyncCommand stop;
    stop.type = SyncCommand::kStop;
    post(stop);
    return m_dataSignal.detach(proc, wait) >= 0;
}

bool CFileListStreamHelper::addTimeSections(const TimeSection* sections, uint64_t count) {
    CGuard guard(m_groupLock);
    if (m_group != nullptr) m_group->addTimeSections(sections, count);
    return true;
}

bool CFileListStreamHelper::setSpeed(float speed) {
    SyncCommand command;
    command.type = SyncCommand::kSetSpeed;
    command.speed = speed;
    post(command);
    return true;
}

bool CFileListStreamHelper::getSpeed(float* speed) {
    if (speed == nullptr) return false;
    m_stream->getSpeed(speed);
    return true;
}

bool CFileListStreamHelper::play() {
    SyncCommand command;
    command.type = SyncCommand::kPlay;
    post(command);
    return true;
}

bool CFileListStreamHelper::pause() {
    SyncCommand command;
    command.type = SyncCommand::kPause;
    post(command);
    return true;
}

bool CFileListStreamHelper::step(uint32_t count, bool flag) {
    SyncCommand command;
    command.type = SyncCommand::kStep;
    command.count = count;
    command.flag = flag;
    post(command);
    return true;
}

bool CFileListStreamHelper::seek(const CTime& time) {
    SyncCommand command;
    command.type = SyncCommand::kSeek;
    command.time = toTimetableSeconds(time);
    post(command);
    return true;
}

bool CFileListStreamHelper::playFile(const char* name) {
    // A name the list lacks would move the other helpers to second 0: nothing is posted.
    if (name == nullptr) return false;
    const MediaInfo info = m_stream->getMediaInfo(name);
    if (info.name.empty() || info.name != name) return false;
    float speed = 0.0f;
    getSpeed(&speed);
    const CTime& t = speed > 0.0f ? info.start : info.end;
    SyncCommand command;
    command.type = SyncCommand::kPlayFile;
    command.name = name;
    command.seconds = toTimetableSeconds(CTime(t.year, t.month, t.day, t.hour, t.minute, t.second));
    post(command);
    return true;
}

bool CFileListStreamHelper::playNext() {
    const MediaInfo info = m_stream->getMediaInfo(m_stream->getCurrentIndex() + 1, true);
    playFile(info.name.c_str());
    return true;
}

bool CFileListStreamHelper::playPrev() {
    const MediaInfo info = m_stream->getMediaInfo(m_stream->getCurrentIndex() - 1, false);
    playFile(info.name.c_str());
    return true;
}

bool CFileListStreamHelper::getFileName(Infra::flex_string& name) {
    m_stream->getFileName(name);
    return true;
}

bool CFileListStreamHelper::getCurrentTime(CTime* time) {
    return m_stream->getCurrentTime(time);
}

bool CFileListStreamHelper::syncWith(Component::TComPtr<IFileListStreamHelper> other) {
    // A helper of another implementation counts as null.
    CFileListStreamHelper* peer = dynamic_cast<CFileListStreamHelper*>(other.get());
    if (peer == this) return false;
    if (Detail::DeliveryScope::any() || CTimesliceThread::insidePass()) {
        // From a frame procedure of any helper (a real-time state procedure included), on
        // a source thread (a tick may hold the group mutex while it waits for this
        // delivery), or from a status procedure inside a tick (which holds the group
        // mutex): the move takes group mutexes and waits for deliveries of this helper's
        // files, so it runs on the teardown thread.
        addRef();
        if (peer != nullptr) peer->addRef();
        Detail::runOnTeardownThread(&runDeferredMove, new DeferredMove{this, peer});
        return true;
    }
    // A status procedure called during the move may drop the caller's last reference:
    // the helper stays alive until its own fires are over.
    addRef();
    const bool moved = moveTo(peer);
    release();
    return moved;
}

CSyncGroup* CFileListStreamHelper::leaveGroup() {
    CSyncGroup* group;
    {
        // Posters hold m_groupLock while they use the group: once it is cleared, none
        // is left inside it.
        CGuard guard(m_groupLock);
        group = m_group;
        m_group = nullptr;
    }
    return group != nullptr && group->removeMember(m_stream.get()) ? group : nullptr;
}

void CFileListStreamHelper::joinGroup(CSyncGroup* group) {
    group->insertAndAddRef(m_stream.get());
    CGuard guard(m_groupLock);
    m_group = group;
}

bool CFileListStreamHelper::moveTo(CFileListStreamHelper* peer) {
    // The membership mutex is held only to change groups, never while the stream waits
    // for a delivery (taking the peer's time may close a file) nor while a status fires:
    // a frame procedure of that file may release any helper, and a status procedure may
    // call any operation. Lock order: membership mutex, m_groupLock, the group's mutex.
    CSyncGroup* emptied = nullptr;
    uint32_t status;
    if (peer == nullptr) {
        CGuard membership(CSyncGroup::membershipMutex());
        CSyncGroup* group = m_group;  // changed only under the membership mutex
        if (group == nullptr || group->getId() == -1) return true;
        CSyncGroup* fresh = new CSyncGroup;
        if (!fresh->isTicked()) {
            // The refresh thread drives 16 groups: the helper stays where it is.
            delete fresh;
            INFRA_ERROR("refresh thread drives 16 sync groups already, helper stays in its group\n");
            Infra::setLastError(Component::kErrorCreateObjectFailed);
            return false;
        }
        emptied = leaveGroup();
        joinGroup(fresh);
        status = 3;
    } else {
        {
            // Out first: no tick reaches the stream while it takes the peer's time here.
            CGuard membership(CSyncGroup::membershipMutex());
            emptied = leaveGroup();
        }
        if (emptied != nullptr) {
            CTimesliceThread::deleteAfterPass([emptied] { delete emptied; });
            emptied = nullptr;
        }
        m_stream->pause();
        CTime t(0, true);
        int state = 0;
        if (peer->getCurrentTime(&t) && peer->getState(&state)) {
            float speed = 0.0f;
            peer->getSpeed(&speed);
            if (state == 1) {
                m_stream->setSpeed(speed);
                m_stream->seek(t);
            } else if (state == 2) {
                m_stream->setSpeed(speed);
            }
        }
        {
            CGuard membership(CSyncGroup::membershipMutex());
            if (m_group == nullptr) {
                // A peer in the middle of a move of its own has no group this moment: a
                // group of this helper's own then, so that it is never left without one.
                if (peer->m_group != nullptr) {
                    joinGroup(peer->m_group);
                } else {
                    joinGroup(new CSyncGroup);
                }
            }
            // Else a move on another thread placed the helper meanwhile; that one stands.
        }
        status = 2;
    }
    if (emptied != nullptr) CTimesliceThread::deleteAfterPass([emptied] { delete emptied; });
    m_statusSignal(status);
    return true;
}

bool CFileListStreamHelper::getSyncGroupId(int* id) {
    if (id == nullptr) return false;
    CGuard guard(m_groupLock);
    *id = m_group != nullptr ? m_group->getId() : -1;
    return true;
}

bool CFileListStreamHelper::attachStatusProc(const Infra::TFunction1<void, uint32_t>& proc) {
    return Infra::Detail::attachAccepted(m_statusSignal.attach(proc));
}

bool CFileListStreamHelper::detachStatusProc(const Infra::TFunction1<void, uint32_t>& proc, bool wait) {
    return m_statusSignal.detach(proc, wait) >= 0;
}

bool CFileListStreamHelper::getState(int* state) {
    if (state == nullptr) return false;
    m_stream->getState(state);
    return true;
}

bool CFileListStreamHelper::getErrorCode(uint32_t*) {
    return true;
}

void CFileListStreamHelper::onData(CMediaFrame& frame) {
    // Released by its last user, waiting for the teardown thread: nobody to deliver to.
    if (m_destroyPending.load(std::memory_order_relaxed)) return;
    Detail::DeliveryScope scope(this);
    m_dataSignal(frame);
}

void CFileListStreamHelper::onStatus(uint32_t code) {
    if (m_destroyPending.load(std::memory_order_relaxed)) return;
    m_statusSignal(code);
}

}  // namespace Stream
}  // namespace General
