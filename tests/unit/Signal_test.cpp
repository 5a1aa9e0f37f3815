#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Platform.h"
#include "infra/infra3/Signal.h"

using namespace General::Infra;

namespace {

typedef TFunction1<void, int> Proc;
typedef TSignal1<int> Signal;

// Records the order in which procedures are called.
struct Recorder {
    std::mutex mutex;
    std::string order;
    void add(char c) {
        std::lock_guard<std::mutex> lock(mutex);
        order += c;
    }
    std::string take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::string s;
        s.swap(order);
        return s;
    }
};

struct Named {
    char name;
    Recorder* recorder;
    void call(int) { recorder->add(name); }
    Proc proc() { return Proc(&Named::call, this); }
};

// A procedure whose first call blocks until released.
struct Blocker {
    std::atomic<int> calls{0};
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
    void call(int) {
        if (calls.fetch_add(1) == 0) {
            inside = true;
            while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inside = false;
        }
    }
    Proc proc() { return Proc(&Blocker::call, this); }
    void waitInside() {
        while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

template <class F>
bool finishesWithin(std::future<F>& f, int ms) {
    return f.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

}  // namespace

TEST(Signal, ResultCodes) {
    Recorder r;
    Named a{'A', &r}, b{'B', &r}, c{'C', &r};
    Signal s(2);
    EXPECT_EQ(s.attach(a.proc(), 0), 1);
    EXPECT_EQ(s.attach(b.proc(), 0), 2);
    EXPECT_EQ(s.attach(c.proc(), 0), -3);
    EXPECT_EQ(s.attach(a.proc(), 0), -2);
    EXPECT_EQ(s.attach(Proc(), 0), -4);
    EXPECT_EQ(s.attach(Proc::makeInvalid(&Named::call, &a), 0), -5);
    EXPECT_TRUE(s.isAttached(a.proc()));
    EXPECT_FALSE(s.isAttached(Proc()));
    EXPECT_EQ(s.detach(a.proc(), false), 1);
    EXPECT_EQ(s.detach(a.proc(), false), -1);
    EXPECT_EQ(s.detach(Proc(), false), -4);
    EXPECT_FALSE(s.isAttached(a.proc()));
    EXPECT_EQ(s.attach(c.proc(), 3), -3);  // unknown position, with a slot free
}

TEST(Signal, SlotOrderForPositions) {
    Recorder r;
    Named a{'A', &r}, b{'B', &r}, c{'C', &r}, d{'D', &r}, x{'X', &r}, y{'Y', &r};
    {
        Signal s(2);
        s.attach(a.proc(), 0);
        s.attach(b.proc(), 0);
        s(0);
        EXPECT_EQ(r.take(), "AB");
    }
    {
        Signal s(3);
        s.attach(a.proc(), 0);
        EXPECT_EQ(s.attach(b.proc(), 2), 2);  // B to slot 0, A moves up to slot 1
        s(0);
        EXPECT_EQ(r.take(), "BA");
        EXPECT_EQ(s.attach(c.proc(), 0), 3);  // the only free slot is the last one
        s(0);
        EXPECT_EQ(r.take(), "BAC");
    }
    {
        Signal s(3);
        s.attach(x.proc(), 0);
        s.attach(y.proc(), 0);
        s.attach(c.proc(), 0);  // C in slot 2
        s.detach(x.proc(), false);
        s.detach(y.proc(), false);
        EXPECT_EQ(s.attach(b.proc(), 1), 2);  // C moves down to slot 1, B into slot 2
        EXPECT_EQ(s.attach(d.proc(), 0), 3);  // slot 0
        s(0);
        EXPECT_EQ(r.take(), "DCB");
        EXPECT_EQ(s.attach(a.proc(), 1), -3);
        EXPECT_EQ(s.attach(a.proc(), 2), -3);
    }
}

TEST(Signal, ProceduresMayAttachDetachAndFireFromInsideTheirCall) {
    Recorder r;
    Signal s(4);
    Signal other(2);
    Named late{'L', &r}, victim{'V', &r}, inOther{'O', &r};
    struct Busy {
        Signal* s;
        Signal* other;
        Proc late, victim;
        Recorder* r;
        int depth = 0;
        void call(int) {
            r->add('P');
            s->attach(late, 0);   // lands in a later slot: called in this fire
            s->detach(victim, true);
            (*other)(1);
            if (depth++ == 0) (*s)(2);  // fire the same signal again, once
        }
    } busy{&s, &other, late.proc(), victim.proc(), &r};
    other.attach(inOther.proc(), 0);
    s.attach(Proc(&Busy::call, &busy), 0);
    s.attach(victim.proc(), 0);
    auto done = std::async(std::launch::async, [&] { s(0); });
    ASSERT_TRUE(finishesWithin(done, 5000)) << "deadlock";
    // Outer P attaches L (slot 2), detaches V and fires the other signal (O); the nested
    // fire calls P again (P, O) and L; then the outer fire reaches L.
    EXPECT_EQ(r.take(), "POPOLL");
}

TEST(Signal, SlotIsNotReusedWhileItsCallRuns) {
    Recorder r;
    Blocker blocker;
    Named b{'B', &r}, c{'C', &r};
    Signal s(2);
    s.attach(blocker.proc(), 0);
    std::thread firing([&] { s(0); });
    blocker.waitInside();
    EXPECT_EQ(s.detach(blocker.proc(), false), 0);
    EXPECT_EQ(s.attach(b.proc(), 0), 1);   // slot 1: slot 0 is still in a call
    EXPECT_EQ(s.attach(c.proc(), 0), -3);  // nothing free yet
    blocker.released = true;
    firing.join();
    EXPECT_EQ(s.attach(c.proc(), 0), 2);  // slot 0 is free again
    s(0);
    EXPECT_EQ(r.take(), "BCB");  // B ran in the first fire; then C (slot 0), B (slot 1)
}

TEST(Signal, DetachWithWaitReturnsAfterTheRunningCallAndStopsFurtherCalls) {
    Blocker blocker;
    Signal s(4);
    s.attach(blocker.proc(), 0);
    std::thread firing([&] { s(0); });
    blocker.waitInside();
    auto detached = std::async(std::launch::async, [&] { return s.detach(blocker.proc(), true); });
    EXPECT_FALSE(finishesWithin(detached, 60));
    EXPECT_FALSE(s.isAttached(blocker.proc()));  // marked detached at once
    blocker.released = true;
    ASSERT_TRUE(finishesWithin(detached, 5000));
    EXPECT_EQ(detached.get(), 0);
    EXPECT_FALSE(blocker.inside);
    firing.join();
    s(0);
    EXPECT_EQ(blocker.calls, 1);
}

// A waiting detach returns only once the call that was running has returned, also
// when the slot was already detached by another thread or detached earlier without
// wait and the procedure attached again into another slot. Each detach reports
// whether the call was still inside when it returned.
TEST(Signal, EveryWaitingDetachWaitsForTheRunningCallInAnySlot) {
    typedef std::pair<int, bool> Outcome;  // result, call still inside on return
    {
        Blocker blocker;
        Signal s(4);
        s.attach(blocker.proc(), 0);
        std::thread firing([&] { s(0); });
        blocker.waitInside();
        auto detach = [&] {
            const int result = s.detach(blocker.proc(), true);
            return Outcome(result, blocker.inside.load());
        };
        auto first = std::async(std::launch::async, detach);
        while (s.isAttached(blocker.proc())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto second = std::async(std::launch::async, detach);  // finds the slot detached
        EXPECT_FALSE(finishesWithin(second, 60));
        blocker.released = true;
        ASSERT_TRUE(finishesWithin(first, 5000));
        ASSERT_TRUE(finishesWithin(second, 5000));
        EXPECT_EQ(first.get(), Outcome(0, false));
        EXPECT_EQ(second.get(), Outcome(-1, false));
        firing.join();
    }
    {
        Blocker blocker;
        Signal s(4);
        s.attach(blocker.proc(), 0);
        std::thread firing([&] { s(0); });
        blocker.waitInside();
        EXPECT_EQ(s.detach(blocker.proc(), false), 0);
        EXPECT_EQ(s.attach(blocker.proc(), 0), 1);  // slot 1: slot 0 still runs its call
        auto waited = std::async(std::launch::async, [&] {
            const int result = s.detach(blocker.proc(), true);
            return Outcome(result, blocker.inside.load());
        });
        EXPECT_FALSE(finishesWithin(waited, 60));
        blocker.released = true;
        ASSERT_TRUE(finishesWithin(waited, 5000));
        EXPECT_EQ(waited.get(), Outcome(0, false));
        firing.join();
    }
}

TEST(Signal, SelfDetachWithWaitNeverWaitsForItsOwnCall) {
    // P's first call (on thread 1) waits until a second thread has begun a fire of the
    // same signal, then detaches itself with wait. Its own call must not be waited for
    // although the other thread is now the one that fired last.
    Signal s(4);
    std::atomic<bool> secondFireBegun{false};
    std::atomic<int> detachResult{-100};
    uint32_t firstThread = 0;
    struct Marker {
        std::atomic<bool>* begun;
        void call(int tag) {
            if (tag == 2) *begun = true;
        }
    } marker{&secondFireBegun};
    struct Self {
        Signal* s;
        std::atomic<bool>* begun;
        std::atomic<int>* result;
        uint32_t* firstThread;
        void call(int tag) {
            if (tag != 1) return;
            while (!*begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            *result = s->detach(Proc(&Self::call, this), true);
        }
    } self{&s, &secondFireBegun, &detachResult, &firstThread};
    s.attach(Proc(&Self::call, &self), 0);
    s.attach(Proc(&Marker::call, &marker), 0);
    auto first = std::async(std::launch::async, [&] { s(1); });
    // Let thread 1 reach its call of P before the second fire begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto second = std::async(std::launch::async, [&] { s(2); });
    ASSERT_TRUE(finishesWithin(first, 5000)) << "self-detach waited for its own call";
    ASSERT_TRUE(finishesWithin(second, 5000));
    EXPECT_EQ(detachResult, 1);
    EXPECT_EQ(s.count(), 1);
}

TEST(Signal, InvalidProcedureDetachesEveryMatchingTaggedBinding) {
    Recorder r;
    Named t{'T', &r}, u{'U', &r};
    Signal s(4);
    s.attach(Proc::makeTagged(&Named::call, &t, 20), 0);
    s.attach(Proc::makeTagged(&Named::call, &t, 21), 0);
    s.attach(Proc(&Named::call, &t), 0);                  // kind 1: not matched
    s.attach(Proc::makeTagged(&Named::call, &u, 20), 0);  // other object: not matched
    EXPECT_EQ(s.detach(Proc::makeInvalid(&Named::call, &t), true), 2);
    EXPECT_EQ(s.detach(Proc::makeInvalid(&Named::call, &t), false), -1);
    s(0);
    EXPECT_EQ(r.take(), "TU");
}

TEST(Signal, ConcurrentAttachesOfOneProcedureAttachItOnce) {
    Recorder r;
    Named a{'A', &r};
    Signal s(16);
    for (int round = 0; round < 100; ++round) {
        std::atomic<int> ready{0};
        std::atomic<int> attached{0}, already{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready < 8) std::this_thread::yield();
                int result = s.attach(a.proc(), 0);
                if (result == 1) ++attached;
                if (result == -2) ++already;
            });
        for (auto& t : threads) t.join();
        ASSERT_EQ(attached, 1);
        ASSERT_EQ(already, 7);
        ASSERT_EQ(s.detach(a.proc(), false), 0);
    }
}

TEST(Signal, MovingSlotsDuringACallKeepsRunningCountsWithTheirProcedure) {
    Recorder r;
    Blocker blocker;
    Named b{'B', &r}, x{'X', &r}, y{'Y', &r}, z{'Z', &r};
    Signal s(3);
    s.attach(blocker.proc(), 0);
    std::thread firing([&] { s(0); });
    blocker.waitInside();
    EXPECT_EQ(s.attach(b.proc(), 2), 2);  // moves the running record up to slot 1
    blocker.released = true;
    firing.join();
    auto detaches = std::async(
        std::launch::async, [&] { return s.detach(blocker.proc(), true) * 10 + s.detach(b.proc(), true); });
    ASSERT_TRUE(finishesWithin(detaches, 5000));
    EXPECT_EQ(detaches.get(), 10);
    // Every slot is free again: no call is left counted against B's record.
    EXPECT_EQ(s.attach(x.proc(), 0), 1);
    EXPECT_EQ(s.attach(y.proc(), 0), 2);
    EXPECT_EQ(s.attach(z.proc(), 0), 3);
}

TEST(Signal, ReferenceArgumentsReachEveryProcedureAsTheSameObject) {
    struct Frame {
        int touched = 0;
    } frame;
    struct Toucher {
        void call(Frame& f) { ++f.touched; }
    } t1, t2;
    TSignal1<Frame&> s(16);
    s.attach(TFunction1<void, Frame&>(&Toucher::call, &t1), 0);
    s.attach(TFunction1<void, Frame&>(&Toucher::call, &t2), 0);
    s(frame);
    EXPECT_EQ(frame.touched, 2);

    TSignal0 tick(16);
    struct Counter {
        int n = 0;
        void call() { ++n; }
    } counter;
    tick.attach(TFunction0<void>(&Counter::call, &counter), 0);
    tick();
    tick();
    EXPECT_EQ(counter.n, 2);

    TSignal5<int, int, int, int, int> five(8);
    struct Summer {
        int sum = 0;
        void call(int a, int b, int c, int d, int e) { sum = a + b + c + d + e; }
    } summer;
    five.attach(TFunction5<void, int, int, int, int, int>(&Summer::call, &summer), 0);
    five(1, 2, 3, 4, 5);
    EXPECT_EQ(summer.sum, 15);
}

// Fires running on more threads, or nested deeper, than the signal has fire slots for
// are registered under the lock instead; a waiting detach waits for each of them. The
// first four callers hold the fire slots; the two after them are let out last.
TEST(Signal, WaitingDetachWaitsForEveryThreadFiringBeyondTheFireSlots) {
    struct Gate {
        std::atomic<int> inside{0};
        std::atomic<int> tickets{0};
        std::atomic<int> released{0};
        void call(int) {
            const int ticket = tickets++;
            ++inside;
            while (released <= ticket) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
        }
        void waitInside(int n) {
            while (inside < n) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } gate;
    Signal s(4);
    const Proc proc(&Gate::call, &gate);
    s.attach(proc, 0);
    std::vector<std::thread> firing;
    for (int t = 0; t < 4; ++t) firing.emplace_back([&] { s(0); });
    gate.waitInside(4);
    for (int t = 0; t < 2; ++t) firing.emplace_back([&] { s(0); });
    gate.waitInside(6);
    auto detached = std::async(std::launch::async, [&] {
        const int result = s.detach(proc, true);
        return std::make_pair(result, gate.inside.load());
    });
    EXPECT_FALSE(finishesWithin(detached, 60));
    gate.released = 4;
    while (gate.inside > 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(finishesWithin(detached, 60)) << "returned while fires beyond the slots still call it";
    gate.released = 6;
    ASSERT_TRUE(finishesWithin(detached, 5000));
    EXPECT_EQ(detached.get(), std::make_pair(0, 0));
    for (auto& t : firing) t.join();
}

TEST(Signal, SelfDetachFromFiresNestedBeyondTheFireSlotsReturnsAtOnce) {
    Signal s(4);
    struct Deep {
        Signal* s;
        int result = -100;
        void call(int level) {
            if (level < 6) {
                (*s)(level + 1);  // the same signal, from inside its own call
                return;
            }
            result = s->detach(Proc(&Deep::call, this), true);
        }
    } deep{&s};
    ASSERT_EQ(s.attach(Proc(&Deep::call, &deep), 0), 1);
    auto fired = std::async(std::launch::async, [&] { s(1); });
    ASSERT_TRUE(finishesWithin(fired, 5000)) << "a detach waited for a call of its own thread";
    EXPECT_EQ(deep.result, 0);
    Recorder r;
    Named a{'A', &r};
    EXPECT_EQ(s.attach(a.proc(), 2), 1);  // every slot is free again once the fires end
    s(0);
    EXPECT_EQ(r.take(), "A");
}

// The caller of a waiting detach may free the procedure's object at once, while other
// threads keep firing and a third attaches and detaches other procedures, so records
// are taken back and handed out again under the running fires. A call of a freed
// probe is a use after free that the sanitizers report; natively the probe's mark
// catches most of them.
TEST(Signal, WaitingDetachLetsTheCallerFreeTheObjectWhileOtherThreadsFire) {
    constexpr uint32_t kAlive = 0xA11CE5u;
    struct Probe {
        std::atomic<uint32_t> mark{kAlive};
        std::atomic<int> calls{0};
        std::atomic<int> inside{0};
        std::atomic<int>* stale;
        explicit Probe(std::atomic<int>* s) : stale(s) {}
        ~Probe() { mark = 0; }
        void call(int) {
            if (mark != kAlive) ++*stale;
            ++inside;
            for (volatile int i = 0; i < 200; ++i) {
            }
            ++calls;
            --inside;
        }
        Proc proc() { return Proc(&Probe::call, this); }
    };
    std::atomic<int> stale{0};
    Signal s(6);
    std::atomic<bool> stop{false};
    // The churned procedures outlive every firing thread: they are detached without
    // waiting, so a fire may still call one after the churning thread has stopped.
    Recorder r;
    Named churn[2] = {{'X', &r}, {'Y', &r}};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            while (!stop) s(1);
        });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            Named& n = churn[i % 2];
            s.attach(n.proc(), 0);
            s.detach(n.proc(), false);
            r.take();
        }
    });
    for (int round = 0; round < 100; ++round) {
        Probe* probe = new Probe(&stale);
        ASSERT_GT(s.attach(probe->proc(), 0), 0);
        while (probe->calls == 0) std::this_thread::yield();
        ASSERT_GE(s.detach(probe->proc(), true), 0);
        ASSERT_EQ(probe->inside, 0) << "round " << round;
        delete probe;
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(stale, 0);
}
