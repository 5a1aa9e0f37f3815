// The live frame path: a source thread hands frames to a real-time helper's handler,
// which keeps them in the cache (when on) and fires the frame signal to 1 or 4 host
// procedures; beside it the same frames through a plain std::function fan-out. Also the
// share of one core that 1,000 helpers take at 25 frames per second, and the heap
// allocations per frame (none expected).
#include <benchmark/benchmark.h>

// The counting operator new below pairs malloc with free; GCC cannot see the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "BenchRatio.h"
#include "BenchSource.h"
#include "RealStreamHelper.h"
#include "component/ComponentFactory.h"
#include "component/ObjectTable.h"
#include "infra/infra3/PrintLog.h"

using namespace General::Stream;

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts every allocation of the process, to show the frame path makes none.
void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++g_allocations;
    return std::malloc(size ? size : 1);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using bench::BenchSource;
using bench::BenchSourceFactory;

BenchSourceFactory& factory() {
    static BenchSourceFactory* f = new BenchSourceFactory;
    return *f;
}

struct HostSink {
    int64_t sum = 0;
    void onFrame(CMediaFrame& frame) { sum += frame.getSequence(); }
};

// A helper attached to n sinks; its source's handler plays the source thread.
struct Stream {
    Stream(int channel, std::vector<HostSink>& sinks, uint32_t cacheSize) {
        factory().last = nullptr;
        Json::Value d;
        d["VideoChannel"] = channel;
        d["VideoStream"] = "Main";
        helper = General::Component::Detail::findOrCreateSingleton<CRealStreamHelper, Json::Value>(d);
        source = factory().last;
        for (HostSink& s : sinks) helper->attach(FrameProc(&HostSink::onFrame, &s));
        if (cacheSize) helper->setCacheSize(cacheSize);
        this->sinks = &sinks;
    }
    ~Stream() {
        for (HostSink& s : *sinks) helper->detach(FrameProc(&HostSink::onFrame, &s), true);
        helper->release();
    }
    CRealStreamHelper* helper;
    BenchSource* source;
    std::vector<HostSink>* sinks;
};

std::vector<CMediaFrame> frames(int n) {
    std::vector<CMediaFrame> out;
    for (int i = 0; i < n; ++i) {
        out.emplace_back(4096);
        out.back().setSequence(i);
    }
    return out;
}

void BM_HelperFramePath(benchmark::State& state) {
    const int procs = static_cast<int>(state.range(0));
    const uint32_t cache = static_cast<uint32_t>(state.range(1));
    std::vector<HostSink> sinks(procs);
    Stream stream(1000 + procs * 10 + (cache ? 1 : 0), sinks, cache);
    std::vector<CMediaFrame> pool = frames(64);
    FrameProc handler = stream.source->proc;
    handler(pool[0]);  // online: the state change and its log line happen once, before timing
    size_t i = 0;
    const uint64_t before = g_allocations.load();
    for (auto _ : state) {
        handler(pool[i++ & 63]);
        benchmark::ClobberMemory();
    }
    state.counters["allocs/frame"] =
        benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
    benchmark::DoNotOptimize(sinks.data());
}

void BM_StdFunctionFanOut(benchmark::State& state) {
    const int procs = static_cast<int>(state.range(0));
    std::vector<HostSink> sinks(procs);
    std::vector<std::function<void(CMediaFrame&)> > fanOut;
    for (HostSink& s : sinks) fanOut.emplace_back([&s](CMediaFrame& f) { s.onFrame(f); });
    std::vector<CMediaFrame> pool = frames(64);
    size_t i = 0;
    for (auto _ : state) {
        CMediaFrame& frame = pool[i++ & 63];
        for (auto& f : fanOut) f(frame);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sinks.data());
}

// One frame to each of 1,000 helpers per iteration; the counter is the share of one core
// that 25 such rounds a second take.
void BM_ThousandHelpersAt25Fps(benchmark::State& state) {
    const int kHelpers = 1000;
    std::vector<std::vector<HostSink> > sinks(kHelpers, std::vector<HostSink>(1));
    std::vector<std::unique_ptr<Stream> > streams;
    for (int h = 0; h < kHelpers; ++h) streams.emplace_back(new Stream(5000 + h, sinks[h], 50));
    std::vector<CMediaFrame> pool = frames(64);
    std::vector<FrameProc> handlers;
    for (auto& s : streams) {
        handlers.push_back(s->source->proc);
        handlers.back()(pool[0]);
    }
    size_t i = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CMediaFrame& frame = pool[i++ & 63];
        for (FrameProc& h : handlers) h(frame);
        benchmark::ClobberMemory();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["core_share_at_25fps"] = benchmark::Counter(seconds / double(state.iterations()) * 25.0);
    streams.clear();
}

}  // namespace

BENCHMARK(BM_HelperFramePath)->Args({1, 0})->Args({4, 0})->Args({1, 5})->Args({4, 5})->Args({4, 1680});
BENCHMARK(BM_StdFunctionFanOut)->Arg(1)->Arg(4);
BENCHMARK(BM_ThousandHelpersAt25Fps)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    General::Infra::setPrintLevel(2);  // no "online detected!" line per helper
    return BenchRatio::runWithRatios(argc, argv,
                                     {{"BM_HelperFramePath/1/0", "BM_StdFunctionFanOut/1"},
                                      {"BM_HelperFramePath/4/0", "BM_StdFunctionFanOut/4"},
                                      {"BM_HelperFramePath/1/5", "BM_StdFunctionFanOut/1"},
                                      {"BM_HelperFramePath/4/5", "BM_StdFunctionFanOut/4"},
                                      {"BM_HelperFramePath/4/1680", "BM_StdFunctionFanOut/4"}});
}
