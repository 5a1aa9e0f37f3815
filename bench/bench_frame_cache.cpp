// The live-frame cache beside a std::deque of frames under a std::mutex with the same trim
// rule: one push, and one push plus one lookup by sequence, per frame, for 1, 100 and
// 1,000 channels whose caches are full (1,680 frames each, 67 s at 25 frames per second),
// the frames going to the channels in turn. A live load of 1,000 channels at 25 fps is
// 25,000 frames per second; items_per_second shows the headroom.
// allocs_per_frame counts every operator new of the process during the timed loop.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "BenchRatio.h"
#include "FrameCache.h"

using General::Stream::CFrameCache;
using General::Stream::CMediaFrame;

namespace {

const int kCapacity = 1680;

std::atomic<long> g_allocations{0};

// Frames made once and shared by every channel, as a source's frames are shared with caches.
const std::vector<CMediaFrame>& frames() {
    static std::vector<CMediaFrame> made = [] {
        std::vector<CMediaFrame> v;
        for (int i = 0; i < 64; ++i) v.emplace_back(4096);
        return v;
    }();
    return made;
}

// The peer: a deque of frames, trimmed to the count limit before each append.
class DequeCache {
public:
    void push(const CMediaFrame& frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (m_frames.size() >= size_t(kCapacity)) {
            m_frames.pop_front();
            ++m_first;
        }
        m_frames.push_back(frame);
    }
    CMediaFrame get(uint64_t& position, int64_t& lost) {
        std::lock_guard<std::mutex> lock(m_mutex);
        lost = 0;
        const int64_t next = m_first + int64_t(m_frames.size());
        int64_t at = int64_t(position);
        if (m_frames.empty() || at >= next) return CMediaFrame();
        if (at < m_first) {
            lost = m_first - at;
            at = m_first;
        }
        position = uint64_t(at + 1);
        return m_frames[size_t(at - m_first)];
    }

private:
    std::mutex m_mutex;
    std::deque<CMediaFrame> m_frames;  // guarded by m_mutex
    int64_t m_first = 0;               // guarded by m_mutex
};

template <typename Cache>
struct Channels {
    std::vector<std::unique_ptr<Cache> > caches;
    std::vector<uint64_t> positions;
};

std::unique_ptr<CFrameCache> makeCache(CFrameCache*) {
    return std::unique_ptr<CFrameCache>(new CFrameCache(kCapacity));
}
std::unique_ptr<DequeCache> makeCache(DequeCache*) {
    return std::unique_ptr<DequeCache>(new DequeCache);
}

// Full caches for count channels, built once per process.
template <typename Cache>
Channels<Cache>& channels(int count) {
    static std::map<int, Channels<Cache> > all;
    auto found = all.find(count);
    if (found != all.end()) return found->second;
    Channels<Cache>& c = all[count];
    {
        for (int i = 0; i < count; ++i) {
            c.caches.push_back(makeCache(static_cast<Cache*>(nullptr)));
            for (int f = 0; f < kCapacity; ++f) c.caches.back()->push(frames()[size_t(f) % frames().size()]);
        }
        c.positions.assign(size_t(count), uint64_t(kCapacity));
    }
    return c;
}

template <typename Cache, bool kLookup>
void runFrames(benchmark::State& state) {
    const size_t count = size_t(state.range(0));
    Channels<Cache>& c = channels<Cache>(int(count));
    const std::vector<CMediaFrame>& source = frames();
    size_t channel = 0;
    size_t next = 0;
    int64_t lost = 0;
    g_allocations = 0;
    for (auto _ : state) {
        c.caches[channel]->push(source[next]);
        if (kLookup) {
            CMediaFrame f = c.caches[channel]->get(c.positions[channel], lost);
            benchmark::DoNotOptimize(f.getExtraData());
        }
        if (++channel == count) channel = 0;
        if (++next == source.size()) next = 0;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["allocs_per_frame"] = double(g_allocations.load()) / double(state.iterations());
}

void BM_FrameCachePush(benchmark::State& state) {
    runFrames<CFrameCache, false>(state);
}
void BM_DequeMutexPush(benchmark::State& state) {
    runFrames<DequeCache, false>(state);
}
void BM_FrameCachePushGet(benchmark::State& state) {
    runFrames<CFrameCache, true>(state);
}
void BM_DequeMutexPushGet(benchmark::State& state) {
    runFrames<DequeCache, true>(state);
}

}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // malloc and free pair through these

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

BENCHMARK(BM_FrameCachePush)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_DequeMutexPush)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_FrameCachePushGet)->Arg(1)->Arg(100)->Arg(1000);
BENCHMARK(BM_DequeMutexPushGet)->Arg(1)->Arg(100)->Arg(1000);

int main(int argc, char** argv) {
    return BenchRatio::runWithRatios(argc, argv,
                                     {{"BM_FrameCachePush/1", "BM_DequeMutexPush/1"},
                                      {"BM_FrameCachePush/100", "BM_DequeMutexPush/100"},
                                      {"BM_FrameCachePush/1000", "BM_DequeMutexPush/1000"},
                                      {"BM_FrameCachePushGet/1", "BM_DequeMutexPushGet/1"},
                                      {"BM_FrameCachePushGet/100", "BM_DequeMutexPushGet/100"},
                                      {"BM_FrameCachePushGet/1000", "BM_DequeMutexPushGet/1000"}});
}
