// Sync groups and the refresh thread.
#include "Playlist/SyncGroup.h"

#include <algorithm>
#include <utility>

#include "infra/infra3/Atomic.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

using Infra::CGuard;
using Infra::CTime;

namespace {

// The deletions queued by the pass running on this thread; null outside a pass.
std::vector<std::function<void()>>*& passDeletions() {
    static thread_local std::vector<std::function<void()>>* deletions = nullptr;
    return deletions;
}

}  // namespace

CTimesliceThread::CTimesliceThread(const char* name, int maxProcs, int intervalMs, bool manual)
    : CThread(name, 64, 0, 0),
      m_procs(maxProcs),
      m_maxProcs(maxProcs),
      m_count(0),
      m_interval(intervalMs),
      m_manual(manual) {}

CTimesliceThread::~CTimesliceThread() {
    if (!m_manual && looping()) destroyThread();
}

bool CTimesliceThread::attach(const Infra::TFunction0<void>& proc) {
    // The whole attach, thread start included, under the mutex: a detach that stops the
    // thread cannot interleave. Ticks never take it.
    CGuard guard(m_mutex);
    if (m_count >= m_maxProcs) return false;
    const int32_t result = m_procs.attach(proc);
    if (result < 0) return false;
    // A thread stopping itself is not over yet: createThread waits for it, then starts.
    if (!m_manual && !looping()) createThread();
    m_count = result;
    return true;
}

bool CTimesliceThread::detach(const Infra::TFunction0<void>& proc, bool wait) {
    CGuard guard(m_mutex);
    if (m_count <= 0) return false;
    const int32_t result = m_procs.detach(proc, wait);
    if (result < 0) return false;
    if (result == 0 && !m_manual && looping()) destroyThread();
    m_count = result;
    return true;
}

int CTimesliceThread::count() {
    CGuard guard(m_mutex);
    return m_count;
}

void CTimesliceThread::runPass() {
    std::vector<std::function<void()>> deletions;
    std::vector<std::function<void()>>* outer = passDeletions();
    passDeletions() = &deletions;
    m_procs();
    passDeletions() = outer;
    // A deletion may release more objects; those run at once, outside any tick.
    for (size_t i = 0; i < deletions.size(); ++i) deletions[i]();
}

bool CTimesliceThread::insidePass() {
    return passDeletions() != nullptr;
}

void CTimesliceThread::deleteAfterPass(const std::function<void()>& deletion) {
    std::vector<std::function<void()>>* deletions = passDeletions();
    if (deletions != nullptr) {
        deletions->push_back(deletion);
    } else {
        deletion();
    }
}

void CTimesliceThread::threadProc() {
    while (looping()) {
        runPass();
        CThread::sleep(static_cast<unsigned int>(m_interval));
    }
}

CTimesliceThread& CTimesliceThread::instance() {
    static CTimesliceThread thread("cmdRefreshTimer", 16, 100);
    return thread;
}

CSyncGroup::CSyncGroup() : CSyncGroup(CTimesliceThread::instance()) {}

CSyncGroup::CSyncGroup(CTimesliceThread& thread)
    : m_sectionsPending(false), m_id(nextId()), m_changed(false), m_inTick(false), m_count(0), m_thread(thread), m_ticked(false) {
    m_ticked = attachTimer();
    m_timetable.clear();
}

CSyncGroup::~CSyncGroup() {
    // A tick of this group in progress returns first; the last group stops the thread.
    detachTimer();
    CGuard guard(m_mutex);
    m_members.clear();
}

uint32_t CSyncGroup::nextId() {
    static Infra::CAtomicInt64 counter(0);
    return static_cast<uint32_t>(++counter);
}

Infra::CMutex& CSyncGroup::membershipMutex() {
    static Infra::CMutex mutex;
    return mutex;
}

bool CSyncGroup::attachTimer() {
    return m_thread.attach(tickProc());
}

void CSyncGroup::detachTimer() {
    if (m_ticked) m_thread.detach(tickProc(), true);
}

bool CSyncGroup::insertAndAddRef(CPlaylistStream* stream) {
    if (stream == nullptr) return true;
    CGuard guard(m_mutex);
    if (std::find(m_members.begin(), m_members.end(), stream) != m_members.end()) return true;
    INFRA_DEBUG("tracepoint:\n");
    m_timetable.unite(stream->getPlaylistTimetable());
    m_members.push_back(stream);
    ++m_count;
    // Handed out at the next tick: a newcomer plays through the gaps that the host's
    // sections and the other members' recordings cover, as the others do.
    m_changed = true;
    return true;
}

