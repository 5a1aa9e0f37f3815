// Signals: TSignal0, TSignal1 and TSignal5.
//
// A signal is a fixed table of procedures (function objects returning void) that are
// all called, in slot order, when it is fired. Any thread may attach, detach, test and
// fire; all four take the signal's mutex, and firing leaves it around each call, so a
// procedure may attach, detach or fire (this or another signal) without deadlock.
//
// Slot states:
//   free      state 0, no call running      attach may use it
//   attached  state 1                       called by every fire
//   detached  state 0, calls still running  not reused until the last call returns
//
// Results: attach gives the count after the attach; detach the count left.
//   -1 detach: no equal procedure attached      -2 attach: already attached
//   -3 attach: no free slot for the position, or a position other than 0, 1, 2
//   -4 attach/detach: empty procedure           -5 attach: invalid procedure
//
// Positions: 0 the first free slot; 1 the last slot (records above the last free slot
// move down one place); 2 the first slot (records below the first free slot move up).
//
// detach with wait marks the slot detached at once and then, polling every 10 ms with
// the lock released, waits until no call of the procedure runs on another thread, in
// whichever slot it began (also a slot detached earlier, or by another thread): when
// it returns, the procedure is neither running nor called again, unless it was
// attached again meanwhile. Calls of it on the calling thread itself (a procedure
// detaching itself) are never waited for. An
// invalid procedure detaches every matching tagged binding in one call. The owner
// makes sure no fire or detach is in progress when the signal is destroyed.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Infra {
namespace Detail {

// One call in progress on the current thread: which signal and which slot record.
struct SignalCallFrame {
    const void* signal;
    uint32_t serial;
    SignalCallFrame* next;
};

// Head of the calling thread's list of signal calls in progress. Kept in the library
// so that signals fired from host code and detached inside the library agree.
SC_API SignalCallFrame*& currentSignalCalls();
SC_API uint32_t signalThreadId();
SC_API void signalSleep(uint32_t milliseconds);

template <class... Args>
class SignalImpl {
public:
    typedef FunctionObject<void, Args...> Proc;

    explicit SignalImpl(int32_t maxSlots)
        : m_maxSlots(maxSlots > 0 ? maxSlots : 0),
          m_count(0),
          m_slots(new Slot[m_maxSlots > 0 ? m_maxSlots : 1]),
          m_emittingThread(0xFFFFFFFFu),
          m_nextSerial(1) {}
    ~SignalImpl() { delete[] m_slots; }
    SignalImpl(const SignalImpl&) = delete;
    SignalImpl& operator=(const SignalImpl&) = delete;

    int32_t attach(const Proc& proc, int32_t position = 0) {
        if (proc.empty()) return -4;
        if (proc.invalid()) return -5;
        CGuard guard(m_mutex);
        if (findAttached(proc) >= 0) return -2;
        int32_t index;
        switch (position) {
            case 0:
                index = firstFree();
                if (index < 0) return -3;
                break;
            case 1:
                index = lastFree();
                if (index < 0) return -3;
                for (int32_t i = index; i + 1 < m_maxSlots; ++i) m_slots[i] = m_slots[i + 1];
                index = m_maxSlots - 1;
                break;
            case 2:
                index = firstFree();
                if (index < 0) return -3;
                for (int32_t i = index; i > 0; --i) m_slots[i] = m_slots[i - 1];
                index = 0;
                break;
            default:
                return -3;
        }
        Slot& slot = m_slots[index];
        slot.proc = proc;
        slot.state = 1;
        slot.running = 0;
        slot.serial = m_nextSerial++;
        return ++m_count;
    }

    int32_t detach(const Proc& proc, bool wait = false) {
        if (proc.empty()) return -4;
        CGuard guard(m_mutex);
        bool matched = false;
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            Slot& slot = m_slots[i];
            if (slot.state != 1 || !(slot.proc == proc)) continue;
            slot.state = 0;
            --m_count;
            matched = true;
            if (!proc.invalid()) break;
        }
        // Also when another thread detached it first: the caller may free the object.
        if (wait) waitForDetachedCalls(proc);
        return matched ? m_count : -1;
    }

