// The soak: 200 live helpers on simulated cameras that drop and recover at random, 16
// sync groups of file-list helpers seeking and changing speed, and host threads
// attaching, detaching and releasing throughout, on the real clock for a given time.
// Host procedures do their share from inside deliveries: file-list frame and status
// procedures move their helper between groups (syncWith), release a helper of their own
// group or their own, and detach themselves; live frame procedures release a helper of
// another channel that their host lent them.
//
//   soak [seconds] [--seed N]
//
// It prints its figures every ten seconds and at the end. The figures are not pass
// conditions; the verdict is: exit 0 only when frames were delivered, nothing is left
// after the stop (helpers, groups, sources, live objects, packet memory, busy timer
// workers, the refresh thread) and every thread ended in time. A watchdog prints what
// is stuck and exits 3; leaks exit 1. The seed is printed so a run can be replayed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Playlist/SyncGroup.h"
#include "RealStreamHelper.h"
#include "component/ComPtr.h"
#include "component/ObjectTable.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Thread.h"
#include "Infra3/TimerService.h"
#include "memory/PacketManager.h"
#include "stream/FileListStreamHelper.h"
#include "stream/RealStreamHelper.h"
#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/FileRecords.h"

using namespace General::Stream;
using General::Component::TComPtr;
using General::Component::s_localClassID;
using General::Component::s_localServerInfo;
using General::Infra::TFunction1;
using Clock = std::chrono::steady_clock;

namespace {

// Drives the stream library from many host threads and then checks that it gives everything back.
// main installs the counting allocator, feeds simulated sources, builds the file-list groups and
// starts the hosts. Each host loops over random actions from its own seeded generator, notes its
// current step in an Activity, and releases what it holds once g_stop is set. Live hosts own
// separate channel slots; list hosts share g_lists, whose mutex guards the helper pointers.
// Threads add to g_figures, while a Watchdog bounds the phases that could hang. The allocator must
// be configured before the first packet, and hosts joined before leftovers are judged.
const int kChannels = 200;
const int kRealHosts = 8;      // each owns kChannels / kRealHosts channels
const int kListHosts = 4;      // each owns kListEntries / kListHosts file-list helpers
const int kListEntries = 48;   // 16 groups of 3 at the start
const int kGroups = 16;
const int kEndBoundSeconds = 120;  // generous: an ASan build on a loaded machine

// ---- packet memory, counted through the packet manager's memory operator ----

std::atomic<int64_t> g_blocks{0}, g_bytes{0}, g_peakBytes{0};

// Puts a 16-byte header before the memory it hands out and keeps the size there, so countedFree
// can subtract the right amount. A request for 100 bytes takes 116 from malloc and returns the
// address 16 bytes in. The header is 16 bytes rather than 8 so that the result keeps the alignment
// malloc gives. A failed allocation returns null and counts nothing.
void* countedMalloc(uint64_t size) {
    auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
    if (!block) return nullptr;
    block[0] = size;
    ++g_blocks;
    const int64_t now = g_bytes += static_cast<int64_t>(size);
    // Raises the peak without a lock. When another thread changes it first, the failed exchange
    // reloads peak, and the loop ends as soon as the stored peak is no longer below this thread's
    // total.
    for (int64_t peak = g_peakBytes.load(); now > peak && !g_peakBytes.compare_exchange_weak(peak, now);) {
    }
    return block + 2;
}

// Accepts null, or a pointer that came from countedMalloc: it steps back two 64-bit words to reach
// the header. The size has to be read before the block is freed.
void countedFree(void* p) {
    if (!p) return;
    uint64_t* block = static_cast<uint64_t*>(p) - 2;
    --g_blocks;
    g_bytes -= static_cast<int64_t>(block[0]);
    std::free(block);
}

// Allocates nothing, so it leaves the counters alone. memmove also allows source and destination
// to overlap.
void* countedCopy(void* destination, const void* source, uint64_t count) {
    return std::memmove(destination, source, count);
}

// ---- what every thread is doing, for the watchdog ----

struct Activity {
    std::string name;
    // Holds a bare pointer that the watchdog may read at any moment without a lock, so it may be
    // given string literals only, never the text of a temporary string.
    std::atomic<const char*> doing{"starting"};
    std::atomic<bool> ended{false};
};

// Set once by main when the time is up. Hosts test it at the head of their loops, so an action
// already begun is finished first.
std::atomic<bool> g_stop{false};

// Sleeps between 0 and maxMs milliseconds, both included: with 20 the draw is modulo 21. A stop
// does not cut the sleep short, so maxMs also delays how soon a host notices it.
bool sleepUnlessStopped(std::mt19937& random, int maxMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % (maxMs + 1)));
    return !g_stop.load();
}

// ---- live channels ----

struct Figures {
    std::atomic<uint64_t> liveFrames{0}, listFrames{0}, cacheFrames{0}, lost{0}, reconnects{0}, restarts{0};
    std::atomic<uint64_t> offline{0}, acquired{0}, released{0}, selfDetached{0}, visits{0};
    std::atomic<uint64_t> posted{0}, moves{0}, leaves{0}, leavesRefused{0}, created{0}, refused{0};
    std::atomic<uint64_t> listReleased{0}, opened{0}, releasedOnRefresh{0};
    // Done by procedures from inside deliveries.
    std::atomic<uint64_t> lentReleased{0}, procJoins{0}, procLeaves{0}, procRefused{0}, procSiblingReleases{0};
    std::atomic<uint64_t> procSelfReleases{0}, procDetaches{0};
} g_figures;

// The lookup goes by this content, so two hosts that want the same channel must build the same
// fields and values. A field that differed from host to host would ask for another instance.
Json::Value description(int channel) {
    Json::Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    return d;
}

