// The real-time stream helper: one live stream (a channel and stream type of one device)
// shared by every user of the same description.
//
// The helper owns the stream source made from its description, hands every frame to the
// attached frame procedures, reports its state to state procedures, keeps recent frames
// in a live-frame cache while caching is on, and reconnects by itself after a loss. It
// drives the source only while at least one frame procedure is attached. Its factory
// (class id "Local") hands out one shared helper per distinct description; the caller
// owns one reference and gives it back with release. Any thread may call any operation.
//
//   state            how it gets there
//   0 stopped        created; the last frame procedure detached
//   1 online         the first valid frame after a start or a loss ("online detected!")
//   -1 offline       an empty frame from the source; no source could be made or attached
//                    (a new source is then tried every 2000 ms while a frame procedure
//                    is attached)
//
// A loss drops the source even when valid frames follow it at once: the helper stays
// offline (-1) until a frame of the next source, made 2000 ms later. Frames that the
// dropped source still delivers reach the frame procedures but change no state.
//
// Frame procedures run on the source's threads, state procedures there and on the host
// thread that attaches or detaches frame procedures; both with no lock of the helper held
// but, on that host thread, the attach lock (re-entrant) during attach and detach.
// A frame or state procedure may call every operation of this helper and of any other
// helper of any kind (real-time, file, file-list), releasing any of them included; none
// waits for the delivery it is called from:
//   - attach or detach of a frame procedure from inside a delivery of any helper (a
//     real-time, file or file-list frame procedure, a file state procedure), from a state
//     procedure of another real-time helper, or from a file-list status procedure on the
//     refresh thread, returns at once with its usual result; the start (first procedure)
//     or stop (last procedure) it causes runs shortly after on the stream module's
//     teardown thread, which then reports the state (a stop fires state 0 from there);
//   - a helper whose last reference is released inside one of its own procedures is
//     destroyed once that call returns; one released inside another helper's delivery or
//     procedure is destroyed on the teardown thread;
//   - file-list operations called from these procedures defer as they do from the
//     file-list helper's own (see FileListStreamHelper.h).
// detach with wait, called from a procedure, still waits for a call of the detached
// procedure running on another thread: two procedures that so detach each other at the
// same moment wait for each other, as any two threads that wait for each other do.
#pragma once

#include <cstdint>

#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Function.h"
#include "json/value.h"
#include "stream/MediaFrame.h"

namespace General {
namespace Stream {

enum RealStreamHelperState : int32_t {
    realStreamStopped = 0,
    realStreamOnline = 1,
    realStreamOffline = -1,
};

typedef Infra::TFunction1<void, RealStreamHelperState> RealStreamStateProc;

class IRealStreamHelper : public Component::IUnknown {
public:
    static const char* iid() { return "RealStreamHelper"; }

    // Every operation below that an implementation leaves out sets the last error
    // 0x10030010 and returns false. Null output pointers give false, nothing written.

    // Takes an option document; the live helper ignores it and returns true.
    virtual bool setOptions(const Json::Value& options) { return notImplemented(&options); }
    // Adds a frame procedure; the first one starts the stream. true when attached (or
    // attached already); false when the procedure is empty or no slot is free.
    virtual bool attach(const Infra::TFunction1<void, CMediaFrame&>& proc) { return notImplemented(&proc); }
    // Removes a frame procedure; with wait, a call of it running on another thread has
    // returned first. The last one stops the stream: timers stopped, source released,
    // state 0, cache cleared. false when the procedure was not attached.
    virtual bool detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) {
        return notImplemented(&proc, wait);
    }
    // The cached frame at position (all 64 bits set: the newest) into *out, position moved
    // past it and lost set to the frames missed; an empty frame when there is none.
    virtual bool getFrame(uint64_t& position, int64_t& lost, CMediaFrame* out) {
        return notImplemented(&position, &lost, out);
    }
    // The position of the oldest cached frame at most seconds older than the newest.
    virtual bool findPosition(uint32_t seconds, uint64_t* position) {
        return notImplemented(&seconds, position);
    }
    // count 0: caching off, cache emptied; otherwise caching on with count frames kept
    // (clamped into 5..1680).
    virtual bool setCacheSize(uint32_t count) { return notImplemented(&count); }
    // Adds or removes a state procedure; attaching one already attached is true too.
    virtual bool attachStatusProc(const RealStreamStateProc& proc) { return notImplemented(&proc); }
    virtual bool detachStatusProc(const RealStreamStateProc& proc, bool wait) {
        return notImplemented(&proc, wait);
    }
    // The state (RealStreamHelperState) and the last error seen at the last state change.
    virtual bool getState(int32_t* state) { return notImplemented(state); }
    virtual bool getErrorCode(uint32_t* code) { return notImplemented(code); }

    virtual bool reserved15() { return notImplemented(); }
    virtual bool reserved16() { return notImplemented(); }
    virtual bool reserved17() { return notImplemented(); }
    virtual bool reserved18() { return notImplemented(); }
    virtual bool reserved19() { return notImplemented(); }
    virtual bool reserved20() { return notImplemented(); }
    virtual bool reserved21() { return notImplemented(); }
    virtual bool reserved22() { return notImplemented(); }
    virtual bool reserved23() { return notImplemented(); }
    virtual bool reserved24() { return notImplemented(); }
    virtual bool reserved25() { return notImplemented(); }
    virtual bool reserved26() { return notImplemented(); }
    virtual bool reserved27() { return notImplemented(); }
    virtual bool reserved28() { return notImplemented(); }
    virtual bool reserved29() { return notImplemented(); }
    virtual bool reserved30() { return notImplemented(); }
    virtual bool reserved31() { return notImplemented(); }
    virtual bool reserved32() { return notImplemented(); }
    virtual bool reserved33() { return notImplemented(); }
    virtual bool reserved34() { return notImplemented(); }
    virtual bool reserved35() { return notImplemented(); }
    virtual bool reserved36() { return notImplemented(); }

    // The factory: the shared helper of a description, with one reference for the caller.
    // A description that can never give a source (empty, a "VideoChannel" that is not a
    // signed integer within 32 bits, such as an unsigned 1, or a "VideoStream" that is not
    // a string) gets the live helper of an equal description when there is one, else a
    // helper of its own that is never shared (state -1 once a frame procedure is attached;
    // every try logs why it was refused).
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual IRealStreamHelper* instance(const Json::Value& description) = 0;
    };

protected:
    template <class... A>
    static bool notImplemented(A...) {
        Infra::setLastError(Component::kErrorNotImplemented);
        return false;
    }
};

}  // namespace Stream
}  // namespace General
