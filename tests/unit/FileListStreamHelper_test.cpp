// The file-list helper through its registered factory, over real file stream helpers on
// fake "Local.MediaFileStream" sources, driven by the shared refresh thread: calls that
// return at once and run on the next ticks in order, status codes, the data detach that
// stops the group, play-file and next/previous, the 17th group refused, and frame and
// status procedures that release helpers and change groups while the library waits for
// their delivery (each such test under a watchdog that names what hung).
#include "stream/FileListStreamHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Playlist/SyncGroup.h"
#include "component/ComPtr.h"
#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/FileRecords.h"
#include "support/Statuses.h"
#include "support/Watchdog.h"

using namespace General::Stream;
using General::Component::TComPtr;
using General::Infra::CTime;
using TestSupport::at;
using TestSupport::eventually;
using TestSupport::record;

namespace {

using TestSupport::Statuses;

class FileListStreamHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        initStreamComponentLibrary();
        files().reset();
        m_records = {record("a.dav", at(10, 0), at(10, 10)), record("b.dav", at(10, 20), at(10, 30)),
                     record("c.dav", at(10, 40), at(10, 50))};
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "every file closed";
        EXPECT_TRUE(eventually([] { return CTimesliceThread::instance().count() == 0; })) << "every group gone";
        files().reset();
    }
    static TestSupport::FakeStreamSourceFactory& files() { return TestSupport::fakeSources("Local.MediaFileStream"); }
    TComPtr<IFileListStreamHelper> make() { return make(m_records); }
    TComPtr<IFileListStreamHelper> make(std::vector<FileRecord>& records) {
        General::Component::IClient* client = nullptr;
        IFileListStreamHelper::IFactory* factory = General::Component::getComponentFactory<IFileListStreamHelper>(
            General::Component::s_localClassID, General::Component::s_localServerInfo, client);
        EXPECT_NE(factory, nullptr) << "registered by the library entry";
        if (factory == nullptr) return TComPtr<IFileListStreamHelper>();
        return General::Component::Detail::wrapCreatedObject<IFileListStreamHelper>(
            factory->create(records.data(), static_cast<uint32_t>(records.size()), Json::Value()), client);
    }
    static std::string fileName(IFileListStreamHelper& helper) {
        General::Infra::flex_string name;
        EXPECT_TRUE(helper.getFileName(name));
        return name.c_str();
    }
    static int state(IFileListStreamHelper& helper) {
        int s = -1;
        EXPECT_TRUE(helper.getState(&s));
        return s;
    }
    static float speed(IFileListStreamHelper& helper) {
        float s = 0.0f;
        EXPECT_TRUE(helper.getSpeed(&s));
        return s;
    }
    // Plays the helper until its file is open, then hands the test's reference to the
    // host's slot: the open file's source (release it), or null.
    static TestSupport::FakeStreamSource* playAndHandOver(TComPtr<IFileListStreamHelper>& helper, std::mutex& mutex,
                                                          TComPtr<IFileListStreamHelper>& slot) {
        EXPECT_TRUE(helper->play());
        if (!eventually([&] { return state(*helper.get()) == 1; })) return nullptr;
        TestSupport::FakeStreamSource* source = files().latest();
        std::lock_guard<std::mutex> lock(mutex);
        slot.swap(helper);
        return source;
    }
    // Whether a source for the file was asked for since the last reset.
    static bool openedFile(const std::string& name) {
        for (const std::string& call : files().calls()) {
            if (call.find("create(" + name) == 0) return true;
        }
        return false;
    }
    static int64_t seconds(IFileListStreamHelper& helper) {
        CTime t;
        EXPECT_TRUE(helper.getCurrentTime(&t));
        return t.makeTime();
    }

    std::vector<FileRecord> m_records;
};

