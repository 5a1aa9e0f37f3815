// The tour's recorded files: one recording through the file stream helper, a list with a
// gap through the file-list stream helper, and two lists kept in step.
#include <cstdio>
#include <string>
#include <vector>

#include "Monitor.h"
#include "SampleFileSource.h"
#include "Tour.h"
#include "component/ComPtr.h"
#include "infra/infra3/String.h"
#include "infra/infra3/Thread.h"
#include "infra/infra3/Time.h"
#include "stream/FileListStreamHelper.h"
#include "stream/FileStreamHelper.h"

using General::Component::TComPtr;
using General::Infra::CTime;
using General::Infra::TFunction1;
using General::Stream::CMediaFrame;
using General::Stream::FileRecord;
using General::Stream::FileStreamHelperState;
using General::Stream::IFileListStreamHelper;
using General::Stream::IFileStreamHelper;

namespace Example {

namespace {

// Used here just for differences and deadlines: arrival gaps, call durations and the limit in
// waitForState.
uint64_t nowMs() {
    return CTime::getCurrentMilliSecond();
}

// The buffer has room to spare: "HH:mm:ss" gives eight characters and the terminator. The date is
// dropped, so two times a day apart read the same.
std::string clockText(const CTime& time) {
    char text[32];
    time.format(text, "HH:mm:ss");
    return text;
}

std::string listText(const std::vector<uint32_t>& codes) {
    std::string text;
    // The separator goes in front of every code but the first, so {1, 0, 0} becomes "1, 0, 0" and
    // an empty list gives an empty string.
    for (uint32_t c : codes) text += (text.empty() ? "" : ", ") + std::to_string(c);
    return text;
}

// Watches a recording played through the file stream helper: frames by kind, and states.
struct Player {
    // Guards the three fields below, which the procedures change while the tour's own thread waits
    // on them.
    Monitor monitor;
    int frames = 0;
    int audio = 0;
    std::vector<int> states;

