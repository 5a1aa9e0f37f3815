// The live frame path of 1,000 channels at 25 frames per second, as a host runs it all day:
// 4 source threads, each serving 250 channels, deliver one frame per channel every 40 ms
// on the real clock (a quarter of its channels every 10 ms). Each of our channels is a
// real-time stream helper, made through the registry over a source of this file that
// hands every frame to the helper's own frame handler: the handler sets the helper's
// state, pushes the frame into the live-frame cache (setCacheSize(25)) and fires the
// frame signal, which calls 3 host procedures.
//
// Frames are either prepared (64 per thread, made before the window and shared, as a
// source's frames are shared with caches) or made per delivery: 1 KiB of payload with the
// 128-byte header, from the buddy pool this process configures (policy 2, 128 MiB of
// 1 KiB chunks), header filled with kind, channel and time stamp. The peer does the same
// work with standard tools: a handler that checks the frame and the channel's state and
// marks the thread as delivering, a std::deque under a std::mutex as its cache,
// std::function procedures in a vector, and (for made frames) std::make_shared frames
// from the C runtime heap.
//
// Each run is one measured window (2 s; 0.4 s when --benchmark_min_time is below 0.5, as in
// brief runs) after a warm-up of 1.2 s. delivery_core_pct is the CPU time the source
// threads spend inside their deliveries (each thread's own CPU clock, read around each
// slice's deliveries) over the window's wall time, in % of one core: the sleeps and
// wake-ups between slices are the same on both sides and are not counted. core_pct is
// the whole process's CPU time over the same wall time, wake-ups included, and
// frames_per_s the deliveries counted (25,000 when the threads keep up).
// BM_FramePathIdle is the floor: the same threads and wake-ups with deliveries that do
// nothing; the CacheOnly and SignalOnly runs make one half each of a delivery.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameCache.h"
#include "BenchSource.h"
#include "RealStreamHelper.h"
#include "component/ComponentFactory.h"
#include "component/ObjectTable.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Signal.h"
#include "memory/PacketManager.h"

using General::Infra::TFunction1;
using General::Stream::CRealStreamHelper;
using General::Stream::FrameProc;
using General::Stream::IStreamSource;
using General::Infra::TSignal1;
using General::Stream::CFrameCache;
using General::Stream::CMediaFrame;