bool CSyncGroup::removeAndRelease(CPlaylistStream* stream) {
    if (removeMember(stream)) {
        CSyncGroup* self = this;
        CTimesliceThread::deleteAfterPass([self] { delete self; });
    }
    return true;
}

bool CSyncGroup::removeMember(CPlaylistStream* stream) {
    CGuard guard(m_mutex);
    std::vector<CPlaylistStream*>::iterator it = std::find(m_members.begin(), m_members.end(), stream);
    if (it != m_members.end()) {
        // Inside this group's tick (a status procedure) it is only nulled, so the tick
        // keeps its indexes; the tick compacts the list when it ends.
        if (m_inTick) {
            *it = nullptr;
        } else {
            m_members.erase(it);
        }
        --m_count;
        mergeSections();
        rebuildTimetable();
    }
    // Decided under the lock: no one can join a group whose last member is leaving.
    return m_count == 0;
}

bool CSyncGroup::addTimeSections(const TimeSection* sections, uint64_t count) {
    // Queued under the command mutex, a leaf: a helper may add sections while a status
    // procedure holds this group's mutex on the refresh thread. Merged before the
    // timetable is next read, rebuilt or handed out.
    std::vector<Timetable::Range> ranges;
    if (sections != nullptr) {
        for (uint64_t i = 0; i < count; ++i) {
            const CTime& s = sections[i].start;
            const CTime& e = sections[i].end;
            const Timetable::Range range = {
                toTimetableSeconds(CTime(s.year, s.month, s.day, s.hour, s.minute, s.second)),
                toTimetableSeconds(CTime(e.year, e.month, e.day, e.hour, e.minute, e.second))};
            ranges.push_back(range);
        }
    }
    CGuard guard(m_commandMutex);
    m_pendingSections.insert(m_pendingSections.end(), ranges.begin(), ranges.end());
    m_sectionsPending = true;
    return true;
}

void CSyncGroup::mergeSections() {
    std::vector<Timetable::Range> ranges;
    {
        CGuard guard(m_commandMutex);
        if (!m_sectionsPending) return;
        ranges.swap(m_pendingSections);
        m_sectionsPending = false;
    }
    for (const Timetable::Range& range : ranges) m_timetable.add(range);
    m_changed = true;
}

void CSyncGroup::postCommand(const SyncCommand& command) {
    CGuard guard(m_commandMutex);
    m_commands.push_back(command);
}

void CSyncGroup::onTimer() {
    bool haveCommand = false;
    SyncCommand command;
    {
        CGuard guard(m_commandMutex);
        if (!m_commands.empty()) {
            command = std::move(m_commands.front());
            m_commands.pop_front();
            haveCommand = true;
        }
    }
    CGuard guard(m_mutex);
    m_inTick = true;
    mergeSections();
    if (m_changed) distributeTimetable();
    // By index against the current size: a status procedure may change the members.
    for (size_t i = 0; i < m_members.size(); ++i) {
        CPlaylistStream* member = m_members[i];
        if (member == nullptr) continue;
        if (!haveCommand) {
            member->inspect();
        } else {
            SyncCommand copy = command;
            if (copy.type == SyncCommand::kPlayFile && member != command.origin) copy.type = SyncCommand::kSeekToFile;
            member->action(copy);
        }
    }
    m_inTick = false;
    m_members.erase(std::remove(m_members.begin(), m_members.end(), nullptr), m_members.end());
}

int CSyncGroup::getId() {
    return memberCount() < 2 ? -1 : static_cast<int>(m_id);
}

size_t CSyncGroup::memberCount() {
    // Without the group mutex: a host getter may run while a status procedure holds it.
    return m_count.load();
}

Timetable CSyncGroup::timetable() {
    CGuard guard(m_mutex);
    mergeSections();
    return m_timetable;
}

void CSyncGroup::rebuildTimetable() {
    m_timetable.clear();
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i] != nullptr) m_timetable.unite(m_members[i]->getPlaylistTimetable());
    }
    m_changed = true;
}

void CSyncGroup::distributeTimetable() {
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i] != nullptr) m_members[i]->setTimetable(m_timetable);
    }
    m_changed = false;
}

}  // namespace Stream
}  // namespace General