TEST_F(FileListStreamHelperTest, ANewHelperIsAloneStoppedAtTheFirstFile) {
    TComPtr<IFileListStreamHelper> helper = make();
    ASSERT_TRUE(helper);
    int id = 0;
    EXPECT_TRUE(helper->getSyncGroupId(&id));
    EXPECT_EQ(-1, id);
    EXPECT_EQ(0, state(*helper.get()));
    EXPECT_EQ("a.dav", fileName(*helper.get()));
    uint32_t code = 77;
    EXPECT_TRUE(helper->getErrorCode(&code));
    EXPECT_EQ(77u, code) << "written nothing";
    EXPECT_FALSE(helper->getState(nullptr));
    EXPECT_FALSE(helper->getSyncGroupId(nullptr));
    EXPECT_FALSE(helper->getCurrentTime(nullptr));
    EXPECT_TRUE(helper->setOptions(Json::Value()));
    General::Infra::setLastError(0);
    EXPECT_FALSE(helper->reserved30());
    EXPECT_EQ(static_cast<int32_t>(General::Component::kErrorNotImplemented), General::Infra::getLastError());
    EXPECT_STREQ("FileListStreamHelper", helper->getVersion().name);
}

TEST_F(FileListStreamHelperTest, PlayReturnsAtOnceThenOpensReportingOneThenZero) {
    TComPtr<IFileListStreamHelper> helper = make();
    Statuses statuses;
    ASSERT_TRUE(helper->attachStatusProc(statuses.proc()));
    EXPECT_TRUE(helper->attachStatusProc(statuses.proc())) << "attached already";
    EXPECT_TRUE(helper->play());
    ASSERT_TRUE(eventually([&] { return state(*helper.get()) == 1; }));
    ASSERT_TRUE(eventually([&] { return statuses.copy().size() >= 2; }));
    const std::vector<uint32_t> seen = statuses.copy();
    EXPECT_EQ(1u, seen[0]);
    EXPECT_EQ(0u, seen[1]);
    EXPECT_TRUE(helper->detachStatusProc(statuses.proc(), true));
    EXPECT_FALSE(helper->detachStatusProc(statuses.proc(), true));
}

TEST_F(FileListStreamHelperTest, CallsRunInPostingOrderAndDetachingDataStopsPlayback) {
    TComPtr<IFileListStreamHelper> helper = make();
    struct Counter {
        std::atomic<int> n{0};
        void onFrame(CMediaFrame&) { ++n; }
    } counter;
    const General::Infra::TFunction1<void, CMediaFrame&> proc(&Counter::onFrame, &counter);
    ASSERT_TRUE(helper->attach(proc));
    // Posted together; each later one undoes the one before, so only the order gives 3.
    EXPECT_TRUE(helper->play());
    EXPECT_TRUE(helper->setSpeed(2.0f));
    EXPECT_TRUE(helper->setSpeed(3.0f));
    EXPECT_EQ(1.0f, speed(*helper.get())) << "nothing has run on the calling thread";
    ASSERT_TRUE(eventually([&] { return speed(*helper.get()) == 3.0f; }));
    EXPECT_EQ(1, state(*helper.get()));
    EXPECT_TRUE(helper->detach(proc, true));
    EXPECT_FALSE(helper->detach(proc, true)) << "attached no more";
    ASSERT_TRUE(eventually([&] { return state(*helper.get()) == 0; })) << "stopped";
}

TEST_F(FileListStreamHelperTest, PlayFileNextAndPreviousAndUnknownNamesPostNothing) {
    TComPtr<IFileListStreamHelper> helper = make();
    EXPECT_FALSE(helper->playFile("z.dav"));
    EXPECT_FALSE(helper->playFile(nullptr));
    EXPECT_TRUE(helper->playFile("c.dav"));
    ASSERT_TRUE(eventually([&] { return fileName(*helper.get()) == "c.dav"; }));
    // The clock runs from the file's start once it is open (set just after the name).
    ASSERT_TRUE(eventually([&] {
        CTime t;
        return helper->getCurrentTime(&t) && t.makeTime() >= at(10, 40).makeTime() &&
               t.makeTime() <= at(10, 40).makeTime() + 60;
    }));
    EXPECT_TRUE(helper->playNext());
    ASSERT_TRUE(eventually([&] { return fileName(*helper.get()) == "a.dav"; })) << "wraps to the first";
    // Before the first, the list is not wrapped round to its start: it ends at the last.
    EXPECT_TRUE(helper->playPrev());
    ASSERT_TRUE(eventually([&] { return fileName(*helper.get()) == "c.dav"; }));
    EXPECT_TRUE(helper->playPrev());
    ASSERT_TRUE(eventually([&] { return fileName(*helper.get()) == "b.dav"; }));
    // An unknown name posts nothing: a marker behind it runs with the file unchanged.
    EXPECT_FALSE(helper->playFile("z.dav"));
    EXPECT_TRUE(helper->setSpeed(4.0f));
    ASSERT_TRUE(eventually([&] { return speed(*helper.get()) == 4.0f; }));
    EXPECT_EQ("b.dav", fileName(*helper.get()));
}

