// Example host: what a host application sees of the library, end to end.
//
// It registers stream sources of its own (a simulated camera and a recorded-file source
// that plays recordings the host writes first), then tours the library: a stream
// description as JSON, one frame signal feeding several procedures on several threads,
// a periodic timer on the library's pooled workers, a live channel followed through a
// drop and a reconnect, one recording played through the file stream helper, a list of
// recordings with a gap played as one timeline, and two lists kept in step. Each step
// checks what it saw; the host exits 0 only when every step did what it should.
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Monitor.h"
#include "SampleFileSource.h"
#include "SimulatedCamera.h"
#include "Tour.h"
#include "component/Unknown.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Thread.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Timer.h"
#include "infra/infra3/Version.h"
#include "json/value.h"
#include "stream/MediaFrame.h"
#include "stream/StreamLibrary.h"

using namespace General::Infra;
using General::Stream::CMediaFrame;

namespace Example {

namespace {
std::mutex g_printMutex;
}

void say(const char* format, ...) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

namespace {
std::string g_libraryLine;        // guarded by g_printMutex: a line the library has not ended yet
int g_timetableWarnings = 0;      // guarded by g_printMutex
}  // namespace

// The library's log output, set as its print procedure: every line it logs (its own and
// the host's INFRA_... lines) comes here whole or in pieces, and is printed on a line of
// its own after "  library log | ", so it stands apart from the tour's own lines.
void libraryLog(const char* text) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    g_libraryLine += text;
    for (size_t end; (end = g_libraryLine.find('\n')) != std::string::npos;) {
        const std::string line = g_libraryLine.substr(0, end);
        g_libraryLine.erase(0, end + 1);
        if (line.find("not in timetable") != std::string::npos) ++g_timetableWarnings;
        std::printf("  library log | %s\n", line.c_str());
    }
    std::fflush(stdout);
}

int timetableWarnings() {
    std::lock_guard<std::mutex> lock(g_printMutex);
    return g_timetableWarnings;
}

Step::Step(const char* title) : m_title(title) {
    say("\n== %s", title);
}

bool Step::check(bool ok, const char* format, ...) {
    if (ok) return true;
    m_passed = false;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say("  FAILED: %s", text);
    return false;
}

}  // namespace Example

namespace {

using Example::kWaitLimitMs;
using Example::Monitor;
using Example::say;
using Example::Step;

void describeStream(Step& step) {
    // A stream description, as a host hands it to a helper; member order does not matter.
    Json::Value description;
    description["address"] = "192.168.1.64";
    description["port"] = 554;
    description["protocol"] = "Rtsp";
    description["channel"] = 1;
    Json::Value sameDescription;
    sameDescription["channel"] = 1;
    sameDescription["protocol"] = "Rtsp";
    sameDescription["port"] = 554;
    sameDescription["address"] = "192.168.1.64";
    const bool equal = description == sameDescription;
    say("  description %s:%d channel %d; equal to one built in another order: %s",
        description["address"].asString().c_str(), description["port"].asInt(), description["channel"].asInt(),
        equal ? "yes" : "no");
    step.check(equal, "descriptions with the same members compare equal");
}

// A viewer counts the frames one procedure of a signal receives.
struct Viewer {
    Monitor* monitor;
    int frames = 0;
    void onFrame(CMediaFrame&) {
        monitor->change([this] { ++frames; });
    }
    TFunction1<void, CMediaFrame&> proc() { return TFunction1<void, CMediaFrame&>(&Viewer::onFrame, this); }
};

void frameSignal(Step& step) {
    Monitor monitor;
    TSignal1<CMediaFrame&> frames(16);
    Viewer left{&monitor}, right{&monitor};
    step.check(frames.attach(left.proc(), 0) == 1, "the first procedure attached makes 1");
    step.check(frames.attach(right.proc(), 0) == 2, "the second makes 2");
    step.check(frames.attach(left.proc(), 0) == -2, "one attached already gives -2");
    say("  two viewers attached; three source threads deliver 20 frames each");
    std::vector<std::thread> sources;
    for (int channel = 1; channel <= 3; ++channel)
        sources.emplace_back([&frames, channel] {
            for (int sequence = 0; sequence < 20; ++sequence) {
                CMediaFrame frame(1024);
                frame.setType('P');
                frame.setChannel(channel);
                frame.setSequence(sequence);
                frames(frame);
            }
        });
    for (auto& s : sources) s.join();
    const int remaining = frames.detach(left.proc(), true);
    CMediaFrame last(64);
    frames(last);
    monitor.read([&] {
        say("  left saw %d frames, then was detached (%d left); right saw %d", left.frames, remaining, right.frames);
        step.check(left.frames == 60 && right.frames == 61 && remaining == 1,
                   "left 60, right 61 frames, one procedure left (left %d, right %d, %d left)", left.frames,
                   right.frames, remaining);
        return 0;
    });
}

struct Ticker {
    Monitor monitor;
    int ticks = 0;
    void onTick(unsigned long) {
        monitor.change([this] { ++ticks; });
    }
};

void periodicTimer(Step& step) {
    Ticker ticker;
    CTimer timer("ExampleTicker");
    const uint64_t started = CTime::getCurrentMilliSecond();
    timer.start(TFunction1<void, unsigned long>(&Ticker::onTick, &ticker), 0, 50, 7);
    const bool ticked = ticker.monitor.waitFor([&] { return ticker.ticks >= 4; }, kWaitLimitMs);
    const uint64_t took = CTime::getCurrentMilliSecond() - started;
    timer.stopAndWait();
    say("  a timer every 50 ms ticked 4 times in %llu ms on the pooled workers", static_cast<unsigned long long>(took));
    step.check(ticked, "4 ticks within %d ms", kWaitLimitMs);
    step.check(took >= 140, "4 ticks 50 ms apart take 150 ms (took %llu ms)", static_cast<unsigned long long>(took));
}

// The recordings of the file steps, written before the tour and removed after it.
Example::Recordings writeRecordings(bool& written) {
    Example::Recordings r;
    r.start = CTime(2026, 6, 15, 10, 0, 0).makeTime();
    r.videoFrames = 100;  // four seconds
    const char* names[2][2] = {{"tour-cam1-a.pfs", "tour-cam1-b.pfs"}, {"tour-cam2-a.pfs", "tour-cam2-b.pfs"}};
    written = true;
    for (int file = 0; file < 2; ++file) {
        r.cam1[file] = names[0][file];
        r.cam2[file] = names[1][file];
        const int64_t at = r.start + file * 8;
        written = Example::writeRecording(r.cam1[file], at, r.videoFrames) && written;
        written = Example::writeRecording(r.cam2[file], at, r.videoFrames) && written;
    }
    return r;
}

// Every helper and source the tour made is gone once the library's deferred releases
// have run.
void nothingLeft(Step& step, Example::SampleFileSourceFactory& files, Example::SimulatedCameraFactory& camera) {
    const bool closed = files.journal().monitor.waitFor([&] { return files.journal().alive == 0; }, kWaitLimitMs);
    const bool disconnected =
        camera.journal().monitor.waitFor([&] { return camera.journal().alive == 0; }, kWaitLimitMs);
    step.check(closed, "every file source destroyed");
    step.check(disconnected, "every camera connection destroyed");
    std::map<std::string, int32_t> counts;
    General::Component::getInstanceCounts(counts);
    int live = 0;
    for (const auto& count : counts) {
        if (count.second == 0) continue;
        live += count.second;
        say("  still alive: %d of %s", count.second, count.first.c_str());
    }
    const bool refresh = Example::refreshThreadRuns();
    say("  live components: %d; the refresh thread %s", live, refresh ? "still runs" : "stopped with the last list");
    step.check(!refresh, "the refresh thread stops with the last sync group");
    step.check(live == 0, "no component left alive (%d)", live);
}

}  // namespace