    void onFrame(CMediaFrame& frame) {
        // The frame is examined before the lock is taken, so the lock covers nothing but the
        // counters.
        const bool audioFrame = frame.getType() == 'A';
        monitor.change([&] {
            ++frames;
            // The bool adds 1 for an audio frame and 0 for any other kind, so audio is a part of
            // frames, not a separate count.
            audio += audioFrame;
        });
    }
    void onState(FileStreamHelperState state) {
        // The state is stored under the lock but printed after it is released, so output does not
        // hold up a waiter. A waiter may therefore go on before the line below appears.
        monitor.change([&] { states.push_back(state); });
        say("  state %d%s", static_cast<int>(state),
            state == -1 ? " (the stream was lost)" : state == 1 ? " (running again)" : "");
    }
    // Builds a new procedure object on each call. The one given to detach is thus not the one
    // given to attach, but it names the same method and the same Player.
    TFunction1<void, CMediaFrame&> frameProc() { return TFunction1<void, CMediaFrame&>(&Player::onFrame, this); }
    int count() {
        // Takes the lock itself, so count() must not be called inside a change, read or waitFor
        // block: the mutex is not recursive. Such blocks read frames directly.
        return monitor.read([this] { return frames; });
    }
};

}  // namespace

// Takes a snapshot of the thread registry and searches it by name. A thread that has not
// registered itself yet is reported as not running, so callers first wait for a sign of its work.
bool refreshThreadRuns() {
    std::vector<General::Infra::ThreadInfo> threads;
    General::Infra::CThreadManager::instance()->getThreadInfos(threads);
    for (const General::Infra::ThreadInfo& thread : threads)
        if (std::string(thread.name) == "cmdRefreshTimer") return true;
    return false;
}

// Plays one recording from start to end through a pause, a change of speed and a marked loss, then
// compares exact totals. The inner block bounds the life of the helper and the player, so that
// both are gone before the file is removed.
void oneRecording(Step& step, SampleFileSourceFactory& files) {
    const std::string path = "tour-recording.pfs";
    // 125 video frames at 25 a second last 5 seconds; with an audio frame after every fifth the
    // total is 125 + 25 = 150.
    const int videoFrames = 125, allFrames = recordingFrames(videoFrames);
    if (!step.check(writeRecording(path, CTime(2026, 6, 15, 9, 0, 0).makeTime(), videoFrames),
                    "the recording %s was written", path.c_str()))
        return;
    // Must come before the helper is created, because the mark reaches just those sources opened
    // after it.
    files.markLoss(path, 60);  // one empty frame before frame 60
    say("  a recording of %d frames (%d audio), with a short loss of the stream before frame 60", allFrames,
        videoFrames / 5);
    {
        TComPtr<IFileStreamHelper> helper = General::Component::createObject<IFileStreamHelper>(
            path, Json::Value(), General::Component::s_localClassID, General::Component::s_localServerInfo);
        if (!step.check(static_cast<bool>(helper), "a file stream helper")) return;
        // Both procedures attached below point to this object, so both have to be detached before
        // the block ends.
        Player player;
        // Attached before play, so that counting starts with the first frame and the total can be
        // compared exactly.
        step.check(helper->attach(player.frameProc()), "frame procedure attached");
        step.check(helper->attachStatusProc(General::Stream::FileStreamStateProc(&Player::onState, &player)),
                   "state procedure attached");
        step.check(helper->play(), "play starts delivery");
        // The condition runs with the player's lock held and so reads frames directly. 40 lies
        // short of the loss at 60, which leaves the loss for the part played after the pause.
        step.check(player.monitor.waitFor([&] { return player.frames >= 40; }, kWaitLimitMs), "40 frames played");
        step.check(helper->pause(), "pause");
        // Read after pause has returned; frames that arrived between the wait above and the pause
        // are part of this base and do not count as movement.
        const int atPause = player.count();
        // Nothing but a delivery already under way may arrive while paused.
        const bool moved = player.monitor.waitFor([&] { return player.frames > atPause + 1; }, 300);
        CTime now;
        helper->getCurrentTime(&now);
        say("  paused at %s after %d frames", clockText(now).c_str(), atPause);
        // One late frame is allowed. With atPause at 41, a count of 42 passes and 43 within the
        // 300 ms fails; a pass always costs the full 300 ms.
        step.check(!moved, "no frames while paused");
        // Set while still paused, so the rest of the recording runs at double speed from its first
        // frame.
        step.check(helper->setSpeed(2.0f), "speed 2");
        step.check(helper->play(), "play resumes");
        step.check(player.monitor.waitFor([&] { return player.frames >= allFrames; }, kWaitLimitMs),
                   "every frame played");
        step.check(helper->detach(player.frameProc(), true), "frame procedure detached");
        player.monitor.read([&] {
            say("  %d frames played, %d of them audio; states seen: -1 then 1: %s", player.frames, player.audio,
                player.states == std::vector<int>({-1, 1}) ? "yes" : "no");
            // The empty frame at the loss is not part of the expected 150: the loss has to show up
            // as states, not as an extra frame.
            step.check(player.frames == allFrames && player.audio == videoFrames / 5,
                       "%d frames, %d audio (saw %d, %d audio)", allFrames, videoFrames / 5, player.frames,
                       player.audio);
            // The whole history is compared, so a repeated state or one in another order fails as
            // well.
            step.check(player.states == std::vector<int>({-1, 1}), "states -1 then 1");
            return 0;
        });
        // Has to happen inside this block, while the player that the procedure points to still
        // exists.
        helper->detachStatusProc(General::Stream::FileStreamStateProc(&Player::onState, &player), true);
    }
    // Stands after the block so that the helper's reference is released before the file is
    // deleted.
    std::remove(path.c_str());
}

namespace {

const char* statusMeaning(uint32_t code) {
    switch (code) {
        case 0: return "state changed";
        case 1: return "file opened";
        case 2: return "joined another helper's sync group";
        case 3: return "left the group for one of its own";
        default: return "unknown";
    }
}

// Watches a file-list stream helper: its status codes, and its frames' time stamps.
struct ListWatcher {
    explicit ListWatcher(const char* name) : name(name) {}
    // Holds the caller's pointer without copying the text, so the text must outlive the watcher;
    // the tour passes string literals.
    const char* name;
    Monitor monitor;
    // Codes are added and never cleared, in order of arrival. waitForState relies on this growth
    // to notice a new code, and listWithGap compares the whole sequence.
    std::vector<uint32_t> statuses;
    std::vector<int64_t> times;      // the frames' time stamps, milliseconds since 1970
    std::vector<uint64_t> arrivals;  // and when each arrived

