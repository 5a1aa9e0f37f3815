// Example host: what a host application sees of the library.
//
// It describes a live stream as JSON, logs through the library's logger, lets three
// "source" threads deliver media frames through one frame signal to two viewers and a
// plain procedure, detaches a viewer while frames flow, drives a periodic timer on the
// library's pooled workers, and plays a generated recording through the file stream
// helper, with pause, speed and a short loss of the stream.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "SampleFileSource.h"
#include "component/ComPtr.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/Thread.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Timer.h"
#include "infra/infra3/Version.h"
#include "json/value.h"
#include "stream/FileStreamHelper.h"
#include "stream/MediaFrame.h"
#include "stream/StreamLibrary.h"

using namespace General::Infra;
using General::Stream::CMediaFrame;

namespace {

std::mutex g_printMutex;

// A plain procedure: gets every frame.
void countBytes(CMediaFrame& frame) {
    std::lock_guard<std::mutex> lock(g_printMutex);
    std::printf("  byte counter  : channel %d, %llu bytes, sequence %d, on thread %u\n", frame.getChannel(),
                static_cast<unsigned long long>(frame.getSize()), frame.getSequence(),
                CThread::getCurrentThreadID());
}

class Viewer {
public:
    explicit Viewer(const char* name) : m_name(name) {}
    void onFrame(CMediaFrame& frame) {
        std::lock_guard<std::mutex> lock(g_printMutex);
        ++m_frames;
        std::printf("  viewer %-6s : frame type '%c', sequence %d (%d so far)\n", m_name, frame.getType(),
                    frame.getSequence(), m_frames);
    }
    TFunction1<void, CMediaFrame&> procedure() { return TFunction1<void, CMediaFrame&>(&Viewer::onFrame, this); }

private:
    const char* m_name;
    int m_frames = 0;
};

struct Ticker {
    std::atomic<int> ticks{0};
    void onTick(unsigned long parameter) {
        int n = ++ticks;
        std::lock_guard<std::mutex> lock(g_printMutex);
        std::printf("  timer tick %d (parameter %lu) at %llu ms on thread %u\n", n, parameter,
                    static_cast<unsigned long long>(CTime::getCurrentMilliSecond()), CThread::getCurrentThreadID());
    }
};

CMediaFrame makeFrame(int channel, int sequence) {
    CMediaFrame frame(1024 + sequence);
    frame.setType('I');
    frame.setChannel(channel);
    frame.setSequence(sequence);
    frame.setUtc(1700000000.0 + sequence / 25.0);
    return frame;
}

// Watches a recording being played: frames by kind, and the helper's states.
class Player {
public:
    void onFrame(CMediaFrame& frame) {
        const int n = ++m_frames;
        if (frame.getType() == 'A') ++m_audio;
        if (n % 25 != 1) return;
        std::lock_guard<std::mutex> lock(g_printMutex);
        std::printf("  player: frame %d, type '%c', %llu bytes (%d audio so far)\n", frame.getSequence(),
                    frame.getType(), static_cast<unsigned long long>(frame.getSize()), m_audio.load());
    }
    void onState(General::Stream::FileStreamHelperState state) {
        std::lock_guard<std::mutex> lock(g_printMutex);
        std::printf("  player: state %d%s\n", static_cast<int>(state),
                    state == -1 ? " (stream lost)" : state == 1 ? " (running again)" : "");
    }
    // Waits until count frames have arrived, at most ten seconds.
    bool waitFor(int count) {
        for (int i = 0; i < 2000 && m_frames < count; ++i) CThread::sleep(5);
        return m_frames >= count;
    }
    int frames() const { return m_frames; }

private:
    std::atomic<int> m_frames{0}, m_audio{0};
};

// Plays a generated five-second recording through the file stream helper.
int playRecording() {
    using namespace General::Component;
    using namespace General::Stream;
    const char* path = "example-recording.pfs";
    const int videoFrames = 125, allFrames = videoFrames + videoFrames / 5;
    if (!Example::writeRecording(path, videoFrames)) {
        std::printf("cannot write %s\n", path);
        return 1;
    }
    std::printf("a recording of %d frames through the file stream helper:\n", allFrames);
    initStreamComponentLibrary();
    Example::SampleFileSourceFactory sources(60);  // one empty frame before frame 60
    int result = 0;
    {
        TComPtr<IFileStreamHelper> helper =
            createObject<IFileStreamHelper>(path, Json::Value(), s_localClassID, s_localServerInfo);
        Player player;
        if (!helper) {
            std::printf("no file stream helper\n");
            return 1;
        }
        helper->attach(TFunction1<void, CMediaFrame&>(&Player::onFrame, &player));
        helper->attachStatusProc(FileStreamStateProc(&Player::onState, &player));
        std::printf("  play: %s\n", helper->play() ? "started" : "failed");
        player.waitFor(40);
        std::printf("  pause: %s\n", helper->pause() ? "paused" : "failed");
        CThread::sleep(200);
        CTime now;
        helper->getCurrentTime(&now);
        std::printf("  paused at %02d:%02d:%02d after %d frames\n", now.hour, now.minute, now.second, player.frames());
        std::printf("  speed 2: %s, play: %s\n", helper->setSpeed(2.0f) ? "yes" : "no",
                    helper->play() ? "resumed" : "failed");
        if (!player.waitFor(allFrames)) result = 1;
        helper->detach(TFunction1<void, CMediaFrame&>(&Player::onFrame, &player), true);
        std::printf("  %d frames played\n", player.frames());
    }
    std::remove(path);
    return result;
}

}  // namespace

