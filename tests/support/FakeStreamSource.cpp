// Fake stream sources, their factories and recording client factories.
#include "support/FakeStreamSource.h"

#include <chrono>
#include <system_error>

#include "component/ComponentFactory.h"

namespace TestSupport {

using General::Component::Detail::CComponentHelper;
using General::Stream::CMediaFrame;
using General::Stream::FrameProc;

namespace {

std::string text(const char* s) {
    // Building a std::string from a null pointer is undefined, so null becomes the empty string.
    return s ? std::string(s) : std::string();
}

// The lasting objects of one kind, one per name, made on first use and never destroyed.
template <class T>
T& lasting(const char* name) {
    // The mutex and the map are on the heap and stay there, so threads still running at process
    // exit can use them after static destructors have begun.
    static std::mutex* mutex = new std::mutex;
    static auto* all = new std::map<std::string, T*>;
    std::lock_guard<std::mutex> lock(*mutex);
    // emplace leaves an existing entry as it is, so null marks a name whose object is not made
    // yet. If the constructor throws, the entry stays null and the next call tries again.
    auto it = all->emplace(name, nullptr).first;
    if (!it->second) it->second = new T(it->first.c_str());  // the key's text lives on with the map
    return *it->second;
}

// Bounds the condition-variable waits in the wait functions and the first wait in detach(), so a
// test whose event does not come gets false after 30 seconds instead of hanging.
const int kBoundMs = 30000;

}  // namespace

// Checks before each sleep and once more after the last, so 0 milliseconds still gives one check.
// Each sleep may last longer than 1 ms, so the real bound is at least the given time.
bool eventually(const std::function<bool()>& done, int milliseconds) {
    for (int i = 0; i < milliseconds; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

// ---- clients ----

ServerSnapshot serverOf(const General::Component::TComPtr<General::Stream::IStreamSource>& source) {
    ServerSnapshot s;
    General::Component::TComPtr<General::Component::IClient> client = source.getClient();
    // Without a client the snapshot keeps its defaults, with local still true.
    if (!client) return s;
    General::Component::ServerInfo server{};
    client.get()->getServerInfo(server);
    s.local = false;
    s.address = text(server.address);
    s.userName = text(server.userName);
    s.password = text(server.password);
    s.protocol = text(server.protocol);
    s.url = text(server.url);
    s.port = server.port;
    s.extraFlag1 = server.extraFlag1;
    s.extraFlag2 = server.extraFlag2;
    return s;
}

FakeClientFactory& streamClients(const char* prefix) {
    // Must not go through lasting(): that would make a second factory with the class id "Rtsp"
    // beside the one rtspClients() registers.
    if (std::string(prefix) == "Rtsp") return rtspClients();
    return lasting<FakeClientFactory>(prefix);
}

// ---- sources ----

FakeStreamSource::FakeStreamSource(FakeStreamSourceFactory* factory, int failAttaches)
    : m_factory(factory), m_shared(std::make_shared<Shared>()), m_failAttaches(failAttaches) {
    // The thread gets its own shared_ptr to the state and no pointer to the source, so it can
    // finish after the source is gone. If no thread can start, the std::system_error leaves the
    // constructor and make() turns it into null.
    m_thread = std::thread(&FakeStreamSource::run, m_shared);
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->deliveryThread = m_thread.get_id();
}

FakeStreamSource::~FakeStreamSource() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Clearing holding along with setting stop wakes a delivery waiting on the latch; without
        // that the join below would not return. Items still queued are not delivered.
        m_shared->stop = true;
        m_shared->hasProc = false;
        m_shared->holding = false;
    }
    m_shared->changed.notify_all();
    // Released from inside its own delivery: the thread ends by itself after it.
    if (std::this_thread::get_id() == m_thread.get_id())
        m_thread.detach();
    else
        m_thread.join();
    // After a join, the delivery thread has ended by the time destroyed() rises. After a detach it
    // may still be finishing its last delivery.
    if (m_factory) m_factory->forget();
}

// Reaching 0 and leaving the factory's lists happen under one lock, the one pick() and newest()
// hold while adding a reference. If pick() comes first the count goes from 1 to 2, this call
// lowers it to 1 and the source lives on.
int32_t FakeStreamSource::release() {
    int32_t count;
    if (m_factory) {
        std::lock_guard<std::mutex> lock(m_factory->m_mutex);
        count = General::Component::decreaseRefCount(this);
        if (count == 0) m_factory->unlistLocked(this);
    } else {
        count = General::Component::decreaseRefCount(this);
    }
    // Outside the factory's lock, because the destructor calls forget(), which takes the same
    // mutex.
    if (count == 0) destroy();
    return count;
}

void FakeStreamSource::destroy() {
    delete this;
}

General::Infra::CVersion FakeStreamSource::getVersion() {
    return General::Infra::CVersion("FakeStreamSource", 1, 0, 0, "1", "");
}

void FakeStreamSource::run(std::shared_ptr<Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    for (;;) {
        const auto queued = [&] { return shared->stop || !shared->queue.empty(); };
        const auto feeding = [&] { return shared->feed.intervalMs > 0 && shared->hasProc; };
        // While a feed runs, the sleep ends at the next due time at the latest. Otherwise there is
        // no deadline, and only queued work, a stop or the start of feeding ends it.
        if (feeding())
            shared->changed.wait_until(lock, shared->due, [&] { return queued() || !feeding(); });
        else
            shared->changed.wait(lock, [&] { return queued() || feeding(); });
        // Checked before the queue, so a stop wins over any items still waiting there.
        if (shared->stop) return;
        Item item{Item::kFrame, CMediaFrame()};
        // Queued items go ahead of the feed, so a test can place its own frames or holds in a
        // source that is being fed.
        if (!shared->queue.empty()) {
            item = shared->queue.front();
            shared->queue.pop_front();
        } else if (feeding() && std::chrono::steady_clock::now() >= shared->due) {
            item.frame = nextFed(*shared);
        } else {
            // Woken with nothing to deliver yet, for example because feeding was just switched on
            // or off. Going round again picks the wait that fits the new state.
            continue;
        }
        if (!shared->hasProc) {
            // The dropped item may have been the last one or a hold, which waitIdle() and detach()
            // are waiting to see leave the queue.
            shared->changed.notify_all();
            continue;
        }
        // From here the delivery counts as begun. The copy lets the call go ahead even if a detach
        // clears hasProc meanwhile, and delivering makes that detach wait for it.
        FrameProc proc = shared->proc;
        shared->delivering = true;
        if (item.kind == Item::kHold) {
            shared->held = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return !shared->holding || shared->stop; });
            shared->held = false;
            // A source destroyed during a hold ends its thread here without calling the procedure.
            if (shared->stop) {
                shared->delivering = false;
                shared->changed.notify_all();
                return;
            }
        }
        // The procedure runs unlocked, so it may queue frames, detach or drop the last reference
        // to the source. This thread's own shared_ptr keeps the state valid for the lock that
        // follows.
        lock.unlock();
        proc(item.frame);
        lock.lock();
        shared->delivering = false;
        shared->changed.notify_all();
    }
}

