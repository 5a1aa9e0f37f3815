// The time format, the setters of the local time and the time-change list stay usable
// while the process ends: a thread keeps using them through the destruction of the
// statics, and a last exit hook lets it go on for a while before the process ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "infra/infra3/Time.h"

using General::Infra::CTime;

namespace {

std::atomic<bool> g_started{false};
std::atomic<bool> g_testFailed{false};  // the exit code must not hide a failure
std::atomic<long> g_rounds{0};
std::atomic<long> g_wrong{0};

void quietSetter(const CTime&, int) {}
void quietChange(CTime) {}

void useTheSettings() {
    const CTime t(2021, 11, 6, 9, 5, 7);
    for (;;) {
        CTime::setFormat("yyyy-MM-dd HH:mm:ss");
        if (std::strcmp(CTime::getFormat().c_str(), "yyyy-MM-dd HH:mm:ss") != 0) ++g_wrong;
        CTime::setTimeSetProc(General::Infra::TimeSetProc(&quietSetter), false);
        CTime::setCurrentTimeEx(t, 0);
        CTime::notifyTimeChange(t);
        ++g_rounds;
    }
}

// Runs after every static of the library is gone: registered before any of them was
// built, so it is the last hook of the process.
void lastHook() {
    if (!g_started) return;
    const long before = g_rounds.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_rounds.load() < before + 200 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const long rounds = g_rounds.load() - before;
    if (rounds < 200 || g_wrong.load() != 0) {
        std::fprintf(stderr, "time settings at exit: %ld rounds after the statics, %ld wrong\n", rounds,
                     g_wrong.load());
        std::_Exit(1);
    }
    std::_Exit(g_testFailed ? 1 : 0);  // the thread is still running: end here
}

struct EarlyHook {
    EarlyHook() { std::atexit(&lastHook); }
} g_earlyHook __attribute__((init_priority(101)));

TEST(TimeSettingsAtExit, StayUsableWhileTheProcessEnds) {
    CTime::attachTimeChangeProc(General::Infra::TimeChangeProc(&quietChange));
    std::thread(&useTheSettings).detach();
    while (g_rounds.load() < 10) std::this_thread::yield();
    EXPECT_EQ(g_wrong.load(), 0);
    g_testFailed = ::testing::Test::HasFailure();
    g_started = true;
}

}  // namespace
