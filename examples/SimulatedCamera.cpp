// The example host's simulated camera.
#include "SimulatedCamera.h"

#include <cstring>

#include "SourcePump.h"
#include "infra/infra3/Time.h"
#include "infra/infra3/Version.h"
#include "stream/MediaFrame.h"

using General::Infra::CTime;
using General::Stream::CMediaFrame;
using General::Stream::FrameProc;

namespace Example {

namespace {

// One connection to the simulated camera. The pump's thread calls next for each frame and hands it
// to the attached procedure; the shared journal carries what must outlast the connection, such as
// the sequence counter and the time of the drop.
class CameraConnection : public General::Stream::IStreamSource {
public:
    // The pump's thread starts here, but its procedure is still empty, so next does not run before
    // attach.
    CameraConnection(std::shared_ptr<CameraJournal> journal, int32_t channel, int dropAfter)
        : m_journal(std::move(journal)),
          m_channel(channel),
          m_dropAfter(dropAfter),
          m_pump([this](CMediaFrame& frame, int& waitMs) { return next(frame, waitMs); }) {}
    ~CameraConnection() override {
        m_journal->monitor.change([this] { --m_journal->alive; });
    }
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override {
        return General::Infra::CVersion("SimulatedCamera", 1, 0, 0, "", __DATE__);
    }

    bool attach(const FrameProc& proc) override {
        {
            std::unique_lock<std::mutex> lock = m_pump.lock();
            // 0 means not attached yet, so a second attach keeps the original time base. It is set
            // before the pump gets the procedure because next subtracts it right away; the inner
            // scope ends first because the pump's attach takes the same non-recursive mutex.
            if (m_startMs == 0) m_startMs = CTime::getCurrentMilliSecond();
        }
        return m_pump.attach(proc);
    }
    void detach(const FrameProc& proc) override { m_pump.detach(proc); }
    // A live camera has no playback to control.
    bool pause() override { return false; }
    bool play() override { return false; }
    bool setSpeed(float) override { return false; }
    bool setParams(uint32_t, uint32_t) override { return false; }
    bool seek(const CTime&) override { return false; }
    bool step(uint32_t, bool) override { return false; }
    bool getCurrentTime(CTime& time) override {
        time = CTime::getCurrentTime();
        return true;
    }
    bool passParam(uint64_t) override { return false; }
    void getErrorCode(uint32_t& code) override { code = 0; }
    bool setOptions(const Json::Value&) override { return true; }

private:
    // Under the pump's lock.
    bool next(CMediaFrame& frame, int& waitMs) {
        if (m_dropped) {
            waitMs = -1;  // the connection is dead: silence
            return false;
        }
        // With dropAfter 30, calls 1 to 30 deliver frames and call 31 leaves frame as the pump
        // made it, empty, with the preset pause of 40 ms; call 32 then goes silent.
        if (m_dropAfter >= 0 && m_delivered == m_dropAfter) {
            m_dropped = true;  // an empty frame reports the loss
            m_journal->monitor.change([this] { m_journal->droppedAt = CTime::getCurrentMilliSecond(); });
            return true;
        }
        // The counter lives in the journal, so after a first connection of 30 frames (0 to 29) the
        // next connection begins at 30.
        const int32_t sequence = m_journal->monitor.read([this] { return m_journal->sequence++; });
        // Counts this connection's own frames, so each connection opens with a key frame, whatever
        // its sequence number.
        const bool key = m_delivered % 25 == 0;
        frame = CMediaFrame(key ? 6000 : 1200);
        std::memset(frame.getBuffer(), static_cast<int>(sequence & 0xFF), frame.getSize());
        frame.setType(key ? 'I' : 'P');
        frame.setChannel(m_channel);
        frame.setSequence(sequence);
        frame.setPts(CTime::getCurrentMilliSecond() - m_startMs, CMediaFrame::pts0);
        frame.setUtc(static_cast<double>(CTime::getCurrentUTCMilliSecond()) / 1000.0);
        ++m_delivered;
        waitMs = 40;
        return true;
    }

    const std::shared_ptr<CameraJournal> m_journal;
    const int32_t m_channel;
    const int m_dropAfter;  // -1: never drops
    int m_delivered = 0;    // these three guarded by the pump's lock
    bool m_dropped = false;
    uint64_t m_startMs = 0;
    SourcePump m_pump;  // last: stops first
};

}  // namespace

SimulatedCameraFactory::SimulatedCameraFactory(int dropAfter, int refusals)
    : m_journal(std::make_shared<CameraJournal>()) {
    m_journal->dropAfter = dropAfter;
    m_journal->refusals = refusals;
    General::Component::Detail::CComponentHelper::registerFactory(this, General::Stream::IStreamSource::iid());
}

SimulatedCameraFactory::~SimulatedCameraFactory() {
    General::Component::Detail::CComponentHelper::unregisterFactory(this, General::Stream::IStreamSource::iid());
}

General::Component::IUnknown* SimulatedCameraFactory::instance(int32_t channel, int32_t, const std::string&) {
    int dropAfter = -1;
    bool accept = true;
    m_journal->monitor.change([&] {
        CameraJournal& j = *m_journal;
        if (j.droppedAt != 0) {
            // Tested before this attempt is recorded: with refusals 1, the first attempt after the
            // drop sees 0 >= 1 and is refused, the second sees 1 >= 1 and is accepted.
            accept = static_cast<int>(j.attempts.size()) >= j.refusals;
            j.attempts.push_back(CTime::getCurrentMilliSecond());
            j.accepted.push_back(accept);
        }
        if (!accept) return;
        if (j.connections == 0) dropAfter = j.dropAfter;
        ++j.connections;
        // Counted here and taken back in the connection's destructor; a refused attempt returns
        // above and changes neither counter.
        ++j.alive;
    });
    return accept ? new CameraConnection(m_journal, channel, dropAfter) : nullptr;
}

}  // namespace Example