CMediaFrame FakeStreamSource::nextFed(Shared& shared) {
    const LiveFeed& feed = shared.feed;
    // Counted from now and not from the previous due time, so a slow procedure does not cause a
    // burst of late frames afterwards.
    shared.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(feed.intervalMs);
    // With dropPerMille 50, remainders 0 to 49 out of 1000 are losses, about 5 percent. With 0 no
    // random number is drawn here, which changes the sizes a given seed leads to.
    if (feed.dropPerMille > 0 && shared.random() % 1000 < feed.dropPerMille) {
        // Added on top of the normal interval: with intervalMs 40 and maxOutageMs 500 the next
        // frame is due 40 to 539 ms from now.
        if (feed.maxOutageMs > 0) shared.due += std::chrono::milliseconds(shared.random() % feed.maxOutageMs);
        if (shared.fedDrops) ++*shared.fedDrops;
        return CMediaFrame();
    }
    // Both ends are included: sizes 64 to 128 give a span of 65, and a remainder of 0 to 64 is
    // added to 64. A maximum at or below the minimum gives span 1, so every frame has minSize.
    const uint32_t span = feed.maxSize > feed.minSize ? feed.maxSize - feed.minSize + 1 : 1;
    // Only real frames advance the sequence, so a loss leaves no gap in the numbers.
    CMediaFrame frame = makeFrame(shared.sequence++, feed.minSize + shared.random() % span);
    if (shared.fedFrames) ++*shared.fedFrames;
    return frame;
}

