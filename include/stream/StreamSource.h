// Stream sources: the components that produce frames, and their factories.
//
// Sources are built outside the library and registered under the interface id
// "StreamSource" with class ids such as "Local.MediaRealStream" (live) or
// "Rtsp.MediaFileStream" (recorded). The library's helpers make them through the
// creation helpers of component/ComPtr.h, attach one frame handler and call the
// playback operations; a source reports a loss by delivering an empty frame.
//
// Contract the helpers rely on (every source must keep it):
// - frames arrive on the source's own threads, one call of the attached procedure per
//   frame, in order; an empty frame (no packet body) reports the loss of the stream,
//   the next valid frame ends it;
// - once detach returns, the procedure is neither running on another thread nor called
//   again; called on the delivering thread itself (from inside the procedure), detach
//   does not wait for the delivery in progress;
// - a source may be released from inside its own delivery, once it has been detached.
// Any thread may call any operation; the helpers never call into a source with one of
// their locks held other than the attach lock of a live helper.
#pragma once

#include <cstdint>
#include <string>

#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Time.h"
#include "json/value.h"
#include "stream/MediaFrame.h"

namespace General {
namespace Stream {

// A frame procedure: called with each frame (an empty frame reports a loss).
typedef Infra::TFunction1<void, CMediaFrame&> FrameProc;

class IStreamSource : public Component::IUnknown {
public:
    static const char* iid() { return "StreamSource"; }

    // Starts delivery to proc; true when the source will call it with its frames.
    virtual bool attach(const FrameProc& proc) = 0;
    // Stops delivery to proc; see the contract above. Its result carries nothing.
    virtual void detach(const FrameProc& proc) = 0;
    // Playback of recorded sources (live sources may refuse): true on success.
    virtual bool pause() = 0;
    virtual bool play() = 0;  // resumes
    virtual bool setSpeed(float speed) = 0;
    virtual bool setParams(uint32_t first, uint32_t second) = 0;
    virtual bool seek(const Infra::CTime& time) = 0;
    virtual bool step(uint32_t count, bool forward) = 0;
    virtual bool getCurrentTime(Infra::CTime& time) = 0;
    virtual bool passParam(uint64_t parameter) = 0;
    // Writes the code of the source's last failure; the result carries nothing.
    virtual void getErrorCode(uint32_t& code) = 0;
    // Takes an option document (URL, encryption, TLS); called right after creation.
    virtual bool setOptions(const Json::Value& options) = 0;

    // The factory of a source class. Slots 2 to 4 and 6 to 7 are never called; they keep
    // the operations at their places in the table.
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual void unused2() {}
        virtual void unused3() {}
        virtual void unused4() {}
        // A new source for one recorded file; null on failure.
        virtual Component::IUnknown* create(const std::string& name, const std::string& vendor) = 0;
        virtual void unused6() {}
        virtual void unused7() {}
        // A live source reached by address with a connect mode (0 TCP, 1 UDP, 2 multicast,
        // -1 unknown); null on failure.
        virtual Component::IUnknown* instance(const std::string& address, int32_t connectMode) = 0;
        // A live source by channel, stream type (StreamType) and vendor text; null on failure.
        virtual Component::IUnknown* instance(int32_t channel, int32_t streamType, const std::string& vendor) = 0;
    };
};

}  // namespace Stream
}  // namespace General
