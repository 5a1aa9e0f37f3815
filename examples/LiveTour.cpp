// The tour's live channel: the real-time stream helper following the simulated camera
// through a drop and a reconnect.
#include <vector>

#include "Monitor.h"
#include "SimulatedCamera.h"
#include "Tour.h"
#include "component/ComPtr.h"
#include "infra/infra3/Time.h"
#include "stream/RealStreamHelper.h"

using General::Component::TComPtr;
using General::Infra::CTime;
using General::Infra::TFunction1;
using General::Stream::CMediaFrame;
using General::Stream::IRealStreamHelper;
using General::Stream::RealStreamHelperState;
using General::Stream::RealStreamStateProc;

namespace Example {

namespace {

// What the host's procedures of the live helper saw.
struct LiveWatcher {
    // Guards the fields below: the procedures change them under its lock, and the tour reads them
    // through read or waitFor while the stream runs.
    Monitor monitor;
    int frames = 0;
    int empty = 0;
    std::vector<int> states;
    int framesAtDrop = -1;

    // Counts valid and empty frames apart, so the tour can later check that no empty one came
    // through. Going through change also wakes a waitFor that watches the number of frames.
    void onFrame(CMediaFrame& frame) {
        monitor.change([&] { frame.valid() ? ++frames : ++empty; });
    }
    void onState(RealStreamHelperState state) {
        monitor.change([&] {
            states.push_back(state);
            // Taken in the same locked change as the push, so a waiter that sees the -1 state also
            // finds the frame count that belongs to it.
            if (state == -1) framesAtDrop = frames;
        });
        say("  state %d%s", static_cast<int>(state),
            state == 1 ? " (online)" : state == -1 ? " (offline: the stream was lost)" : " (stopped)");
    }
    // Each call builds a new procedure object from the same method and watcher, and detach is
    // handed such a new one, so attaching and detaching must both use this watcher. It holds a
    // plain pointer, which must stay valid while attached.
    TFunction1<void, CMediaFrame&> frameProc() { return TFunction1<void, CMediaFrame&>(&LiveWatcher::onFrame, this); }
    RealStreamStateProc stateProc() { return RealStreamStateProc(&LiveWatcher::onState, this); }
    // Takes no lock itself: call it from inside a waitFor or read function, which already holds
    // the monitor's lock. Calling monitor.read in here would lock the same mutex twice.
    int count(int state) {
        int n = 0;
        for (int s : states) n += s == state;
        return n;
    }
};

Json::Value liveDescription(bool reversed) {
    Json::Value d;
    if (reversed) {
        d["VideoStream"] = "Main";
        d["VideoChannel"] = 1;
    } else {
        d["VideoChannel"] = 1;
        d["VideoStream"] = "Main";
    }
    return d;
}

// Reads the live-frame cache from one second back to the newest frame.
void readCache(Step& step, IRealStreamHelper& live) {
    uint64_t position = 0;
    step.check(live.findPosition(1, &position), "findPosition answers");
    int read = 0;
    int64_t lostTotal = 0;
    uint64_t lastPts = 0;
    bool ascending = true;
    // The limit of 200 ends the loop even if new frames keep arriving while it reads. Nothing here
    // moves position; that is left to getFrame.
    for (int i = 0; i < 200; ++i) {
        CMediaFrame frame;
        int64_t lost = 0;
        if (!live.getFrame(position, lost, &frame) || !frame.valid()) break;
        const uint64_t pts = frame.getPts(CMediaFrame::pts0);
        // The first frame has no predecessor, so read == 0 lets it pass. After that the order is
        // strict: two frames with an equal time stamp fail the check too.
        ascending = ascending && (read == 0 || pts > lastPts);
        lastPts = pts;
        lostTotal += lost;
        ++read;
    }
    say("  the live-frame cache held %d frames of the last second (%lld lost to the reader), newest at %llu ms",
        read, static_cast<long long>(lostTotal), static_cast<unsigned long long>(lastPts));
    step.check(read >= 10, "the cache holds the last second's frames (%d)", read);
    step.check(ascending, "cached frames in time-stamp order");
}

}  // namespace

// Runs one fixed sequence: get the helper, attach, wait for online, drop and online again, read
// the cache, then detach. The later checks count states and frames from the start, so the order
// matters.
void liveChannel(Step& step, SimulatedCameraFactory& cameraFactory) {
    CameraJournal& camera = cameraFactory.journal();
    say("  the camera drops after %d frames and refuses %d reconnect attempt(s)", camera.dropAfter, camera.refusals);
    TComPtr<IRealStreamHelper> live = General::Component::getInstance<IRealStreamHelper>(
        liveDescription(false), General::Component::s_localClassID, General::Component::s_localServerInfo);
    if (!step.check(static_cast<bool>(live), "a real-time helper for channel 1")) return;
    {
        TComPtr<IRealStreamHelper> same = General::Component::getInstance<IRealStreamHelper>(
            liveDescription(true), General::Component::s_localClassID, General::Component::s_localServerInfo);
        say("  an equal description, members in another order, gets %s helper",
            same.get() == live.get() ? "the same" : "another");
        step.check(same.get() == live.get(), "equal descriptions share one helper");
    }
    LiveWatcher watcher;
    step.check(live->setCacheSize(50), "caching on");
    // Attached before the frame procedure so that the first online state is recorded as well; the
    // final check expects the list of states to begin with 1.
    step.check(live->attachStatusProc(watcher.stateProc()), "state procedure attached");
    step.check(live->attach(watcher.frameProc()), "frame procedure attached");

    step.check(watcher.monitor.waitFor([&] { return watcher.count(1) >= 1; }, kWaitLimitMs), "online");
    // Nothing after this makes sense without a drop, so a timeout ends the step here.
    if (!step.check(watcher.monitor.waitFor([&] { return watcher.count(-1) >= 1; }, kWaitLimitMs), "the drop seen"))
        return void(live->detach(watcher.frameProc(), true));
    const int atDrop = watcher.monitor.read([&] { return watcher.framesAtDrop; });
    say("  %d frames before the drop; the helper retries every 2000 ms", atDrop);
    // An exact match: a frame lost before the drop, or one counted after the camera's limit but
    // before the -1 state, fails it.
    step.check(atDrop == camera.dropAfter, "every frame before the drop delivered (%d of %d)", atDrop,
               camera.dropAfter);

    // The list keeps the first online state, so being online again means a second 1, not just one.
    step.check(watcher.monitor.waitFor([&] { return watcher.count(1) >= 2; }, kWaitLimitMs), "online again");
    camera.monitor.read([&] {
        // Starting from the drop makes the first attempt's printed gap the time since the drop.
        uint64_t previous = camera.droppedAt;
        for (size_t i = 0; i < camera.attempts.size(); ++i) {
            const uint64_t at = camera.attempts[i];
            say("  reconnect attempt %d at +%llu ms after the drop, %llu ms after the one before: %s",
                static_cast<int>(i + 1), static_cast<unsigned long long>(at - camera.droppedAt),
                static_cast<unsigned long long>(at - previous),
                camera.accepted[i] ? "connected" : "refused (the camera is still down)");
            // On the retry timer's 2000 ms schedule from the drop; a late retry does not
            // move the later ones. The timers tick every 10 ms.
            const uint64_t due = 2000 * (i + 1);
            // Only an early attempt fails. The second is due at 4000 ms: with the 10 ms allowance,
            // 3990 passes and 3989 does not.
            step.check(at - camera.droppedAt + 10 >= due, "attempt %d not before +%llu ms (at +%llu ms)",
                       static_cast<int>(i + 1), static_cast<unsigned long long>(due),
                       static_cast<unsigned long long>(at - camera.droppedAt));
            previous = at;
        }
        // The size is compared first, so back() is reached only when there are refusals + 1
        // attempts. With 2 refusals that means 3 attempts, the last one accepted.
        step.check(static_cast<int>(camera.attempts.size()) == camera.refusals + 1 && camera.accepted.back(),
                   "%d refused attempt(s), then a connection (%d attempts)", camera.refusals,
                   static_cast<int>(camera.attempts.size()));
        return 0;
    });
    // The frame count runs on across the drop, so the target is relative: after 30 frames before
    // the drop it is 55.
    const int wanted = atDrop + 25;
    step.check(watcher.monitor.waitFor([&] { return watcher.frames >= wanted; }, kWaitLimitMs),
               "a second of frames after the reconnect");
    readCache(step, *live.get());

    step.check(live->detach(watcher.frameProc(), true), "the last frame procedure detached: the stream stops");
    // 9 is none of the states this tour expects, so if getState leaves it untouched the check for
    // 0 below fails.
    int32_t state = 9;
    live->getState(&state);
    watcher.monitor.read([&] {
        std::string seen;
        for (int s : watcher.states) seen += (seen.empty() ? "" : ", ") + std::to_string(s);
        say("  %d frames delivered, %d empty ones kept from the host; states seen: %s", watcher.frames,
            watcher.empty, seen.c_str());
        // Compares the whole history, so a repeated, additional or reordered state fails as well.
        step.check(watcher.states == std::vector<int>({1, -1, 1, 0}), "states 1, -1, 1, 0 (saw %s)", seen.c_str());
        step.check(watcher.empty == 0, "no empty frame reaches a frame procedure (%d did)", watcher.empty);
        return 0;
    });
    step.check(state == 0, "getState gives 0 once stopped (%d)", static_cast<int>(state));
    // The state procedure goes last, since the 0 that follows the end of the stream must still be
    // recorded.
    live->detachStatusProc(watcher.stateProc(), true);
}

}  // namespace Example
