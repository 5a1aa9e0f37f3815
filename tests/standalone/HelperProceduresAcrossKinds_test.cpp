// Procedures of one kind of helper calling another kind's operations while the library
// waits for them: a real-time frame procedure changes a file-list group (leaves it, or
// releases a member) while the refresh thread, closing a member's file with the group
// mutex held, waits for that member's delivery, which waits in turn for the real-time
// procedure; and a file-list frame procedure attaches to or detaches from a real-time
// helper while a host is inside that helper's detach, waiting for a delivery that waits
// for the file-list procedure. And a helper whose last reference is released inside
// another helper's procedure while its own delivery waits for that procedure: two file
// helpers whose frame procedures release each other's helper at the same moment; a file
// helper released from a real-time frame procedure or a file-list status procedure (on
// the refresh thread, inside its pass); a real-time helper released from a file-list
// frame procedure. Each released helper is destroyed once the procedure has returned,
// never on the spot waiting for its own deliveries. Before every helper saw the others'
// deliveries, each deadlocked; the watchdog ends the process once it has said what hung.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FileStreamHelper.h"
#include "Playlist/SyncGroup.h"
#include "RealStreamHelper.h"
#include "component/ComPtr.h"
#include "component/ObjectTable.h"
#include "stream/FileListStreamHelper.h"
#include "stream/StreamLibrary.h"
#include "support/FakeStreamSource.h"
#include "support/FileRecords.h"
#include "support/Watchdog.h"

using namespace General::Stream;
using General::Component::TComPtr;
using General::Component::Detail::findOrCreateSingleton;
using TestSupport::at;
using TestSupport::eventually;
using TestSupport::FakeStreamSource;
using TestSupport::record;

namespace {

using DataProc = General::Infra::TFunction1<void, CMediaFrame&>;
using StatusProc = General::Infra::TFunction1<void, uint32_t>;

Json::Value liveDescription(int channel) {
    Json::Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    return d;
}

// Flags shared by the procedures of one test; waits have no bound of their own, the
// test's watchdog ends one that hangs.
struct Latch {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<bool> flags = std::vector<bool>(8, false);
    void set(int flag) {
        std::lock_guard<std::mutex> lock(mutex);
        flags[flag] = true;
        changed.notify_all();
    }
    bool isSet(int flag) {
        std::lock_guard<std::mutex> lock(mutex);
        return flags[flag];
    }
    void wait(int flag) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return flags[flag]; });
    }
};

// On its first call: sets entered, waits for go, runs the action, sets done. Counts calls.
struct Held {
    Latch* latch = nullptr;
    int entered = 0, go = 0, done = 0;
    std::function<void()> action;
    std::atomic<bool> started{false};
    std::atomic<int> calls{0};
    void frame(CMediaFrame&) {
        ++calls;
        if (started.exchange(true)) return;
        latch->set(entered);
        latch->wait(go);
        if (action) action();
        latch->set(done);
    }
    void status(uint32_t) {
        CMediaFrame none;
        frame(none);
    }
    DataProc proc() { return DataProc(&Held::frame, this); }
    StatusProc statusProc() { return StatusProc(&Held::status, this); }
};

struct Counter {
    std::atomic<int> frames{0};
    void frame(CMediaFrame&) { ++frames; }
    DataProc proc() { return DataProc(&Counter::frame, this); }
};

