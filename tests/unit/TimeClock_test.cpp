/*
 * Checks the process-wide clocks and the ways of setting the time. The plain tests read the
 * millisecond, microsecond, local and UTC clocks, mostly through a ManualClock that a ScopedClock
 * installs. The TimeSetting tests start from a fixed local time: a request may be skipped by its
 * tolerance, is otherwise clamped and recorded, and is then announced to the attached change
 * procedures, whose calls collect in one shared ChangeRecorder. Setters and procedures belong to
 * the whole process, so a test that replaces a setter puts the previous one back.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/infra3/Error.h"
#include "infra/infra3/Time.h"
#include "support/LogCapture.h"
#include "support/ReferenceTime.h"
#include "support/TestClock.h"

using General::Infra::CTime;
using General::Infra::SystemTime;
using General::Platform::DateTime;
using TestSupport::ManualClock;
using TestSupport::ScopedClock;

namespace {

std::string text(const CTime& t) {
    char buffer[64];
    // Flag 1 keeps the pattern's own '-', so the text does not depend on the separator that
    // setFormat last stored.
    t.format(buffer, "yyyy-MM-dd HH:mm:ss", 1);
    return buffer;
}

// The layout is fixed, so tests can cut it by position: the first 19 characters are date and time,
// the next 4 the milliseconds with their dot.
std::string text(const DateTime& t) {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%03d w%d", t.year, t.month, t.day, t.hour,
             t.minute, t.second, t.millisecond, t.weekday);
    return buffer;
}

// Time-change procedures stay attached for the whole process, so two are attached
// once and record only while a test listens.
struct ChangeRecorder {
    // Guards listening and calls. record takes it during a notification, so a test must not hold
    // it while it sets the time or notifies, or the procedure would block on a lock its own thread
    // holds.
    std::mutex mutex;
    bool listening = false;
    bool lateListening = false;      // `late` only records in the test that attaches it
    std::vector<std::string> calls;  // "<name> <time>"

    void record(const char* name, const CTime& t) {
        std::lock_guard<std::mutex> lock(mutex);
        if (listening) calls.push_back(std::string(name) + " " + text(t));
    }
    void first(CTime t) { record("first", t); }
    void second(CTime t) { record("second", t); }
    void late(CTime t) {
        if (lateListening) record("late", t);
    }
};

// Created once and never freed, because the attached procedures keep pointing at it for the life
// of the process. Attaching first before second fixes the order that tests expect in calls().
ChangeRecorder& recorder() {
    static ChangeRecorder* instance = [] {
        ChangeRecorder* r = new ChangeRecorder;
        CTime::attachTimeChangeProc(General::Infra::TimeChangeProc(&ChangeRecorder::first, r));
        CTime::attachTimeChangeProc(General::Infra::TimeChangeProc(&ChangeRecorder::second, r));
        return r;
    }();
    return *instance;
}

// Attaches the recorder's `late` procedure from inside a notification, once.
void attachLate(CTime) {
    // attachLate stays attached and runs on every later notification. Without the flag it would
    // attach late again each time, and one notification would then be recorded several times.
    static std::once_flag once;
    std::call_once(once, [] {
        CTime::attachTimeChangeProc(General::Infra::TimeChangeProc(&ChangeRecorder::late, &recorder()));
    });
}

// A manual clock at 2021-06-01 12:00:00 local and the change recorder listening.
class TimeSetting : public testing::Test {
protected:
    void SetUp() override {
        // The fourth value is the weekday, 2 for Tuesday, and the hour follows it.
        clock.setLocal(DateTime{2021, 6, 1, 2, 12, 0, 0, 0});
        TestSupport::clearRecordedTimeSettings();
        // The first call to recorder() also attaches its procedures, so they are in place before a
        // test sets the time. The recorder outlives the fixture, hence the clearing of what
        // earlier tests left.
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().calls.clear();
        recorder().listening = true;
    }
    void TearDown() override {
        // With listening off, notifications caused by tests outside this fixture are not
        // collected.
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().listening = false;
    }
    // Returns a copy taken under the lock, so a result is a snapshot and has to be fetched again
    // after a further setting.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(recorder().mutex);
        return recorder().calls;
    }
    std::vector<std::string> settings() {
        std::vector<std::string> out;
        for (const DateTime& t : TestSupport::recordedTimeSettings()) out.push_back(text(t));
        return out;
    }

    // Must be declared before scoped, which refers to it: members are built in this order and
    // destroyed in reverse, so the clock outlives its installation.
    ManualClock clock;
    ScopedClock scoped{clock};
};

// Replaced setters for the tests: record their calls, optionally fail.
std::vector<std::string> g_replacedCalls;
void recordingSetter(const CTime& t, int tolerance) {
    g_replacedCalls.push_back(text(t) + " tol " + std::to_string(tolerance));
}
// A setter returns nothing, so the last-error code is its way to report failure, and
// setCurrentTimeEx turns that into false.
void failingSetter(const CTime&, int) {
    General::Infra::setLastError(General::Infra::kTimeSetFailed);
}
void recordingSystemSetter(const SystemTime& t, int) {
    g_replacedCalls.push_back(std::to_string(t.millisecond) + " w" + std::to_string(t.weekday));
}

}  // namespace

TEST(TimeClock, MilliSecondClockNeverStepsBackAcrossThreads) {
    std::atomic<uint64_t> published{0};
    std::atomic<int> stepsBack{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                // Has to be read before the clock. The other way round, another thread could
                // publish a later reading in between, which would look like a step back.
                const uint64_t before = published.load();
                const uint64_t now = CTime::getCurrentMilliSecond();
                if (now < before) ++stepsBack;
                uint64_t seen = before;
                // Raises published to now unless a higher value is already there. A failed
                // exchange reloads seen, so the loop ends once seen has reached now. A plain store
                // could lower the value and hide a step back.
                while (now > seen && !published.compare_exchange_weak(seen, now)) {
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(stepsBack.load(), 0);
}

TEST(TimeClock, ManualClockInstalledAfterLoadDrivesTheClocks) {
    const uint64_t before = CTime::getCurrentMilliSecond();
    ManualClock manual;
    {
        ScopedClock scoped(manual);
        const uint64_t ms = CTime::getCurrentMilliSecond();
        const int64_t us = CTime::getCurrentMicroSecond();
        EXPECT_GE(ms, before);
        EXPECT_LT(ms, before + 5000);  // the switch carries the reading over
        EXPECT_EQ(CTime::getCurrentMilliSecond(), ms);

        manual.advanceMilliseconds(2000);
        EXPECT_EQ(CTime::getCurrentMilliSecond(), ms + 2000);
        EXPECT_EQ(CTime::getCurrentMicroSecond(), us + 2000000);
        manual.advanceMicroseconds(600000000);  // ten minutes of back-off, instantly
        EXPECT_EQ(CTime::getCurrentMilliSecond(), ms + 602000);

        // Set back: the microseconds follow, the milliseconds hold.
        const uint64_t reached = manual.monotonicMicroseconds();
        // Five seconds back: the microsecond clock shows the drop, while the millisecond clock
        // stays at the highest value it has given.
        manual.setMonotonicMicroseconds(reached - 5000000);
        EXPECT_LT(CTime::getCurrentMicroSecond(), us + 602000000);
        EXPECT_EQ(CTime::getCurrentMilliSecond(), ms + 602000);
        // Just 1000 microseconds above the earlier peak, so the milliseconds move by one. The five
        // seconds regained on the way do not count a second time.
        manual.setMonotonicMicroseconds(reached + 1000);
        EXPECT_EQ(CTime::getCurrentMilliSecond(), ms + 602001);
    }
    // The system clock is back in use here. Its reading must carry on from the manual one, which
    // was moved by 2000 + 600000 ms, although hardly any real time has passed.
    EXPECT_GE(CTime::getCurrentMilliSecond(), before + 602000);
}

TEST(TimeClock, LocalAndUtcReaders) {
    ManualClock manual;
    ScopedClock scoped(manual);
    manual.setLocal(DateTime{2021, 11, 6, 0, 9, 5, 7, 250});  // platform weekday deliberately 0
    const CTime now = CTime::getCurrentTime();
    EXPECT_EQ(text(now), "2021-11-06 09:05:07");
    // CTime works the weekday out from the date, 6 for this Saturday, whereas SystemTime below
    // passes on the 0 that the platform supplied.
    EXPECT_EQ(now.weekday, 6);
    const SystemTime system = CTime::getCurrentSystemTime();
    EXPECT_EQ(system.weekday, 0);
    EXPECT_EQ(system.millisecond, 250);
    EXPECT_EQ(system.second, 7);
    EXPECT_EQ(system.reserved[0] | system.reserved[1] | system.reserved[2] | system.reserved[3], 0);

    manual.setUtc(DateTime{2021, 11, 6, 6, 1, 5, 7, 250});
    // The expected count comes from a reference helper, not from CTime, so both readers are
    // checked against something independent. The second reader also keeps the 250 ms that the
    // first one drops.
    const int64_t expected = TestSupport::referenceTimegm({2021, 11, 6, 0, 1, 5, 7});
    EXPECT_EQ(CTime::getCurrentUTCSecond(), static_cast<uint64_t>(expected));
    EXPECT_EQ(CTime::getCurrentUTCMilliSecond(), static_cast<uint64_t>(expected) * 1000 + 250);
}

TEST(TimeClock, SystemClockReadsTheMachineTime) {
    const int64_t machine = static_cast<int64_t>(time(nullptr));
    const int64_t ours = static_cast<int64_t>(CTime::getCurrentUTCSecond());
    // Five seconds leave room for the delay between the two reads.
    EXPECT_LE(std::llabs(ours - machine), 5);
    const CTime local = CTime::getCurrentTime();
    EXPECT_GE(local.year, 2020);
}

// A target outside the settable range is moved to 2000-01-01 or 2038-01-01 and still counts as
// success. The procedures are told the clamped time, not the requested one.
TEST_F(TimeSetting, DefaultSetterClampsAndNotifiesInAttachOrder) {
    const struct {
        CTime target;
        const char* set;
    } cases[] = {
        {CTime(1999, 12, 31, 23, 59, 59), "2000-01-01 00:00:00"},
        {CTime(2040, 5, 1, 0, 0, 0), "2038-01-01 00:00:00"},
        {CTime(2021, 6, 2, 8, 30, 0), "2021-06-02 08:30:00"},
    };
    for (const auto& c : cases) {
        TestSupport::clearRecordedTimeSettings();
        {
            std::lock_guard<std::mutex> lock(recorder().mutex);
            recorder().calls.clear();
        }
        EXPECT_TRUE(CTime::setCurrentTimeEx(c.target, 0));
        ASSERT_EQ(settings().size(), 1u);
        EXPECT_EQ(settings()[0].substr(0, 19), c.set);
        EXPECT_EQ(settings()[0].substr(19, 4), ".000");
        EXPECT_EQ(calls(),
                  (std::vector<std::string>{std::string("first ") + c.set, std::string("second ") + c.set}));
    }
}

// The tolerance is in seconds and includes its limit: with 5, a target 3 s ahead or 5 s behind is
// left alone without notification or log line, while 6 s ahead is set.
TEST_F(TimeSetting, ToleranceSkipsNeedlessChanges) {
    TestSupport::LogCapture log;
    const CTime now(2021, 6, 1, 12, 0, 0);
    CTime::setCurrentTime(now + 3, 5);
    CTime::setCurrentTime(now - 5, 5);
    EXPECT_TRUE(settings().empty());
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(log.lines().empty());

    CTime::setCurrentTime(now + 6, 5);
    CTime::setCurrentTime(now, 0);  // tolerance 0 always sets
    EXPECT_EQ(settings().size(), 2u);
    // Two settings, each announced to two procedures.
    EXPECT_EQ(calls().size(), 4u);
    // Far away beyond any 32-bit cut of the distance.
    clock.setLocal(DateTime{2106, 12, 31, 5, 23, 59, 59, 0});
    // The distance is about 3.38 billion seconds, more than the tolerance of 2147483647, so the
    // time is set. Cut to a signed 32-bit number it would come out near -918 million and seem to
    // lie within the tolerance.
    CTime::setCurrentTime(CTime(2000, 1, 1, 0, 0, 0), 0x7FFFFFFF);
    EXPECT_EQ(settings().size(), 3u);
}

TEST_F(TimeSetting, RefusalSetsItsCodeAndALaterSuccessIsReportedAsSuch) {
    clock.setRefuseSettings(true);
    // An unrelated code is stored first, so the check below shows that the refusal replaced it.
    General::Infra::setLastError(0x10000001);
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2021, 6, 2, 0, 0, 0), 0));
    EXPECT_EQ(General::Infra::getLastError(), General::Infra::kTimeSetRefused);
    SystemTime st = {};
    st.year = 2021, st.month = 6, st.day = 2;
    EXPECT_FALSE(CTime::setCurrentTime(st, 0));
    EXPECT_TRUE(calls().empty());

    // The code left behind does not make the next, successful setting fail; it stays.
    clock.setRefuseSettings(false);
    EXPECT_TRUE(CTime::setCurrentTimeEx(CTime(2021, 6, 2, 0, 0, 0), 0));
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    EXPECT_EQ(General::Infra::getLastError(), General::Infra::kTimeSetRefused);
    // The two refused attempts were not recorded, so just the two later settings count.
    EXPECT_EQ(settings().size(), 2u);
}

TEST_F(TimeSetting, ReplacedSetterAndItsNotifyFlag) {
    g_replacedCalls.clear();
    const General::Infra::TimeSetProc previous =
        CTime::setTimeSetProc(General::Infra::TimeSetProc(&recordingSetter), true);
    CTime wild(2021, 6, 2, 8, 0, 0);
    wild.hour = 30;  // normalised before the setter sees it; not clamped to the settable range
    CTime::setCurrentTime(wild, 7);
    // An hour above 23 becomes 23:59:59 of the same day and does not roll over into the next.
    EXPECT_EQ(g_replacedCalls, (std::vector<std::string>{"2021-06-02 23:59:59 tol 7"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"first 2021-06-02 23:59:59", "second 2021-06-02 23:59:59"}));
    EXPECT_TRUE(settings().empty());

    // With the flag off the setter still runs, so g_replacedCalls grows to 2, but nobody is
    // notified and calls() stays at 2.
    CTime::setTimeSetProc(General::Infra::TimeSetProc(&recordingSetter), false);
    CTime::setCurrentTime(CTime(2021, 6, 3, 0, 0, 0), 0);
    EXPECT_EQ(g_replacedCalls.size(), 2u);
    EXPECT_EQ(calls().size(), 2u);

    CTime::setTimeSetProc(General::Infra::TimeSetProc(&failingSetter));
    EXPECT_FALSE(CTime::setCurrentTimeEx(CTime(2021, 6, 3, 0, 0, 0), 0));

    // The default in place with the flag on: notified once, by the default itself.
    const General::Infra::TimeSetProc replaced = CTime::setTimeSetProc(previous, true);
    EXPECT_TRUE(replaced == General::Infra::TimeSetProc(&failingSetter));
    CTime::setCurrentTime(CTime(2021, 6, 4, 0, 0, 0), 0);
    // One more call for each of the two procedures. A second notification on account of the flag
    // would make it 6.
    EXPECT_EQ(calls().size(), 4u);
    CTime::setTimeSetProc(previous, false);
}

TEST_F(TimeSetting, SystemTimeFormCarriesMilliseconds) {
    SystemTime st = {};
    st.year = 2021, st.month = 6, st.day = 2, st.hour = 8, st.minute = 1, st.second = 2, st.millisecond = 250;
    st.weekday = 0;  // recomputed
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    // Clamping the year resets date and time to 2000-01-01 00:00:00 but leaves the 250 ms in
    // place, and the weekday follows the new date.
    st.year = 1999;
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    EXPECT_EQ(settings(),
              (std::vector<std::string>{"2021-06-02 08:01:02.250 w3", "2000-01-01 00:00:00.250 w6"}));
    EXPECT_EQ(calls(), (std::vector<std::string>{"first 2021-06-02 08:01:02", "second 2021-06-02 08:01:02",
                                                 "first 2000-01-01 00:00:00", "second 2000-01-01 00:00:00"}));

    g_replacedCalls.clear();
    const General::Infra::SystemTimeSetProc previous =
        CTime::setSystemTimeSetProc(General::Infra::SystemTimeSetProc(&recordingSystemSetter), true);
    st.year = 2021;
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    // st.weekday is still 0 here, so the 3 shows that the weekday is recomputed before a replaced
    // setter sees it too.
    EXPECT_EQ(g_replacedCalls, (std::vector<std::string>{"250 w3"}));
    EXPECT_EQ(calls().size(), 6u);
    CTime::setSystemTimeSetProc(previous, false);
}

// The extreme values must end at the limits of the settable range, with the year deciding which
// one. The milliseconds pass through, and the absurd days do not move the result.
TEST_F(TimeSetting, HostDatesFarOutsideTheCalendarAreClamped) {
    SystemTime st = {};
    st.year = INT_MAX, st.month = 6, st.day = INT_MIN, st.hour = 8, st.millisecond = 5;
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    st.year = INT_MIN, st.day = INT_MAX;
    EXPECT_TRUE(CTime::setCurrentTime(st, 0));
    EXPECT_EQ(settings(),
              (std::vector<std::string>{"2038-01-01 00:00:00.005 w5", "2000-01-01 00:00:00.005 w6"}));
}

TEST_F(TimeSetting, ProcedureAttachedDuringANotificationJoinsTheNextOne) {
    static std::once_flag once;
    std::call_once(once, [] { CTime::attachTimeChangeProc(General::Infra::TimeChangeProc(&attachLate)); });
    recorder().lateListening = true;
    const CTime t(2021, 6, 2, 0, 0, 0);
    CTime::notifyTimeChange(t);
    const size_t firstRound = calls().size();
    CTime::notifyTimeChange(t);
    const std::vector<std::string> all = calls();
    // In the second round first, second and late each record once, while attachLate records
    // nothing, hence 3 more. When the test is repeated in one process, late already takes part in
    // the first round, and the difference is still 3.
    ASSERT_EQ(all.size(), firstRound + 3);
    EXPECT_EQ(all.back(), "late 2021-06-02 00:00:00");
    recorder().lateListening = false;
}