TComPtr<IRealStreamHelper> liveHelper(int channel) {
    return General::Component::getInstance<IRealStreamHelper>(description(channel), s_localClassID,
                                                               s_localServerInfo);
}

// One host's hold on one channel's shared helper, with its frame and state procedures.
struct ChannelSlot {
    int channel = 0;
    TComPtr<IRealStreamHelper> helper;  // touched by the owning host only
    bool attached = false;
    // Self-detaching slots detach their frame procedure from inside a delivery and always
    // detach before they release; the others may release with the procedure attached.
    bool selfDetaching = false;
    std::atomic<int> detachAfter{0};
    std::atomic<IRealStreamHelper*> raw{nullptr};
    std::atomic<int> lastState{0};
    std::atomic<bool> lostOnline{false};  // offline came from online: a loss, not a restart
    uint64_t position = ~uint64_t(0);
    // A reference to some channel's helper that the next frame releases, inside the
    // delivery (the host may take it back first).
    std::mutex lentMutex;
    TComPtr<IRealStreamHelper> lent;  // guarded by lentMutex
    std::atomic<bool> hasLent{false};

    void lend(TComPtr<IRealStreamHelper> helper) {
        {
            std::lock_guard<std::mutex> lock(lentMutex);
            lent.swap(helper);
            hasLent = static_cast<bool>(lent);
        }
        // One lent before and not yet released goes here, outside the lock.
    }
    bool releaseLent() {
        TComPtr<IRealStreamHelper> out;
        {
            std::lock_guard<std::mutex> lock(lentMutex);
            out.swap(lent);
            hasLent = false;
        }
        return static_cast<bool>(out);
    }

    // Builds a new function object on each call. attach and detach therefore never see the same
    // one, and the match rests on the method and the address of the slot, so a slot must not move
    // while attached.
    TFunction1<void, CMediaFrame&> frameProc() { return TFunction1<void, CMediaFrame&>(&ChannelSlot::onFrame, this); }
    RealStreamStateProc stateProc() { return RealStreamStateProc(&ChannelSlot::onState, this); }

    void onFrame(CMediaFrame&) {
        ++g_figures.liveFrames;
        if (hasLent.load(std::memory_order_relaxed) && releaseLent()) ++g_figures.lentReleased;
        if (detachAfter.load(std::memory_order_relaxed) > 0 && --detachAfter == 0) {
            IRealStreamHelper* h = raw.load();
            if (h && h->detach(frameProc(), false)) ++g_figures.selfDetached;
        }
    }
    // A reconnect: online again after a loss; a restart: online after a stop, through the
    // offline state that a first attach after a stop reports.
    void onState(RealStreamHelperState state) {
        const int before = lastState.exchange(state);
        if (state == realStreamOffline) {
            ++g_figures.offline;
            lostOnline = before == realStreamOnline;
        }
        if (state == realStreamOnline && before == realStreamOffline) {
            if (lostOnline.load()) ++g_figures.reconnects;
            else ++g_figures.restarts;
        }
    }
};

// A short visit of a host to any channel: its own procedure, some cache reads, gone.
struct Visitor {
    void onFrame(CMediaFrame&) { ++g_figures.liveFrames; }
};

// Reads up to the given number of frames and stops early at the first failed read or invalid
// frame. The position belongs to the caller, so a slot carries its own from one call to the next
// while a visit starts afresh.
void readCache(IRealStreamHelper& helper, uint64_t& position, int reads) {
    for (int i = 0; i < reads; ++i) {
        int64_t lost = 0;
        CMediaFrame frame;
        if (!helper.getFrame(position, lost, &frame) || !frame.valid()) break;
        ++g_figures.cacheFrames;
        if (lost > 0) g_figures.lost += static_cast<uint64_t>(lost);
    }
}

// Takes the channel's helper and attaches both procedures. The order matters: the current state is
// stored before the status procedure is attached, so the first report has something to be compared
// with, and raw and detachAfter are set before the frame procedure is attached, because a delivery
// may come at once. About one slot in four becomes self-detaching, after 1 to 200 frames. If no
// helper is given, the slot stays empty and the host tries again later.
void acquire(ChannelSlot& slot, std::mt19937& random) {
    slot.helper = liveHelper(slot.channel);
    if (!slot.helper) return;
    ++g_figures.acquired;
    int32_t state = 0;
    slot.helper->getState(&state);
    slot.lastState = state;
    slot.helper->attachStatusProc(slot.stateProc());
    slot.selfDetaching = random() % 4 == 0;
    slot.raw = slot.helper.get();
    slot.detachAfter = slot.selfDetaching ? 1 + static_cast<int>(random() % 200) : 0;
    slot.attached = slot.helper->attach(slot.frameProc());
    if (random() % 2) slot.helper->setCacheSize(random() % 3 == 0 ? 250 : 50);
    slot.position = ~uint64_t(0);
}

void giveBack(ChannelSlot& slot, std::mt19937& random) {
    if (!slot.helper) return;
    const bool keepAttached = !slot.selfDetaching && random() % 3 == 0;
    if (!keepAttached) {
        slot.detachAfter = 0;
        slot.helper->detach(slot.frameProc(), true);
        slot.helper->detachStatusProc(slot.stateProc(), true);
    }
    slot.raw = nullptr;
    slot.attached = false;
    slot.releaseLent();
    slot.helper = TComPtr<IRealStreamHelper>();
    ++g_figures.released;
}

// The channel slots of every live host, kept until everything has ended: a slot's
// procedures may stay attached to a helper that another host still holds (a visit, a
// lent reference) after the slot's own host has ended.
std::mutex g_slotsMutex;
std::vector<std::unique_ptr<ChannelSlot>> g_endedSlots;  // guarded by g_slotsMutex

