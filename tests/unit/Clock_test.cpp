#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Platform/Platform.h"
#include "support/TestClock.h"

namespace {

// A clock that counts the reads it sees after its owner has retired it.
class CheckedClock : public General::Platform::Clock {
public:
    std::atomic<bool> retired{false};
    std::atomic<int> lateReads{0};

    uint64_t monotonicMicroseconds() override {
        check();
        std::this_thread::yield();  // keep the read open a little longer
        check();
        return 1000;
    }
    void localTime(General::Platform::DateTime& out) override {
        check();
        out = General::Platform::DateTime{2000, 1, 1, 6, 0, 0, 0, 0};
    }
    void utcTime(General::Platform::DateTime& out) override { localTime(out); }
    bool setLocalTime(const General::Platform::DateTime&) override { return false; }

private:
    void check() {
        if (retired) ++lateReads;
    }
};

}  // namespace

// Threads keep reading the clocks while the test installs clocks and retires each one
// as soon as another has replaced it: once installClock has returned, no read of the
// replaced clock may still be running or begin, so its owner may destroy it.
TEST(ClockSeam, NoReadOfAReplacedClockOutlastsTheInstall) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            General::Platform::DateTime now;
            while (!stop) {
                General::Platform::monotonicMicroseconds();
                General::Platform::localTime(now);
            }
        });
    static CheckedClock clocks[200];  // kept in memory, so a late read is counted, not a crash
    for (CheckedClock& clock : clocks) {
        General::Platform::installClock(&clock);
        std::this_thread::yield();
        General::Platform::installClock(&TestSupport::recordingSystemClock());
        clock.retired = true;
    }
    stop = true;
    for (auto& t : readers) t.join();
    int late = 0;
    for (CheckedClock& clock : clocks) late += clock.lateReads;
    EXPECT_EQ(late, 0);
}

// A clock whose reads take 20 ms on one thread, so that a read there can end after
// another thread has begun to replace it.
class SlowOnOneThread : public General::Platform::Clock {
public:
    std::atomic<std::thread::id> slowThread{};
    std::atomic<bool> inSlowRead{false};

    uint64_t monotonicMicroseconds() override {
        if (std::this_thread::get_id() == slowThread.load()) {
            inSlowRead = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return General::Platform::systemClock().monotonicMicroseconds();
    }
    void localTime(General::Platform::DateTime& out) override { General::Platform::systemClock().localTime(out); }
    void utcTime(General::Platform::DateTime& out) override { General::Platform::systemClock().utcTime(out); }
    bool setLocalTime(const General::Platform::DateTime&) override { return false; }
};

// The installed clock continues from the latest reading of the one it replaces, also
// from a read of the old clock that ended after the install began: the process
// reading never goes back.
TEST(ClockSeam, TheReadingNeverGoesBackAcrossAnInstall) {
    SlowOnOneThread slow;
    TestSupport::ManualClock stopped;
    General::Platform::installClock(&slow);
    uint64_t during = 0, after = 0;
    std::thread reader([&] {
        slow.slowThread = std::this_thread::get_id();
        during = General::Platform::monotonicMicroseconds();  // still reading while the install runs
        after = General::Platform::monotonicMicroseconds();
    });
    while (!slow.inSlowRead) std::this_thread::yield();
    General::Platform::installClock(&stopped);
    reader.join();
    General::Platform::installClock(&TestSupport::recordingSystemClock());
    EXPECT_GE(after, during);
}

// A test clock set back takes the process reading back with it, but never below 0.
TEST(ClockSeam, ClockSetBackBelowItsOriginFloorsAtZero) {
    const uint64_t origin = uint64_t(1) << 62;  // far above any reading the process has reached
    TestSupport::ManualClock manual;
    manual.setMonotonicMicroseconds(origin);
    TestSupport::ScopedClock scoped(manual);
    const uint64_t carry = General::Platform::monotonicMicroseconds();
    ASSERT_GT(carry, 1000u);
    manual.setMonotonicMicroseconds(origin + 1000);
    EXPECT_EQ(General::Platform::monotonicMicroseconds(), carry + 1000);
    manual.setMonotonicMicroseconds(origin - 1000);  // below the origin, within the carry
    EXPECT_EQ(General::Platform::monotonicMicroseconds(), carry - 1000);
    manual.setMonotonicMicroseconds(0);  // further back than the carry reaches
    EXPECT_EQ(General::Platform::monotonicMicroseconds(), 0u);
    manual.setMonotonicMicroseconds(origin);
    EXPECT_EQ(General::Platform::monotonicMicroseconds(), carry);
}

// The per-second local time agrees with a full conversion of the same second, and its
// milliseconds move within the second.
TEST(ClockSeam, CoarseLocalTimeAgreesWithTheSystemClock) {
    using General::Platform::DateTime;
    auto sameSecond = [](const DateTime& a, const DateTime& b) {
        return a.year == b.year && a.month == b.month && a.day == b.day && a.weekday == b.weekday &&
               a.hour == b.hour && a.minute == b.minute && a.second == b.second;
    };
    int compared = 0;
    for (int attempt = 0; attempt < 100 && compared < 3; ++attempt) {
        DateTime before, coarse, after;
        General::Platform::systemClock().localTime(before);
        General::Platform::systemLocalTimeCoarse(coarse);
        General::Platform::systemClock().localTime(after);
        if (!sameSecond(before, after)) continue;  // a second ended in between
        EXPECT_TRUE(sameSecond(before, coarse));
        EXPECT_GE(coarse.millisecond, before.millisecond);
        EXPECT_LE(coarse.millisecond, after.millisecond);
        ++compared;
    }
    EXPECT_EQ(compared, 3);
}