// Play-file through a helper whose list has the file: the other member, whose list has
// one long recording instead, seeks to that file's start, or to its end when the speed
// is not above 0.
TEST_F(FileListStreamHelperTest, PlayFileSeeksTheOtherMembersToTheFilesStartOrItsEndWhenPlayingBackwards) {
    std::vector<FileRecord> longRecording = {record("long.dav", at(9, 0), at(11, 0))};
    TComPtr<IFileListStreamHelper> a = make();
    TComPtr<IFileListStreamHelper> b = make(longRecording);
    ASSERT_TRUE(b->syncWith(a));

    EXPECT_TRUE(a->playFile("b.dav"));
    ASSERT_TRUE(eventually([&] { return fileName(*a.get()) == "b.dav" && state(*b.get()) == 1; }));
    const int64_t start = at(10, 20).makeTime();
    ASSERT_TRUE(eventually([&] { return seconds(*b.get()) >= start; }));
    EXPECT_LE(seconds(*b.get()), start + 30) << "the start of b.dav, running forwards";
    EXPECT_EQ("long.dav", fileName(*b.get())) << "a seek within its own list, no file of that name";

    EXPECT_TRUE(a->setSpeed(-1.0f));
    ASSERT_TRUE(eventually([&] { return speed(*a.get()) == -1.0f && speed(*b.get()) == -1.0f; }));
    EXPECT_TRUE(a->playFile("c.dav"));
    ASSERT_TRUE(eventually([&] { return fileName(*a.get()) == "c.dav"; }));
    const int64_t end = at(10, 50).makeTime();
    ASSERT_TRUE(eventually([&] { return seconds(*b.get()) <= end && seconds(*b.get()) > start + 60; }));
    EXPECT_GE(seconds(*b.get()), end - 30) << "the end of c.dav, running backwards";
    EXPECT_LE(seconds(*a.get()), end);
    EXPECT_GE(seconds(*a.get()), end - 30) << "the origin opened c.dav at its end";
}

// A host releases its last reference from its own frame procedure, on the source's
// delivery thread: the helper goes once that delivery has returned, and later frames
// reach no procedure of it.
struct FrameReleaser {
    std::mutex mutex;
    TComPtr<IFileListStreamHelper> helper;
    std::atomic<int> frames{0};
    void onFrame(CMediaFrame&) {
        ++frames;
        TComPtr<IFileListStreamHelper> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last.swap(helper);
        }
    }
};

TEST_F(FileListStreamHelperTest, AHelperReleasedInsideItsOwnFrameProcedureGoesAfterTheDelivery) {
    FrameReleaser releaser;
    TComPtr<IFileListStreamHelper> helper = make();
    ASSERT_TRUE(helper->attach(General::Infra::TFunction1<void, CMediaFrame&>(&FrameReleaser::onFrame, &releaser)));
    TestSupport::FakeStreamSource* source = playAndHandOver(helper, releaser.mutex, releaser.helper);
    ASSERT_NE(source, nullptr);
    source->deliverBurst(4, 32);
    EXPECT_TRUE(source->waitIdle());
    source->release();
    EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "destroyed, its file closed";
    EXPECT_EQ(1, releaser.frames.load()) << "nothing after the last release";
}

