// The refresh pass of the sync groups: the CPU time of one pass over 16 groups of 4 idle
// members (stopped, or playing with no command, so each member inspects its clock), and
// the delay from posting a seek to its execution on every member of a group, posted just
// after that group's tick (the longest wait there is: one full interval). Beside each,
// the same design on Boost.Asio: an io_context whose steady_timer runs the pass and is
// set again 100 ms after it, groups with a mutex-guarded command deque and a mutex over
// their members, and members that keep a play clock and inspect it once per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "Playlist/SyncGroup.h"
#include "component/ComponentFactory.h"
#include "infra/infra3/PrintLog.h"
#include "stream/FileStreamHelper.h"

using namespace General::Stream;
using General::Infra::CTime;

namespace {

constexpr int kGroups = 16;
constexpr int kMembers = 4;
constexpr int kIntervalMs = 100;
constexpr int kSeekSamples = 8;

typedef std::chrono::steady_clock Clock;

// Counts the members that carried out the armed seek; wakes the poster at the last one.
class SeekProbe {
public:
    void arm() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_arrived = 0;
        m_armed = true;
    }
    void arrive() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_armed || ++m_arrived < kMembers) return;
        m_done = Clock::now();
        m_armed = false;
        m_changed.notify_one();
    }
    // When the last member carried it out; false after a generous bound.
    bool wait(Clock::time_point* done) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return !m_armed; })) return false;
        *done = m_done;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_arrived = 0;     // guarded by m_mutex
    bool m_armed = false;  // guarded by m_mutex
    Clock::time_point m_done;
};

SeekProbe g_probe;
const char* const kProbedFile = "probed.dav";

// The open file of a playing member: every call succeeds at once; a seek of a probed
// group's file reports to the probe. No position of its own, so a seek sets the clock.
class BenchFile : public IFileStreamHelper {
public:
    explicit BenchFile(const std::string& name) : m_probed(name == kProbedFile) {}
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override { return General::Infra::CVersion("BenchFile", 1, 0, 0, "", ""); }
    bool attach(const General::Infra::TFunction1<void, CMediaFrame&>&) override { return true; }
    bool detach(const General::Infra::TFunction1<void, CMediaFrame&>&, bool) override { return true; }
    bool play() override { return true; }
    bool pause() override { return true; }
    bool setSpeed(float) override { return true; }
    bool seek(const CTime&) override {
        if (m_probed) g_probe.arrive();
        return true;
    }
    bool step(uint32_t, bool) override { return true; }
    bool getCurrentTime(CTime*) override { return false; }

private:
    const bool m_probed;
};

// Stands in for the library's "FileStreamHelper" factory (never registered here).
class BenchFileFactory : public IFileStreamHelper::IFactory {
public:
    BenchFileFactory() { General::Component::Detail::CComponentHelper::registerFactory(this, IFileStreamHelper::iid()); }
    const char* getClassID() override { return General::Component::s_localClassID.name; }
    IFileStreamHelper* create(const std::string& name, const Json::Value&) override { return new BenchFile(name); }
};

void registerBenchFiles() {
    static BenchFileFactory* factory = new BenchFileFactory;
    (void)factory;
    // A seek to the open file warns that it is open; the lines would swamp the output.
    General::Infra::setPrintLevel(2);
}

CTime at(int hour, int minute) {
    return CTime(2024, 5, 1, hour, minute, 0);
}

// 16 groups of 4 playlist streams, each listing one hour-long recording; playing ones
// have it open at 10:05, running.
class OurGroups {
public:
    OurGroups(bool playing, CTimesliceThread* thread) {
        registerBenchFiles();
        for (int g = 0; g < kGroups; ++g) {
            FileRecord record{};
            record.name = g == 0 ? kProbedFile : "idle.dav";
            record.start = at(10, 0);
            record.end = at(11, 0);
            m_groups.push_back(thread ? new CSyncGroup(*thread) : new CSyncGroup);
            for (int m = 0; m < kMembers; ++m) {
                m_streams.emplace_back(new CPlaylistStream(&record, 1, Json::Value()));
                if (playing) m_streams.back()->seek(at(10, 5));
                m_groups.back()->insertAndAddRef(m_streams.back().get());
            }
        }
    }
    ~OurGroups() {
        // The last member to leave deletes its group.
        for (int g = 0; g < kGroups; ++g)
            for (int m = 0; m < kMembers; ++m) m_groups[g]->removeAndRelease(m_streams[g * kMembers + m].get());
    }
    void postSeek(uint64_t seconds) {
        SyncCommand seek;
        seek.type = SyncCommand::kSeek;
        seek.time = seconds;
        seek.origin = m_streams.front().get();
        m_groups.front()->postCommand(seek);
    }

private:
    std::vector<CSyncGroup*> m_groups;
    std::vector<std::unique_ptr<CPlaylistStream> > m_streams;
};

// The peer's member: a play clock read from steady_clock, inspected once per second.
class PeerMember {
public:
    PeerMember(bool playing, bool probed) : m_probed(probed) {
        if (playing) seekTo(static_cast<uint64_t>(at(10, 5).makeTime()));
    }
    void inspect() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_playing) return;
        const uint64_t second = positionMs() / 1000;
        if (second == m_lastSecond) return;
        m_lastSecond = second;
        m_inside = second >= m_start && second < m_end;
    }
    void seekTo(uint64_t seconds) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_base = seconds * 1000;
            m_wall = nowMs();
            m_playing = true;
        }
        if (m_probed) g_probe.arrive();
    }

