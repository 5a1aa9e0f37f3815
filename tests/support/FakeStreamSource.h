// The stream test kit: fake stream-source factories and sources as outside components
// provide them, and client factories that record the server records described sources
// are reached through.
//
// A FakeStreamSource delivers on a thread of its own, fed by a queue: frames, empty
// frames (a loss), bursts, and holds (a delivery that waits on a latch after it has
// decided to call the procedure). Its detach keeps the source contract: it waits for a
// delivery in progress unless called on the delivering thread. It may be released from
// inside its own delivery. Every playback call is recorded with its arguments and answers
// with a configurable result.
//
// Factories live for the whole test process (registered once per class id, never
// unregistered: an unregistered class would still count as registered); a test resets
// one with reset() and looks at what it recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "component/ComPtr.h"
#include "stream/StreamSource.h"
#include "support/FakeClient.h"

namespace TestSupport {

// One factory or source call with its arguments, as text: "create(name,vendor)",
// "instance(address,mode)", "instance(channel,type,vendor)", "attach", "attach refused",
// "detach",
// "pause", "play", "setSpeed(2)", "setParams(1,2)", "seek", "step(3,1)",
// "getCurrentTime", "passParam(7)", "getErrorCode", "setOptions".
typedef std::vector<std::string> CallLog;

// A deep copy of the server record a source was reached through, read from the client
// the framework made for it (the record's own texts die with the creation call).
struct ServerSnapshot {
    bool local = true;  // no client: the all-zero record of this process
    std::string address, userName, password, protocol, url;
    uint32_t port = 0;
    uint8_t extraFlag1 = 0, extraFlag2 = 0;
};
ServerSnapshot serverOf(const General::Component::TComPtr<General::Stream::IStreamSource>& source);

// The lasting client factory of a class prefix ("Rtsp", "General", "Varno2", ...), made
// and registered on first use; "Rtsp" is the process's rtspClients().
FakeClientFactory& streamClients(const char* prefix);

class FakeStreamSourceFactory;

// A live feed for soak runs: while a procedure is attached, a source fed this way makes
// a frame every intervalMs on its own thread (real clock) when its queue is empty. With a
// chance of dropPerMille per frame it delivers an empty frame instead (a loss) and then
// stays silent for a random time below maxOutageMs before it goes on (a recovery).
// Sizes and drops come from a generator seeded with seed plus the source's number, so
// one seed gives every source the same pattern on every run.
struct LiveFeed {
    int intervalMs = 0;  // 0: no feed
    uint32_t dropPerMille = 0;
    int maxOutageMs = 0;
    uint32_t minSize = 64, maxSize = 64;
    uint32_t seed = 0;
};

class FakeStreamSource : public General::Stream::IStreamSource {
public:
    FakeStreamSource(FakeStreamSourceFactory* factory, int failAttaches);
    ~FakeStreamSource() override;
    void destroy() override;
    General::Infra::CVersion getVersion() override;
    // Drops a reference under the factory's lock, so that latest() and pick() never add
    // one to a source whose count reached 0.
    int32_t release() override;

    bool attach(const General::Stream::FrameProc& proc) override;
    void detach(const General::Stream::FrameProc& proc) override;
    bool pause() override;
    bool play() override;
    bool setSpeed(float speed) override;
    bool setParams(uint32_t first, uint32_t second) override;
    bool seek(const General::Infra::CTime& time) override;
    bool step(uint32_t count, bool forward) override;
    bool getCurrentTime(General::Infra::CTime& time) override;
    bool passParam(uint64_t parameter) override;
    void getErrorCode(uint32_t& code) override;
    bool setOptions(const Json::Value& options) override;

    // Queue work for the delivery thread. A frame queued while nothing is attached is
    // dropped when its turn comes.
    void deliver(const General::Stream::CMediaFrame& frame);
    void deliverEmpty();
    // n frames of size bytes with sequences first, first+1, ...
    void deliverBurst(int n, uint64_t size, int32_t first = 0);
    // The next delivery waits, after taking the procedure, until release() of the latch.
    // It counts as begun once asked for: a detach from another thread lets the delivery
    // thread take it first, then waits for it.
    void holdNextDelivery();
    // frame, then a held delivery, queued together: whatever the frame sets off already
    // finds the hold queued.
    void deliverThenHold(const General::Stream::CMediaFrame& frame);
    void releaseHold();
    // True once the held delivery has taken the procedure and waits.
    bool waitHeld();
    // Waits until the queue is empty and no delivery runs; false after a generous bound.
    bool waitIdle();
    bool waitAttached();
    // Starts the live feed (intervalMs 0 stops it); the factory does this for its sources.
    void feed(const LiveFeed& feed, uint32_t number);

    bool attached();
    CallLog calls();
    Json::Value lastOptions();
    int optionCalls();
    // Results of the playback calls (true by default) and the code getErrorCode writes.
    std::atomic<bool> result{true};
    std::atomic<uint32_t> errorCode{0};

