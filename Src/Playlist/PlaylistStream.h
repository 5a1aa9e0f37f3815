// The playlist stream: a list of recorded files played as one timeline.
//
// A play clock says where on the timeline playback stands; the stream opens the file
// that holds the current position through one file stream helper at a time (made
// through the registry: "FileStreamHelper", class id "Local"), hands that helper's frames
// to its own frame procedures, and once per clock second (inspect) jumps over the gaps
// between recordings or moves on to the file that covers the position. Status codes: 0
// the state changed, 1 a file was opened. States: 0 stopped, 1 playing, 2 paused.
//
// Threads and locks: the sync group's refresh thread carries out commands (action) and
// inspections; host threads call the getters and, through the file-list helper, pause,
// setSpeed and seek; source threads deliver frames through onData. m_mutex guards the
// file stream pointer and every call into the open file stream; m_infoLock, a leaf never
// held across a signal fire or a file-helper call, guards the clock, the state, the open
// record, the playlist and the timetables, which host getters read while the refresh
// thread writes them. An old file stream is taken out under m_mutex and detached (waiting
// for a delivery in progress) after m_mutex is left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Playlist/Playlist.h"
#include "component/ComPtr.h"
#include "infra/infra3/Mutex.h"
#include "infra/infra3/Signal.h"
#include "infra/infra3/String.h"
#include "json/value.h"
#include "stream/FileStreamHelper.h"

namespace General {
namespace Stream {

// Positions in milliseconds since 1970 (UTC). Rebased on every change, so reading the
// position costs one monotonic clock reading and one multiplication. No lock: its owner
// guards it.
class PlayClock {
public:
    // Speed 1.0, paused at 0.
    PlayClock();

    // The position elapsed ms after the last rebase: base while paused, else base plus
    // speed times elapsed, saturating at 0 and at the largest position.
    uint64_t position(int64_t elapsed) const;
    uint64_t now() const;
    void rebase();
    void set(uint64_t ms, bool running);
    void pause();
    void resume();
    // A speed that is not finite is ignored.
    void setSpeed(double speed);
    double getSpeed() const { return m_speed; }
    bool isPaused() const { return m_paused; }

private:
    uint64_t m_base;
    uint64_t m_wall;  // the monotonic milliseconds at the last rebase
    double m_speed;
    bool m_paused;
};

class CPlaylistStream;

// One playback command of a sync group, copied by value; the fields a type reads:
// 2 speed; 3 count and flag; 4 time; 5 name (owned) and seconds; 6 seconds.
struct SyncCommand {
    enum Type : uint32_t {
        kPlay = 0,
        kPause = 1,
        kSetSpeed = 2,
        kStep = 3,
        kSeek = 4,
        kPlayFile = 5,
        kSeekToFile = 6,
        kStop = 7,
    };
    uint32_t type = kPlay;
    float speed = 1.0f;
    uint32_t count = 0;
    bool flag = false;
    uint64_t time = 0;      // seconds since 1970
    std::string name;
    uint64_t seconds = 0;   // the named file's start second (its end when not playing forwards)
    CPlaylistStream* origin = nullptr;
};

class CPlaylistStream {
public:
    CPlaylistStream(const FileRecord* files, uint32_t count, const Json::Value& description);
    ~CPlaylistStream();
    CPlaylistStream(const CPlaylistStream&) = delete;
    CPlaylistStream& operator=(const CPlaylistStream&) = delete;

    // Opens the current record's file (or resumes it when it is open and paused).
    bool play();
    bool pause();
    // Pauses the clock and closes the file; the open record stays. true.
    bool stop();
    // true; a speed that is not finite changes nothing.
    bool setSpeed(float speed);
    // Only while the clock is paused: moves it by count steps of 40 ms (2000 ms with
    // flag) forwards, or of 2000 ms backwards at a speed not above 0; at 0 it stops.
    bool step(uint32_t count, bool flag);
    // Sets the clock to t (before 1970: 0), opening the record that holds it. true.
    bool seek(const Infra::CTime& t);
    bool playFile(const char* name);
    bool playNext();
    bool playPrev();

    // Null output pointers give false, nothing written.
    bool getSpeed(float* speed);
    bool getFileName(Infra::flex_string& name);
    bool getCurrentTime(Infra::CTime* time);
    bool getState(int* state);
    MediaInfo getMediaInfo(int index, bool wrap);
    MediaInfo getMediaInfo(const char* name);
    int getCurrentIndex();

    bool attach(const Infra::TFunction1<void, CMediaFrame&>& proc);
    bool detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait);
    bool attachStatusProc(const Infra::TFunction1<void, uint32_t>& proc);
    bool detachStatusProc(const Infra::TFunction1<void, uint32_t>& proc, bool wait);

    void setTimetable(const Timetable& timetable);
    // A copy of the playlist's own timetable.
    Timetable getPlaylistTimetable();

    // On the refresh thread: once per clock second, keeps the clock inside the timetable.
    void inspect();
    void action(const SyncCommand& command);
    // The procedure attached to each file stream: the frames go to the frame procedures.
    void onData(CMediaFrame& frame);
    // A changed state fires status 0.
    void setState(uint32_t state);

private:
    Infra::TFunction1<void, CMediaFrame&> dataProc() {
        return Infra::TFunction1<void, CMediaFrame&>(&CPlaylistStream::onData, this);
    }
    // Takes the file stream out and, when there was one, reports state 0 and detaches.
    void closeFile();

    Infra::TSignal1<CMediaFrame&> m_dataSignal;
    Infra::TSignal1<uint32_t> m_statusSignal;
    Component::TComPtr<IFileStreamHelper> m_fileStream;  // guarded by m_mutex
    std::unique_ptr<CPlaylist> m_playlist;               // guarded by m_infoLock
    const Json::Value m_description;
    uint32_t m_state;                 // guarded by m_infoLock
    MediaInfo m_open;                 // guarded by m_infoLock
    uint64_t m_lastInspected;         // guarded by m_infoLock
    Timetable m_timetable;            // guarded by m_infoLock
    PlayClock m_clock;                // guarded by m_infoLock
    Infra::CMutex m_mutex;
    Infra::CMutex m_infoLock;
};

}  // namespace Stream
}  // namespace General