class HelperProceduresAcrossKinds : public ::testing::Test {
protected:
    void SetUp() override {
        initStreamComponentLibrary();
        files().reset();
        live().reset();
        m_records = {record("a.dav", at(10, 0), at(10, 10)), record("b.dav", at(10, 20), at(10, 30))};
    }
    void TearDown() override {
        EXPECT_TRUE(eventually([] { return files().alive() == 0; })) << "every file closed";
        EXPECT_TRUE(eventually([] { return live().alive() == 0; })) << "every live source released";
        EXPECT_TRUE(eventually([] { return CTimesliceThread::instance().count() == 0; })) << "every group gone";
    }
    static TestSupport::FakeStreamSourceFactory& files() { return TestSupport::fakeSources("Local.MediaFileStream"); }
    static TestSupport::FakeStreamSourceFactory& live() { return TestSupport::fakeSources("Local.MediaRealStream"); }
    TComPtr<IFileListStreamHelper> makeList() {
        General::Component::IClient* client = nullptr;
        IFileListStreamHelper::IFactory* factory = General::Component::getComponentFactory<IFileListStreamHelper>(
            General::Component::s_localClassID, General::Component::s_localServerInfo, client);
        EXPECT_NE(factory, nullptr);
        if (factory == nullptr) return TComPtr<IFileListStreamHelper>();
        return General::Component::Detail::wrapCreatedObject<IFileListStreamHelper>(
            factory->create(m_records.data(), static_cast<uint32_t>(m_records.size()), Json::Value()), client);
    }
    static int state(IFileListStreamHelper& helper) {
        int s = -1;
        EXPECT_TRUE(helper.getState(&s));
        return s;
    }
    static std::string fileName(IFileListStreamHelper& helper) {
        General::Infra::flex_string name;
        EXPECT_TRUE(helper.getFileName(name));
        return name.c_str();
    }
    // A local file helper playing, with proc attached; source is its file (a reference).
    static CFileStreamHelper* playing(const std::string& name, const DataProc& proc, FakeStreamSource** source) {
        CFileStreamHelper* helper = new CFileStreamHelper(name, Json::Value());
        *source = files().newest();
        EXPECT_NE(*source, nullptr);
        EXPECT_TRUE(helper->attach(proc));
        EXPECT_TRUE(helper->play());
        return helper;
    }

    std::vector<FileRecord> m_records;
};

// Notes when A's state turns 0 while A's frame procedure is held: the tick is closing
// A's file and is about to wait for that delivery.
struct Closing {
    Latch* latch = nullptr;
    int held = 0, closing = 0;
    IFileListStreamHelper* watched = nullptr;
    void status(uint32_t code) {
        int s = -1;
        if (code == 0 && watched->getState(&s) && s == 0 && latch->isSet(held)) latch->set(closing);
    }
    StatusProc proc() { return StatusProc(&Closing::status, this); }
};

