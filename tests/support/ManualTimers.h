// Drives the timer service on the lasting manual clock: a test installs the clock, moves
// it by hand, and waits until the timer manager has ticked at the new time.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "Infra3/TimerService.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Timer.h"
#include "support/FakeClient.h"
#include "support/FakeStreamSource.h"
#include "support/TestClock.h"

namespace TestSupport {

class ManualTimers {
public:
    ManualTimers() {
        General::Infra::CTimerManager::instance();
        m_clock.reset(new ScopedClock(lastingManualClock()));
        waitForTick();
    }
    // Waits until the timer manager has ticked at the clock's present time.
    static void waitForTick() {
        const uint64_t target = General::Infra::CTime::getCurrentMilliSecond();
        ASSERT_TRUE(eventually([&] { return General::Infra::TimerAccess::serviceTime() >= target; }));
    }
    static void advance(uint64_t ms) {
        lastingManualClock().advanceMilliseconds(ms);
        waitForTick();
    }

private:
    std::unique_ptr<ScopedClock> m_clock;
};

}  // namespace TestSupport