    void onFrame(CMediaFrame& frame) {
        const int64_t time = static_cast<int64_t>(frame.getPts(CMediaFrame::pts0));
        // Both values are added under one lock, so arrivals[i] belongs to times[i] and a reader
        // never finds the two lists at different lengths.
        monitor.change([&] {
            times.push_back(time);
            arrivals.push_back(nowMs());
        });
    }
    void onStatus(uint32_t code) {
        monitor.change([&] { statuses.push_back(code); });
        say("  %s: status %u (%s)", name, code, statusMeaning(code));
    }
    TFunction1<void, CMediaFrame&> frameProc() { return TFunction1<void, CMediaFrame&>(&ListWatcher::onFrame, this); }
    TFunction1<void, uint32_t> statusProc() { return TFunction1<void, uint32_t>(&ListWatcher::onStatus, this); }
    // Under the monitor: frames whose time lies in [from, to).
    int framesIn(int64_t from, int64_t to) const {
        // Takes no lock, unlike frames() and lastStatus(), so it can be used inside wait
        // conditions. The upper bound is left out so that neighbouring ranges share no frame: one
        // stamped exactly 8 s after the start belongs to the second file, not to the gap.
        int n = 0;
        for (int64_t t : times) n += t >= from && t < to;
        return n;
    }
    int frames() {
        return monitor.read([this] { return static_cast<int>(times.size()); });
    }
    uint32_t lastStatus() {
        // 99 stands for "no code yet". It is outside the codes 0 to 3 that statusMeaning knows, so
        // a check for a particular code fails instead of matching by chance.
        return monitor.read([this] { return statuses.empty() ? 99u : statuses.back(); });
    }
};

// A list of the two files in names, at the recordings' times: 0 to 4 s and 8 to 12 s.
struct List {
    std::vector<FileRecord> records;
    TComPtr<IFileListStreamHelper> helper;