void liveHost(int index, uint32_t seed, Activity& activity) {
    std::mt19937 random(seed);
    std::vector<std::unique_ptr<ChannelSlot>> slots;
    for (int c = index; c < kChannels; c += kRealHosts) {
        slots.emplace_back(new ChannelSlot);
        slots.back()->channel = c;
    }
    Visitor visitor;
    const TFunction1<void, CMediaFrame&> visitProc(&Visitor::onFrame, &visitor);
    // Every channel followed from the start.
    activity.doing = "acquire";
    for (auto& s : slots) acquire(*s, random);
    while (!g_stop.load()) {
        ChannelSlot& slot = *slots[random() % slots.size()];
        if (!slot.helper) {
            activity.doing = "acquire";
            acquire(slot, random);
            continue;
        }
        switch (random() % 20) {
        case 0:
            activity.doing = "release";
            giveBack(slot, random);
            break;
        case 1:
            activity.doing = "setCacheSize";
            slot.helper->setCacheSize(random() % 3 == 0 ? 0 : 5 + random() % 300);
            break;
        case 2: {
            activity.doing = "visit";
            TComPtr<IRealStreamHelper> other = liveHelper(static_cast<int>(random() % kChannels));
            if (!other) break;
            ++g_figures.visits;
            other->attach(visitProc);
            uint64_t position = ~uint64_t(0);
            sleepUnlessStopped(random, 30);
            readCache(*other.get(), position, 20);
            activity.doing = "visit detach";
            other->detach(visitProc, true);
            break;
        }
        case 3: {
            activity.doing = "restart";
            slot.detachAfter = 0;
            slot.helper->detach(slot.frameProc(), true);
            slot.detachAfter = slot.selfDetaching ? 1 + static_cast<int>(random() % 200) : 0;
            slot.attached = slot.helper->attach(slot.frameProc());
            break;
        }
        case 4: {
            activity.doing = "getters";
            int32_t state = 0;
            uint32_t code = 0;
            uint64_t position = 0;
            slot.helper->getState(&state);
            slot.helper->getErrorCode(&code);
            slot.helper->findPosition(1 + random() % 5, &position);
            break;
        }
        case 5:
            if (slot.selfDetaching && slot.detachAfter.load() == 0) {
                activity.doing = "reattach";
                slot.detachAfter = 1 + static_cast<int>(random() % 200);
                slot.attached = slot.helper->attach(slot.frameProc());
            }
            break;
        case 6:
            // Often the last reference of that channel's helper, so its frame procedure
            // destroys it.
            activity.doing = "lend";
            slot.lend(liveHelper(static_cast<int>(random() % kChannels)));
            break;
        default:
            activity.doing = "read cache";
            readCache(*slot.helper.get(), slot.position, 50);
            break;
        }
        activity.doing = "sleep";
        sleepUnlessStopped(random, 20);
    }
    activity.doing = "release all";
    for (auto& s : slots) giveBack(*s, random);
    std::lock_guard<std::mutex> lock(g_slotsMutex);
    for (auto& s : slots) g_endedSlots.push_back(std::move(s));
    activity.doing = "ended";
}

// ---- file lists in sync groups ----

const char* const kFileNames[] = {"f0.dav", "f1.dav", "f2.dav", "f3.dav", "f4.dav"};
const int kFiles = 5;

// Five 20-second files with 5-second gaps between them.
std::vector<FileRecord> fileList() {
    std::vector<FileRecord> records;
    for (int i = 0; i < kFiles; ++i)
        records.push_back(TestSupport::record(kFileNames[i], TestSupport::at(10, 0, 25 * i),
                                              TestSupport::at(10, 0, 25 * i + 20)));
    return records;
}

// Declared ahead because onStatus in ListEntry reaches the table, while the table holds its
// entries by value and so has to be defined after them.
class ListTable;
extern ListTable* g_lists;
void releaseOnRefreshThread(size_t index);

// What a file-list procedure does at its next call, from inside the delivery.
enum Chore : int {
    kNoChore,
    kJoinPeer,        // syncWith a random helper of the table
    kLeaveGroup,      // syncWith(null)
    kReleaseSibling,  // release the table's reference of a helper of its own group
    kReleaseSelf,     // release the table's reference of its own helper
    kDetachSelf,      // detach the procedure itself, with wait
    kChores
};
void doChore(size_t index, Chore chore, bool fromData);

struct ListEntry {
    TComPtr<IFileListStreamHelper> helper;  // guarded by the table's mutex
    bool dataAttached = false;               // owner only
    bool statusAttached = false;             // owner only
    size_t index = 0;
    // The next file opened releases the table's helper from the status procedure, on
    // the refresh thread inside its pass.
    std::atomic<bool> releaseOnOpen{false};
    // The chore of the next frame and of the next status code.
    std::atomic<int> dataChore{kNoChore}, statusChore{kNoChore};

    TFunction1<void, CMediaFrame&> dataProc() { return TFunction1<void, CMediaFrame&>(&ListEntry::onData, this); }
    TFunction1<void, uint32_t> statusProc() { return TFunction1<void, uint32_t>(&ListEntry::onStatus, this); }
    void onData(CMediaFrame&) {
        ++g_figures.listFrames;
        if (dataChore.load(std::memory_order_relaxed) == kNoChore) return;
        const Chore chore = static_cast<Chore>(dataChore.exchange(kNoChore));
        // A slow procedure: the file switch its host posted with the chore comes while
        // this delivery is still in progress, so that the switch waits for it.
        thread_local std::mt19937 random(static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
        doChore(index, chore, true);
    }
    void onStatus(uint32_t code) {
        if (statusChore.load(std::memory_order_relaxed) != kNoChore)
            doChore(index, static_cast<Chore>(statusChore.exchange(kNoChore)), false);
        if (code != 1) return;
        ++g_figures.opened;
        if (releaseOnOpen.exchange(false)) releaseOnRefreshThread(index);
    }
};

class ListTable {
public:
    // The entries are made at their full number and the vector is never resized: they hold
    // atomics, and their addresses are inside the attached procedures.
    ListTable() : m_entries(kListEntries), m_records(fileList()) {
        for (size_t i = 0; i < m_entries.size(); ++i) m_entries[i].index = i;
    }

