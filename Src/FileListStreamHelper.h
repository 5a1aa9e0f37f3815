// The file-list stream helper over one playlist stream and its sync group.
//
// Locks: group membership changes (construction, destruction, syncWith) take the
// process-wide membership mutex first, then a group's mutex, then the stream's. Posters
// read the group pointer under m_groupLock, which syncWith takes to replace it. A helper
// released inside a pass of the refresh thread is deleted after that pass; one released
// inside its own frame procedure is deleted on the teardown thread once that delivery
// has returned.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "Playlist/PlaylistStream.h"
#include "Playlist/SyncGroup.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "stream/FileListStreamHelper.h"

namespace General {
namespace Stream {

class CFileListStreamHelper : public IFileListStreamHelper {
public:
    CFileListStreamHelper(const FileRecord* files, uint32_t count, const Json::Value& description);
    ~CFileListStreamHelper() override;

    // false when the refresh thread refused the helper's group: it would never play.
    bool isTicked();

    void destroy() override;
    Infra::CVersion getVersion() override;

    bool setOptions(const Json::Value& options) override;
    bool attach(const Infra::TFunction1<void, CMediaFrame&>& proc) override;
    bool detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) override;
    bool addTimeSections(const TimeSection* sections, uint64_t count) override;
    bool setSpeed(float speed) override;
    bool getSpeed(float* speed) override;
    bool play() override;
    bool pause() override;
    bool step(uint32_t count, bool flag) override;
    bool seek(const Infra::CTime& time) override;
    bool playFile(const char* name) override;
    bool playNext() override;
    bool playPrev() override;
    bool getFileName(Infra::flex_string& name) override;
    bool getCurrentTime(Infra::CTime* time) override;
    bool syncWith(Component::TComPtr<IFileListStreamHelper> other) override;
    bool getSyncGroupId(int* id) override;
    bool attachStatusProc(const Infra::TFunction1<void, uint32_t>& proc) override;
    bool detachStatusProc(const Infra::TFunction1<void, uint32_t>& proc, bool wait) override;
    bool getState(int* state) override;
    bool getErrorCode(uint32_t* code) override;

    void onData(CMediaFrame& frame);
    void onStatus(uint32_t code);

private:
    Infra::TFunction1<void, CMediaFrame&> dataProc() {
        return Infra::TFunction1<void, CMediaFrame&>(&CFileListStreamHelper::onData, this);
    }
    Infra::TFunction1<void, uint32_t> statusProc() {
        return Infra::TFunction1<void, uint32_t>(&CFileListStreamHelper::onStatus, this);
    }
    void post(SyncCommand& command);
    // syncWith on a thread outside a pass.
    bool moveTo(CFileListStreamHelper* peer);
    // With the membership mutex held: out of the group (the group when it is now empty,
    // for the caller to delete once its locks are left), and into one.
    CSyncGroup* leaveGroup();
    void joinGroup(CSyncGroup* group);

    Infra::TSignal1<CMediaFrame&> m_dataSignal;
    Infra::TSignal1<uint32_t> m_statusSignal;
    std::unique_ptr<CPlaylistStream> m_stream;
    CSyncGroup* m_group;  // guarded by m_groupLock; written under the membership mutex too
    Infra::CMutex m_groupLock;
    std::atomic<bool> m_destroyPending;  // released inside its own delivery
};

}  // namespace Stream
}  // namespace General
