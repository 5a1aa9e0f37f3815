// Calendar conversions and formatting beside the C library's timegm, gmtime_r and
// strftime on the same inputs; the millisecond clock beside std::chrono.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "infra/infra3/Time.h"

using General::Infra::CTime;

namespace {

// Each loop below steps an index with i = (i + 1) % kInputs, so instants(), times() and tms() must
// all hold this many entries.
constexpr size_t kInputs = 4096;

// Instants spread over 1970..2105, the same for every benchmark.
const std::vector<time_t>& instants() {
    // Built on the first call and shared afterwards. times() and tms() both derive from it in
    // order, so index i means the same instant in all three vectors.
    static const std::vector<time_t> values = [] {
        std::vector<time_t> v;
        // The shifts and xors below would stay at zero for ever from a zero start, so the seed
        // must not be zero. Being fixed, it gives the same inputs on every run.
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < kInputs; ++i) {
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            // The remainder is at most 4289999999 seconds, which falls late in 2105 and needs a
            // time_t wider than 32 bits.
            v.push_back(static_cast<time_t>(x % 4290000000ull));
        }
        return v;
    }();
    return values;
}

const std::vector<CTime>& times() {
    static const std::vector<CTime> values = [] {
        std::vector<CTime> v;
        for (time_t t : instants()) v.push_back(CTime(t, false));
        return v;
    }();
    return values;
}

const std::vector<tm>& tms() {
    static const std::vector<tm> values = [] {
        std::vector<tm> v;
        for (time_t t : instants()) {
            tm value;
            // gmtime_r fills the whole broken-down time, so value needs no initialiser.
            gmtime_r(&t, &value);
            v.push_back(value);
        }
        return v;
    }();
    return values;
}

void BM_CTime_makeTime(benchmark::State& state) {
    const std::vector<CTime>& in = times();
    size_t i = 0;
    for (auto _ : state) {
        // Without DoNotOptimize the compiler could drop a call whose result nobody uses.
        benchmark::DoNotOptimize(in[i].makeTime());
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_CTime_makeTime);

void BM_CTime_makeUTCTime(benchmark::State& state) {
    const std::vector<CTime>& in = times();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(in[i].makeUTCTime());
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_CTime_makeUTCTime);

void BM_libc_timegm(benchmark::State& state) {
    const std::vector<tm>& in = tms();
    size_t i = 0;
    for (auto _ : state) {
        tm value = in[i];  // timegm normalises its argument in place
        // The copy of the tm sits inside the timed loop, so its cost is part of this figure.
        benchmark::DoNotOptimize(timegm(&value));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_libc_timegm);

void BM_CTime_fromSeconds(benchmark::State& state) {
    const std::vector<time_t>& in = instants();
    size_t i = 0;
    for (auto _ : state) {
        CTime t(in[i]);
        benchmark::DoNotOptimize(t);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_CTime_fromSeconds);

void BM_CTime_fromSecondsZoneFree(benchmark::State& state) {
    const std::vector<time_t>& in = instants();
    size_t i = 0;
    for (auto _ : state) {
        CTime t(in[i], false);
        benchmark::DoNotOptimize(t);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_CTime_fromSecondsZoneFree);

void BM_libc_gmtime_r(benchmark::State& state) {
    const std::vector<time_t>& in = instants();
    size_t i = 0;
    for (auto _ : state) {
        tm value;
        benchmark::DoNotOptimize(gmtime_r(&in[i], &value));
        // Marking the returned pointer as used is not enough on its own; this also keeps the
        // fields written behind it.
        benchmark::DoNotOptimize(value);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_libc_gmtime_r);

void BM_CTime_format(benchmark::State& state) {
    const std::vector<CTime>& in = times();
    // The pattern yields 19 characters, as in 2026-06-15 09:00:00, so the text and its terminator
    // fit easily.
    char buffer[96];
    size_t i = 0;
    for (auto _ : state) {
        in[i].format(buffer, "yyyy-MM-dd HH:mm:ss", 0);
        benchmark::DoNotOptimize(buffer);
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_CTime_format);

void BM_libc_strftime(benchmark::State& state) {
    const std::vector<tm>& in = tms();
    char buffer[96];
    size_t i = 0;
    for (auto _ : state) {
        // Produces the same layout as the CTime pattern, so both loops write 19 characters per
        // instant.
        benchmark::DoNotOptimize(strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &in[i]));
        i = (i + 1) % kInputs;
    }
}
BENCHMARK(BM_libc_strftime);

void BM_CTime_getCurrentMilliSecond(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(CTime::getCurrentMilliSecond());
}
// The second run calls the clock from eight threads at once, which would show a cost caused by
// sharing between callers.
BENCHMARK(BM_CTime_getCurrentMilliSecond)->Threads(1)->Threads(8);

void BM_chrono_steady_clock(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_chrono_steady_clock)->Threads(1)->Threads(8);

}  // namespace

BENCHMARK_MAIN();
