// The live-frame cache: sequence numbers, lost counts, lookups by sequence and age, and
// dropping under a low pool level (the pool's sizes injected through the reader seam).
#include "FrameCache.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Stream::CFrameCache;
using General::Stream::CMediaFrame;
namespace Detail = General::Stream::Detail;
using TestSupport::LogCapture;

namespace {

// The injected pool: 1 MiB, with the free part given in 1/1024 units.
std::atomic<uint32_t> g_level{1024};
std::atomic<int> g_reads{0};
Detail::PoolUsage fakeUsage() {
    ++g_reads;
    return Detail::PoolUsage{1 << 20, uint64_t(g_level) << 10};
}

class FrameCache : public testing::Test {
protected:
    void SetUp() override { setLevel(1024); }
    void TearDown() override { Detail::setPoolUsageReader(nullptr); }

    // The next push reads this level.
    static void setLevel(uint32_t level) {
        g_level = level;
        Detail::setPoolUsageReader(&fakeUsage);
    }

    // A frame whose header sequence is the one the cache gives it, so reads can be checked.
    static CMediaFrame frame(CFrameCache& cache, uint64_t pts = 0) {
        CMediaFrame f(16);
        f.setSequence(static_cast<int32_t>(cache.nextSequence()));
        f.setPts(pts, CMediaFrame::pts0);
        return f;
    }
    static void pushFrames(CFrameCache& cache, int n) {
        for (int i = 0; i < n; ++i) ASSERT_TRUE(cache.push(frame(cache)));
    }
    // A cache holding exactly the frames first..first+n-1.
    static void holdFrames(CFrameCache& cache, int first, int n) {
        pushFrames(cache, first);
        cache.clear();
        pushFrames(cache, n);
    }
};

}  // namespace

TEST_F(FrameCache, CapacityAndCountAreClampedNeverWrapped) {
    LogCapture log;
    const struct {
        int32_t asked;
        int32_t capacity;
    } capacities[] = {{3, 5}, {-1, 5}, {5, 5}, {1680, 1680}, {INT32_MAX, CFrameCache::kMaxCapacity}};
    for (const auto& c : capacities) {
        CFrameCache cache(c.asked);
        EXPECT_EQ(cache.capacity(), c.capacity) << c.asked;
        EXPECT_EQ(cache.maxCount(), c.capacity) << c.asked;
    }
    EXPECT_TRUE(log.contains("frame cache capacity:2147483647 above 1048576, clamped\n"));

    CFrameCache cache(1680);
    const struct {
        int64_t asked;
        int32_t kept;
    } counts[] = {{0, 5}, {-7, 5}, {100, 100}, {5000, 1680}, {int64_t(1) << 32, 1680}};
    for (const auto& c : counts) {
        cache.setMaxCount(c.asked);
        EXPECT_EQ(cache.maxCount(), c.kept) << c.asked;
    }
    EXPECT_TRUE(log.contains("frame cache count:4294967296 above capacity 1680, clamped\n"));
}

TEST_F(FrameCache, TrimsBeforeAppendingAndReleasesDroppedFrames) {
    TestSupport::ReleaseRecorder recorder;
    static char bytes[64];
    CFrameCache cache(1680);
    cache.setMaxCount(5);
    for (int i = 0; i < 7; ++i) cache.push(CMediaFrame(CPacket(bytes, sizeof bytes, recorder.proc()), 0, 8));
    EXPECT_EQ(cache.firstSequence(), 1);  // up to maxCount + 1 held between pushes
    EXPECT_EQ(cache.nextSequence(), 7);
    EXPECT_EQ(cache.size(), 6);
    EXPECT_EQ(recorder.calls(), 1);

    pushFrames(cache, 10);  // setMaxCount(5000) later drops nothing
    cache.setMaxCount(5000);
    EXPECT_EQ(cache.size(), 6);
    cache.setMaxCount(2);
    EXPECT_EQ(cache.size(), 5);
    EXPECT_EQ(cache.firstSequence(), 12);

    // maxCount == capacity: each push into the full ring replaces the oldest frame, which
    // is let go, and every held frame stays readable by its sequence across the wrap.
    TestSupport::ReleaseRecorder replaced;
    CFrameCache full(5);
    for (int i = 0; i < 7; ++i) {
        CMediaFrame f(CPacket(bytes, sizeof bytes, replaced.proc()), 0, 8);
        f.setSequence(static_cast<int32_t>(full.nextSequence()));
        full.push(f);
    }
    EXPECT_EQ(full.size(), 5);
    EXPECT_EQ(full.firstSequence(), 2);
    EXPECT_EQ(replaced.calls(), 2);
    pushFrames(full, 6);  // wraps the ring once more: frames 8..12 held
    EXPECT_EQ(replaced.calls(), 7);
    uint64_t position = 0;
    int64_t lost = 0;
    for (int32_t s = 8; s <= 12; ++s) EXPECT_EQ(full.get(position, lost).getSequence(), s);
    EXPECT_FALSE(full.get(position, lost).valid());

    cache.clear();
    EXPECT_EQ(recorder.calls(), 7);
}