    // Returns a reference of the caller's own, taken under the lock. The helper then stays alive
    // for the caller even if another thread empties the entry right after.
    TComPtr<IFileListStreamHelper> get(size_t i) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries[i].helper;
    }
    void set(size_t i, TComPtr<IFileListStreamHelper> helper) {
        {
            // The swap moves the old helper into the parameter, which ends after this block has
            // given up the lock. Released under the lock, it would hold up every other get() and
            // set(), including the ones made from a status procedure.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_entries[i].helper.swap(helper);
        }
        // The old helper goes here, outside the table's lock.
    }
    // Takes no lock, so the helper must not be read through it; use get() for that. The attached
    // flags belong to the owning host, and releaseOnOpen is atomic.
    ListEntry& entry(size_t i) { return m_entries[i]; }
    // A new helper alone in a group of its own, or empty when the refresh thread drives
    // 16 groups already.
    TComPtr<IFileListStreamHelper> create() {
        // The lookup fills in client, which is then passed on with the new object to the wrapper.
        // A missing factory gives an empty result without counting as refused. The new helper is
        // not in the table yet; the caller stores it with set().
        General::Component::IClient* client = nullptr;
        IFileListStreamHelper::IFactory* factory = General::Component::getComponentFactory<IFileListStreamHelper>(
            s_localClassID, s_localServerInfo, client);
        if (!factory) return TComPtr<IFileListStreamHelper>();
        TComPtr<IFileListStreamHelper> helper = General::Component::Detail::wrapCreatedObject<IFileListStreamHelper>(
            factory->create(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()), client);
        if (helper) ++g_figures.created;
        else ++g_figures.refused;
        return helper;
    }
    const std::vector<FileRecord>& records() const { return m_records; }

private:
    std::mutex m_mutex;
    std::vector<ListEntry> m_entries;
    std::vector<FileRecord> m_records;
};

ListTable* g_lists = nullptr;

void releaseOnRefreshThread(size_t index) {
    // The owner may have released the entry first, and then there is nothing to count. The
    // attached flags are left alone because they belong to the owner, which overwrites them when
    // it next fills the entry.
    if (!g_lists->get(index)) return;
    g_lists->set(index, TComPtr<IFileListStreamHelper>());
    ++g_figures.releasedOnRefresh;
}

// Runs on a source thread of the helper's open file (fromData) or where status codes
// reach the host (the refresh thread, or a host thread inside syncWith). The helper is
// held by a reference of the procedure's own, which may be the last one when the table's
// is released meanwhile.
void doChore(size_t index, Chore chore, bool fromData) {
    if (chore == kNoChore) return;
    ListTable& t = *g_lists;
    TComPtr<IFileListStreamHelper> self = t.get(index);
    if (!self) return;
    thread_local std::mt19937 random(static_cast<uint32_t>(std::hash<std::thread::id>()(std::this_thread::get_id())));
    switch (chore) {
    case kJoinPeer: {
        TComPtr<IFileListStreamHelper> peer = t.get(random() % kListEntries);
        if (!peer || peer.get() == self.get()) break;
        if (self->syncWith(peer)) ++g_figures.procJoins;
        else ++g_figures.procRefused;
        break;
    }
    case kLeaveGroup:
        if (CTimesliceThread::instance().count() >= kGroups) break;
        if (self->syncWith(TComPtr<IFileListStreamHelper>())) ++g_figures.procLeaves;
        else ++g_figures.procRefused;
        break;
    case kReleaseSibling: {
        int id = -1;
        if (!self->getSyncGroupId(&id) || id < 0) break;
        const size_t first = random() % kListEntries;
        for (size_t k = 0; k < static_cast<size_t>(kListEntries); ++k) {
            const size_t j = (first + k) % kListEntries;
            if (j == index) continue;
            TComPtr<IFileListStreamHelper> other = t.get(j);
            int otherId = -2;
            if (!other || !other->getSyncGroupId(&otherId) || otherId != id) continue;
            other = TComPtr<IFileListStreamHelper>();
            t.set(j, TComPtr<IFileListStreamHelper>());
            ++g_figures.procSiblingReleases;
            break;
        }
        break;
    }
    case kReleaseSelf:
        t.set(index, TComPtr<IFileListStreamHelper>());
        ++g_figures.procSelfReleases;
        break;
    case kDetachSelf: {
        ListEntry& e = t.entry(index);
        const bool detached = fromData ? self->detach(e.dataProc(), true) : self->detachStatusProc(e.statusProc(), true);
        if (detached) ++g_figures.procDetaches;
        break;
    }
    default:
        break;
    }
}