void FakeStreamSource::feed(const LiveFeed& feed, uint32_t number) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->feed = feed;
        // Seed 7 and source number 2 seed the generator with 9, so sources differ from each other
        // but repeat from run to run.
        m_shared->random.seed(feed.seed + number);
        // Already due, so the first frame comes as soon as a procedure is attached.
        m_shared->due = std::chrono::steady_clock::now();
        if (m_factory) {
            m_shared->fedFrames = &m_factory->m_fedFrames;
            m_shared->fedDrops = &m_factory->m_fedDrops;
        }
    }
    m_shared->changed.notify_all();
}

void FakeStreamSource::push(Item item) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->queue.push_back(std::move(item));
    }
    m_shared->changed.notify_all();
}

void FakeStreamSource::deliver(const CMediaFrame& frame) {
    push(Item{Item::kFrame, frame});
}

void FakeStreamSource::deliverEmpty() {
    push(Item{Item::kFrame, CMediaFrame()});
}

void FakeStreamSource::deliverBurst(int n, uint64_t size, int32_t first) {
    // Frames are queued one at a time, so delivery may begin before the burst is complete. With n
    // 3 and first 10 the sequences are 10, 11 and 12.
    for (int i = 0; i < n; ++i) deliver(makeFrame(first + i, size));
}

void FakeStreamSource::holdNextDelivery() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Set before the hold is queued; otherwise the delivery thread could take the hold while
        // holding is still false and pass straight through it.
        m_shared->holding = true;
    }
    push(Item{Item::kHold, makeFrame(0)});
}

void FakeStreamSource::deliverThenHold(const CMediaFrame& frame) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->holding = true;
        m_shared->queue.push_back(Item{Item::kFrame, frame});
        m_shared->queue.push_back(Item{Item::kHold, makeFrame(0)});
    }
    m_shared->changed.notify_all();
}

// One latch serves all queued holds. If it opens before the thread reaches a hold, that hold does
// not wait, but its frame with sequence 0 is still delivered.
void FakeStreamSource::releaseHold() {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->holding = false;
    }
    m_shared->changed.notify_all();
}

bool FakeStreamSource::waitHeld() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                                      [&] { return m_shared->held; });
}

// Both conditions matter, since an item leaves the queue before its procedure runs. Called from
// inside a delivery this waits out the whole bound, because that delivery itself counts as
// running.
bool FakeStreamSource::waitIdle() {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    return m_shared->changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                                      [&] { return m_shared->queue.empty() && !m_shared->delivering; });
}

bool FakeStreamSource::waitAttached() {
    return eventually([&] { return attached(); });
}

bool FakeStreamSource::attached() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->hasProc;
}

bool FakeStreamSource::attach(const FrameProc& proc) {
    // Published even if the attach is then refused, and only once, so attaching again does not
    // list the source twice. This comes before the source's state is locked, because publish()
    // takes the factory's mutex.
    if (m_factory && !m_published.exchange(true)) m_factory->publish(this);
    // With failAttaches 2, the first two attaches return false and the third succeeds.
    if (m_failAttaches.load() > 0) {
        --m_failAttaches;
        record("attach refused");
        return false;
    }
    record("attach");
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->proc = proc;
        m_shared->hasProc = true;
    }
    m_shared->changed.notify_all();  // a fed source starts its frames
    return true;
}

void FakeStreamSource::detach(const FrameProc& proc) {
    record("detach");
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    const bool onDeliveryThread = std::this_thread::get_id() == m_shared->deliveryThread;
    // A delivery a test asked to hold counts as begun: a detach from another thread lets
    // the delivery thread take it first, and then waits for that delivery like any other.
    if (!onDeliveryThread) {
        auto holdQueued = [&] {
            for (const Item& item : m_shared->queue)
                if (item.kind == Item::kHold) return true;
            return false;
        };
        m_shared->changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                                   [&] { return m_shared->stop || !holdQueued(); });
    }
    // Detaching a procedure other than the attached one leaves the attached one in place, but
    // still goes on to the wait below.
    if (m_shared->hasProc && m_shared->proc == proc) m_shared->hasProc = false;
    // The delivery in progress is the caller's own, so waiting for it here would never end.
    if (onDeliveryThread) return;
    // Has no time bound: it lasts until the procedure returns, and for a held delivery until
    // another thread calls releaseHold() or the source stops.
    m_shared->changed.wait(lock, [&] { return !m_shared->delivering; });
}