int main() {
    const uint64_t started = CTime::getCurrentMilliSecond();
    // The library's log lines (a header of time, level, module, thread, file and line,
    // then the text; every call site logs module "Unknown") go through the host's print
    // procedure, marked as the library's.
    setPrintProc(TFunction1<void, const char*>(&Example::libraryLog));
    say("lines marked \"library log |\" are the library's own log output: "
        "[time level module thread file:line]text");
    CVersion("ExampleHost", 1, 0, 0, "", __DATE__).print();
    INFRA_INFO("example host starting\n");

    // The host's own stream sources, registered as an outside component registers them,
    // then the library's helper factories.
    Example::SimulatedCameraFactory camera(30, 1);  // drops after 30 frames, refuses one reconnect
    Example::SampleFileSourceFactory files;
    initStreamComponentLibrary();

    // The recordings go into a folder of their own in the temporary directory, removed
    // at the end.
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path home = fs::current_path(error);
    const fs::path folder = fs::temp_directory_path(error) / ("stream-example-" +
                                                             std::to_string(CTime::getCurrentUTCMilliSecond()) +
                                                             "-" + std::to_string(std::random_device()() % 100000));
    const bool inFolder = fs::create_directories(folder, error) && (fs::current_path(folder, error), !error);
    say("recordings in %s", inFolder ? folder.string().c_str() : "the current directory");
    bool written = false;
    const Example::Recordings recordings = writeRecordings(written);

    std::vector<std::pair<std::string, bool>> results;
    auto run = [&](const char* title, auto body) {
        Step step(title);
        body(step);
        results.emplace_back(title, step.passed());
        say("-- %s: %s", title, step.passed() ? "as expected" : "FAILED");
    };
    run("a stream description", describeStream);
    run("one frame signal, three source threads", frameSignal);
    run("a periodic timer", periodicTimer);
    run("a live channel through a drop and a reconnect", [&](Step& step) { Example::liveChannel(step, camera); });
    run("one recording through the file stream helper",
        [&](Step& step) { Example::oneRecording(step, files); });
    run("a list with a gap through the file-list stream helper", [&](Step& step) {
        if (step.check(written, "the recordings were written")) Example::listWithGap(step, files, recordings);
    });
    run("two lists kept in step", [&](Step& step) {
        if (step.check(written, "the recordings were written")) Example::twoListsInStep(step, files, recordings);
    });
    run("nothing left behind", [&](Step& step) { nothingLeft(step, files, camera); });

    for (int file = 0; file < 2; ++file) {
        std::remove(recordings.cam1[file].c_str());
        std::remove(recordings.cam2[file].c_str());
    }
    if (inFolder) {
        fs::current_path(home, error);
        fs::remove_all(folder, error);
    }
    int failed = 0;
    for (const auto& result : results)
        if (!result.second) {
            if (failed++ == 0) say("%s", "");
            say("tour FAILED at: %s", result.first.c_str());
        }
    const double seconds = (CTime::getCurrentMilliSecond() - started) / 1000.0;
    if (failed) {
        say("tour FAILED: %d of %d steps did not show what they should (%.1f s)", failed, static_cast<int>(results.size()), seconds);
        setPrintProc(TFunction1<void, const char*>());
        return 1;
    }
    say("\ntour complete: all %d steps as expected in %.1f s", static_cast<int>(results.size()), seconds);
    INFRA_INFO("example host done\n");
    // From here on the library prints to standard output itself.
    setPrintProc(TFunction1<void, const char*>());
    return 0;
}
