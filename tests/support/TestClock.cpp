/*
 * Keeps one mutex-guarded list of local-time settings for the whole process, which both clocks
 * append to through recordTimeSetting. A static initialiser installs the recording clock, whose
 * readings come straight from the platform's system clock. ManualClock guards its two dates with a
 * mutex of its own.
 */
#include "support/TestClock.h"

namespace TestSupport {

namespace {
std::mutex g_settingsMutex;
std::vector<DateTime> g_settings;

// Installed before any test runs.
struct InstallRecordingClock {
    InstallRecordingClock() { General::Platform::installClock(&recordingSystemClock()); }
} g_installRecordingClock;
}  // namespace

std::vector<DateTime> recordedTimeSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

void clearRecordedTimeSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.clear();
}

void recordTimeSetting(const DateTime& time) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings.push_back(time);
}

uint64_t RecordingSystemClock::monotonicMicroseconds() {
    return General::Platform::systemClock().monotonicMicroseconds();
}
void RecordingSystemClock::localTime(DateTime& out) { General::Platform::systemClock().localTime(out); }
void RecordingSystemClock::utcTime(DateTime& out) { General::Platform::systemClock().utcTime(out); }
bool RecordingSystemClock::setLocalTime(const DateTime& time) {
    recordTimeSetting(time);
    return true;
}

RecordingSystemClock& recordingSystemClock() {
    // Created on first use, so the static initialiser above can call this during start-up, and not
    // deleted, so it stays valid while statics are destroyed at exit.
    static RecordingSystemClock* clock = new RecordingSystemClock;
    return *clock;
}

ManualClock::ManualClock() : m_monotonic(1000000u), m_local{2000, 1, 1, 6, 0, 0, 0, 0}, m_utc(m_local) {}

void ManualClock::setLocal(const DateTime& t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_local = t;
}
void ManualClock::setUtc(const DateTime& t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_utc = t;
}
void ManualClock::localTime(DateTime& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_local;
}
void ManualClock::utcTime(DateTime& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    out = m_utc;
}
bool ManualClock::setLocalTime(const DateTime& time) {
    // A refused setting returns before it is recorded. An accepted one is recorded before m_mutex
    // is taken, so the two mutexes are not held together.
    if (m_refuse) return false;
    recordTimeSetting(time);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_local = time;
    return true;
}

}  // namespace TestSupport