// 16 groups of 3: groups 0 to 14 are made one after another (each new helper needs a
// group slot of its own until it joins); the 16th takes the two spare helpers of the
// first two groups.
bool buildGroups() {
    ListTable& t = *g_lists;
    auto make = [&](size_t i) {
        t.set(i, t.create());
        return static_cast<bool>(t.get(i));
    };
    // The fifteen groups use entries 0 to 44, and these are the last three of 48. Once the anchor
    // has taken the 16th group slot, no further helper could be created, so its two companions are
    // made early and wait as fourth members of groups 0 and 1.
    const size_t spare0 = 45, spare1 = 46, anchor15 = 47;
    for (int g = 0; g < kGroups - 1; ++g) {
        const size_t a = static_cast<size_t>(g) * 3;
        if (!make(a)) return false;
        for (size_t k = 1; k < 3; ++k) {
            // A new helper takes a group slot until it joins. In the last round 14 groups are
            // complete, the first member makes 15 and the next one 16 for a moment, which just
            // fits. Making all three before joining them would need 17.
            if (!make(a + k) || !t.get(a + k)->syncWith(t.get(a))) return false;
        }
        if (g < 2) {
            const size_t spare = g == 0 ? spare0 : spare1;
            if (!make(spare) || !t.get(spare)->syncWith(t.get(a))) return false;
        }
    }
    if (!make(anchor15)) return false;
    return t.get(spare0)->syncWith(t.get(anchor15)) && t.get(spare1)->syncWith(t.get(anchor15));
}

General::Infra::CTime randomTime(std::mt19937& random) {
    // Across the list and a little beyond both ends.
    const int second = static_cast<int>(random() % (25 * kFiles + 20)) - 10;
    return second < 0 ? TestSupport::at(9, 59, 60 + second) : TestSupport::at(10, second / 60, second % 60);
}

void postRandom(IFileListStreamHelper& helper, std::mt19937& random) {
    // 1.0 is listed twice to make normal speed twice as likely as each other value. The negative
    // ones ask for reverse play.
    static const float kSpeeds[] = {-2.0f, -1.0f, 0.5f, 1.0f, 1.0f, 2.0f, 4.0f, 8.0f};
    ++g_figures.posted;
    switch (random() % 10) {
    case 0:
    case 1:
        helper.play();
        break;
    case 2:
        helper.pause();
        break;
    case 3:
        helper.setSpeed(kSpeeds[random() % (sizeof kSpeeds / sizeof kSpeeds[0])]);
        break;
    case 4:
    case 5:
        helper.seek(randomTime(random));
        break;
    case 6:
        helper.step(1 + random() % 3, random() % 2 == 0);
        break;
    case 7:
        helper.playFile(kFileNames[random() % kFiles]);
        break;
    case 8:
        if (random() % 2) helper.playNext();
        else helper.playPrev();
        break;
    default: {
        TimeSection section{};
        // The end is a copy of the start with its seconds raised to 59, so it stays in the same
        // minute and never comes before the start: 10:01:10 gives a section up to 10:01:59.
        section.start = randomTime(random);
        section.end = section.start;
        section.end.second = 59;
        helper.addTimeSections(&section, 1);
        break;
    }
    }
}

void releaseEntry(size_t i, std::mt19937& random) {
    ListTable& t = *g_lists;
    ListEntry& e = t.entry(i);
    // This reference keeps the helper alive through the detach calls and past the set() below, so
    // the object can go at the earliest when this function returns. An entry that is already
    // empty, for instance after a release on the refresh thread, is passed over.
    TComPtr<IFileListStreamHelper> helper = t.get(i);
    if (!helper) return;
    // Detaching data stops the whole group; a release with the procedures attached does not.
    if (random() % 2) {
        if (e.dataAttached) helper->detach(e.dataProc(), true);
        if (e.statusAttached) helper->detachStatusProc(e.statusProc(), true);
    }
    // Cleared even when nothing was detached, because the flags describe the helper in the entry
    // and that one is going.
    e.dataAttached = e.statusAttached = false;
    t.set(i, TComPtr<IFileListStreamHelper>());
    ++g_figures.listReleased;
}

void listHost(int index, uint32_t seed, Activity& activity) {
    std::mt19937 random(seed);
    ListTable& t = *g_lists;
    std::vector<size_t> own;
    for (size_t i = static_cast<size_t>(index); i < static_cast<size_t>(kListEntries); i += kListHosts) own.push_back(i);
    activity.doing = "attach";
    for (size_t i : own) {
        TComPtr<IFileListStreamHelper> h = t.get(i);
        ListEntry& e = t.entry(i);
        if (!h) continue;
        e.statusAttached = h->attachStatusProc(e.statusProc());
        e.dataAttached = h->attach(e.dataProc());
        h->play();
    }
    while (!g_stop.load()) {
        const size_t i = own[random() % own.size()];
        ListEntry& e = t.entry(i);
        TComPtr<IFileListStreamHelper> helper = t.get(i);
        if (!helper) {
            // Only with a group slot free: a refused creation is counted, but kept rare.
            if (CTimesliceThread::instance().count() < kGroups) {
                activity.doing = "create";
                helper = t.create();
                if (helper) {
                    e.statusAttached = helper->attachStatusProc(e.statusProc());
                    e.dataAttached = helper->attach(e.dataProc());
                    TComPtr<IFileListStreamHelper> peer = t.get(random() % kListEntries);
                    activity.doing = "create join";
                    if (peer && random() % 4 != 0) helper->syncWith(peer);
                    helper->play();
                    t.set(i, helper);
                }
            }
        } else {
            switch (random() % 16) {
            case 0:
                activity.doing = "release";
                helper = TComPtr<IFileListStreamHelper>();
                releaseEntry(i, random);
                break;
            case 1: {
                activity.doing = "syncWith";
                TComPtr<IFileListStreamHelper> peer = t.get(random() % kListEntries);
                if (peer && peer.get() != helper.get() && helper->syncWith(peer)) ++g_figures.moves;
                break;
            }
            case 2:
                // Leaving needs a group slot of its own: tried only with one free.
                if (CTimesliceThread::instance().count() >= kGroups) break;
                activity.doing = "leave";
                if (helper->syncWith(TComPtr<IFileListStreamHelper>())) ++g_figures.leaves;
                else ++g_figures.leavesRefused;
                break;
            case 3:
                activity.doing = "data toggle";
                if (e.dataAttached) {
                    helper->detach(e.dataProc(), true);
                    e.dataAttached = false;
                } else {
                    e.dataAttached = helper->attach(e.dataProc());
                    helper->play();
                }
                break;
            case 4:
                activity.doing = "status toggle";
                if (e.statusAttached) {
                    helper->detachStatusProc(e.statusProc(), true);
                    e.statusAttached = false;
                } else {
                    e.statusAttached = helper->attachStatusProc(e.statusProc());
                }
                break;
            case 6:
                e.releaseOnOpen = random() % 4 == 0;
                if (e.releaseOnOpen.load()) {
                    activity.doing = "release on open";
                    helper->playFile(kFileNames[random() % kFiles]);
                }
                break;
            case 7:
            case 8:
                activity.doing = "chore";
                if (random() % 2) {
                    e.dataChore = static_cast<int>(1 + random() % (kChores - 1));
                    helper->playFile(kFileNames[random() % kFiles]);
                } else {
                    e.statusChore = static_cast<int>(1 + random() % (kChores - 1));
                }
                break;
            case 5: {
                activity.doing = "getters";
                int state = 0, id = 0;
                float speed = 0;
                General::Infra::CTime now;
                General::Infra::flex_string name;
                helper->getState(&state);
                helper->getSyncGroupId(&id);
                helper->getSpeed(&speed);
                helper->getCurrentTime(&now);
                helper->getFileName(name);
                break;
            }
            default:
                activity.doing = "post";
                postRandom(*helper.get(), random);
                break;
            }
        }
        activity.doing = "sleep";
        helper = TComPtr<IFileListStreamHelper>();
        sleepUnlessStopped(random, 40);
    }
    activity.doing = "release all";
    for (size_t i : own) releaseEntry(i, random);
    activity.doing = "ended";
}