// The same release while the refresh thread, closing the file for a play-file, waits
// with the group mutex held for that very delivery to return: the helper is not torn
// down under the delivery, so neither thread waits for the other.
struct HeldReleaser {
    std::mutex mutex;
    std::condition_variable changed;
    TComPtr<IFileListStreamHelper> helper;  // guarded by mutex, as the flags
    bool inFrame = false;
    bool closing = false;
    bool go = false;
    bool opened = false;  // b.dav, after the release
    void onFrame(CMediaFrame&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!helper) return;
        inFrame = true;
        changed.notify_all();
        changed.wait(lock, [this] { return go; });
        TComPtr<IFileListStreamHelper> last;
        last.swap(helper);
        lock.unlock();
    }
    // On the refresh thread, as it closes the open file and opens the next.
    void onStatus(uint32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        if (code == 0 && inFrame) closing = true;
        if (code == 1 && go) opened = true;
        changed.notify_all();
    }
    template <class Done>
    bool waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), done);
    }
};

TEST_F(FileListStreamHelperTest, AReleaseInsideAFrameProcedureThatTheRefreshThreadWaitsForGoesAfterIt) {
    HeldReleaser host;
    TComPtr<IFileListStreamHelper> helper = make();
    IFileListStreamHelper* raw = helper.get();
    ASSERT_TRUE(helper->attach(General::Infra::TFunction1<void, CMediaFrame&>(&HeldReleaser::onFrame, &host)));
    ASSERT_TRUE(helper->attachStatusProc(General::Infra::TFunction1<void, uint32_t>(&HeldReleaser::onStatus, &host)));
    TestSupport::FakeStreamSource* source = playAndHandOver(helper, host.mutex, host.helper);
    ASSERT_NE(source, nullptr);
    source->deliverBurst(1, 32);
    ASSERT_TRUE(host.waitFor([&] { return host.inFrame; }));
    EXPECT_TRUE(raw->playFile("b.dav"));  // the host's reference keeps it alive
    ASSERT_TRUE(host.waitFor([&] { return host.closing; })) << "the tick closes a.dav";
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.go = true;
        host.changed.notify_all();
    }
    EXPECT_TRUE(source->waitIdle());
    source->release();
    ASSERT_TRUE(eventually([] { return openedFile("b.dav"); })) << "the tick went on";
    // b.dav closes only as the helper's stream goes, after its procedures were detached.
    EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "destroyed after the tick";
    std::lock_guard<std::mutex> lock(host.mutex);
    EXPECT_FALSE(host.opened) << "no status procedure called after the release";
}

// A host releases its helper from its own status procedure on the refresh thread: it is
// destroyed on the teardown thread, outside the tick.
struct Releaser {
    std::mutex mutex;
    TComPtr<IFileListStreamHelper> helper;
    std::atomic<bool> released{false};
    void onStatus(uint32_t code) {
        if (code != 1) return;
        TComPtr<IFileListStreamHelper> last;
        {
            std::lock_guard<std::mutex> lock(mutex);
            last.swap(helper);
        }
        last = TComPtr<IFileListStreamHelper>();
        released = true;
    }
};

TEST_F(FileListStreamHelperTest, AHelperReleasedFromItsStatusProcedureGoesOutsideTheTick) {
    Releaser releaser;
    TComPtr<IFileListStreamHelper> helper = make();
    ASSERT_TRUE(helper->attachStatusProc(General::Infra::TFunction1<void, uint32_t>(&Releaser::onStatus, &releaser)));
    EXPECT_TRUE(helper->play());
    {
        std::lock_guard<std::mutex> lock(releaser.mutex);
        releaser.helper.swap(helper);
    }
    ASSERT_TRUE(eventually([&] { return releaser.released.load(); }));
    // The file closes as the helper goes, after the pass: then no procedure of the
    // releaser is called any more.
    EXPECT_TRUE(eventually([] { return files().alive() == 0; }));
}