namespace {

const int kChannels = 1000;
const int kThreads = 4;
const int kSlices = 4;  // a thread serves a quarter of its channels per slice
const std::chrono::milliseconds kSlice(10);
const int kKept = 25;
const int kCapacity = 1680;
const uint64_t kPayload = 1024;
const int kPrepared = 64;

double g_windowSeconds = 2.0;
// Long enough for every cache to hold its 25 frames (1.04 s), so the measured window makes
// frames only from runs given back.
const double kWarmUpSeconds = 1.2;

// What the host's three procedures read; one per channel, used by its source thread only.
struct HostSink {
    uint64_t channels = 0;
    uint64_t stamps = 0;
    uint64_t bytes = 0;
    void onChannel(CMediaFrame& f) { channels += uint64_t(f.getChannel()); }
    void onStamp(CMediaFrame& f) { stamps += f.getPts(CMediaFrame::pts0); }
    void onSize(CMediaFrame& f) { bytes += f.getSize(); }
};

struct OurChannel {
    OurChannel() : signal(16), cache(kCapacity) {
        cache.setMaxCount(kKept);
        signal.attach(TFunction1<void, CMediaFrame&>(&HostSink::onChannel, &sink), 0);
        signal.attach(TFunction1<void, CMediaFrame&>(&HostSink::onStamp, &sink), 0);
        signal.attach(TFunction1<void, CMediaFrame&>(&HostSink::onSize, &sink), 0);
    }
    // What the live helper does with a valid frame while caching is on.
    void deliver(CMediaFrame& frame) {
        cache.push(frame);
        signal(frame);
    }
    HostSink sink;
    TSignal1<CMediaFrame&> signal;
    CFrameCache cache;
};

using bench::BenchSource;
using bench::BenchSourceFactory;

BenchSourceFactory& sourceFactory() {
    static BenchSourceFactory* factory = new BenchSourceFactory;
    return *factory;
}

// A real-time helper on a local source: a delivery is a call of the helper's own frame
// handler, as the source's thread makes it.
struct HelperChannel {
    HelperChannel() {
        static int nextChannel = 1;
        Json::Value description;
        description["VideoChannel"] = nextChannel++;
        description["VideoStream"] = "Main";
        sourceFactory().last = nullptr;
        helper = General::Component::Detail::findOrCreateSingleton<CRealStreamHelper, Json::Value>(description);
        helper->attach(FrameProc(&HostSink::onChannel, &sink));
        helper->attach(FrameProc(&HostSink::onStamp, &sink));
        helper->attach(FrameProc(&HostSink::onSize, &sink));
        helper->setCacheSize(kKept);
        handler = sourceFactory().last->proc;
    }
    ~HelperChannel() {
        helper->detach(FrameProc(&HostSink::onChannel, &sink), true);
        helper->detach(FrameProc(&HostSink::onStamp, &sink), true);
        helper->detach(FrameProc(&HostSink::onSize, &sink), true);
        helper->release();
    }
    void deliver(CMediaFrame& frame) { handler(frame); }
    HostSink sink;
    CRealStreamHelper* helper;
    FrameProc handler;
};

// The peer's frame when it makes one per delivery: the header and the payload in one block.
struct PeerFrame {
    PeerFrame() { std::memset(header, 0, sizeof header); }
    uint8_t header[128];
    uint8_t payload[kPayload];
};
typedef std::shared_ptr<PeerFrame> PeerFramePtr;

int32_t channelOf(const CMediaFrame& f) {
    return f.getChannel();
}
uint64_t stampOf(const CMediaFrame& f) {
    return f.getPts(CMediaFrame::pts0);
}
uint64_t sizeOf(const CMediaFrame& f) {
    return f.getSize();
}
int32_t channelOf(const PeerFramePtr& f) {
    int32_t c;
    std::memcpy(&c, f->header + 4, sizeof c);
    return c;
}
uint64_t stampOf(const PeerFramePtr& f) {
    uint64_t s;
    std::memcpy(&s, f->header + 8, sizeof s);
    return s;
}
uint64_t sizeOf(const PeerFramePtr&) {
    return kPayload;
}
bool valid(const CMediaFrame& f) {
    return f.valid();
}
bool valid(const PeerFramePtr& f) {
    return f != nullptr;
}

template <typename Frame>
struct PeerChannel {
    PeerChannel() {
        procs.emplace_back([this](Frame& f) { sink.channels += uint64_t(channelOf(f)); });
        procs.emplace_back([this](Frame& f) { sink.stamps += stampOf(f); });
        procs.emplace_back([this](Frame& f) { sink.bytes += sizeOf(f); });
    }
    // What the helper's handler does: skip a released channel, mark the thread as
    // delivering to it (so a procedure may release it), check the frame and the state,
    // cache the frame and call the procedures.
    void deliver(Frame& frame) {
        if (released.load(std::memory_order_relaxed)) return;
        PeerChannel* outer = delivering();
        delivering() = this;
        if (valid(frame)) {
            if (offline.load(std::memory_order_relaxed) && offline.exchange(false)) state.store(1);
            {
                std::lock_guard<std::mutex> lock(mutex);
                while (frames.size() > size_t(kKept)) frames.pop_front();
                frames.push_back(frame);
            }
            for (auto& p : procs) p(frame);
        }
        delivering() = outer;
    }
    static PeerChannel*& delivering() {
        static thread_local PeerChannel* channel = nullptr;
        return channel;
    }
    std::atomic<bool> released{false};
    std::atomic<bool> offline{true};
    std::atomic<int> state{0};
    HostSink sink;
    std::vector<std::function<void(Frame&)> > procs;
    std::mutex mutex;
    std::deque<Frame> frames;  // guarded by mutex
};

uint64_t nowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Frame makers: prepared ones hand out a thread's shared set in turn, made ones a new frame.
struct PreparedFrames {
    PreparedFrames() {
        for (int i = 0; i < kPrepared; ++i) frames.emplace_back(kPayload);
    }
    CMediaFrame& next(int) {
        if (++at == frames.size()) at = 0;
        return frames[at];
    }
    std::vector<CMediaFrame> frames;
    size_t at = 0;
};

struct MadeFrames {
    CMediaFrame& next(int channel) {
        frame = CMediaFrame(kPayload);
        frame.setType('P');
        frame.setChannel(channel);
        frame.setPts(nowMs(), CMediaFrame::pts0);
        return frame;
    }
    CMediaFrame frame;
};

struct MadePeerFrames {
    PeerFramePtr& next(int channel) {
        frame = std::make_shared<PeerFrame>();
        frame->header[0] = 'V';
        frame->header[18] = 'P';
        const uint64_t stamp = nowMs();
        std::memcpy(frame->header + 4, &channel, sizeof channel);
        std::memcpy(frame->header + 8, &stamp, sizeof stamp);
        return frame;
    }
    PeerFramePtr frame;
};

struct Window {
    double cpuSeconds;
    double deliveryCpuSeconds;
    double wallSeconds;
    long delivered;
};

// The calling thread's own CPU time.
double threadCpuSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// kThreads source threads deliver to their channels on the real clock for the given time.
template <typename Channel, typename Maker>
Window deliverFor(std::vector<std::unique_ptr<Channel> >& channels, double seconds) {
    std::atomic<long> delivered{0};
    std::mutex deliveryCpuMutex;
    double deliveryCpu = 0;  // guarded by deliveryCpuMutex
    const auto start = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    const std::clock_t cpuBefore = std::clock();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            Maker maker;
            long count = 0;
            double busy = 0;
            for (int slice = 0;; ++slice) {
                const auto due = start + slice * kSlice;
                if (due >= end) break;
                std::this_thread::sleep_until(due);
                // This thread's channels are t, t + kThreads, ...; a slice serves every
                // kSlices-th of them.
                const double sliceStart = threadCpuSeconds();
                for (int c = t + kThreads * (slice % kSlices); c < kChannels; c += kThreads * kSlices) {
                    channels[size_t(c)]->deliver(maker.next(c));
                    ++count;
                }
                busy += threadCpuSeconds() - sliceStart;
            }
            delivered += count;
            std::lock_guard<std::mutex> lock(deliveryCpuMutex);
            deliveryCpu += busy;
        });
    }
    for (auto& th : threads) th.join();
    const double cpu = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return Window{cpu, deliveryCpu, wall, delivered.load()};
}

