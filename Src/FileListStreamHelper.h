// The file-list stream helper over one playlist stream and its sync group.
//
// Locks, in the order they are taken: the process-wide membership mutex (group changes:
// destruction and syncWith), m_groupLock (posters read the group pointer under it; it
// is replaced under both), a group's mutex, then the stream's. None of them is held
// while the helper waits for a delivery or fires a status: syncWith leaves its group,
// takes the peer's time with no lock held, then joins. A tick holds its group's mutex
// while a member closes a file, which waits for that file's delivery; so whatever needs
// a group's mutex from inside a frame procedure or a pass of the refresh thread (a
// status procedure) runs on the teardown thread: syncWith, and the destruction of any
// file-list helper. The refresh thread thus waits for a delivery only inside a tick.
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
    // syncWith on a thread outside a pass and outside any delivery; the caller keeps
    // this helper and peer alive across it.
    bool moveTo(CFileListStreamHelper* peer);

private:
    Infra::TFunction1<void, CMediaFrame&> dataProc() {
        return Infra::TFunction1<void, CMediaFrame&>(&CFileListStreamHelper::onData, this);
    }
    Infra::TFunction1<void, uint32_t> statusProc() {
        return Infra::TFunction1<void, uint32_t>(&CFileListStreamHelper::onStatus, this);
    }
    void post(SyncCommand& command);
    // With the membership mutex held: out of the group (the group when it is now empty,
    // for the caller to delete once its locks are left), and into one.
    CSyncGroup* leaveGroup();
    void joinGroup(CSyncGroup* group);

    Infra::TSignal1<CMediaFrame&> m_dataSignal;
    Infra::TSignal1<uint32_t> m_statusSignal;
    std::unique_ptr<CPlaylistStream> m_stream;
    CSyncGroup* m_group;  // guarded by m_groupLock; written under the membership mutex too
    Infra::CMutex m_groupLock;
    std::atomic<bool> m_destroyPending;  // released, waiting for the teardown thread
};

}  // namespace Stream
}  // namespace General
