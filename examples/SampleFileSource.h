// The example host's own recorded-file source: a stream-source component for class id
// "Local.MediaFileStream", as an outside component provides one.
//
// It plays recordings of the private frame stream that writeRecording makes: video frames
// 00 00 01 FD with a 16-byte header (offset 4 key frame flag, 6 milliseconds and 8 seconds
// since 1970 of the frame's time, 12 payload length), audio frames 00 00 01 FA with an
// 8-byte header (offset 4 payload length), each audio frame at the time of the video frame
// before it. Frames go out on a thread of the source's own at the pace of their time stamps
// times the speed; seek moves to the first frame at or after a time. One empty frame at a
// marked index stands for a short loss of the stream.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Monitor.h"
#include "component/ComponentFactory.h"
#include "stream/StreamSource.h"

namespace Example {

// Writes a recording of frames video frames at 25 a second from start (seconds since
// 1970), with an audio frame after every fifth; false when the file cannot be written.
bool writeRecording(const std::string& path, int64_t start, int frames);
// The number of frames (video and audio) in a recording of that many video frames.
inline int recordingFrames(int videoFrames) { return videoFrames + videoFrames / 5; }

// What the factory's sources were asked, per file name, for the host to check.
struct FileSourceCalls {
    int opened = 0;
    int seeks = 0;
    int64_t lastSeek = 0;  // seconds since 1970
    float speed = 1.0f;    // the last speed set
    int speedChanges = 0;
};

// Shared by the factory and its sources (which may outlive it); every field is read and
// changed through the monitor.
struct FileSourceJournal {
    Monitor monitor;
    std::map<std::string, FileSourceCalls> calls;
    std::map<std::string, int> losses;  // name: the index an empty frame goes before
    int alive = 0;                      // sources not yet destroyed
};

// The factory; registers under "StreamSource" on construction, unregisters on destruction.
class SampleFileSourceFactory : public General::Stream::IStreamSource::IFactory {
public:
    SampleFileSourceFactory();
    ~SampleFileSourceFactory() override;
    const char* getClassID() override { return "Local.MediaFileStream"; }
    General::Component::IUnknown* create(const std::string& name, const std::string& vendor) override;
    General::Component::IUnknown* instance(const std::string&, int32_t) override { return nullptr; }
    General::Component::IUnknown* instance(int32_t, int32_t, const std::string&) override { return nullptr; }

    FileSourceJournal& journal() { return *m_journal; }
    // Sources opened on name from now on deliver one empty frame before frame index.
    void markLoss(const std::string& name, int index);

private:
    std::shared_ptr<FileSourceJournal> m_journal;
};

}  // namespace Example