// One measured window after a warm-up one, so that caches are full and the memory frames
// come from has been touched, as in a host that has run for a while.
template <typename Channel, typename Maker>
void runWindow(benchmark::State& state) {
    std::vector<std::unique_ptr<Channel> > channels;
    for (int i = 0; i < kChannels; ++i) channels.emplace_back(new Channel);
    deliverFor<Channel, Maker>(channels, kWarmUpSeconds);
    for (auto _ : state) {
        const Window w = deliverFor<Channel, Maker>(channels, g_windowSeconds);
        state.counters["core_pct"] = 100.0 * w.cpuSeconds / w.wallSeconds;
        state.counters["delivery_core_pct"] = 100.0 * w.deliveryCpuSeconds / w.wallSeconds;
        state.counters["frames_per_s"] = double(w.delivered) / w.wallSeconds;
    }
    uint64_t seen = 0;
    for (auto& c : channels) seen += c->sink.bytes;
    benchmark::DoNotOptimize(seen);
}

// The two halves of a delivery on their own (without the helper's handler around them),
// to show where the time goes.
struct CacheOnlyChannel : OurChannel {
    void deliver(CMediaFrame& frame) { cache.push(frame); }
};
struct SignalOnlyChannel : OurChannel {
    void deliver(CMediaFrame& frame) { signal(frame); }
};

// The floor: the same threads and wake-ups, each delivery only counted by the channel.
struct IdleChannel {
    void deliver(CMediaFrame& frame) { sink.bytes += uint64_t(frame.valid()); }
    HostSink sink;
};

void BM_FramePath_Prepared(benchmark::State& state) {
    runWindow<HelperChannel, PreparedFrames>(state);
}
void BM_FramePathIdle(benchmark::State& state) {
    runWindow<IdleChannel, PreparedFrames>(state);
}
void BM_FramePathCacheOnly_Prepared(benchmark::State& state) {
    runWindow<CacheOnlyChannel, PreparedFrames>(state);
}
void BM_FramePathSignalOnly_Prepared(benchmark::State& state) {
    runWindow<SignalOnlyChannel, PreparedFrames>(state);
}
void BM_FramePath_BuddyPool(benchmark::State& state) {
    runWindow<HelperChannel, MadeFrames>(state);
}
void BM_FramePathPeer_Prepared(benchmark::State& state) {
    runWindow<PeerChannel<CMediaFrame>, PreparedFrames>(state);
}
void BM_FramePathPeer_Made(benchmark::State& state) {
    runWindow<PeerChannel<PeerFramePtr>, MadePeerFrames>(state);
}

BENCHMARK(BM_FramePathIdle)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePath_Prepared)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePathPeer_Prepared)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePathCacheOnly_Prepared)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePathSignalOnly_Prepared)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePath_BuddyPool)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramePathPeer_Made)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints each of ours against its peer by delivery_core_pct (below 1 means ours costs less).
class CoreReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            auto found = run.counters.find("delivery_core_pct");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && found != run.counters.end())
                m_core[run.run_name.function_name] = found->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void printRatios() const {
        const char* pairs[][2] = {{"BM_FramePath_Prepared", "BM_FramePathPeer_Prepared"},
                                  {"BM_FramePath_BuddyPool", "BM_FramePathPeer_Made"}};
        std::printf("\n%-28s %-28s %10s %10s %8s\n", "ours", "peer", "ours %", "peer %", "ratio");
        for (const auto& p : pairs) {
            auto a = m_core.find(p[0]);
            auto b = m_core.find(p[1]);
            if (a == m_core.end() || b == m_core.end() || b->second <= 0) continue;
            std::printf("%-28s %-28s %10.3f %10.3f %8.2f\n", p[0], p[1], a->second, b->second,
                        a->second / b->second);
        }
    }

private:
    std::map<std::string, double> m_core;  // the last run of each
};

}  // namespace

int main(int argc, char** argv) {
    const std::string minTime = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).compare(0, minTime.size(), minTime) == 0 &&
            std::atof(argv[i] + minTime.size()) < 0.5)
            g_windowSeconds = 0.4;
    using General::Memory::CPacketManager;
    CPacketManager::PoolParameter param{128u << 20, 1024, 4};
    CPacketManager::config(CPacketManager::policyPool, nullptr, &param);
    CPacketManager::instance();
    General::Infra::setPrintLevel(2);  // no "online detected!" line per helper
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    CoreReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
