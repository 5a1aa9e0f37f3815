// The example host's simulated network camera: a stream-source component for class id
// "Local.MediaRealStream", as an outside component provides one.
//
// Each source the factory makes is one connection to the camera. It delivers generated
// video frames at 25 a second (a key frame every second, time stamps in milliseconds
// since the connection began, sequence numbers running on across connections). The
// first connection drops after a set number of frames: one empty frame, then silence.
// The camera then refuses a set number of connection attempts before it is back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Monitor.h"
#include "component/ComponentFactory.h"
#include "stream/StreamSource.h"

namespace Example {

// The camera as the host sees it; every field is read and changed through the monitor.
struct CameraJournal {
    Monitor monitor;
    int dropAfter = 0;          // frames the first connection delivers before it drops
    int refusals = 0;           // connection attempts refused after the drop
    int32_t sequence = 0;       // the next frame's sequence number
    int connections = 0;        // sources made
    int alive = 0;              // sources not yet destroyed
    uint64_t droppedAt = 0;     // CTime::getCurrentMilliSecond() of the drop; 0 before it
    std::vector<uint64_t> attempts;  // the times of the connection attempts after the drop
    std::vector<bool> accepted;      // and whether each was accepted
};

class SimulatedCameraFactory : public General::Stream::IStreamSource::IFactory {
public:
    SimulatedCameraFactory(int dropAfter, int refusals);
    ~SimulatedCameraFactory() override;
    const char* getClassID() override { return "Local.MediaRealStream"; }
    General::Component::IUnknown* create(const std::string&, const std::string&) override { return nullptr; }
    General::Component::IUnknown* instance(const std::string&, int32_t) override { return nullptr; }
    // A connection to the camera's channel and stream type; null while the camera is down.
    General::Component::IUnknown* instance(int32_t channel, int32_t streamType, const std::string& vendor) override;

    CameraJournal& journal() { return *m_journal; }

private:
    std::shared_ptr<CameraJournal> m_journal;  // shared with the sources, which may outlive this
};

}  // namespace Example