TEST_F(HelperProceduresAcrossKinds, ALiveFrameProcedureChangesAFileListGroupWhileTheTickWaitsForAMembersDelivery) {
    enum Action { kLeave, kReleasePartner };
    for (Action action : {kLeave, kReleasePartner}) {
        SCOPED_TRACE(action == kLeave ? "A leaves" : "B released");
        TestSupport::Watchdog watchdog(action == kLeave ? "live frame procedure calling syncWith"
                                                        : "live frame procedure releasing a file-list helper");
        files().reset();
        live().reset();
        enum { kAHeld, kLiveActed, kADone, kClosing, kLiveEntered, kLiveGo };
        Latch latch;
        latch.set(kLiveGo);  // the live procedure acts on its first frame
        Held inA;  // A's frame procedure: held until the live procedure has acted
        inA.latch = &latch;
        inA.entered = kAHeld;
        inA.go = kLiveActed;
        inA.done = kADone;
        TComPtr<IFileListStreamHelper> a = makeList();
        TComPtr<IFileListStreamHelper> b = makeList();
        ASSERT_TRUE(a && b);
        Closing closing;
        closing.latch = &latch;
        closing.held = kAHeld;
        closing.closing = kClosing;
        closing.watched = a.get();
        ASSERT_TRUE(a->attach(inA.proc()));
        ASSERT_TRUE(a->attachStatusProc(closing.proc()));
        ASSERT_TRUE(a->play());
        ASSERT_TRUE(eventually([&] { return state(*a.get()) == 1; }));
        TestSupport::FakeStreamSource* file = files().latest();  // a.dav of A
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(b->syncWith(a));
        TComPtr<IFileListStreamHelper> partner;  // the live procedure's only reference to B
        if (action == kReleasePartner) partner.swap(b);

        std::atomic<bool> left{false};
        IFileListStreamHelper* rawA = a.get();
        Held inLive;
        inLive.latch = &latch;
        inLive.entered = kLiveEntered;
        inLive.go = kLiveGo;
        inLive.done = kLiveActed;
        inLive.action = [&] {
            if (action == kLeave)
                left = rawA->syncWith(TComPtr<IFileListStreamHelper>());
            else
                partner = TComPtr<IFileListStreamHelper>();
        };
        CRealStreamHelper* helper = findOrCreateSingleton<CRealStreamHelper, Json::Value>(liveDescription(1 + action));
        ASSERT_NE(helper, nullptr);
        ASSERT_TRUE(helper->attach(inLive.proc()));
        TestSupport::FakeStreamSource* source = live().latest();
        ASSERT_NE(source, nullptr);

        watchdog.stage("the first frame of a.dav reaching A's procedure");
        file->deliverBurst(1, 32);
        latch.wait(kAHeld);
        EXPECT_TRUE(a->playFile("b.dav"));
        watchdog.stage("the tick closing a.dav");
        latch.wait(kClosing);
        source->deliver(TestSupport::FakeStreamSource::makeFrame(0));
        watchdog.stage("the live procedure's group change, with the tick waiting for A's delivery");
        latch.wait(kLiveActed);
        watchdog.stage("A's delivery returning");
        latch.wait(kADone);
        watchdog.stage("the tick going on");
        EXPECT_TRUE(eventually([&] { return fileName(*a.get()) == "b.dav" && state(*a.get()) == 1; }));
        EXPECT_TRUE(file->waitIdle());
        file->release();
        if (action == kLeave) {
            EXPECT_TRUE(left.load()) << "deferred: true at once";
            int idA = 0;
            int idB = 0;
            EXPECT_TRUE(eventually([&] {
                return a->getSyncGroupId(&idA) && b->getSyncGroupId(&idB) && idA == -1 && idB == -1;
            })) << "A left the group";
        } else {
            EXPECT_TRUE(eventually([] { return files().alive() == 1; })) << "B destroyed, only A's file open";
        }

        watchdog.stage("releasing the helpers");
        EXPECT_TRUE(helper->detach(inLive.proc(), true));
        EXPECT_TRUE(source->waitIdle());
        source->release();
        helper->release();
        a = TComPtr<IFileListStreamHelper>();
        b = TComPtr<IFileListStreamHelper>();
        EXPECT_TRUE(eventually([] { return files().alive() == 0 && live().alive() == 0; }));
    }
}