TEST_F(FrameCache, GetWalksFromPositionAndCountsLosses) {
    CFrameCache cache(1680);
    holdFrames(cache, 100, 5);  // frames 100..104
    const struct {
        uint64_t position;
        int32_t sequence;  // -1: empty frame
        uint64_t after;
        int64_t lost;
    } cases[] = {
        {CFrameCache::kNewest, 104, 105, 0},
        {90, 100, 101, 10},
        {0, 100, 101, 0},  // a reader from 0 starts at the oldest, no loss
        {102, 102, 103, 0},
        {105, -1, 105, 0},  // up to date
        {200, -1, 200, 0},
        {~uint64_t(1), 100, 101, 102},             // -2 as a signed position
        {uint64_t(1) << 63, 100, 101, INT64_MAX},  // the loss saturates
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        uint64_t position = c.position;
        int64_t lost = -99;
        CMediaFrame f = cache.get(position, lost);
        EXPECT_EQ(f.valid() ? f.getSequence() : -1, c.sequence);
        EXPECT_EQ(position, c.after);
        EXPECT_EQ(lost, c.lost);
    }

    uint64_t position = 105;
    int64_t lost = 0;
    pushFrames(cache, 1);
    EXPECT_EQ(cache.get(position, lost).getSequence(), 105);
    EXPECT_EQ(position, 106u);
}

TEST_F(FrameCache, ClearKeepsNumberingAndCountsClearedFramesAsLost) {
    CFrameCache cache(1680);
    pushFrames(cache, 6);
    uint64_t upToDate = 6;
    uint64_t behind = 2;
    int64_t lost = 0;
    cache.clear();
    EXPECT_FALSE(cache.get(upToDate, lost).valid());
    EXPECT_EQ(upToDate, 6u);

    pushFrames(cache, 1);
    EXPECT_EQ(cache.get(upToDate, lost).getSequence(), 6);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(cache.get(behind, lost).getSequence(), 6);
    EXPECT_EQ(lost, 4);
    EXPECT_EQ(behind, 7u);
}

TEST_F(FrameCache, EmptyCacheAnswersNothingAndKeepsThePosition) {
    CFrameCache cache(10);
    uint64_t position = 42;
    int64_t lost = 7;
    EXPECT_FALSE(cache.get(position, lost).valid());
    EXPECT_EQ(position, 42u);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(cache.findPosition(10), 0u);
}

TEST_F(FrameCache, FindPositionGoesBackByAge) {
    CFrameCache cache(1680);
    for (int i = 0; i <= 500; ++i) cache.push(frame(cache, uint64_t(i) * 40));  // 20 s at 25 fps
    EXPECT_EQ(cache.findPosition(10), 250u);  // pts 10000: 10 s before the newest
    EXPECT_EQ(cache.findPosition(0), 500u);
    EXPECT_EQ(cache.findPosition(100), 0u);
    EXPECT_EQ(cache.findPosition(INT32_MAX), 0u);  // seconds * 1000 does not wrap
    EXPECT_EQ(cache.findPosition(-1), 501u);       // no frame is newer than the newest

    cache.push(frame(cache, 20000));  // same pts as frame 500
    EXPECT_EQ(cache.findPosition(0), 500u);

    // Differences beyond 32 bits of milliseconds (35 days) are not wrapped.
    CFrameCache wide(10);
    wide.push(frame(wide, 0));
    wide.push(frame(wide, 3000000000ull));
    EXPECT_EQ(wide.findPosition(1), 1u);
}