private:
    static uint64_t nowMs() {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    }
    uint64_t positionMs() const { return m_base + (nowMs() - m_wall); }

    const bool m_probed;
    std::mutex m_mutex;
    uint64_t m_base = 0;  // guarded by m_mutex, as the fields below
    uint64_t m_wall = 0;
    uint64_t m_lastSecond = ~0ull;
    bool m_playing = false;
    bool m_inside = false;
    const uint64_t m_start = static_cast<uint64_t>(at(10, 0).makeTime());
    const uint64_t m_end = static_cast<uint64_t>(at(11, 0).makeTime());
};

struct PeerCommand {
    uint64_t seconds = 0;
};

class PeerGroup {
public:
    PeerGroup(bool playing, bool probed) {
        for (int m = 0; m < kMembers; ++m) m_members.emplace_back(new PeerMember(playing, probed));
    }
    void post(const PeerCommand& command) {
        std::lock_guard<std::mutex> lock(m_commandMutex);
        m_commands.push_back(command);
    }
    // One command per tick, on every member; inspections on ticks without one.
    void tick() {
        bool have = false;
        PeerCommand command;
        {
            std::lock_guard<std::mutex> lock(m_commandMutex);
            if (!m_commands.empty()) {
                command = m_commands.front();
                m_commands.pop_front();
                have = true;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<PeerMember>& member : m_members) {
            if (have) {
                member->seekTo(command.seconds);
            } else {
                member->inspect();
            }
        }
    }

private:
    std::mutex m_commandMutex;
    std::deque<PeerCommand> m_commands;  // guarded by m_commandMutex
    std::mutex m_mutex;
    std::vector<std::unique_ptr<PeerMember> > m_members;  // guarded by m_mutex
};

class PeerGroups {
public:
    explicit PeerGroups(bool playing) {
        for (int g = 0; g < kGroups; ++g) m_groups.emplace_back(new PeerGroup(playing, g == 0));
    }
    ~PeerGroups() { stop(); }
    void pass() {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::unique_ptr<PeerGroup>& group : m_groups) group->tick();
    }
    void postSeek(uint64_t seconds) {
        PeerCommand seek;
        seek.seconds = seconds;
        m_groups.front()->post(seek);
    }
    // The pass on an io_context thread, set again 100 ms after each pass.
    void start() {
        m_timer.reset(new boost::asio::steady_timer(m_io));
        schedule();
        m_thread = std::thread([this] { m_io.run(); });
    }
    void stop() {
        if (!m_thread.joinable()) return;
        m_io.stop();
        m_thread.join();
    }

private:
    void schedule() {
        m_timer->expires_after(std::chrono::milliseconds(kIntervalMs));
        m_timer->async_wait([this](const boost::system::error_code& error) {
            if (error) return;
            pass();
            schedule();
        });
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<PeerGroup> > m_groups;  // guarded by m_mutex
    boost::asio::io_context m_io;
    std::unique_ptr<boost::asio::steady_timer> m_timer;
    std::thread m_thread;
};

void BM_RefreshPass(benchmark::State& state) {
    CTimesliceThread thread("benchRefresh", kGroups, kIntervalMs, true);
    OurGroups groups(state.range(0) != 0, &thread);
    for (auto _ : state) thread.runPass();
}

void BM_AsioRefreshPass(benchmark::State& state) {
    PeerGroups groups(state.range(0) != 0);
    for (auto _ : state) groups.pass();
}

// Each sample posts a seek and waits until all 4 members of the first group carried it
// out; the next sample is posted at once, so it waits one full interval.
template <class Groups>
void seekDelay(benchmark::State& state, Groups& groups) {
    const uint64_t first = static_cast<uint64_t>(at(10, 10).makeTime());
    const uint64_t second = static_cast<uint64_t>(at(10, 20).makeTime());
    bool toFirst = true;
    // Seconds from posting to the last member, or -1 when the seek never ran.
    auto sample = [&] {
        g_probe.arm();
        const Clock::time_point posted = Clock::now();
        groups.postSeek(toFirst ? first : second);
        toFirst = !toFirst;
        Clock::time_point done;
        if (!g_probe.wait(&done)) return -1.0;
        return std::chrono::duration<double>(done - posted).count();
    };
    if (sample() < 0) {  // lands at an unknown phase of the tick: not counted
        state.SkipWithError("the seek was never carried out");
        return;
    }
    double longest = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        const double delay = sample();
        if (delay < 0) {
            state.SkipWithError("the seek was never carried out");
            break;
        }
        state.SetIterationTime(delay);
        longest = std::max(longest, delay);
        total += delay;
    }
    state.counters["max_ms"] = longest * 1000.0;
    state.counters["ticks"] = total / static_cast<double>(state.iterations()) * 1000.0 / kIntervalMs;
}

void BM_RefreshSeekDelay(benchmark::State& state) {
    OurGroups groups(true, nullptr);  // on "cmdRefreshTimer"
    seekDelay(state, groups);
}

void BM_AsioSeekDelay(benchmark::State& state) {
    PeerGroups groups(true);
    groups.start();
    seekDelay(state, groups);
    groups.stop();
}

}  // namespace

BENCHMARK(BM_RefreshPass)->Arg(0)->Arg(1);
BENCHMARK(BM_AsioRefreshPass)->Arg(0)->Arg(1);
BENCHMARK(BM_RefreshSeekDelay)->Iterations(kSeekSamples)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AsioSeekDelay)->Iterations(kSeekSamples)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return BenchRatio::runWithRatios(
        argc, argv,
        {{"BM_RefreshPass/0", "BM_AsioRefreshPass/0"},
         {"BM_RefreshPass/1", "BM_AsioRefreshPass/1"},
         {"BM_RefreshSeekDelay/iterations:8/manual_time", "BM_AsioSeekDelay/iterations:8/manual_time"}});
}