// The factory itself sets the last error (no wrapper sets it for any null), and a
// helper cannot leave its group for a 17th.
TEST_F(FileListStreamHelperTest, TheSeventeenthGroupIsRefusedWithALastError) {
    std::vector<TComPtr<IFileListStreamHelper>> helpers;
    for (int i = 0; i < 16; ++i) {
        helpers.push_back(make());
        ASSERT_TRUE(helpers.back()) << i;
    }
    General::Component::IClient* client = nullptr;
    IFileListStreamHelper::IFactory* factory = General::Component::getComponentFactory<IFileListStreamHelper>(
        General::Component::s_localClassID, General::Component::s_localServerInfo, client);
    ASSERT_NE(factory, nullptr);
    General::Infra::setLastError(0);
    EXPECT_EQ(nullptr, factory->create(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()));
    EXPECT_EQ(static_cast<int32_t>(General::Component::kErrorCreateObjectFailed), General::Infra::getLastError());

    // Two of them share a group: 15 groups, then a 16th helper; leaving would need a 17th.
    ASSERT_TRUE(helpers[1]->syncWith(helpers[0]));
    helpers.push_back(make());
    ASSERT_TRUE(helpers.back());
    int before = 0;
    EXPECT_TRUE(helpers[1]->getSyncGroupId(&before));
    EXPECT_GE(before, 1);
    General::Infra::setLastError(0);
    EXPECT_FALSE(helpers[1]->syncWith(TComPtr<IFileListStreamHelper>()));
    EXPECT_EQ(static_cast<int32_t>(General::Component::kErrorCreateObjectFailed), General::Infra::getLastError());
    int after = 0;
    EXPECT_TRUE(helpers[1]->getSyncGroupId(&after));
    EXPECT_EQ(before, after) << "stays in its group";

    helpers.pop_back();
    EXPECT_TRUE(make()) << "a freed slot serves the next helper";
}

TEST_F(FileListStreamHelperTest, SyncWithJoinsTakingSpeedAndTimeFromAPlayingHelperAndNullLeaves) {
    TComPtr<IFileListStreamHelper> a = make();
    TComPtr<IFileListStreamHelper> b = make();
    Statuses statuses;
    ASSERT_TRUE(b->attachStatusProc(statuses.proc()));
    EXPECT_FALSE(b->syncWith(b)) << "not with itself";
    EXPECT_TRUE(b->syncWith(TComPtr<IFileListStreamHelper>())) << "alone: nothing to leave";
    EXPECT_TRUE(statuses.copy().empty());

    EXPECT_TRUE(a->setSpeed(2.0f));
    EXPECT_TRUE(a->playFile("b.dav"));
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1 && speed(*a.get()) == 2.0f; }));
    ASSERT_TRUE(b->syncWith(a));
    // Taking a's time opens a file here too (1, 0); joining comes last.
    std::vector<uint32_t> seen = statuses.copy();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(2u, seen.back()) << "joined, on this thread";
    int idA = 0;
    int idB = 0;
    EXPECT_TRUE(a->getSyncGroupId(&idA));
    EXPECT_TRUE(b->getSyncGroupId(&idB));
    EXPECT_GE(idA, 1);
    EXPECT_EQ(idA, idB);
    EXPECT_EQ(2.0f, speed(*b.get()));
    CTime t;
    ASSERT_TRUE(b->getCurrentTime(&t));
    EXPECT_GE(t.makeTime(), at(10, 20).makeTime()) << "taken over from a";
    EXPECT_LE(t.makeTime(), at(10, 30).makeTime());

    // One call through either helper runs on both.
    EXPECT_TRUE(b->playFile("c.dav"));
    ASSERT_TRUE(eventually([&] { return fileName(*a.get()) == "c.dav" && fileName(*b.get()) == "c.dav"; }));

    ASSERT_TRUE(b->syncWith(TComPtr<IFileListStreamHelper>()));
    seen = statuses.copy();
    EXPECT_EQ(3u, seen.back()) << "left, on this thread";
    EXPECT_TRUE(b->getSyncGroupId(&idB));
    EXPECT_TRUE(a->getSyncGroupId(&idA));
    EXPECT_EQ(-1, idB);
    EXPECT_EQ(-1, idA);
    EXPECT_TRUE(b->detachStatusProc(statuses.proc(), true));
}

