// Firing a signal: TSignal1 against a plain loop of std::function calls and against
// Boost.Signals2, each calling N no-op member procedures.
#include <benchmark/benchmark.h>

#include <boost/signals2/signal.hpp>
#include <functional>
#include <vector>

#include "BenchRatio.h"
#include "infra/infra3/Signal.h"

using namespace General::Infra;

namespace {

// Every benchmark builds n sinks and connects one procedure to each before timing, then fires them
// all with the value 1 in each iteration. Setup stays outside the timed loop, and the reported
// time is for a whole firing, so with n = 16 it covers 16 calls. The procedures hold pointers or
// references into the sinks vector, which must therefore keep its size once they are connected.
// The main function pairs the results by name to compare them.
struct Sink {
    long sum = 0;
    void onValue(int v) { sum += v; }
};

void BM_TSignal1(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Sink> sinks(n);
    TSignal1<int> signal(n);
    for (auto& s : sinks) signal.attach(TFunction1<void, int>(&Sink::onValue, &s), 0);
    for (auto _ : state) {
        signal(1);
        // Forces the sums to be treated as read after each firing, so the compiler cannot merge
        // additions across iterations.
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sinks.data());
}

void BM_StdFunctionLoop(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Sink> sinks(n);
    std::vector<std::function<void(int)> > procs;
    for (auto& s : sinks) procs.emplace_back([&s](int v) { s.onValue(v); });
    for (auto _ : state) {
        for (auto& p : procs) p(1);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sinks.data());
}

void BM_BoostSignals2(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Sink> sinks(n);
    boost::signals2::signal<void(int)> signal;
    // The slots refer to sinks, which is declared before the signal and so outlives it.
    for (auto& s : sinks) signal.connect([&s](int v) { s.onValue(v); });
    for (auto _ : state) {
        signal(1);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sinks.data());
}

}  // namespace

BENCHMARK(BM_TSignal1)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_StdFunctionLoop)->Arg(1)->Arg(16)->Arg(256);
BENCHMARK(BM_BoostSignals2)->Arg(1)->Arg(16)->Arg(256);

int main(int argc, char** argv) {
    // These names must match the registered ones, function name plus argument: Arg(16) on
    // BM_TSignal1 gives BM_TSignal1/16. A changed argument above needs the same change here.
    return BenchRatio::runWithRatios(argc, argv,
                                     {{"BM_TSignal1/1", "BM_StdFunctionLoop/1"},
                                      {"BM_TSignal1/16", "BM_StdFunctionLoop/16"},
                                      {"BM_TSignal1/256", "BM_StdFunctionLoop/256"},
                                      {"BM_TSignal1/1", "BM_BoostSignals2/1"},
                                      {"BM_TSignal1/16", "BM_BoostSignals2/16"},
                                      {"BM_TSignal1/256", "BM_BoostSignals2/256"}});
}