void FakeStreamSource::record(const std::string& call) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(call);
}

bool FakeStreamSource::answer(const std::string& call) {
    record(call);
    return result.load();
}

bool FakeStreamSource::pause() {
    return answer("pause");
}
bool FakeStreamSource::play() {
    return answer("play");
}
bool FakeStreamSource::setSpeed(float speed) {
    // std::to_string writes six decimals for a float, so a speed of 2 is logged as
    // "setSpeed(2.000000)".
    return answer("setSpeed(" + std::to_string(speed) + ")");
}
bool FakeStreamSource::setParams(uint32_t first, uint32_t second) {
    return answer("setParams(" + std::to_string(first) + "," + std::to_string(second) + ")");
}
bool FakeStreamSource::seek(const General::Infra::CTime& time) {
    {
        // Kept even when result makes the call answer false. The block ends before answer(), whose
        // record() locks the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_position = time;
        m_sought = true;
    }
    // Numbers are not padded, so a logged call looks like "seek(2024-1-5 8:0:0)".
    return answer("seek(" + std::to_string(time.year) + "-" + std::to_string(time.month) + "-" +
                  std::to_string(time.day) + " " + std::to_string(time.hour) + ":" +
                  std::to_string(time.minute) + ":" + std::to_string(time.second) + ")");
}
bool FakeStreamSource::step(uint32_t count, bool forward) {
    return answer("step(" + std::to_string(count) + "," + std::to_string(forward ? 1 : 0) + ")");
}
bool FakeStreamSource::getCurrentTime(General::Infra::CTime& time) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Before the first seek the caller's time is left untouched, though the call may still
        // answer true.
        if (m_sought) time = m_position;
    }
    return answer("getCurrentTime");
}
bool FakeStreamSource::passParam(uint64_t parameter) {
    return answer("passParam(" + std::to_string(parameter) + ")");
}
void FakeStreamSource::getErrorCode(uint32_t& code) {
    record("getErrorCode");
    code = errorCode.load();
}
bool FakeStreamSource::setOptions(const Json::Value& options) {
    // One lock covers the log, the options and the count, so they agree with each other. Using
    // answer() here would lock the mutex a second time.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back("setOptions");
    m_options = options;
    ++m_optionCalls;
    return result.load();
}

CallLog FakeStreamSource::calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

Json::Value FakeStreamSource::lastOptions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_options;
}

int FakeStreamSource::optionCalls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_optionCalls;
}

CMediaFrame FakeStreamSource::makeFrame(int32_t sequence, uint64_t size) {
    CMediaFrame frame(size);
    frame.setType('I');
    frame.setSequence(sequence);
    // 40 per frame, so sequence 25 gets 1000. The cast comes first so that the product is formed
    // in 64 bits.
    frame.setPts(static_cast<uint64_t>(sequence) * 40u, CMediaFrame::pts0);
    return frame;
}

// ---- factories ----

FakeStreamSourceFactory::FakeStreamSourceFactory(const char* classId) : m_classId(classId) {
    CComponentHelper::registerFactory(this, General::Stream::IStreamSource::iid());
}

FakeStreamSourceFactory::~FakeStreamSourceFactory() {
    CComponentHelper::unregisterFactory(this, General::Stream::IStreamSource::iid());
}

General::Component::IUnknown* FakeStreamSourceFactory::create(const std::string& name,
                                                              const std::string& vendor) {
    return make("create(" + name + "," + vendor + ")");
}

General::Component::IUnknown* FakeStreamSourceFactory::instance(const std::string& address,
                                                                int32_t connectMode) {
    return make("instance(" + address + "," + std::to_string(connectMode) + ")");
}

General::Component::IUnknown* FakeStreamSourceFactory::instance(int32_t channel, int32_t streamType,
                                                                const std::string& vendor) {
    return make("instance(" + std::to_string(channel) + "," + std::to_string(streamType) + "," + vendor +
                ")");
}