// The file-list procedure is a frame procedure on the open file's source thread, or a
// status procedure on the refresh thread (inside its pass, as play opens the file).
TEST_F(HelperProceduresAcrossKinds, AFileListProcedureAttachesOrDetachesWhileAHostIsInsideALiveDetach) {
    enum Action { kAttachFromFrame, kDetachFromFrame, kAttachFromStatus };
    for (Action action : {kAttachFromFrame, kDetachFromFrame, kAttachFromStatus}) {
        const char* what = action == kAttachFromFrame   ? "file-list frame procedure attaching to a live helper"
                           : action == kDetachFromFrame ? "file-list frame procedure detaching from a live helper"
                                                        : "file-list status procedure attaching to a live helper";
        SCOPED_TRACE(what);
        TestSupport::Watchdog watchdog(what);
        const bool attaching = action != kDetachFromFrame;
        files().reset();
        live().reset();
        enum { kLiveHeld, kListActed, kLiveDone, kListEntered, kHostInside, kListDone };
        Latch latch;
        CRealStreamHelper* helper = findOrCreateSingleton<CRealStreamHelper, Json::Value>(liveDescription(3 + action));
        ASSERT_NE(helper, nullptr);
        Counter keep, into;
        Held inLive;  // the procedure the host detaches: held until the file-list procedure acted
        inLive.latch = &latch;
        inLive.entered = kLiveHeld;
        inLive.go = kListActed;
        inLive.done = kLiveDone;
        ASSERT_TRUE(helper->attach(keep.proc()));
        ASSERT_TRUE(helper->attach(inLive.proc()));
        TestSupport::FakeStreamSource* source = live().latest();
        ASSERT_NE(source, nullptr);

        std::atomic<int> result{-1};
        Held inList;
        inList.latch = &latch;
        inList.entered = kListEntered;
        inList.go = kHostInside;
        inList.done = kListDone;
        inList.action = [&] {
            const bool r = attaching ? helper->attach(into.proc()) : helper->detach(keep.proc(), false);
            result = r ? 1 : 0;
            latch.set(kListActed);
        };
        TComPtr<IFileListStreamHelper> list = makeList();
        ASSERT_TRUE(list);
        TestSupport::FakeStreamSource* file = nullptr;
        if (action == kAttachFromStatus) {
            ASSERT_TRUE(list->attachStatusProc(inList.statusProc()));
        } else {
            ASSERT_TRUE(list->attach(inList.proc()));
            ASSERT_TRUE(list->play());
            ASSERT_TRUE(eventually([&] { return state(*list.get()) == 1; }));
            file = files().latest();
            ASSERT_NE(file, nullptr);
        }

        watchdog.stage("the live frame reaching the held procedure");
        source->deliver(TestSupport::FakeStreamSource::makeFrame(0));
        latch.wait(kLiveHeld);
        std::atomic<int> hostResult{-1};
        std::thread host([&] { hostResult = helper->detach(inLive.proc(), true) ? 1 : 0; });
        watchdog.stage("the host entering the live helper's detach");
        ASSERT_TRUE(eventually([&] { return helper->attachLockHeld(); }));
        latch.set(kHostInside);
        watchdog.stage(std::string(what) + ", with the host inside the live detach");
        if (action == kAttachFromStatus)
            EXPECT_TRUE(list->play());
        else
            file->deliverBurst(1, 32);
        latch.wait(kListDone);
        watchdog.stage("the host's detach returning");
        host.join();
        EXPECT_EQ(1, hostResult.load());
        EXPECT_EQ(1, result.load());
        if (action == kAttachFromStatus) {
            EXPECT_TRUE(eventually([&] { return state(*list.get()) == 1; })) << "the refresh thread went on";
            file = files().latest();
            ASSERT_NE(file, nullptr);
        }

        watchdog.stage("the live helper going on");
        if (attaching) {
            // The stream went on for keep and the procedure attached from the file-list one.
            const int before = into.frames.load();
            source->deliverBurst(3, 32, 1);
            EXPECT_TRUE(source->waitIdle());
            EXPECT_EQ(3, into.frames.load() - before);
            EXPECT_EQ(TestSupport::CallLog{"attach"}, source->calls());
            int32_t s = 0;
            EXPECT_TRUE(helper->getState(&s));
            EXPECT_EQ(realStreamOnline, s);
            EXPECT_TRUE(helper->detach(into.proc(), true));
            EXPECT_TRUE(helper->detach(keep.proc(), true));
        } else {
            // Both procedures gone: the host's detach was the last one and stopped the stream.
            EXPECT_TRUE(eventually([&] { return source->calls().size() == 2; }));
            EXPECT_EQ("detach", source->calls().back());
            int32_t s = -2;
            EXPECT_TRUE(helper->getState(&s));
            EXPECT_EQ(realStreamStopped, s);
        }
        watchdog.stage("releasing the helpers");
        EXPECT_TRUE(file->waitIdle());
        file->release();
        source->release();
        helper->release();
        list = TComPtr<IFileListStreamHelper>();
        EXPECT_TRUE(eventually([] { return files().alive() == 0 && live().alive() == 0; }));
    }
}

