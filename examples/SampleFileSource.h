// The example host's own recorded-file source: a stream-source component for class id
// "Local.MediaFileStream", as an outside component provides one.
//
// It reads a recording of the private frame stream (video frames 00 00 01 FD with a
// 16-byte header, audio frames 00 00 01 FA with an 8-byte header; the length field says
// where the next frame begins), and delivers its frames on a thread of its own, one every
// 40 ms divided by the speed, while playing. One empty frame at a chosen index stands for
// a short loss of the stream.
#pragma once

#include <string>

#include "component/ComponentFactory.h"
#include "stream/StreamSource.h"

namespace Example {

// Writes a recording of frames video frames, with an audio frame after every fifth.
bool writeRecording(const std::string& path, int frames);

// The factory; registers under "StreamSource" on construction, unregisters on destruction.
class SampleFileSourceFactory : public General::Stream::IStreamSource::IFactory {
public:
    // lossAt: the index of the frame before which one empty frame is delivered (-1: none).
    explicit SampleFileSourceFactory(int lossAt);
    ~SampleFileSourceFactory() override;
    const char* getClassID() override { return "Local.MediaFileStream"; }
    General::Component::IUnknown* create(const std::string& name, const std::string& vendor) override;
    General::Component::IUnknown* instance(const std::string&, int32_t) override { return nullptr; }
    General::Component::IUnknown* instance(int32_t, int32_t, const std::string&) override { return nullptr; }

private:
    int m_lossAt;
};

}  // namespace Example