TEST_F(FrameCache, LowPoolLevelDropsHalfThenTwentyFivePerPush) {
    CFrameCache cache(1680);
    pushFrames(cache, 40);
    ASSERT_EQ(cache.size(), 40);

    setLevel(250);  // below 300/1024: the older half goes, a window of 20 pushes opens
    pushFrames(cache, 1);
    EXPECT_EQ(cache.size(), 21);
    EXPECT_EQ(cache.firstSequence(), 20);

    setLevel(150);  // inside the window below 200/1024: 25 more, keeping 5
    pushFrames(cache, 1);
    EXPECT_EQ(cache.size(), 6);
    pushFrames(cache, 1);  // one over the 5: that one goes
    EXPECT_EQ(cache.size(), 6);

    setLevel(1024);
    pushFrames(cache, 10);
    EXPECT_EQ(cache.size(), 16);
    EXPECT_EQ(cache.nextSequence(), 53);  // numbering never skips
}

TEST_F(FrameCache, PressureWindowClosesAndReopens) {
    CFrameCache cache(1680);
    pushFrames(cache, 40);
    setLevel(250);
    pushFrames(cache, 1);  // drop 20, window of 19 more pushes
    EXPECT_EQ(cache.size(), 21);
    pushFrames(cache, 19);  // 250 is not below 200: nothing more goes inside the window
    EXPECT_EQ(cache.size(), 40);
    pushFrames(cache, 1);  // the window is over: half again
    EXPECT_EQ(cache.size(), 21);

    // With five or fewer held and the pool below 300/1024, a quarter goes.
    CFrameCache small(1680);
    setLevel(1024);
    pushFrames(small, 5);
    setLevel(100);
    pushFrames(small, 1);  // drop 2 (5 / 2), d = min(0, 2) = 0, so 5 / 4 = 1 goes
    EXPECT_EQ(small.size(), 5);
}

TEST_F(FrameCache, PoolLevelIsReadOnEverySixtyFifthCall) {
    setLevel(512);
    g_reads = 0;
    for (int i = 0; i < 130; ++i) EXPECT_EQ(CFrameCache::poolFreeLevel(), 512u);
    EXPECT_EQ(g_reads, 2);  // calls 1 and 66

    g_level = 100;  // not seen until the next reading
    for (int i = 0; i < 64; ++i) CFrameCache::poolFreeLevel();
    EXPECT_EQ(CFrameCache::poolFreeLevel(), 100u);

    // A pool below 1 KiB (no pool at all under the heap policy) leaves the level as it was.
    Detail::setPoolUsageReader([] { return Detail::PoolUsage{1000, 0}; });
    EXPECT_EQ(CFrameCache::poolFreeLevel(), 1024u);
    Detail::setPoolUsageReader(nullptr);
    EXPECT_EQ(CFrameCache::poolFreeLevel(), 1024u);
}

TEST_F(FrameCache, SequenceNumbersRunOutWithoutWrapping) {
    LogCapture log;
    CFrameCache cache(5, INT64_MAX - 2);
    EXPECT_TRUE(cache.push(CMediaFrame(8)));
    EXPECT_TRUE(cache.push(CMediaFrame(8)));
    EXPECT_FALSE(cache.push(CMediaFrame(8)));
    EXPECT_FALSE(cache.push(CMediaFrame(8)));
    EXPECT_EQ(log.count("frame cache sequence numbers used up, frames refused\n"), 1);
    EXPECT_EQ(cache.nextSequence(), INT64_MAX);

    uint64_t position = CFrameCache::kNewest;
    int64_t lost = 0;
    EXPECT_TRUE(cache.get(position, lost).valid());
    EXPECT_EQ(position, uint64_t(INT64_MAX));
    EXPECT_FALSE(cache.get(position, lost).valid());
}

TEST_F(FrameCache, ReadersOnOtherThreadsSeeEveryFrameOrItsLoss) {
    CFrameCache cache(64);
    const int kFrames = 20000;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    auto reader = [&] {
        uint64_t position = 0;
        int64_t expected = -1;  // a reader from 0 is not told what it missed before its first frame
        for (;;) {
            const bool last = done.load();
            int64_t lost = 0;
            CMediaFrame f = cache.get(position, lost);
            if (!f.valid()) {
                if (last) break;
                std::this_thread::yield();
                continue;
            }
            if ((expected >= 0 && f.getSequence() != expected + lost) ||
                int64_t(position) != f.getSequence() + 1)
                ++faults;
            expected = f.getSequence() + 1;
        }
        if (expected != kFrames) ++faults;
    };
    std::thread r1(reader);
    std::thread r2(reader);
    for (int i = 0; i < kFrames; ++i) cache.push(frame(cache));
    done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(faults, 0);
}