    // Leaves helper empty when there is no factory or nothing was created. The methods below use
    // helper without testing it, so test it once after construction.
    List(const std::string (&names)[2], const Recordings& r) {
        for (int i = 0; i < 2; ++i) {
            FileRecord record = {};
            record.name = names[i].c_str();
            record.start = CTime(static_cast<time_t>(r.start + i * 8));
            record.end = CTime(static_cast<time_t>(r.start + i * 8 + 4));
            records.push_back(record);
        }
        // Filled in by the factory lookup and handed on to the wrapper with the new object. The
        // factory is called directly because its create takes the records.
        General::Component::IClient* client = nullptr;
        IFileListStreamHelper::IFactory* factory = General::Component::getComponentFactory<IFileListStreamHelper>(
            General::Component::s_localClassID, General::Component::s_localServerInfo, client);
        if (factory)
            helper = General::Component::Detail::wrapCreatedObject<IFileListStreamHelper>(
                factory->create(records.data(), static_cast<uint32_t>(records.size()), Json::Value()), client);
    }
    int state() {
        // A value that no check expects. If the call leaves it untouched, the check fails rather
        // than passing on a plausible state such as 0.
        int s = -9;
        helper->getState(&s);
        return s;
    }
    int groupId() {
        // Here too the start value differs from all expected ones; -1 would not do, as it is the
        // id of a helper that is alone.
        int id = -9;
        helper->getSyncGroupId(&id);
        return id;
    }
    std::string fileName() {
        General::Infra::flex_string name;
        helper->getFileName(name);
        return name.c_str();
    }
    CTime time() {
        CTime t;
        helper->getCurrentTime(&t);
        return t;
    }
    float speed() {
        float s = 0.0f;
        helper->getSpeed(&s);
        return s;
    }
    // Waits for the helper to reach state wanted, reading it again at each status code.
    bool waitForState(ListWatcher& watcher, int wanted) {
        // One deadline for the whole loop, so a stream of unrelated status codes cannot extend the
        // wait.
        const uint64_t end = nowMs() + kWaitLimitMs;
        for (;;) {
            // The count must be taken before the state is read. If 3 codes were seen and a fourth
            // comes just after the state was read, the wait below finds 4 > 3 and returns at once;
            // counting afterwards would miss that wake-up.
            const size_t seen = watcher.monitor.read([&] { return watcher.statuses.size(); });
            if (state() == wanted) return true;
            const uint64_t now = nowMs();
            // Also keeps the unsigned subtraction below from wrapping round.
            if (now >= end) return false;
            // The result is not needed: after a timeout the loop reads the state one last time
            // before it gives up.
            watcher.monitor.waitFor([&] { return watcher.statuses.size() > seen; }, static_cast<int>(end - now));
        }
    }
    bool watch(ListWatcher& watcher) {
        // The status procedure goes first, so that it is in place before frames can arrive. If it
        // is refused, the frame procedure is not attached.
        return helper->attachStatusProc(watcher.statusProc()) && helper->attach(watcher.frameProc());
    }
    // Detaching a data procedure stops every helper of the group.
    bool stop(ListWatcher& watcher) {
        const bool detached = helper->detach(watcher.frameProc(), true);
        // The status procedure must still be attached here, since its codes are what wake
        // waitForState before the limit. That is why it is detached last.
        const bool stopped = waitForState(watcher, 0);
        helper->detachStatusProc(watcher.statusProc(), true);
        return detached && stopped;
    }
};

// Makes a playback call and says how long it took: it only queues a command.
template <class F>
bool posted(const char* what, F call) {
    const uint64_t started = nowMs();
    // True means that the command was accepted, not that it has taken effect. Callers follow up
    // with a wait on a state, on frames or on the journal.
    const bool result = call();
    say("  %s returned %s after %llu ms; the refresh thread carries it out", what, result ? "true" : "false",
        static_cast<unsigned long long>(nowMs() - started));
    return result;
}

}  // namespace

// Plays a two-file list across its 4-second gap and checks, from frame times, status codes and the
// warning count, that the gap is skipped rather than played out.
void listWithGap(Step& step, SampleFileSourceFactory&, const Recordings& r) {
    // Bounds in the milliseconds of the frames' time stamps: the first file fills [aMs, gapMs),
    // the gap [gapMs, bMs), and the second file starts at bMs.
    const int64_t aMs = r.start * 1000, gapMs = aMs + 4000, bMs = aMs + 8000;
    say("  %s from %s to %s, then %s from %s to %s", r.cam1[0].c_str(), clockText(CTime(r.start)).c_str(),
        clockText(CTime(r.start + 4)).c_str(), r.cam1[1].c_str(), clockText(CTime(r.start + 8)).c_str(),
        clockText(CTime(r.start + 12)).c_str());
    List list(r.cam1, r);
    if (!step.check(static_cast<bool>(list.helper), "a file-list stream helper")) return;
    step.check(list.groupId() == -1 && list.state() == 0 && list.fileName() == r.cam1[0],
               "a new helper is alone (id %d), stopped (state %d), at its first file (%s)", list.groupId(),
               list.state(), list.fileName().c_str());
    // Declared after the list and so destroyed before it; stop() at the end detaches both
    // procedures while the watcher still exists.
    ListWatcher watcher("list");
    step.check(list.watch(watcher), "procedures attached");
    say("  expected: when the play clock reaches the gap, the library logs one warning, \"not in timetable\", "
        "and seeks to the next file");
    // The counter covers the whole run, so the value before play is subtracted later to leave this
    // step's warnings.
    const int warningsBefore = timetableWarnings();
    step.check(posted("play", [&] { return list.helper->play(); }), "play posted");
    step.check(list.waitForState(watcher, 1), "playing");
    const bool crossed =
        watcher.monitor.waitFor([&] { return watcher.framesIn(bMs, bMs + 4000) >= 50; }, kWaitLimitMs);
    step.check(crossed, "two seconds of the second file after the gap");
    watcher.monitor.read([&] {
        // All three counts are taken under one lock and describe the same moment, although frames
        // go on arriving.
        const int a = watcher.framesIn(aMs, gapMs), gap = watcher.framesIn(gapMs, bMs),
                  b = watcher.framesIn(bMs, bMs + 4000);
        uint64_t lastA = 0, firstB = 0;
        for (size_t i = 0; i < watcher.times.size(); ++i) {
            // Overwritten by each frame before the gap, so it ends as the arrival of the last one.
            // firstB is set once, by the first frame of the second file. If these arrive at 10000
            // and 10040, the crossing took 40 ms, not 4 s.
            if (watcher.times[i] < gapMs) lastA = watcher.arrivals[i];
            if (watcher.times[i] >= bMs && firstB == 0) firstB = watcher.arrivals[i];
        }
        // Prints 0 when firstB is not later than lastA, for instance when no frame of the second
        // file came; the unsigned difference would wrap.
        say("  %d frames of the first file, %d of the second so far, %d from the gap; the 4 s gap was crossed "
            "in %llu ms",
            a, b, gap, static_cast<unsigned long long>(firstB > lastA ? firstB - lastA : 0));
        say("  status codes so far: %s", listText(watcher.statuses).c_str());
        step.check(gap == 0, "no frame from the gap (%d)", gap);
        step.check(a >= 50, "the first file played for seconds (%d frames)", a);
        // An exact match: one code too many, too few or out of order fails.
        step.check(watcher.statuses == std::vector<uint32_t>({1, 0, 0, 1, 0}),
                   "status 1, 0 on opening, 0 on closing the first file, 1, 0 on opening the second (saw %s)",
                   listText(watcher.statuses).c_str());
        return 0;
    });
    const int warnings = timetableWarnings() - warningsBefore;
    say("  the library's \"not in timetable\" warning came %d time(s), as the gap was entered", warnings);
    step.check(warnings >= 1, "the gap was found outside the timetable (%d warnings)", warnings);
    step.check(list.fileName() == r.cam1[1], "the second file open (%s)", list.fileName().c_str());
    step.check(list.stop(watcher), "detaching the data procedure stops the list");
}

// Takes two lists through joining, shared seek, speed and play-file commands, leaving, and joining
// again while paused. The parts build on one another: each starts from the speed, position and
// group that the one before it left.
void twoListsInStep(Step& step, SampleFileSourceFactory& files, const Recordings& r) {
    // Both lists get the same timetable, so one time falls in the matching file of each.
    List one(r.cam1, r), two(r.cam2, r);
    if (!step.check(one.helper && two.helper, "two file-list stream helpers")) return;
    ListWatcher first("list 1"), second("list 2");
    step.check(one.watch(first) && two.watch(second), "procedures attached");
    step.check(one.helper->play(), "list 1 plays");
    step.check(one.waitForState(first, 1), "list 1 playing");
    // The status codes came from the refresh thread, which registers itself as it starts.
    const bool runs = refreshThreadRuns();
    say("  the thread registry lists the refresh thread \"cmdRefreshTimer\": %s", runs ? "yes" : "no");
    step.check(runs, "the refresh thread runs while a list exists");
    step.check(first.monitor.waitFor([&] { return first.times.size() >= 25; }, kWaitLimitMs),
               "a second of list 1");

    // Joining: list 2 takes list 1's speed and time.
    step.check(two.helper->syncWith(one.helper),
               "syncWith joins");
    // Read without waiting, so the code must have arrived by the time syncWith returns.
    step.check(second.lastStatus() == 2, "status 2 on joining (last %u)", second.lastStatus());
    const int id1 = one.groupId(), id2 = two.groupId();
    say("  sync group ids: list 1 %d, list 2 %d", id1, id2);
    step.check(id1 == id2 && id1 > 0, "one group id for both (%d, %d)", id1, id2);
    // Nothing has called play on list 2; joining a playing list has to start it.
    step.check(two.waitForState(second, 1), "list 2 playing");
    // The two clocks are read one after the other in whole seconds. Reading list 1 just before a
    // second ends and list 2 just after gives -1 even when they agree.
    const int64_t apart = one.time() - two.time();
    say("  list 1 at %s, list 2 at %s", clockText(one.time()).c_str(), clockText(two.time()).c_str());
    step.check(apart >= -1 && apart <= 1, "both at the same second, give or take one (%lld apart)",
               static_cast<long long>(apart));

    // A seek posted on list 1 reaches both.
    const int64_t target = r.start + 9;
    // Copies taken before the seek is posted; taken later, they might already include it and the
    // wait would run out. A file that no source has opened yet gets a fresh entry with zero
    // counts.
    const FileSourceCalls before1 = files.journal().monitor.read([&] { return files.journal().calls[r.cam1[1]]; });
    const FileSourceCalls before2 = files.journal().monitor.read([&] { return files.journal().calls[r.cam2[1]]; });
    const std::string seekText = "list 1 seek to " + clockText(CTime(target));
    step.check(posted(seekText.c_str(), [&] { return one.helper->seek(CTime(target)); }), "seek posted");
    FileSourceJournal& journal = files.journal();
    // Waits on the journal's monitor, not a watcher's, because the sources record the seeks there.
    // Comparing with the earlier counts rules out seeks made before this command.
    const bool sought = journal.monitor.waitFor(
        [&] {
            return journal.calls[r.cam1[1]].seeks > before1.seeks && journal.calls[r.cam2[1]].seeks > before2.seeks;
        },
        kWaitLimitMs);
    step.check(sought, "both lists' second files sought");
    journal.monitor.read([&] {
        const int64_t s1 = journal.calls[r.cam1[1]].lastSeek, s2 = journal.calls[r.cam2[1]].lastSeek;
        say("  %s sought to %s, %s to %s", r.cam1[1].c_str(), clockText(CTime(s1)).c_str(), r.cam2[1].c_str(),
            clockText(CTime(s2)).c_str());
        step.check(s1 == target && s2 == target, "both sought to the posted time");
        return 0;
    });
    const int64_t targetMs = target * 1000;
    // Waits for frames stamped at or after the new time, which shows that delivery resumed there
    // and not just that a source was asked to seek.
    auto after = [targetMs](ListWatcher& w) {
        return w.monitor.waitFor([&] { return w.framesIn(targetMs, targetMs + 4000) >= 10; }, kWaitLimitMs);
    };
    step.check(after(first) && after(second), "frames from the new time on both lists");
    step.check(one.fileName() == r.cam1[1] && two.fileName() == r.cam2[1], "both at their second file (%s, %s)",
               one.fileName().c_str(), two.fileName().c_str());

    // A speed change posted on list 2 reaches both.
    step.check(posted("list 2 setSpeed 2", [&] { return two.helper->setSpeed(2.0f); }), "speed posted");
    // Checks the speed given to the sources; the check below then asks the helpers themselves.
    // Comparing floats with == works because 2.0 is represented exactly.
    const bool faster = journal.monitor.waitFor(
        [&] { return journal.calls[r.cam1[1]].speed == 2.0f && journal.calls[r.cam2[1]].speed == 2.0f; },
        kWaitLimitMs);
    say("  speeds: list 1 %.1f, list 2 %.1f", one.speed(), two.speed());
    step.check(faster && one.speed() == 2.0f && two.speed() == 2.0f, "both lists at speed 2");

    // Play-file posted on list 1: it opens that file of its own list, list 2 goes to its time.
    const FileSourceCalls open1 = journal.monitor.read([&] { return journal.calls[r.cam1[0]]; });
    const FileSourceCalls open2 = journal.monitor.read([&] { return journal.calls[r.cam2[0]]; });
    const std::string playText = "list 1 playFile " + r.cam1[0];
    step.check(posted(playText.c_str(), [&] { return one.helper->playFile(r.cam1[0].c_str()); }), "play-file posted");
    const bool followed = journal.monitor.waitFor(
        [&] {
            return journal.calls[r.cam1[0]].opened > open1.opened && journal.calls[r.cam2[0]].seeks > open2.seeks;
        },
        kWaitLimitMs);
    step.check(followed, "list 1 opened its file, list 2 sought");
    journal.monitor.read([&] {
        const int64_t s2 = journal.calls[r.cam2[0]].lastSeek;
        say("  list 1 opened %s; list 2 sought %s to %s, where that file starts", r.cam1[0].c_str(),
            r.cam2[0].c_str(), clockText(CTime(s2)).c_str());
        step.check(s2 == r.start, "list 2 at the start of the file list 1 plays");
        return 0;
    });
    step.check(one.fileName() == r.cam1[0] && two.fileName() == r.cam2[0], "both at their first file (%s, %s)",
               one.fileName().c_str(), two.fileName().c_str());
    // The refusal comes back as the return value, so there is nothing to wait for.
    step.check(!one.helper->playFile("no-such-file.pfs"), "play-file of a name not in the list refused");
    step.check(!one.helper->syncWith(one.helper), "syncWith itself refused");

    // Leaving: list 2 gets a group of its own, and list 1's calls no longer reach it.
    step.check(two.helper->syncWith(TComPtr<IFileListStreamHelper>()), "syncWith(null) leaves");
    step.check(second.lastStatus() == 3, "status 3 on leaving (last %u)", second.lastStatus());
    say("  sync group ids after leaving: list 1 %d, list 2 %d", one.groupId(), two.groupId());
    step.check(one.groupId() == -1 && two.groupId() == -1, "both alone again");
    step.check(one.helper->pause(), "list 1 pause posted");
    step.check(one.waitForState(first, 2), "list 1 paused");
    // Both counts are taken once list 1 is known to be paused. The ten further frames of list 2
    // then give list 1 time in which a wrongly delivered frame would show.
    const int pausedAt = first.frames(), secondAt = second.frames();
    step.check(second.monitor.waitFor([&] { return static_cast<int>(second.times.size()) >= secondAt + 10; },
                                      kWaitLimitMs),
               "list 2 plays on");
    say("  list 1 paused (state %d), list 2 plays on (state %d, %d more frames)", one.state(), two.state(),
        second.frames() - secondAt);
    step.check(first.frames() <= pausedAt + 1, "no frames on list 1 while paused");

    // Joining a paused helper takes its speed and keeps the joiner's own time.
    step.check(posted("list 2 setSpeed 1", [&] { return two.helper->setSpeed(1.0f); }), "speed posted");
    // Either file will do, since list 2 has played on and may have passed from its first file to
    // its second.
    step.check(journal.monitor.waitFor(
                   [&] { return journal.calls[r.cam2[0]].speed == 1.0f || journal.calls[r.cam2[1]].speed == 1.0f; },
                   kWaitLimitMs),
               "list 2 at speed 1");
    const CTime before = two.time();
    step.check(two.helper->syncWith(one.helper), "list 2 joins the paused list 1");
    // Measured across the join alone. Taking list 1's time, as in the first join, would show up
    // here as a jump once the lists are more than a second apart.
    const int64_t moved = two.time() - before;
    say("  list 2 joined the paused list 1: group ids %d and %d, list 2 at speed %.1f, state %d, its time %s kept",
        one.groupId(), two.groupId(), two.speed(), two.state(), clockText(two.time()).c_str());
    step.check(second.lastStatus() == 2 && one.groupId() == two.groupId() && one.groupId() > 0,
               "status 2 and one group id again");
    step.check(two.speed() == 2.0f && two.state() == 2, "list 2 paused at list 1's speed (%.1f, state %d)",
               two.speed(), two.state());
    step.check(moved >= -1 && moved <= 1, "list 2 keeps its own time (moved %lld s)", static_cast<long long>(moved));

    // Detaching a data procedure of one helper stops every helper of its group.
    step.check(one.helper->detach(first.frameProc(), true), "list 1's data procedure detached");
    // List 2's data procedure is still attached, so its stop must come through the group. Both
    // status procedures stay in place until here because the waits depend on their codes.
    step.check(one.waitForState(first, 0) && two.waitForState(second, 0), "both lists stopped (states %d, %d)",
               one.state(), two.state());
    say("  list 1's data procedure detached: list 1 state %d, list 2 state %d", one.state(), two.state());
    step.check(two.helper->detach(second.frameProc(), true), "list 2's data procedure detached");
    // The last procedures that point to the watchers; they must go before the watchers are
    // destroyed at the end of the function.
    one.helper->detachStatusProc(first.statusProc(), true);
    two.helper->detachStatusProc(second.statusProc(), true);
}

}  // namespace Example
