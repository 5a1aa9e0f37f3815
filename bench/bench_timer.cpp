// Timers: the cost of arming and disarming one timer among 10,000 armed ones, and the
// dispatch lateness (due time to procedure start, median and 99th percentile) of
// 10,000 and 100,000 timers, each against Boost.Asio steady timers served by a small thread pool.
//
// Our lateness is counted two ways. p50_ms and p99_ms count from the due time the timer
// manager gives the timer: its own time (the reading of its last 10 ms tick) plus the
// delay, as the timers are scheduled. That reading lags the clock by up to a tick, so
// these figures include the lag. p50_start_ms and p99_start_ms count from the caller's
// start: the library clock read just before start, plus the delay, which is what the
// caller asked for. An Asio timer is due at the caller's start plus the delay, so both
// pairs are the same figure for it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "Infra3/TimerService.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Timer.h"

using namespace General::Infra;

namespace {

// Besides the number of timers, this bounds the delay cycle in the start and stop benchmarks.
// Those register as name/10000, and main spells that name out, so a new value here needs new names
// there.
constexpr int kArmed = 10000;
constexpr int kPoolThreads = 4;
typedef TFunction1<void, unsigned long> Proc;

// A procedure with an empty body. The start and stop benchmark needs something to bind, though its
// delays of an hour and more keep it from firing during the run.
struct Nothing {
    void call(unsigned long) {}
} g_nothing;

void BM_CTimerStartStop(benchmark::State& state) {
    std::vector<std::unique_ptr<CTimer> > armed;
    for (int i = 0; i < state.range(0); ++i) {
        armed.emplace_back(new CTimer("Armed"));
        // Delays run from 3600000 ms upwards in steps of 1 ms, so the armed timers have distinct
        // delays and stay pending while the loop measures.
        armed.back()->start(Proc(&Nothing::call, &g_nothing), 3600000 + static_cast<unsigned>(i), 0, 0);
    }
    CTimer timer("Measured");
    unsigned delay = 3600000;
    for (auto _ : state) {
        timer.start(Proc(&Nothing::call, &g_nothing), delay, 0, 0);
        timer.stop();
        // The delay climbs from 3600000 to 3610000 and then starts again, which covers the same
        // range as the armed timers when the argument is kArmed.
        delay = delay == 3600000 + kArmed ? 3600000 : delay + 1;  // land anywhere in the list
    }
}

// Member order matters: m_io is built before the guard and the threads that use it, and destroyed
// after them.
class AsioPool {
public:
    // The work guard keeps run() from returning while no timer is pending yet; without it the
    // threads could end before the first async_wait.
    AsioPool() : m_guard(m_io.get_executor()) {
        for (int i = 0; i < kPoolThreads; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }
    // Stopping makes each run() return without waiting for far-off timers. The join must follow,
    // because destroying a joinable std::thread ends the program.
    ~AsioPool() {
        m_guard.reset();
        m_io.stop();
        for (auto& t : m_threads) t.join();
    }
    boost::asio::io_context& io() { return m_io; }

private:
    boost::asio::io_context m_io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_guard;
    std::vector<std::thread> m_threads;
};

void BM_AsioStartStop(benchmark::State& state) {
    AsioPool pool;
    // Declared after the pool, so the timers are destroyed before the io_context they belong to.
    std::vector<std::unique_ptr<boost::asio::steady_timer> > armed;
    for (int i = 0; i < state.range(0); ++i) {
        armed.emplace_back(new boost::asio::steady_timer(pool.io()));
        armed.back()->expires_after(std::chrono::milliseconds(3600000 + i));
        armed.back()->async_wait([](const boost::system::error_code&) {});
    }
    boost::asio::steady_timer timer(pool.io());
    int delay = 3600000;
    for (auto _ : state) {
        timer.expires_after(std::chrono::milliseconds(delay));
        // A steady_timer enters the pool's queue only when something waits on it, so the empty
        // handler is needed for a fair arm. cancel() then completes it with an error code on a
        // pool thread.
        timer.async_wait([](const boost::system::error_code&) {});
        timer.cancel();
        delay = delay == 3600000 + kArmed ? 3600000 : delay + 1;
    }
    for (auto& t : armed) t->cancel();
}

std::vector<unsigned> spreadDelays(int count) {
    // The fixed seed gives the CTimer and Asio runs the same list of delays, each from 10 to 510
    // ms inclusive.
    std::mt19937 random(7);
    std::uniform_int_distribution<unsigned> delay(10, 510);
    std::vector<unsigned> delays(static_cast<size_t>(count));
    for (auto& d : delays) d = delay(random);
    return delays;
}

void reportLateness(benchmark::State& state, std::vector<double>& lateMs, const char* suffix = "") {
    std::sort(lateMs.begin(), lateMs.end());
    state.counters[std::string("p50") + suffix + "_ms"] = lateMs[lateMs.size() / 2];
    state.counters[std::string("p99") + suffix + "_ms"] = lateMs[lateMs.size() * 99 / 100];
}

struct LatenessProbe {
    std::vector<uint64_t> dueUs;       // the manager's due time
    std::vector<uint64_t> askedDueUs;  // the caller's start plus the delay
    std::vector<double> lateMs;
    std::vector<double> lateFromStartMs;
    std::atomic<int> done{0};
    void call(unsigned long index) {
        // Both due times count from library load, as the timer manager's clock does.
        const double now = static_cast<double>(CTime::getCurrentMicroSecond());
        lateMs[index] = (now - static_cast<double>(dueUs[index])) / 1000.0;
        lateFromStartMs[index] = (now - static_cast<double>(askedDueUs[index])) / 1000.0;
        ++done;
    }
};

void cTimerLateness(benchmark::State& state, int armed) {
    const std::vector<unsigned> delays = spreadDelays(armed);
    {
        // Warm the worker pool, as a running host has it, with one unmeasured round.
        std::vector<std::unique_ptr<CTimer> > warm;
        std::atomic<int> fired{0};
        struct Count {
            std::atomic<int>* fired;
            void call(unsigned long) { ++*fired; }
        } count{&fired};
        for (int i = 0; i < armed; ++i) {
            warm.emplace_back(new CTimer("Warm"));
            warm.back()->start(Proc(&Count::call, &count), delays[i] / 4 + 1, 0, 0);
        }
        while (fired.load() < armed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto _ : state) {
        LatenessProbe probe;
        probe.dueUs.resize(static_cast<size_t>(armed));
        probe.askedDueUs.resize(static_cast<size_t>(armed));
        probe.lateMs.resize(static_cast<size_t>(armed));
        probe.lateFromStartMs.resize(static_cast<size_t>(armed));
        std::vector<std::unique_ptr<CTimer> > timers;
        for (int i = 0; i < armed; ++i) {
            timers.emplace_back(new CTimer("Late"));
            // Written before start: the procedure may run before start returns.
            probe.askedDueUs[i] = static_cast<uint64_t>(CTime::getCurrentMicroSecond()) + delays[i] * 1000u;
            timers.back()->start(Proc(&LatenessProbe::call, &probe), delays[i], 0,
                                 static_cast<unsigned long>(i));
            probe.dueUs[i] = TimerAccess::dueTime(*timers.back()) * 1000u;
        }
        while (probe.done.load() < armed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        timers.clear();
        reportLateness(state, probe.lateMs);
        reportLateness(state, probe.lateFromStartMs, "_start");
    }
}

void asioLateness(benchmark::State& state, int armed) {
    const std::vector<unsigned> delays = spreadDelays(armed);
    for (auto _ : state) {
        AsioPool pool;
        std::vector<double> lateMs(static_cast<size_t>(armed));
        std::atomic<int> done{0};
        std::vector<std::unique_ptr<boost::asio::steady_timer> > timers;
        for (int i = 0; i < armed; ++i) {
            timers.emplace_back(new boost::asio::steady_timer(pool.io()));
            boost::asio::steady_timer* timer = timers.back().get();
            timer->expires_after(std::chrono::milliseconds(delays[i]));
            timer->async_wait([timer, i, &lateMs, &done](const boost::system::error_code&) {
                lateMs[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                      timer->expiry())
                                .count();
                ++done;
            });
        }
        while (done.load() < armed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::vector<double> fromStart = lateMs;
        reportLateness(state, lateMs);
        reportLateness(state, fromStart, "_start");
    }
}

// Where in the library clock's millisecond the manager's ticks fall (median and 90th
// percentile, in microseconds): a tick reads whole milliseconds, so every microsecond
// past the millisecond's start is added to the wait of each timer that tick finds due.
// Seen by polling the manager's time, so each figure includes up to one poll.
void BM_CTimerTickPhase(benchmark::State& state) {
    CTimer keepAlive("Phase");  // the service runs
    std::vector<double> phaseUs;
    for (auto _ : state) {
        uint64_t tick = TimerAccess::serviceTime();
        // One pass collects all 200 samples, so the benchmark is registered with a single
        // iteration; a second would find the vector already full.
        while (phaseUs.size() < 200) {
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            const uint64_t seen = TimerAccess::serviceTime();
            if (seen == tick) continue;
            tick = seen;
            // If the manager's time is 5000 and the library clock reads 5000130 microseconds, the
            // sample is 130.
            phaseUs.push_back(
                static_cast<double>(CTime::getCurrentMicroSecond() - static_cast<int64_t>(seen) * 1000));
        }
    }
    std::sort(phaseUs.begin(), phaseUs.end());
    state.counters["p50_us"] = phaseUs[phaseUs.size() / 2];
    state.counters["p90_us"] = phaseUs[phaseUs.size() * 9 / 10];
}

void BM_CTimerLateness(benchmark::State& state) { cTimerLateness(state, kArmed); }
void BM_AsioLateness(benchmark::State& state) { asioLateness(state, kArmed); }
void BM_CTimerLateness100k(benchmark::State& state) { cTimerLateness(state, 10 * kArmed); }
void BM_AsioLateness100k(benchmark::State& state) { asioLateness(state, 10 * kArmed); }

}  // namespace

BENCHMARK(BM_CTimerStartStop)->Arg(kArmed);
BENCHMARK(BM_AsioStartStop)->Arg(kArmed);
BENCHMARK(BM_CTimerTickPhase)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// One iteration already yields a full set of samples. Real time is used because the measuring
// thread mostly sleeps, and it adds the suffix that main's names carry.
BENCHMARK(BM_CTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsioLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CTimerLateness100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsioLateness100k)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    // Each pair names the CTimer benchmark first and its Asio counterpart second. The strings must
    // match the registered names, including the argument, iteration and real_time parts.
    return BenchRatio::runWithRatios(
        argc, argv,
        {{"BM_CTimerStartStop/10000", "BM_AsioStartStop/10000"},
         {"BM_CTimerLateness/iterations:1/real_time", "BM_AsioLateness/iterations:1/real_time"},
         {"BM_CTimerLateness100k/iterations:1/real_time", "BM_AsioLateness100k/iterations:1/real_time"}});
}