    // A frame of size bytes with sequence and pts0 = sequence * 40 ms.
    static General::Stream::CMediaFrame makeFrame(int32_t sequence, uint64_t size = 64);

private:
    struct Item {
        enum Kind { kFrame, kHold } kind;
        General::Stream::CMediaFrame frame;
    };
    // Shared with the delivery thread, which may outlive the source by one delivery when
    // the source is released from inside it.
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Item> queue;
        General::Stream::FrameProc proc;
        bool hasProc = false;
        bool delivering = false;
        bool held = false, holding = false;
        bool stop = false;
        std::thread::id deliveryThread;
        LiveFeed feed;
        std::mt19937 random;
        std::chrono::steady_clock::time_point due;
        int32_t sequence = 0;
        // The factory's counts (factories are lasting) or null.
        std::atomic<uint64_t>* fedFrames = nullptr;
        std::atomic<uint64_t>* fedDrops = nullptr;
    };
    // The next fed frame (empty for a loss), its due time moved on (m_shared->mutex held).
    static General::Stream::CMediaFrame nextFed(Shared& shared);
    static void run(std::shared_ptr<Shared> shared);
    void record(const std::string& call);
    bool answer(const std::string& call);
    void push(Item item);

    FakeStreamSourceFactory* m_factory;
    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
    std::atomic<int> m_failAttaches;
    std::atomic<bool> m_published{false};
    std::mutex m_mutex;
    CallLog m_calls;           // guarded by m_mutex
    Json::Value m_options;     // guarded by m_mutex
    int m_optionCalls = 0;     // guarded by m_mutex
    General::Infra::CTime m_position;  // guarded by m_mutex: the last seek's time,
    bool m_sought = false;             // which getCurrentTime reports
};

class FakeStreamSourceFactory : public General::Stream::IStreamSource::IFactory {
public:
    // Registers under "StreamSource" with the class id (kept, not copied).
    explicit FakeStreamSourceFactory(const char* classId);
    ~FakeStreamSourceFactory() override;
    const char* getClassID() override { return m_classId; }
    General::Component::IUnknown* create(const std::string& name, const std::string& vendor) override;
    General::Component::IUnknown* instance(const std::string& address, int32_t connectMode) override;
    General::Component::IUnknown* instance(int32_t channel, int32_t streamType,
                                           const std::string& vendor) override;

    // Settings and records back to the start (sources made, attaches succeed); the counts
    // start again from the sources alive.
    void reset();
    // The factory's calls, in order.
    CallLog calls();
    int created() { return m_created.load(); }
    int destroyed() { return m_destroyed.load(); }
    int alive() { return m_created.load() - m_destroyed.load(); }
    // The newest live source that was asked to attach (so its creator has it in hand),
    // with one more reference (release it), or null. A source is not handed to a test
    // before its first attach: a reference taken before the creation helpers prepared it
    // would count as a hand-out and be kept.
    FakeStreamSource* latest();
    // The newest live source, attached or not, with one more reference (release it), or
    // null. Only for a source whose creation call has returned (a file helper makes its
    // source when it is built and attaches it on the first play).
    FakeStreamSource* newest();
    // A live source picked by r among those latest() could give, or null; same reference.
    FakeStreamSource* pick(uint32_t r);
    // Waits until at least n sources were asked to attach since the last reset.
    bool waitCreated(int n);
    bool waitCalls(size_t n);

    // The next nulls creation calls give null; always: every one does. A call answers by
    // these settings as they are when it is recorded (before onCreate runs).
    std::atomic<int> nulls{0};
    std::atomic<bool> alwaysNull{false};
    // Every new source fails its first failAttaches attaches.
    std::atomic<int> failAttaches{0};
    // Called in each creation call before it answers (e.g. to hold it).
    std::function<void()> onCreate;
    // The live feed of the sources made from now on; reset() switches it off.
    void setLiveFeed(const LiveFeed& feed);
    // Frames and losses every fed source of this factory delivered (not reset).
    uint64_t fedFrames() { return m_fedFrames.load(); }
    uint64_t fedDrops() { return m_fedDrops.load(); }
    // Creation calls that gave null because the source's thread could not be started.
    int threadFailures() { return m_threadFailures.load(); }

private:
    friend class FakeStreamSource;
    General::Component::IUnknown* make(const std::string& call);
    void publish(FakeStreamSource* source);
    void unlistLocked(FakeStreamSource* source);  // m_mutex held
    void forget();

    const char* m_classId;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    CallLog m_calls;                             // guarded by m_mutex
    std::vector<FakeStreamSource*> m_live;       // guarded by m_mutex
    std::vector<FakeStreamSource*> m_published;  // guarded by m_mutex; live and asked to attach
    std::atomic<int> m_created{0}, m_destroyed{0}, m_attached{0};
    LiveFeed m_feed;         // guarded by m_mutex
    uint32_t m_fedSources = 0;  // guarded by m_mutex
    std::atomic<uint64_t> m_fedFrames{0}, m_fedDrops{0};
    std::atomic<int> m_threadFailures{0};
};

// The lasting fake factory of a class id, registered on first use.
FakeStreamSourceFactory& fakeSources(const char* classId);

// Waits (polling, generous bound) until done holds.
bool eventually(const std::function<bool()>& done, int milliseconds = 30000);

}  // namespace TestSupport
