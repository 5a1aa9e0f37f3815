// The file-list stream helper: a list of recorded files played as one timeline.
//
// The host gets a helper from the "FileListStreamHelper" factory (class id "Local") with
// an array of file records and a description. Every playback call becomes a command for
// the helper's sync group and returns true at once; the refresh thread carries it out
// on every helper of the group at its next tick, one command per tick in posting order.
// A helper starts alone in a group of its own; syncWith moves it into another helper's
// group or, with null, out into a new one.
//
// Status codes to the status procedures: 0 the state changed (read it with getState),
// 1 a file was opened and its playback started, 2 the helper joined another helper's
// group, 3 it left its group for a new one of its own. States: 0 stopped, 1 playing,
// 2 paused. Frames reach the data procedures on the source threads of the open file.
// Codes 0 and 1 reach the status procedures on the refresh thread, and on the thread
// that runs a syncWith joining a playing helper (taking its time opens a file); codes
// 2 and 3 on the thread that runs the syncWith. A syncWith called from a frame or status
// procedure (of any helper: file-list, real-time or file; a real-time state procedure
// too) runs on the library's teardown thread; its codes arrive there. A data detach
// (also the last one, also from inside a frame procedure) stops the group through a
// command: its state 0 arrives on the refresh thread. A released helper reports nothing.
//
// Frame and status procedures may call every operation of any file-list helper (this
// one included) and of any real-time helper, release any helper and create new ones;
// so may the frame and state procedures of the real-time and file helpers. A file-list
// helper released inside any of these procedures is destroyed on the teardown thread
// once the call that released it has returned; no procedure of it is called after the
// release. detach and
// detachStatusProc with wait, called from inside the procedure they detach, do not wait
// for that call.
#pragma once

#include <cstdint>

#include "component/ComPtr.h"
#include "component/ComponentFactory.h"
#include "component/Unknown.h"
#include "infra/infra3/Error.h"
#include "infra/infra3/Function.h"
#include "infra/infra3/String.h"
#include "infra/infra3/Time.h"
#include "json/value.h"
#include "stream/MediaFrame.h"
#include "stream/Playlist.h"

namespace General {
namespace Stream {

class IFileListStreamHelper : public Component::IUnknown {
public:
    static const char* iid() { return "FileListStreamHelper"; }

    // Every operation below that an implementation leaves out sets the last error
    // 0x10030010 and returns false. Null output pointers give false, nothing written.

    virtual bool setOptions(const Json::Value& options) { return notImplemented(&options); }
    // Adds a frame procedure; true when attached (or attached already).
    virtual bool attach(const Infra::TFunction1<void, CMediaFrame&>& proc) { return notImplemented(&proc); }
    // Stops every helper of the group, then removes the procedure.
    virtual bool detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) {
        return notImplemented(&proc, wait);
    }
    // Adds spans to the group's timeline; null sections add nothing.
    virtual bool addTimeSections(const TimeSection* sections, uint64_t count) { return notImplemented(sections, count); }
    virtual bool setSpeed(float speed) { return notImplemented(&speed); }
    // The speed the play clock runs at now (a posted speed once it has run).
    virtual bool getSpeed(float* speed) { return notImplemented(speed); }
    virtual bool play() { return notImplemented(); }
    virtual bool pause() { return notImplemented(); }
    virtual bool step(uint32_t count, bool flag) { return notImplemented(&count, flag); }
    virtual bool seek(const Infra::CTime& time) { return notImplemented(&time); }
    // Opens the named file of this helper's list; the others of the group go to its
    // time. false, nothing posted, for a name the list lacks.
    virtual bool playFile(const char* name) { return notImplemented(name); }
    // The next file (after the last: the first) and the previous one (before the first:
    // the last), by the file open at the call, before commands still queued have run.
    virtual bool playNext() { return notImplemented(); }
    virtual bool playPrev() { return notImplemented(); }
    virtual bool getFileName(Infra::flex_string& name) { return notImplemented(&name); }
    virtual bool getCurrentTime(Infra::CTime* time) { return notImplemented(time); }
    // Joins other's group (status 2); null leaves the group for a new one of its own
    // (status 3; alone already: true, nothing changes). false with the helper itself,
    // and for null while the refresh thread drives 16 groups already (the helper stays
    // in its group, last error 0x1003000D). Called from a frame or status procedure it
    // returns true at once and the move runs later (see above), also when that later
    // move is refused.
    virtual bool syncWith(Component::TComPtr<IFileListStreamHelper> other) { return notImplemented(&other); }
    // -1 while the group has fewer than 2 helpers.
    virtual bool getSyncGroupId(int* id) { return notImplemented(id); }
    virtual bool attachStatusProc(const Infra::TFunction1<void, uint32_t>& proc) { return notImplemented(&proc); }
    virtual bool detachStatusProc(const Infra::TFunction1<void, uint32_t>& proc, bool wait) {
        return notImplemented(&proc, wait);
    }
    virtual bool getState(int* state) { return notImplemented(state); }
    virtual bool getErrorCode(uint32_t* code) { return notImplemented(code); }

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

    // The factory: a new helper on every call, with one reference for the caller; null
    // (and the last error 0x1003000D) when the refresh thread drives 16 groups already.
    class IFactory : public Component::IFactoryUnknown {
    public:
        virtual IFileListStreamHelper* create(const FileRecord* files, uint32_t count,
                                              const Json::Value& description) = 0;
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