TEST_F(HelperProceduresAcrossKinds, TwoFileFrameProceduresReleaseEachOthersHelperAtOnce) {
    TestSupport::Watchdog watchdog("two file frame procedures releasing each other's helper");
    enum { kAInside, kBInside, kADone, kBDone };
    Latch latch;
    Held inA, inB;  // inA runs in A's delivery, waits for B's delivery, then releases B
    inA.latch = &latch;
    inA.entered = kAInside;
    inA.go = kBInside;
    inA.done = kADone;
    inB.latch = &latch;
    inB.entered = kBInside;
    inB.go = kAInside;
    inB.done = kBDone;
    FakeStreamSource* s1 = nullptr;
    FakeStreamSource* s2 = nullptr;
    CFileStreamHelper* a = playing("a.dav", inA.proc(), &s1);
    CFileStreamHelper* b = playing("b.dav", inB.proc(), &s2);
    ASSERT_TRUE(s1 && s2 && s1 != s2);
    inA.action = [b] { b->release(); };
    inB.action = [a] { a->release(); };

    watchdog.stage("both frame procedures inside their deliveries");
    s1->deliver(FakeStreamSource::makeFrame(0));
    s2->deliver(FakeStreamSource::makeFrame(0));
    latch.wait(kAInside);
    latch.wait(kBInside);
    watchdog.stage("each frame procedure's release of the other helper returning");
    latch.wait(kADone);
    latch.wait(kBDone);
    watchdog.stage("both helpers destroyed once their deliveries returned");
    EXPECT_TRUE(eventually([&] { return !s1->attached() && !s2->attached(); })) << "both handlers detached";
    s1->deliverBurst(2, 32, 1);
    s2->deliverBurst(2, 32, 1);
    EXPECT_TRUE(s1->waitIdle() && s2->waitIdle());
    EXPECT_EQ(1, inA.calls.load()) << "nothing reaches A after its release";
    EXPECT_EQ(1, inB.calls.load()) << "nothing reaches B after its release";
    s1->release();
    s2->release();
}

// The file helper's frame procedure waits until the releasing procedure has returned; a
// frame queued meanwhile reaches nobody.
TEST_F(HelperProceduresAcrossKinds, AFileHelperReleasedFromAnotherKindsProcedureWhileItsDeliveryWaitsForIt) {
    enum From { kLiveFrame, kFileListStatus };
    for (From from : {kLiveFrame, kFileListStatus}) {
        const char* what = from == kLiveFrame ? "a file helper released from a live frame procedure"
                                              : "a file helper released from a file-list status procedure";
        SCOPED_TRACE(what);
        TestSupport::Watchdog watchdog(what);
        files().reset();
        live().reset();
        enum { kFileInside, kOtherInside, kReleased, kFileDone, kGo };
        Latch latch;
        latch.set(kGo);
        Held inFile;  // held until the other procedure, which releases the file helper, returned
        inFile.latch = &latch;
        inFile.entered = kFileInside;
        inFile.go = kReleased;
        inFile.done = kFileDone;
        FakeStreamSource* file = nullptr;
        CFileStreamHelper* helper = playing("c.dav", inFile.proc(), &file);
        ASSERT_NE(file, nullptr);

        Held inOther;  // the procedure of the other helper: waits for the file's delivery, releases
        inOther.latch = &latch;
        inOther.entered = kOtherInside;
        inOther.go = kFileInside;
        inOther.done = kReleased;
        inOther.action = [helper] { helper->release(); };

        watchdog.stage("the file's frame reaching its procedure");
        file->deliver(FakeStreamSource::makeFrame(0));
        file->deliver(FakeStreamSource::makeFrame(1));  // queued behind the held delivery
        latch.wait(kFileInside);

        CRealStreamHelper* real = nullptr;
        FakeStreamSource* source = nullptr;
        TComPtr<IFileListStreamHelper> list;
        watchdog.stage(std::string(what) + ", its own delivery waiting for that procedure");
        if (from == kLiveFrame) {
            real = findOrCreateSingleton<CRealStreamHelper, Json::Value>(liveDescription(21));
            ASSERT_NE(real, nullptr);
            ASSERT_TRUE(real->attach(inOther.proc()));
            source = live().latest();
            ASSERT_NE(source, nullptr);
            source->deliver(FakeStreamSource::makeFrame(0));
        } else {
            list = makeList();
            ASSERT_TRUE(list);
            ASSERT_TRUE(list->attachStatusProc(inOther.statusProc()));
            EXPECT_TRUE(list->play());  // the refresh thread opens a.dav and fires a status
        }
        latch.wait(kReleased);
        watchdog.stage("the file helper's delivery returning");
        latch.wait(kFileDone);
        watchdog.stage("the file helper destroyed");
        EXPECT_TRUE(eventually([&] { return !file->attached(); })) << "its handler detached";
        EXPECT_TRUE(file->waitIdle());
        EXPECT_EQ(1, inFile.calls.load()) << "nothing after the release";
        file->release();

        watchdog.stage("releasing the other helper");
        if (real != nullptr) {
            EXPECT_TRUE(real->detach(inOther.proc(), true));
            EXPECT_TRUE(source->waitIdle());
            source->release();
            real->release();
        }
        list = TComPtr<IFileListStreamHelper>();
        EXPECT_TRUE(eventually([] { return files().alive() == 0 && live().alive() == 0; }));
    }
}