// ---- the end: what is left, and the watchdog ----

struct Leftovers {
    size_t helpers = 0;
    int groups = 0, liveSources = 0, fileSources = 0, busyWorkers = 0;
    bool refreshThread = false;
    int64_t blocks = 0, bytes = 0;
    std::map<std::string, int32_t> objects;  // classes with live objects

    // The one test for a finished stop: main repeats it while waiting and uses it again for the
    // verdict. A new field has to be added here too, or a leak in it would go unnoticed.
    bool clean() const {
        return helpers == 0 && groups == 0 && liveSources == 0 && fileSources == 0 && busyWorkers == 0 &&
               !refreshThread && blocks == 0 && bytes == 0 && objects.empty();
    }
};

size_t liveHelpers() {
    General::Component::Detail::CObjectTable& table =
        General::Component::Detail::ObjectTableHolder<CRealStreamHelper>::table();
    // Held while the size is read, since other threads may add or remove helpers at the same time.
    General::Component::Detail::CObjectTableGuard guard(table);
    return table.size();
}

bool refreshThreadRuns() {
    std::vector<General::Infra::ThreadInfo> infos;
    // The thread is recognised by its name in the library's own list, so the text compared below
    // has to match the name it was started with.
    General::Infra::CThreadManager::instance()->getThreadInfos(infos);
    for (const auto& info : infos)
        if (std::strcmp(info.name, "cmdRefreshTimer") == 0) return true;
    return false;
}

Leftovers leftovers() {
    // The values are read one after another and not frozen together, so while the library is still
    // winding down they may not agree. main therefore asks again until they are all zero or the
    // time is up.
    Leftovers l;
    l.helpers = liveHelpers();
    l.groups = CTimesliceThread::instance().count();
    l.liveSources = TestSupport::fakeSources("Local.MediaRealStream").alive();
    l.fileSources = TestSupport::fakeSources("Local.MediaFileStream").alive();
    l.busyWorkers = General::Infra::TimerAccess::busyWorkers();
    l.refreshThread = refreshThreadRuns();
    l.blocks = g_blocks.load();
    l.bytes = g_bytes.load();
    std::map<std::string, int32_t> counts;
    General::Component::getInstanceCounts(counts);
    for (const auto& c : counts)
        if (c.second != 0) l.objects.insert(c);
    return l;
}

void printLeftovers(const Leftovers& l) {
    std::printf("left: live helpers %zu, sync groups %d, live sources %d, file sources %d, busy timer workers %d, "
                "refresh thread %s, packet blocks %lld (%lld bytes)\n",
                l.helpers, l.groups, l.liveSources, l.fileSources, l.busyWorkers, l.refreshThread ? "running" : "ended",
                static_cast<long long>(l.blocks), static_cast<long long>(l.bytes));
    for (const auto& o : l.objects) std::printf("left: live objects of class \"%s\": %d\n", o.first.c_str(), o.second);
}

