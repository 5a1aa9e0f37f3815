// Signals: TSignal0, TSignal1 and TSignal5.
//
// A signal is a fixed table of procedures (function objects returning void) that are
// all called, in slot order, when it is fired. Any thread may attach, detach, test and
// fire. Attach, detach and test take the signal's mutex. A fire holds it at no time
// while it calls: it claims one of the signal's four fire slots, or registers under
// the mutex when more fires run at once, so a procedure may attach, detach or fire
// (this or another signal) without deadlock.
//
// Slot states:
//   free      empty, no call running          attach may use it
//   attached  a record of the procedure       called by every fire
//   detached  the record marked detached      not called again; not reused while a
//                                             fire still calls it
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
// detaching itself) are never waited for. An invalid procedure detaches every
// matching tagged binding in one call. The owner makes sure no fire or detach is in
// progress when the signal is destroyed.
//
// How a fire finds its procedures without the lock: each slot is one word, a pointer
// to a record that never changes while it is in the table (bit 0 set once detached).
// A fire announces the record it is about to call in its fire slot, checks the slot
// word again, and only then calls, with no fence of its own. Attach and detach, before
// they judge whether a detached record is still in a call, make every thread pass a
// memory barrier (the platform's process-wide barrier, microseconds), so either the
// announcement is seen or the fire sees the change. A detach without wait needs no
// barrier; a detached record is taken back by a later attach. Records come from a
// pool of one per slot, filled by the constructor: attaching, detaching and firing
// allocate nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Mutex.h"

namespace General {
namespace Infra {
namespace Detail {

// One fire in progress: one of the signal's own fire slots, claimed by setting its
// thread, or else a record on the firing thread's stack, linked into the signal's list
// under the lock. current: the slot word of the record the fire is about to call, with
// bit 0 set once the call is sure to happen; 0 between calls. thread: the firing
// thread, 0 for a fire slot nobody holds.
struct SignalFire {
    std::atomic<uintptr_t> current{0};
    std::atomic<uint32_t> thread{0};
    SignalFire* prev = nullptr;
    SignalFire* next = nullptr;
};

// How the helpers read an attach: it succeeded when it gave a count above 0 or found
// the procedure attached already (-2).
inline bool attachAccepted(int32_t result) { return result > 0 || result == -2; }

SC_API uint32_t signalThreadId();
SC_API void signalSleep(uint32_t milliseconds);
// Every other thread passes a full memory barrier before this returns.
SC_API void signalBarrier();

template <class... Args>
class SignalImpl {
public:
    typedef FunctionObject<void, Args...> Proc;

    explicit SignalImpl(int32_t maxSlots)
        : m_maxSlots(maxSlots > 0 ? maxSlots : 0),
          m_count(0),
          m_slots(new std::atomic<uintptr_t>[m_maxSlots]),
          m_records(new Record[m_maxSlots]),
          m_freeRecords(nullptr),
          m_fires(nullptr) {
        for (int32_t i = m_maxSlots - 1; i >= 0; --i) {
            m_slots[i].store(0, std::memory_order_relaxed);
            m_records[i].nextFree = m_freeRecords;
            m_freeRecords = &m_records[i];
        }
    }
    ~SignalImpl() {
        delete[] m_records;
        delete[] m_slots;
    }
    SignalImpl(const SignalImpl&) = delete;
    SignalImpl& operator=(const SignalImpl&) = delete;

    int32_t attach(const Proc& proc, int32_t position = 0) {
        if (proc.empty()) return -4;
        if (proc.invalid()) return -5;
        CGuard guard(m_mutex);
        if (findAttached(proc) >= 0) return -2;
        if (position < 0 || position > 2) return -3;
        freeIdleDetachedRecords();
        int32_t index = position == 1 ? lastFree() : firstFree();
        if (index < 0 || m_freeRecords == nullptr) return -3;
        if (position == 1) {
            for (int32_t i = index; i + 1 < m_maxSlots; ++i) moveSlot(i + 1, i);
            index = m_maxSlots - 1;
        } else if (position == 2) {
            for (int32_t i = index; i > 0; --i) moveSlot(i - 1, i);
            index = 0;
        }
        Record* record = m_freeRecords;
        m_freeRecords = record->nextFree;
        record->proc = proc;
        m_slots[index].store(reinterpret_cast<uintptr_t>(record), std::memory_order_release);
        return ++m_count;
    }