TEST_F(FileListStreamHelperTest, SyncWithAPausedHelperTakesItsSpeedOnlyAndDetachStopsTheGroup) {
    TComPtr<IFileListStreamHelper> a = make();
    TComPtr<IFileListStreamHelper> b = make();
    EXPECT_TRUE(a->setSpeed(4.0f));
    EXPECT_TRUE(a->play());
    EXPECT_TRUE(a->pause());
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 2 && speed(*a.get()) == 4.0f; }));
    EXPECT_TRUE(b->seek(at(10, 45)));
    ASSERT_TRUE(eventually([&] { return fileName(*b.get()) == "c.dav"; }));
    ASSERT_TRUE(b->syncWith(a));
    EXPECT_EQ(4.0f, speed(*b.get()));
    CTime t;
    ASSERT_TRUE(b->getCurrentTime(&t));
    EXPECT_GE(t.makeTime(), at(10, 45).makeTime()) << "its own position kept";

    struct Counter {
        void onFrame(CMediaFrame&) {}
    } counter;
    const General::Infra::TFunction1<void, CMediaFrame&> proc(&Counter::onFrame, &counter);
    ASSERT_TRUE(a->attach(proc));
    EXPECT_TRUE(b->play());
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1 && state(*b.get()) == 1; }));
    EXPECT_TRUE(a->detach(proc, true));
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 0 && state(*b.get()) == 0; })) << "the whole group";
}

// Hosts join, leave, post and release helpers on several threads while the refresh
// thread ticks their groups.
TEST_F(FileListStreamHelperTest, HostsSyncPostAndReleaseConcurrentlyWithTicks) {
    TComPtr<IFileListStreamHelper> anchor = make();
    ASSERT_TRUE(anchor->play());
    std::vector<std::thread> hosts;
    for (int h = 0; h < 3; ++h) {
        hosts.emplace_back([this, &anchor, h] {
            for (int i = 0; i < 15; ++i) {
                TComPtr<IFileListStreamHelper> helper = make();
                ASSERT_TRUE(helper);
                EXPECT_TRUE(helper->syncWith(anchor));
                EXPECT_TRUE(helper->seek(at(10, 5 + h)));
                EXPECT_TRUE(helper->setSpeed(1.5f));
                if (i % 2) {
                    EXPECT_TRUE(helper->syncWith(TComPtr<IFileListStreamHelper>()));
                }
                int id = 0;
                EXPECT_TRUE(helper->getSyncGroupId(&id));
            }
        });
    }
    for (std::thread& t : hosts) t.join();
}

// A host moves its helper out of the group from a status procedure on the refresh
// thread: syncWith returns true at once and the move runs on the teardown thread.
struct Leaver {
    IFileListStreamHelper* helper = nullptr;
    std::atomic<int> left{0};
    void onStatus(uint32_t code) {
        if (code == 1) helper->syncWith(TComPtr<IFileListStreamHelper>());
        if (code == 3) ++left;
    }
};

TEST_F(FileListStreamHelperTest, SyncWithFromAStatusProcedureOnTheRefreshThreadRunsLater) {
    TComPtr<IFileListStreamHelper> a = make();
    TComPtr<IFileListStreamHelper> b = make();
    ASSERT_TRUE(b->syncWith(a));
    Leaver leaver;
    leaver.helper = b.get();
    const General::Infra::TFunction1<void, uint32_t> proc(&Leaver::onStatus, &leaver);
    ASSERT_TRUE(b->attachStatusProc(proc));
    EXPECT_TRUE(a->play());
    ASSERT_TRUE(eventually([&] { return leaver.left.load() >= 1; }));
    int id = 0;
    EXPECT_TRUE(b->getSyncGroupId(&id));
    EXPECT_EQ(-1, id);
    EXPECT_TRUE(b->detachStatusProc(proc, true));
}

// A frame procedure that, on its first frame, waits until the test lets it go and then
// runs the test's action; its status procedure notes when the watched helper's state
// turns 0 meanwhile (a file being closed, the closer about to wait for this delivery).
struct HeldFrame {
    std::mutex mutex;
    std::condition_variable changed;
    std::function<void()> action;              // set before the first frame
    IFileListStreamHelper* watched = nullptr;  // set before the first frame
    bool inFrame = false;  // guarded by mutex, as the flags below
    bool go = false;
    bool closing = false;
    bool acted = false;
    void onFrame(CMediaFrame&) {
        std::unique_lock<std::mutex> lock(mutex);
        if (inFrame) return;
        inFrame = true;
        changed.notify_all();
        changed.wait(lock, [this] { return go; });
        lock.unlock();
        action();
        lock.lock();
        acted = true;
        changed.notify_all();
    }
    void onStatus(uint32_t code) {
        int state = -1;
        if (code == 0) watched->getState(&state);
        std::lock_guard<std::mutex> lock(mutex);
        if (code == 0 && state == 0 && inFrame) closing = true;
        changed.notify_all();
    }
    General::Infra::TFunction1<void, CMediaFrame&> frameProc() {
        return General::Infra::TFunction1<void, CMediaFrame&>(&HeldFrame::onFrame, this);
    }
    General::Infra::TFunction1<void, uint32_t> statusProc() {
        return General::Infra::TFunction1<void, uint32_t>(&HeldFrame::onStatus, this);
    }
    void letGo() {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
        changed.notify_all();
    }
    // No bound of its own: the test's watchdog ends a wait that hangs.
    template <class Done>
    void waitFor(Done done) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, done);
    }
};