class Watchdog {
public:
    explicit Watchdog(std::vector<std::unique_ptr<Activity>>& activities) : m_activities(activities) {
        // Started in the body and not in the initialiser list, so that the members run() uses are
        // already built.
        m_thread = std::thread(&Watchdog::run, this);
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Set under the lock, so that run() cannot miss it between its test and its wait. The
            // join then makes sure that the thread no longer reads the activities when they are
            // destroyed.
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // A phase that must end within seconds; phase(nullptr) disarms.
    void phase(const char* name, int seconds) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Names are compared by address, so a phase that follows another directly needs a
        // different string literal to be seen as new. The deadline counts from this call.
        m_phase = name;
        m_deadline = Clock::now() + std::chrono::seconds(seconds);
        m_changed.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_done) return;
            if (m_phase == nullptr) {
                // Disarmed: waits without a time limit until phase() or the destructor wakes it.
                m_changed.wait(lock);
                continue;
            }
            const char* phase = m_phase;
            // Gives false only when the deadline has passed with the same phase still set; a
            // finished run or a new phase leads back to the top of the loop.
            if (m_changed.wait_until(lock, m_deadline, [&] { return m_done || m_phase != phase; })) continue;
            // The report reads the library's tables: should the stuck thread hold one of
            // their locks, the process still ends.
            std::thread([] {
                // Whichever thread is first ends the process, both with code 3.
                std::this_thread::sleep_for(std::chrono::seconds(10));
                std::fflush(stdout);
                std::_Exit(3);
            }).detach();
            report(phase);
            // _Exit writes out no buffers and runs no destructors, so the text is flushed by hand.
            // A normal exit would tear down static objects while the stuck threads may still be
            // using them.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(3);
        }
    }
    void report(const char* phase) {
        std::printf("\nSTUCK: \"%s\" did not end within its bound\n", phase);
        for (const auto& a : m_activities)
            if (!a->ended.load()) std::printf("STUCK: host thread %s, in \"%s\"\n", a->name.c_str(), a->doing.load());
        // Flushed before the library is asked anything, so the names of the stuck hosts are out
        // even if the calls below never return.
        std::fflush(stdout);
        std::vector<General::Infra::ThreadInfo> infos;
        if (General::Infra::CThreadManager::instance()->getThreadInfos(infos))
            for (const auto& info : infos) std::printf("library thread running: %s (%u)\n", info.name, info.threadId);
        printLeftovers(leftovers());
    }

    std::vector<std::unique_ptr<Activity>>& m_activities;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Null while disarmed. Like the deadline and m_done, it is read and written under m_mutex.
    const char* m_phase = nullptr;
    Clock::time_point m_deadline;
    bool m_done = false;
    std::thread m_thread;
};