General::Component::IUnknown* FakeStreamSourceFactory::make(const std::string& call) {
    std::function<void()> hook;
    bool refuse = false;
    int refusedAttaches = 0;
    {
        // The answer follows the settings as they are when the call is recorded: a test
        // that saw the call (waitCalls) and then changes them changes only later calls.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
        // Copied here and called after the lock ends, so a hook can block a creation while tests
        // go on calling calls() or waitCalls().
        hook = onCreate;
        refuse = alwaysNull.load();
        // Tests may write nulls without the lock, so the count is taken by compare-exchange: a
        // failed exchange reloads n, and the loop ends at 0. While alwaysNull is set, nulls is not
        // used up.
        for (int n = nulls.load(); !refuse && n > 0;)
            if (nulls.compare_exchange_weak(n, n - 1)) refuse = true;
        refusedAttaches = failAttaches.load();
    }
    // Before the hook, so a test in waitCalls() wakes even while the hook holds this creation
    // back.
    m_changed.notify_all();
    if (hook) hook();
    if (refuse) return nullptr;
    FakeStreamSource* source = nullptr;
    try {
        source = new FakeStreamSource(this, refusedAttaches);
    } catch (const std::system_error&) {
        // No thread to be had on an exhausted machine: a source that cannot be made.
        ++m_threadFailures;
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // feed() takes the source's mutex while the factory's is held. Code holding the source's
        // mutex must therefore not take the factory's, or the two could deadlock.
        if (m_feed.intervalMs > 0) source->feed(m_feed, m_fedSources++);
        m_live.push_back(source);
        ++m_created;
    }
    m_changed.notify_all();
    return source;
}

void FakeStreamSourceFactory::publish(FakeStreamSource* source) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_published.push_back(source);
        // Does not fall when the source dies, so waitCreated() also counts sources already gone.
        ++m_attached;
    }
    m_changed.notify_all();
}

void FakeStreamSourceFactory::unlistLocked(FakeStreamSource* source) {
    // A source that was never asked to attach is in m_live only. Each list holds a source at most
    // once, so the search stops at the first match.
    for (std::vector<FakeStreamSource*>* list : {&m_live, &m_published})
        for (auto it = list->begin(); it != list->end(); ++it)
            if (*it == source) {
                list->erase(it);
                break;
            }
}

void FakeStreamSourceFactory::forget() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_destroyed;
    }
    m_changed.notify_all();
}

void FakeStreamSourceFactory::reset() {
    nulls = 0;
    alwaysNull = false;
    failAttaches = 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    onCreate = nullptr;
    m_feed = LiveFeed();
    m_calls.clear();
    // Counts start again from the sources still alive.
    m_created = static_cast<int>(m_live.size());
    m_attached = static_cast<int>(m_published.size());
    m_destroyed = 0;
}

void FakeStreamSourceFactory::setLiveFeed(const LiveFeed& feed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_feed = feed;
    // Numbering starts again at 0, so setting the same feed again gives the next sources, in order
    // of creation, the same patterns.
    m_fedSources = 0;
}

CallLog FakeStreamSourceFactory::calls() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

FakeStreamSource* FakeStreamSourceFactory::latest() {
    // The all-ones value is pick()'s mark for the last published source, not an index.
    return pick(~0u);
}

FakeStreamSource* FakeStreamSourceFactory::newest() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_live.empty()) return nullptr;
    FakeStreamSource* source = m_live.back();
    source->addRef();  // listed, so its count is above 0, and no release reaches 0 meanwhile
    return source;
}

FakeStreamSource* FakeStreamSourceFactory::pick(uint32_t r) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checked first, since the remainder below would otherwise divide by zero. With three
    // published sources, r 7 picks index 1.
    if (m_published.empty()) return nullptr;
    // A live source still listed is not yet destroyed; the reference keeps it so.
    FakeStreamSource* source = r == ~0u ? m_published.back() : m_published[r % m_published.size()];
    source->addRef();  // listed, so its count is above 0, and no release reaches 0 meanwhile
    return source;
}

bool FakeStreamSourceFactory::waitCreated(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // m_attached changes under this mutex, so a publish between the check and the sleep cannot be
    // missed.
    return m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs),
                              [&] { return m_attached.load() >= n; });
}

bool FakeStreamSourceFactory::waitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return m_calls.size() >= n; });
}

FakeStreamSourceFactory& fakeSources(const char* classId) {
    return lasting<FakeStreamSourceFactory>(classId);
}

}  // namespace TestSupport
