// Sync groups and the refresh thread.
//
// A sync group keeps playlist streams on one timeline: playback calls of any member's
// helper are posted as commands, and the refresh thread carries out the oldest command
// on every member at the next tick (one command per tick, in posting order); ticks
// without a command inspect each member. The group also keeps the union of its members'
// timetables plus the sections the host adds, and hands it to the members.
//
// The refresh thread ("cmdRefreshTimer") calls the tick of every attached group, then
// sleeps 100 ms. It drives at most 16 groups; it starts with the first group and stops
// with the last, both under one lock so a group made while the last one goes is ticked.
//
// Locks: the command mutex is never held with another lock; the group mutex is taken
// before a member stream's locks (and after the helpers' membership mutex). A tick holds
// the group mutex while a member closes a file, which waits for that file's delivery:
// nothing may take a group mutex from inside a frame procedure, so the file-list helper
// hands its membership changes and destruction from there, and from inside a pass, to
// the teardown thread. A group emptied on the refresh thread inside a pass is deleted
// after that pass (deleteAfterPass), never under its own tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <vector>

#include "Playlist/PlaylistStream.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Thread.h"

namespace General {
namespace Stream {

class CTimesliceThread : public Infra::CThread {
public:
    // manual: the thread body is never started; passes run only through runPass (tests).
    CTimesliceThread(const char* name, int maxProcs, int intervalMs, bool manual = false);
    ~CTimesliceThread() override;

    // false when maxProcs procs are attached, or the proc is empty or attached already.
    // The first proc starts the thread.
    bool attach(const Infra::TFunction0<void>& proc);
    // false when the proc is not attached. With wait, a call of it in progress on the
    // refresh thread has returned first. The last proc stops the thread.
    bool detach(const Infra::TFunction0<void>& proc, bool wait);
    int count();

    // One pass: every attached proc once, in slot order; then the deletions queued
    // during the pass.
    void runPass();
    // true on a thread running a pass.
    static bool insidePass();
    // Runs the deletion now, or after the pass when called inside one on this thread.
    static void deleteAfterPass(const std::function<void()>& deletion);

    // "cmdRefreshTimer": 16 procs, 100 ms.
    static CTimesliceThread& instance();

protected:
    void threadProc() override;

private:
    Infra::TSignal0 m_procs;
    Infra::CMutex m_mutex;      // guards m_count; held across a whole attach or detach
    const int32_t m_maxProcs;
    int32_t m_count;
    const int32_t m_interval;
    const bool m_manual;
};

class CSyncGroup {
public:
    // Attaches its tick to the shared refresh thread (or to thread, in tests).
    CSyncGroup();
    explicit CSyncGroup(CTimesliceThread& thread);
    ~CSyncGroup();
    CSyncGroup(const CSyncGroup&) = delete;
    CSyncGroup& operator=(const CSyncGroup&) = delete;

    // false when the refresh thread refused the tick: such a group is never ticked.
    bool isTicked() const { return m_ticked; }

    // Adds the stream (once) and its playlist timetable; every member gets the group
    // timetable at the next tick. true.
    bool insertAndAddRef(CPlaylistStream* stream);
    // Removes the stream and rebuilds the timetable; the group deletes itself when no
    // member is left (after the pass when on the refresh thread). true.
    bool removeAndRelease(CPlaylistStream* stream);
    // removeAndRelease without the deletion: true when no member is left, and the
    // caller deletes the group (through deleteAfterPass) once its own locks are left.
    bool removeMember(CPlaylistStream* stream);
    // Adds the normalised sections; the members get the timetable at the next tick.
    // Null sections add nothing; a count of 0 still hands the timetable out again. true.
    bool addTimeSections(const TimeSection* sections, uint64_t count);
    void postCommand(const SyncCommand& command);
    // The tick: the oldest command on every member, or inspect without one.
    void onTimer();
    // -1 with fewer than 2 members, else the id.
    int getId();
    uint32_t id() const { return m_id; }
    size_t memberCount();
    // A copy of the group timetable.
    Timetable timetable();

    static uint32_t nextId();
    // Group membership changes (helper creation, destruction, syncWith) take this first.
    static Infra::CMutex& membershipMutex();

private:
    void init();
    bool attachTimer();
    void detachTimer();
    // Adds the queued sections to the timetable (m_mutex held).
    void mergeSections();
    void rebuildTimetable();
    void distributeTimetable();
    Infra::TFunction0<void> tickProc() { return Infra::TFunction0<void>(&CSyncGroup::onTimer, this); }

    std::vector<CPlaylistStream*> m_members;  // guarded by m_mutex; not owned
    Infra::CMutex m_mutex;
    Infra::CMutex m_commandMutex;
    std::list<SyncCommand> m_commands;  // guarded by m_commandMutex
    std::vector<Timetable::Range> m_pendingSections;  // guarded by m_commandMutex
    bool m_sectionsPending;                           // guarded by m_commandMutex
    const uint32_t m_id;
    bool m_changed;  // guarded by m_mutex
    bool m_inTick;   // guarded by m_mutex: this group's tick is on the stack
    std::atomic<size_t> m_count;  // the members; written under m_mutex
    Timetable m_timetable;  // guarded by m_mutex
    CTimesliceThread& m_thread;
    bool m_ticked;
};

}  // namespace Stream
}  // namespace General