TEST_F(HelperProceduresAcrossKinds, ALiveHelperReleasedFromAFileListFrameProcedureIsDestroyedAfterIt) {
    TestSupport::Watchdog watchdog("a live helper released from a file-list frame procedure");
    enum { kLiveInside, kListInside, kReleased, kLiveDone, kGo };
    Latch latch;
    latch.set(kGo);
    Held inLive;  // held until the file-list procedure, which releases the live helper, returned
    inLive.latch = &latch;
    inLive.entered = kLiveInside;
    inLive.go = kReleased;
    inLive.done = kLiveDone;
    CRealStreamHelper* real = findOrCreateSingleton<CRealStreamHelper, Json::Value>(liveDescription(22));
    ASSERT_NE(real, nullptr);
    ASSERT_TRUE(real->attach(inLive.proc()));
    FakeStreamSource* source = live().latest();
    ASSERT_NE(source, nullptr);

    Held inList;
    inList.latch = &latch;
    inList.entered = kListInside;
    inList.go = kLiveInside;
    inList.done = kReleased;
    inList.action = [real] { real->release(); };
    TComPtr<IFileListStreamHelper> list = makeList();
    ASSERT_TRUE(list);
    ASSERT_TRUE(list->attach(inList.proc()));
    ASSERT_TRUE(list->play());
    watchdog.stage("the file-list helper opening and attaching its first file");
    FakeStreamSource* file = nullptr;  // latest(): once the refresh thread has attached it
    ASSERT_TRUE(eventually([&] {
        if (file == nullptr) file = files().latest();
        return file != nullptr;
    }));

    watchdog.stage("the live frame reaching its procedure");
    source->deliver(FakeStreamSource::makeFrame(0));
    latch.wait(kLiveInside);
    watchdog.stage("the file-list frame procedure releasing the live helper, whose delivery waits for it");
    file->deliverBurst(1, 32);
    latch.wait(kReleased);
    watchdog.stage("the live helper's delivery returning");
    latch.wait(kLiveDone);
    watchdog.stage("the live helper destroyed on the teardown thread");
    EXPECT_TRUE(eventually([&] { return !source->attached(); })) << "its handler detached";
    EXPECT_TRUE(eventually([] {
        return General::Component::Detail::ObjectTableHolder<CRealStreamHelper>::table().size() == 0;
    }));

    watchdog.stage("releasing the file-list helper");
    EXPECT_TRUE(file->waitIdle());
    file->release();
    source->release();
    list = TComPtr<IFileListStreamHelper>();
}

}  // namespace
