// The installed clock and the process-wide monotonic timeline, shared by both backends.
#include <atomic>
#include <mutex>
#include <thread>

#include "Platform/Platform.h"

namespace General {
namespace Platform {

namespace {

// One installation: readings of `clock` count from `origin`, continuing at `carry`.
// Records are never freed (installs are rare); each keeps the one before reachable.
// origin and carry are written once, before ready is set; a read waits for ready.
struct Epoch {
    Clock* clock;
    uint64_t origin;
    uint64_t carry;
    const Epoch* previous;
    mutable std::atomic<uint32_t> readers{0};  // reads of this epoch's clock in progress
    std::atomic<bool> ready{false};
};

std::atomic<const Epoch*> g_epoch{nullptr};
std::mutex g_installMutex;  // serialises installs; readers never take it

uint64_t readEpoch(const Epoch* epoch) {
    if (epoch == nullptr) return systemClock().monotonicMicroseconds();
    while (!epoch->ready.load(std::memory_order_acquire)) std::this_thread::yield();
    // Signed, so that a test clock set back below its origin takes the reading back
    // with it, down to 0 at the lowest, instead of wrapping to a huge value.
    const int64_t advance = static_cast<int64_t>(epoch->clock->monotonicMicroseconds() - epoch->origin);
    if (advance < 0 && static_cast<uint64_t>(-advance) > epoch->carry) return 0;
    return epoch->carry + static_cast<uint64_t>(advance);
}

// Holds the current epoch for one read, so that the clock it names is not uninstalled
// (and destroyed by its owner) in the middle of the read.
class EpochPin {
public:
    EpochPin() {
        for (;;) {
            m_epoch = g_epoch.load();
            if (m_epoch == nullptr) return;
            m_epoch->readers.fetch_add(1);
            if (g_epoch.load() == m_epoch) return;
            m_epoch->readers.fetch_sub(1);  // replaced meanwhile: read the new one
        }
    }
    ~EpochPin() {
        if (m_epoch != nullptr) m_epoch->readers.fetch_sub(1);
    }
    EpochPin(const EpochPin&) = delete;
    EpochPin& operator=(const EpochPin&) = delete;

    const Epoch* epoch() const { return m_epoch; }
    Clock& clock() const { return m_epoch != nullptr ? *m_epoch->clock : systemClock(); }

private:
    const Epoch* m_epoch;
};

}  // namespace

void installClock(Clock* clock) {
    Clock* target = clock != nullptr ? clock : &systemClock();
    std::lock_guard<std::mutex> lock(g_installMutex);
    const Epoch* previous = g_epoch.load();
    Epoch* next = new Epoch{target, 0, 0, previous};
    g_epoch.store(next);
    // Once the reads that began on the old clock are over, its owner may destroy it.
    while (previous != nullptr && previous->readers.load() != 0) std::this_thread::yield();
    // Only now the carry: a read of the old clock that ended after the switch gave no
    // more than this, so the process reading never goes back.
    next->carry = readEpoch(previous);
    next->origin = target->monotonicMicroseconds();
    next->ready.store(true, std::memory_order_release);
}

uint64_t monotonicMicroseconds() {
    EpochPin pin;
    return readEpoch(pin.epoch());
}

void localTime(DateTime& out) {
    EpochPin pin;
    pin.clock().localTime(out);
}

void utcTime(DateTime& out) {
    EpochPin pin;
    pin.clock().utcTime(out);
}

bool setLocalTime(const DateTime& time) {
    EpochPin pin;
    return pin.clock().setLocalTime(time);
}

void localTimeCoarse(DateTime& out) {
    EpochPin pin;
    Clock& clock = pin.clock();
    if (&clock == &systemClock())
        systemLocalTimeCoarse(out);
    else
        clock.localTime(out);
}

}  // namespace Platform
}  // namespace General