void printFigures(const char* label, double seconds) {
    // The counters are read one by one while the hosts run on, so a line printed during the soak
    // is a close picture and not an exact balance.
    TestSupport::FakeStreamSourceFactory& live = TestSupport::fakeSources("Local.MediaRealStream");
    TestSupport::FakeStreamSourceFactory& files = TestSupport::fakeSources("Local.MediaFileStream");
    std::printf("%s %.0f s: frames delivered to host procedures %llu live + %llu file-list, read from caches %llu, "
                "counted lost %llu; drops %llu live + %llu file, offline %llu, reconnects %llu (restarts %llu); live helpers %zu, sync groups %d, "
                "packet memory %lld bytes in %lld blocks (peak %lld)\n",
                label, seconds, static_cast<unsigned long long>(g_figures.liveFrames.load()),
                static_cast<unsigned long long>(g_figures.listFrames.load()),
                static_cast<unsigned long long>(g_figures.cacheFrames.load()),
                static_cast<unsigned long long>(g_figures.lost.load()),
                static_cast<unsigned long long>(live.fedDrops()), static_cast<unsigned long long>(files.fedDrops()),
                static_cast<unsigned long long>(g_figures.offline.load()),
                static_cast<unsigned long long>(g_figures.reconnects.load()),
                static_cast<unsigned long long>(g_figures.restarts.load()), liveHelpers(), CTimesliceThread::instance().count(), static_cast<long long>(g_bytes.load()),
                static_cast<long long>(g_blocks.load()), static_cast<long long>(g_peakBytes.load()));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Packet memory is counted from the first packet on.
    General::Memory::CPacketManager::MemoryOperator memory;
    memory.malloc = TFunction1<void*, uint64_t>(&countedMalloc);
    memory.free = TFunction1<void, void*>(&countedFree);
    memory.memcpy = General::Infra::TFunction3<void*, void*, const void*, uint64_t>(&countedCopy);
    General::Memory::CPacketManager::config(General::Memory::CPacketManager::policySystem, &memory, nullptr);

    int seconds = 30;
    uint32_t seed = std::random_device()();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::atoi(argv[i]) > 0)
            seconds = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [seconds] [--seed N]\n", argv[0]);
            return 2;
        }
    }
    std::printf("soak: %d s, seed %u (replay with --seed %u)\n", seconds, seed, seed);
    std::printf("soak: %d live helpers, %d sync groups of file-list helpers, %d + %d host threads\n", kChannels,
                kGroups, kRealHosts, kListHosts);
    std::fflush(stdout);
    {
        CMediaFrame probe(16);
        if (g_blocks.load() != 1) {
            std::printf("FAIL: packet memory is not counted (the packet manager was configured before)\n");
            return 1;
        }
    }
    // The library's errors only: drops, restarts and file switches make info and warning
    // lines by the thousand.
    General::Infra::setPrintLevel(2);
    initStreamComponentLibrary();

    // Cameras at 25 frames a second that drop about every 13 s and stay silent up to 1.5 s;
    // recorded files at 25 frames a second that lose a frame now and then.
    TestSupport::LiveFeed cameras;
    cameras.intervalMs = 40;
    cameras.dropPerMille = 3;
    cameras.maxOutageMs = 1500;
    cameras.minSize = 200;
    cameras.maxSize = 4000;
    cameras.seed = seed;
    TestSupport::fakeSources("Local.MediaRealStream").setLiveFeed(cameras);
    TestSupport::LiveFeed recordings = cameras;
    recordings.dropPerMille = 1;
    recordings.maxOutageMs = 500;
    recordings.seed = seed ^ 0x5eed5eedu;
    TestSupport::fakeSources("Local.MediaFileStream").setLiveFeed(recordings);

    std::vector<std::unique_ptr<Activity>> activities;
    Watchdog watchdog(activities);
    ListTable lists;
    g_lists = &lists;
    watchdog.phase("building 16 sync groups", kEndBoundSeconds);
    if (!buildGroups()) {
        std::printf("FAIL: could not build %d sync groups of 3 file-list helpers\n", kGroups);
        watchdog.phase(nullptr, 0);
        for (size_t i = 0; i < static_cast<size_t>(kListEntries); ++i) lists.set(i, TComPtr<IFileListStreamHelper>());
        return 1;
    }
    watchdog.phase(nullptr, 0);

    for (int h = 0; h < kRealHosts + kListHosts; ++h) {
        activities.emplace_back(new Activity);
        activities.back()->name = (h < kRealHosts ? "live-host-" : "list-host-") + std::to_string(h);
    }
    const Clock::time_point start = Clock::now();
    std::vector<std::thread> hosts;
    for (int h = 0; h < kRealHosts + kListHosts; ++h) {
        Activity& a = *activities[static_cast<size_t>(h)];
        hosts.emplace_back([h, seed, &a] {
            if (h < kRealHosts)
                liveHost(h, seed + 1000u + static_cast<uint32_t>(h), a);
            else
                listHost(h - kRealHosts, seed + 2000u + static_cast<uint32_t>(h), a);
            a.ended = true;
        });
    }

    int groupsMin = kGroups, groupsMax = 0;
    const Clock::time_point end = start + std::chrono::seconds(seconds);
    Clock::time_point report = start + std::chrono::seconds(10);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const int groups = CTimesliceThread::instance().count();
        if (groups < groupsMin) groupsMin = groups;
        if (groups > groupsMax) groupsMax = groups;
        if (Clock::now() >= report && Clock::now() < end) {
            printFigures("soak", std::chrono::duration<double>(Clock::now() - start).count());
            report += std::chrono::seconds(10);
        }
    }
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    printFigures("soak: at the stop,", ran);

    // The stop: every host thread gives back what it holds and ends.
    watchdog.phase("host threads ending after the stop", kEndBoundSeconds);
    g_stop = true;
    for (auto& t : hosts) t.join();
    // The library's own work ends: teardowns, reconnections, ticks, sources.
    watchdog.phase("library threads ending after the stop", kEndBoundSeconds);
    Leftovers left = leftovers();
    const Clock::time_point bound = Clock::now() + std::chrono::seconds(kEndBoundSeconds / 2);
    while (!left.clean() && Clock::now() < bound) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = leftovers();
    }
    watchdog.phase(nullptr, 0);
    const double ended = std::chrono::duration<double>(Clock::now() - start).count() - ran;

    std::printf("soak: ran %.1f s, everything ended %.1f s after the stop\n", ran, ended);
    std::printf("soak: live helpers acquired %llu, released %llu, visits %llu, self-detached %llu\n",
                static_cast<unsigned long long>(g_figures.acquired.load()),
                static_cast<unsigned long long>(g_figures.released.load()),
                static_cast<unsigned long long>(g_figures.visits.load()),
                static_cast<unsigned long long>(g_figures.selfDetached.load()));
    std::printf("soak: file-list helpers created %llu, refused %llu, released %llu (%llu on the refresh thread); "
                "calls posted %llu, files opened %llu, moved %llu, left %llu (refused %llu); sync groups between %d "
                "and %d\n",
                static_cast<unsigned long long>(g_figures.created.load()),
                static_cast<unsigned long long>(g_figures.refused.load()),
                static_cast<unsigned long long>(g_figures.listReleased.load() + g_figures.releasedOnRefresh.load()),
                static_cast<unsigned long long>(g_figures.releasedOnRefresh.load()),
                static_cast<unsigned long long>(g_figures.posted.load()),
                static_cast<unsigned long long>(g_figures.opened.load()),
                static_cast<unsigned long long>(g_figures.moves.load()),
                static_cast<unsigned long long>(g_figures.leaves.load()),
                static_cast<unsigned long long>(g_figures.leavesRefused.load()), groupsMin, groupsMax);
    std::printf("soak: from inside deliveries: lent live helpers released %llu; file-list joins %llu, leaves %llu "
                "(refused %llu), sibling releases %llu, own releases %llu, self-detaches %llu\n",
                static_cast<unsigned long long>(g_figures.lentReleased.load()),
                static_cast<unsigned long long>(g_figures.procJoins.load()),
                static_cast<unsigned long long>(g_figures.procLeaves.load()),
                static_cast<unsigned long long>(g_figures.procRefused.load()),
                static_cast<unsigned long long>(g_figures.procSiblingReleases.load()),
                static_cast<unsigned long long>(g_figures.procSelfReleases.load()),
                static_cast<unsigned long long>(g_figures.procDetaches.load()));
    std::printf("soak: sources made %d live + %d file; frames fed %llu live + %llu file\n",
                TestSupport::fakeSources("Local.MediaRealStream").created(),
                TestSupport::fakeSources("Local.MediaFileStream").created(),
                static_cast<unsigned long long>(TestSupport::fakeSources("Local.MediaRealStream").fedFrames()),
                static_cast<unsigned long long>(TestSupport::fakeSources("Local.MediaFileStream").fedFrames()));
    const int noThread = TestSupport::fakeSources("Local.MediaRealStream").threadFailures() +
                         TestSupport::fakeSources("Local.MediaFileStream").threadFailures();
    if (noThread > 0) std::printf("soak: %d sources could not be made: the machine gave no thread\n", noThread);
    printLeftovers(left);

    int verdict = 0;
    if (!left.clean()) {
        std::printf("FAIL: objects, sources or packet memory left after the stop\n");
        verdict = 1;
    }
    if (g_figures.liveFrames.load() == 0 || g_figures.listFrames.load() == 0) {
        std::printf("FAIL: no frames delivered\n");
        verdict = 1;
    }
    if (verdict == 0) std::printf("soak: PASS (nothing leaked, nothing stuck)\n");
    std::fflush(stdout);
    return verdict;
}