    bool isAttached(const Proc& proc) {
        if (proc.empty()) return false;
        CGuard guard(m_mutex);
        return findAttached(proc) >= 0;
    }

    void operator()(Args... args) {
        SignalCallFrame*& calls = currentSignalCalls();
        CGuard guard(m_mutex);
        m_emittingThread = signalThreadId();
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            if (m_slots[i].state != 1) continue;
            Proc copy = m_slots[i].proc;
            SignalCallFrame frame{this, m_slots[i].serial, calls};
            ++m_slots[i].running;
            calls = &frame;
            m_mutex.leave();
            copy(args...);
            m_mutex.enter();
            calls = frame.next;
            // A move at position 1 or 2 may have shifted the record during the call.
            Slot* slot = findSerial(frame.serial, i);
            if (slot != nullptr) --slot->running;
        }
    }

    int32_t count() {
        CGuard guard(m_mutex);
        return m_count;
    }

private:
    struct Slot {
        Proc proc;
        uint32_t state = 0;
        uint32_t running = 0;  // calls of this record in progress
        uint32_t serial = 0;   // identifies the record across moves
    };

    int32_t findAttached(const Proc& proc) const {
        for (int32_t i = 0; i < m_maxSlots; ++i)
            if (m_slots[i].state == 1 && m_slots[i].proc == proc) return i;
        return -1;
    }
    int32_t firstFree() const {
        for (int32_t i = 0; i < m_maxSlots; ++i)
            if (m_slots[i].state == 0 && m_slots[i].running == 0) return i;
        return -1;
    }
    int32_t lastFree() const {
        for (int32_t i = m_maxSlots - 1; i >= 0; --i)
            if (m_slots[i].state == 0 && m_slots[i].running == 0) return i;
        return -1;
    }
    Slot* findSerial(uint32_t serial, int32_t hint) {
        if (hint >= 0 && hint < m_maxSlots && m_slots[hint].serial == serial) return &m_slots[hint];
        for (int32_t i = 0; i < m_maxSlots; ++i)
            if (m_slots[i].serial == serial) return &m_slots[i];
        return nullptr;
    }
    uint32_t callsOnThisThread(uint32_t serial) const {
        uint32_t n = 0;
        for (SignalCallFrame* f = currentSignalCalls(); f != nullptr; f = f->next)
            if (f->signal == this && f->serial == serial) ++n;
        return n;
    }
    // Whether a detached record of an equal procedure has a call running on another
    // thread. Attached records are left out: a procedure attached again is the
    // caller's to detach again.
    bool detachedCallRunsElsewhere(const Proc& proc) const {
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            const Slot& slot = m_slots[i];
            if (slot.state == 0 && slot.running != 0 && slot.proc == proc &&
                slot.running > callsOnThisThread(slot.serial))
                return true;
        }
        return false;
    }
    // Called with the lock held; returns with it held, once no detached record of the
    // procedure, in whichever slot, has a call running on another thread.
    void waitForDetachedCalls(const Proc& proc) {
        while (detachedCallRunsElsewhere(proc)) {
            m_mutex.leave();
            signalSleep(10);
            m_mutex.enter();
        }
    }

    int32_t m_maxSlots;
    int32_t m_count;            // guarded by m_mutex: slots in state 1
    Slot* m_slots;              // guarded by m_mutex; m_maxSlots records
    CMutex m_mutex;
    uint32_t m_emittingThread;  // guarded by m_mutex: thread that last began a fire
    uint32_t m_nextSerial;      // guarded by m_mutex
};

}  // namespace Detail

class TSignal0 : public Detail::SignalImpl<> {
public:
    explicit TSignal0(int32_t maxSlots) : SignalImpl(maxSlots) {}
};

template <class A1>
class TSignal1 : public Detail::SignalImpl<A1> {
public:
    explicit TSignal1(int32_t maxSlots) : Detail::SignalImpl<A1>(maxSlots) {}
};

template <class A1, class A2, class A3, class A4, class A5>
class TSignal5 : public Detail::SignalImpl<A1, A2, A3, A4, A5> {
public:
    explicit TSignal5(int32_t maxSlots) : Detail::SignalImpl<A1, A2, A3, A4, A5>(maxSlots) {}
};

}  // namespace Infra
}  // namespace General