// A's frame procedure changes the group while the refresh thread, closing A's file for a
// play-file with the group mutex held, waits for that very delivery: A leaves the group,
// or the procedure releases B, A's partner (the last reference to it).
TEST_F(FileListStreamHelperTest, AFrameProcedureChangesTheGroupWhileTheTickWaitsForItsDelivery) {
    enum Action { kLeave, kReleasePartner };
    for (Action action : {kLeave, kReleasePartner}) {
        SCOPED_TRACE(action == kLeave ? "A leaves" : "A releases B");
        TestSupport::Watchdog watchdog(action == kLeave ? "frame procedure leaving its group"
                                                        : "frame procedure releasing its partner");
        files().reset();
        HeldFrame host;
        TComPtr<IFileListStreamHelper> a = make();
        TComPtr<IFileListStreamHelper> b = make();
        ASSERT_TRUE(a && b);
        TComPtr<IFileListStreamHelper> partner;  // the procedure's reference to B
        std::atomic<bool> left{false};
        IFileListStreamHelper* rawA = a.get();
        host.watched = rawA;
        host.action = [&] {
            if (action == kLeave) {
                left = rawA->syncWith(TComPtr<IFileListStreamHelper>());
            } else {
                partner = TComPtr<IFileListStreamHelper>();
            }
        };
        ASSERT_TRUE(a->attach(host.frameProc()));
        ASSERT_TRUE(a->attachStatusProc(host.statusProc()));
        ASSERT_TRUE(a->play());
        ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1; }));
        TestSupport::FakeStreamSource* source = files().latest();  // a.dav of A
        ASSERT_NE(source, nullptr);
        ASSERT_TRUE(b->syncWith(a));
        if (action == kReleasePartner) partner.swap(b);

        watchdog.stage("the first frame of a.dav reaching A's procedure");
        source->deliverBurst(1, 32);
        host.waitFor([&] { return host.inFrame; });
        EXPECT_TRUE(a->playFile("b.dav"));
        watchdog.stage("the tick closing a.dav");
        host.waitFor([&] { return host.closing; });
        host.letGo();
        watchdog.stage("the frame procedure's action, with the tick waiting for the delivery");
        host.waitFor([&] { return host.acted; });
        watchdog.stage("the tick going on");
        EXPECT_TRUE(eventually([&] { return fileName(*a.get()) == "b.dav" && state(*a.get()) == 1; }));
        EXPECT_TRUE(source->waitIdle());
        source->release();
        if (action == kLeave) {
            EXPECT_TRUE(left.load()) << "deferred: true at once";
            int idA = 0;
            int idB = 0;
            EXPECT_TRUE(eventually([&] {
                return a->getSyncGroupId(&idA) && b->getSyncGroupId(&idB) && idA == -1 && idB == -1;
            })) << "A left";
        } else {
            EXPECT_TRUE(eventually([] { return files().alive() == 1; })) << "B destroyed, only A's file open";
        }
        watchdog.stage("releasing the helpers");
        a = TComPtr<IFileListStreamHelper>();
        b = TComPtr<IFileListStreamHelper>();
        EXPECT_TRUE(eventually([] { return files().alive() == 0; }));
    }
}

