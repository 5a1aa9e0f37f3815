// The file stream helper: one recorded file played through one stream source.
//
// The host gets a helper from the "FileStreamHelper" factory (class id "Local") with a
// file name and a description: a null description means a file the local source
// component ("Local.MediaFileStream") plays; any other description picks a recorded-file
// source by its "ProtocolType". The first play attaches the helper's frame handler to the
// source and starts delivery; the playback operations go to the source and return its
// result (false, with no last error, while the helper has no source).
//
//   state            how it gets there
//   0 initial        created; frames flowing with no loss seen
//   -1 lost          the source delivered an empty frame
//   1 running again  the first valid frame after a loss (it is delivered too)
//
// After a loss the helper keeps its source and re-attaches its frame handler after
// 2000 ms, then after delays that double while below 600000 ms (so they end at 1024 s),
// until a valid frame arrives. A play without a source starts the same timer, which
// makes the source, attaches once and stops.
//
// Frame and state procedures run on the source's threads with no lock of the helper
// held. Any thread may call any operation, and a frame or state procedure may call every
// one of them without a deadlock: play, pause, seek and the other playback calls go to
// the source; a detach with wait does not wait for the delivery it is called from; a
// helper whose last reference is released inside one of its own procedures is destroyed
// once that delivery has returned. They may also call every operation of the real-time
// and file-list helpers, releasing one included (those defer there what would wait for a
// delivery, as their headers say). A file helper released inside any procedure of
// the library, of any helper, is destroyed once that procedure has returned, on another
// thread (or, on the refresh thread, at the end of its pass): its own frame procedures may
// wait for that procedure meanwhile, and frames that arrive after the release reach
// nobody.
#pragma once

#include <cstdint>
#include <string>

#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/Time.h"
#include "json/value.h"
#include "stream/MediaFrame.h"

namespace General {
namespace Stream {

enum FileStreamHelperState : int32_t {
    fileStreamInitial = 0,
    fileStreamRunning = 1,
    fileStreamLost = -1,
};

typedef Infra::TFunction1<void, FileStreamHelperState> FileStreamStateProc;

class IFileStreamHelper : public Component::IUnknown {
public:
    static const char* iid() { return "FileStreamHelper"; }

    // Every operation below that an implementation leaves out sets the last error
    // 0x10030010 and returns false. Null output pointers give false, nothing written.

    // The source's option document call.
    virtual bool setOptions(const Json::Value& options) { return notImplemented(&options); }
    // Adds a frame procedure; true when attached (or attached already).
    virtual bool attach(const Infra::TFunction1<void, CMediaFrame&>& proc) { return notImplemented(&proc); }
    // Removes a frame procedure; with wait, a call of it running on another thread has
    // returned first. false when it was not attached.
    virtual bool detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) {
        return notImplemented(&proc, wait);
    }
    // The first call starts delivery (the result of attaching the frame handler); later
    // ones resume a paused source. First plays that race attach once: one of them
    // attaches, the others wait for it and then resume (or attach, when it failed).
    virtual bool play() { return notImplemented(); }
    virtual bool pause() { return notImplemented(); }
    virtual bool setSpeed(float speed) { return notImplemented(&speed); }
    virtual bool passParam(uint64_t parameter) { return notImplemented(&parameter); }
    // Local files only: false for a described file, without asking the source.
    virtual bool setParams(uint32_t first, uint32_t second) { return notImplemented(&first, &second); }
    virtual bool seek(const Infra::CTime& time) { return notImplemented(&time); }
    virtual bool step(uint32_t count, bool forward) { return notImplemented(&count, forward); }
    virtual bool getCurrentTime(Infra::CTime* time) { return notImplemented(time); }
    // Adds or removes a state procedure; attaching one already attached is true too.
    virtual bool attachStatusProc(const FileStreamStateProc& proc) { return notImplemented(&proc); }
    virtual bool detachStatusProc(const FileStreamStateProc& proc, bool wait) { return notImplemented(&proc, wait); }
    // The state (FileStreamHelperState), and the source's last error code (described
    // files: read at creation and at each loss; local files keep 0).
    virtual bool getState(int32_t* state) { return notImplemented(state); }
    virtual bool getErrorCode(uint32_t* code) { return notImplemented(code); }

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

    // The factory: a new helper on every call, with one reference for the caller.
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual IFileStreamHelper* create(const std::string& name, const Json::Value& description) = 0;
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
