// At process exit, armed and running timers shut down within a bounded time and no
// procedure runs once the service is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "infra/infra3/Timer.h"

using namespace General::Infra;

namespace {

typedef std::chrono::steady_clock Steady;
std::atomic<long long> g_testEnd{0};
std::atomic<bool> g_longCallEnded{false};
std::atomic<int> g_periodicCalls{0};
// Deliberately never destroyed: still armed and running when the process ends.
CTimer* g_periodic = nullptr;
CTimer* g_running = nullptr;

struct Procedures {
    void periodic(unsigned long) { ++g_periodicCalls; }
    void longCall(unsigned long) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        g_longCallEnded = true;
    }
} g_procedures;

// Registered before the timer service exists, so it runs after the service's exit hook.
void checkAfterShutdown() {
    const long long end = g_testEnd.load();
    if (end == 0) return;
    const long long now = Steady::now().time_since_epoch().count();
    const double seconds = std::chrono::duration<double>(Steady::duration(now - end)).count();
    const int calls = g_periodicCalls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int lateCalls = g_periodicCalls.load() - calls;
    if (seconds > 5.0 || !g_longCallEnded || lateCalls != 0) {
        std::fprintf(stderr, "timer shutdown at exit: %.2f s, long call ended %d, late calls %d\n", seconds,
                     g_longCallEnded.load() ? 1 : 0, lateCalls);
        std::_Exit(1);
    }
}
const int g_registered = std::atexit(&checkAfterShutdown);

TEST(TimerExitTest, ArmedAndRunningTimersAtExit) {
    ASSERT_EQ(0, g_registered);
    g_periodic = new CTimer("LeftArmed");
    g_running = new CTimer("LeftRunning");
    EXPECT_TRUE(
        g_periodic->start(TFunction1<void, unsigned long>(&Procedures::periodic, &g_procedures), 0, 5, 0));
    EXPECT_TRUE(
        g_running->start(TFunction1<void, unsigned long>(&Procedures::longCall, &g_procedures), 0, 0, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GT(g_periodicCalls.load(), 0);
    g_testEnd = Steady::now().time_since_epoch().count();
}

}  // namespace