    int32_t detach(const Proc& proc, bool wait = false) {
        if (proc.empty()) return -4;
        CGuard guard(m_mutex);
        bool matched = false;
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            const uintptr_t word = m_slots[i].load(std::memory_order_relaxed);
            if (!isAttachedWord(word) || !(recordOf(word)->proc == proc)) continue;
            m_slots[i].store(word | kDetached, std::memory_order_release);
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
        const uint32_t thread = signalThreadId();
        if (SignalFire* slot = claimFireSlot(thread)) {
            FireSlotHold hold(*slot);
            callAll(*slot, args...);
            return;
        }
        SignalFire fire;
        fire.thread.store(thread, std::memory_order_relaxed);
        Registration registration(*this, fire);
        callAll(fire, args...);
    }

    int32_t count() {
        CGuard guard(m_mutex);
        return m_count;
    }

private:
    // A procedure's record: written under the lock while it is in the free pool, then
    // published into a slot, and left unchanged until it is taken out again.
    struct Record {
        Proc proc;
        Record* nextFree = nullptr;  // guarded by m_mutex: the pool's chain
    };

    static constexpr uintptr_t kDetached = 1;   // slot word: the record is detached
    static constexpr uintptr_t kConfirmed = 1;  // fire's current: the call will happen

    static bool isAttachedWord(uintptr_t word) { return word != 0 && (word & kDetached) == 0; }
    static Record* recordOf(uintptr_t word) { return reinterpret_cast<Record*>(word & ~kDetached); }

    static constexpr int kFireSlots = 4;  // fires at once without taking the lock

    // One compare-and-swap; null when every fire slot is held.
    SignalFire* claimFireSlot(uint32_t thread) {
        for (SignalFire& slot : m_fireSlots) {
            uint32_t expected = 0;
            if (slot.thread.load(std::memory_order_relaxed) == 0 &&
                slot.thread.compare_exchange_strong(expected, thread, std::memory_order_seq_cst))
                return &slot;
        }
        return nullptr;
    }
    class FireSlotHold {
    public:
        explicit FireSlotHold(SignalFire& slot) : m_slot(slot) {}
        ~FireSlotHold() {
            m_slot.current.store(0, std::memory_order_relaxed);  // left set when a call throws
            m_slot.thread.store(0, std::memory_order_release);
        }
        FireSlotHold(const FireSlotHold&) = delete;
        FireSlotHold& operator=(const FireSlotHold&) = delete;

    private:
        SignalFire& m_slot;
    };

    // Registers a fire under the lock for as long as it runs; the lock's release orders
    // the fire's last use of a record before any judgement made after it.
    class Registration {
    public:
        Registration(SignalImpl& signal, SignalFire& fire) : m_signal(signal), m_fire(fire) {
            CGuard guard(signal.m_mutex);
            fire.next = signal.m_fires;
            if (fire.next != nullptr) fire.next->prev = &fire;
            signal.m_fires = &fire;
        }
        ~Registration() {
            CGuard guard(m_signal.m_mutex);
            if (m_fire.prev != nullptr)
                m_fire.prev->next = m_fire.next;
            else
                m_signal.m_fires = m_fire.next;
            if (m_fire.next != nullptr) m_fire.next->prev = m_fire.prev;
        }
        Registration(const Registration&) = delete;
        Registration& operator=(const Registration&) = delete;

    private:
        SignalImpl& m_signal;
        SignalFire& m_fire;
    };

    void callAll(SignalFire& fire, Args&... args) {
        std::atomic<uintptr_t>* const slots = m_slots;
        const int32_t count = m_maxSlots;
        for (int32_t i = 0; i < count; ++i) {
            const uintptr_t word = slots[i].load(std::memory_order_relaxed);
            if (isAttachedWord(word)) callSlot(fire, slots[i], word, args...);
        }
    }

    // Announces the record, checks that the slot still holds it, and only then calls
    // it. A slot changed in between is read again: a detached or emptied one is left.
    static void callSlot(SignalFire& fire, std::atomic<uintptr_t>& slot, uintptr_t word, Args&... args) {
        for (;;) {
            fire.current.store(word, std::memory_order_release);
            // The barrier of attach and detach stands in for a fence here.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            const uintptr_t now = slot.load(std::memory_order_acquire);
            if (now == word) break;
            word = now;
            if (!isAttachedWord(word)) {
                fire.current.store(0, std::memory_order_release);
                return;
            }
        }
        fire.current.store(word | kConfirmed, std::memory_order_release);
        reinterpret_cast<Record*>(word)->proc(args...);
        fire.current.store(0, std::memory_order_release);
    }