int main() {
    CVersion("ExampleHost", 1, 0, 0, "", __DATE__).print();

    // A stream description, as a host hands it to the real-time helper.
    Json::Value description;
    description["address"] = "192.168.1.64";
    description["port"] = 554;
    description["protocol"] = "Rtsp";
    description["channel"] = 1;
    description["streamType"] = 0;
    Json::Value sameDescription;
    sameDescription["streamType"] = 0;
    sameDescription["channel"] = 1;
    sameDescription["protocol"] = "Rtsp";
    sameDescription["port"] = 554;
    sameDescription["address"] = "192.168.1.64";
    std::printf("description: %s:%d channel %d; equal to one built in another order: %s\n",
                description["address"].asString().c_str(), description["port"].asInt(),
                description["channel"].asInt(), description == sameDescription ? "yes" : "no");

    INFRA_INFO("example host starting, %d sources\n", 3);

    TSignal1<CMediaFrame&> frames(16);
    Viewer left("left"), right("right");
    std::printf("attach byte counter: %d\n", frames.attach(TFunction1<void, CMediaFrame&>(countBytes), 0));
    std::printf("attach viewer left : %d\n", frames.attach(left.procedure(), 0));
    std::printf("attach viewer right: %d\n", frames.attach(right.procedure(), 0));
    std::printf("attach left again  : %d (already attached)\n", frames.attach(left.procedure(), 0));

    std::printf("three sources deliver two frames each:\n");
    std::vector<std::thread> sources;
    for (int channel = 1; channel <= 3; ++channel)
        sources.emplace_back([&frames, channel] {
            for (int sequence = 0; sequence < 2; ++sequence) {
                CMediaFrame frame = makeFrame(channel, channel * 10 + sequence);
                frames(frame);
            }
        });
    for (auto& s : sources) s.join();

    std::printf("detach viewer left (waits for its running calls): %d\n", frames.detach(left.procedure(), true));
    CMediaFrame last = makeFrame(4, 40);
    frames(last);

    std::printf("a periodic timer, every 50 ms:\n");
    Ticker ticker;
    CTimer timer("ExampleTicker");
    timer.start(TFunction1<void, unsigned long>(&Ticker::onTick, &ticker), 0, 50, 7);
    while (ticker.ticks < 4) CThread::sleep(5);
    timer.stopAndWait();
    CTimerManager::instance()->dumpTimers();

    const int played = playRecording();
    INFRA_INFO("example host done after %d ticks\n", ticker.ticks.load());
    return played;
}