// A host thread's syncWith takes the playing peer's time, which closes the joining
// helper's file and waits for its delivery; that delivery's frame procedure releases an
// unrelated helper, whose destruction needs the membership lock.
TEST_F(FileListStreamHelperTest, AFrameProcedureReleasesAnUnrelatedHelperWhileAHostSyncWaitsForTheDelivery) {
    TestSupport::Watchdog watchdog("frame procedure releasing a helper during a host's syncWith");
    HeldFrame host;
    TComPtr<IFileListStreamHelper> a = make();
    TComPtr<IFileListStreamHelper> joiner = make();
    TComPtr<IFileListStreamHelper> unrelated = make();
    ASSERT_TRUE(a && joiner && unrelated);
    const int groups = CTimesliceThread::instance().count();
    host.watched = joiner.get();
    host.action = [&] { unrelated = TComPtr<IFileListStreamHelper>(); };
    ASSERT_TRUE(a->play());
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1; }));
    ASSERT_TRUE(joiner->playFile("c.dav"));
    ASSERT_TRUE(eventually([&] { return fileName(*joiner.get()) == "c.dav" && state(*joiner.get()) == 1; }));
    TestSupport::FakeStreamSource* source = files().latest();  // c.dav of the joiner
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(joiner->attach(host.frameProc()));
    ASSERT_TRUE(joiner->attachStatusProc(host.statusProc()));

    watchdog.stage("the first frame of c.dav reaching the joiner's procedure");
    source->deliverBurst(1, 32);
    host.waitFor([&] { return host.inFrame; });
    std::atomic<bool> joined{false};
    std::thread syncer([&] { joined = joiner->syncWith(a); });
    watchdog.stage("the host's syncWith closing c.dav");
    host.waitFor([&] { return host.closing; });
    host.letGo();
    watchdog.stage("the release inside the delivery that syncWith waits for");
    host.waitFor([&] { return host.acted; });
    watchdog.stage("the host's syncWith returning");
    syncer.join();
    EXPECT_TRUE(joined.load());
    int idA = 0;
    int idJoiner = 0;
    EXPECT_TRUE(a->getSyncGroupId(&idA));
    EXPECT_TRUE(joiner->getSyncGroupId(&idJoiner));
    EXPECT_GE(idA, 1);
    EXPECT_EQ(idA, idJoiner);
    EXPECT_EQ("a.dav", fileName(*joiner.get())) << "took A's time";
    // The joiner's group and the unrelated helper's are gone; creation and syncs go on.
    EXPECT_TRUE(eventually([&] { return CTimesliceThread::instance().count() == groups - 2; }));
    watchdog.stage("a helper made and synced after the release");
    TComPtr<IFileListStreamHelper> later = make();
    ASSERT_TRUE(later);
    EXPECT_TRUE(later->syncWith(a));
    EXPECT_TRUE(source->waitIdle());
    source->release();
    watchdog.stage("releasing the helpers");
}

// A host calls syncWith through a raw pointer whose only reference its own status
// procedure drops at the first code: the helper lives until its fires are over.
struct SlotReleaser {
    std::mutex mutex;
    TComPtr<IFileListStreamHelper> slot;
    std::vector<uint32_t> codes;  // guarded by mutex
    void onStatus(uint32_t code) {
        TComPtr<IFileListStreamHelper> last;
        std::lock_guard<std::mutex> lock(mutex);
        codes.push_back(code);
        last.swap(slot);
    }
};

TEST_F(FileListStreamHelperTest, AStatusProcedureDroppingTheLastReferenceDuringSyncWithLeavesItAliveToTheEnd) {
    TComPtr<IFileListStreamHelper> a = make();
    ASSERT_TRUE(a->play());
    ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1; }));
    SlotReleaser host;
    IFileListStreamHelper* raw = nullptr;
    {
        TComPtr<IFileListStreamHelper> b = make();
        ASSERT_TRUE(b->attachStatusProc(General::Infra::TFunction1<void, uint32_t>(&SlotReleaser::onStatus, &host)));
        raw = b.get();
        std::lock_guard<std::mutex> lock(host.mutex);
        host.slot.swap(b);
    }
    EXPECT_TRUE(raw->syncWith(a));
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        ASSERT_FALSE(host.codes.empty());
        EXPECT_EQ(1u, host.codes.front()) << "opening its file at A's time";
        EXPECT_EQ(2u, host.codes.back()) << "every code of the move still reached it";
    }
    EXPECT_TRUE(eventually([] { return files().alive() == 1; })) << "destroyed once syncWith was over";
}
}  // namespace
