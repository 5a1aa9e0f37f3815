// Clocks for tests.
//
// Every test executable starts with a clock installed that reads the machine's real
// clocks but only records settings of the local time: no test can change the
// machine's clock. ManualClock lets a test drive time by hand; ScopedClock installs
// one for the life of a scope and puts the recording clock back afterwards.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "Platform/Platform.h"

namespace TestSupport {

using General::Platform::DateTime;

// Settings of the local time recorded by the installed test clocks.
std::vector<DateTime> recordedTimeSettings();
void clearRecordedTimeSettings();
void recordTimeSetting(const DateTime& time);

// Reads the machine's clocks; records settings instead of making them.
class RecordingSystemClock : public General::Platform::Clock {
public:
    uint64_t monotonicMicroseconds() override;
    void localTime(DateTime& out) override;
    void utcTime(DateTime& out) override;
    bool setLocalTime(const DateTime& time) override;
};
RecordingSystemClock& recordingSystemClock();

// A clock that moves only when the test advances it.
class ManualClock : public General::Platform::Clock {
public:
    ManualClock();
    void advanceMicroseconds(uint64_t us) { m_monotonic.fetch_add(us); }
    void advanceMilliseconds(uint64_t ms) { advanceMicroseconds(ms * 1000u); }
    void setMonotonicMicroseconds(uint64_t us) { m_monotonic.store(us); }
    void setLocal(const DateTime& t);
    void setUtc(const DateTime& t);
    void setRefuseSettings(bool refuse) { m_refuse = refuse; }

    uint64_t monotonicMicroseconds() override { return m_monotonic.load(); }
    void localTime(DateTime& out) override;
    void utcTime(DateTime& out) override;
    bool setLocalTime(const DateTime& time) override;

private:
    std::atomic<uint64_t> m_monotonic;
    std::atomic<bool> m_refuse{false};
    std::mutex m_mutex;
    DateTime m_local;
    DateTime m_utc;
};

class ScopedClock {
public:
    explicit ScopedClock(General::Platform::Clock& clock) { General::Platform::installClock(&clock); }
    ~ScopedClock() { General::Platform::installClock(&recordingSystemClock()); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

}  // namespace TestSupport