    // The helpers below are called with the lock held.
    int32_t findAttached(const Proc& proc) const {
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            const uintptr_t word = m_slots[i].load(std::memory_order_relaxed);
            if (isAttachedWord(word) && recordOf(word)->proc == proc) return i;
        }
        return -1;
    }
    int32_t firstFree() const {
        for (int32_t i = 0; i < m_maxSlots; ++i)
            if (m_slots[i].load(std::memory_order_relaxed) == 0) return i;
        return -1;
    }
    int32_t lastFree() const {
        for (int32_t i = m_maxSlots - 1; i >= 0; --i)
            if (m_slots[i].load(std::memory_order_relaxed) == 0) return i;
        return -1;
    }
    // A record keeps its identity when it moves, so a call running of it moves too.
    void moveSlot(int32_t from, int32_t to) {
        m_slots[to].store(m_slots[from].load(std::memory_order_relaxed), std::memory_order_release);
    }

    // Whether a registered fire, other than those of the thread skipThread (0: none
    // skipped), calls the record or is about to. Call only after signalBarrier. A fire
    // that has announced the record but not yet confirmed it decides within a few
    // instructions, without the lock: wait for it.
    bool recordInCall(const Record* record, uint32_t skipThread) const {
        const uintptr_t word = reinterpret_cast<uintptr_t>(record);
        auto calls = [&](const SignalFire& f) {
            const uint32_t thread = f.thread.load(std::memory_order_acquire);
            if (thread == 0 || thread == skipThread) return false;
            uintptr_t current;
            while ((current = f.current.load(std::memory_order_acquire)) == word) signalSleep(0);
            return current == (word | kConfirmed);
        };
        for (const SignalFire& f : m_fireSlots)
            if (calls(f)) return true;
        for (const SignalFire* f = m_fires; f != nullptr; f = f->next)
            if (calls(*f)) return true;
        return false;
    }
    // Whether a fire of a thread other than skipThread (0: none skipped) is in
    // progress. Call only after signalBarrier: a fire not seen here sees every slot
    // change made before it.
    bool firesInProgress(uint32_t skipThread) const {
        for (const SignalFire& f : m_fireSlots) {
            const uint32_t thread = f.thread.load(std::memory_order_acquire);
            if (thread != 0 && thread != skipThread) return true;
        }
        for (const SignalFire* f = m_fires; f != nullptr; f = f->next)
            if (f->thread.load(std::memory_order_relaxed) != skipThread) return true;
        return false;
    }

    // Returns detached records that no fire calls to the pool, emptying their slots.
    void freeIdleDetachedRecords() {
        bool barrierPassed = false;
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            const uintptr_t word = m_slots[i].load(std::memory_order_relaxed);
            if ((word & kDetached) == 0) continue;
            if (!barrierPassed) {
                signalBarrier();
                barrierPassed = true;
            }
            Record* record = recordOf(word);
            if (recordInCall(record, 0)) continue;
            m_slots[i].store(0, std::memory_order_relaxed);
            record->proc = Proc();
            record->nextFree = m_freeRecords;
            m_freeRecords = record;
        }
    }

    // Whether a detached record of an equal procedure has a call running on another
    // thread. Attached records are left out: a procedure attached again is the
    // caller's to detach again.
    bool detachedCallRunsElsewhere(const Proc& proc, uint32_t self) const {
        signalBarrier();
        if (!firesInProgress(self)) return false;
        for (int32_t i = 0; i < m_maxSlots; ++i) {
            const uintptr_t word = m_slots[i].load(std::memory_order_relaxed);
            if ((word & kDetached) != 0 && recordOf(word)->proc == proc && recordInCall(recordOf(word), self))
                return true;
        }
        return false;
    }
    // Returns with the lock held, once no detached record of the procedure, in
    // whichever slot, has a call running on another thread.
    void waitForDetachedCalls(const Proc& proc) {
        const uint32_t self = signalThreadId();
        while (detachedCallRunsElsewhere(proc, self)) {
            m_mutex.leave();
            signalSleep(10);
            m_mutex.enter();
        }
    }

    int32_t m_maxSlots;
    int32_t m_count;                  // guarded by m_mutex: attached slots
    std::atomic<uintptr_t>* m_slots;  // written under m_mutex, read by fires without it
    Record* m_records;                // the pool: one record per slot
    Record* m_freeRecords;            // guarded by m_mutex
    SignalFire* m_fires;              // guarded by m_mutex: fires beyond the fire slots
    SignalFire m_fireSlots[kFireSlots];
    CMutex m_mutex;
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
