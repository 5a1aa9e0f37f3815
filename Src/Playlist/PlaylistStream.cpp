// The playlist stream: its play clock, the file it has open and the jumps that keep the
// clock inside the timetable.
#include "Playlist/PlaylistStream.h"

#include <cmath>
#include <limits>

#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Stream {

using Component::TComPtr;
using Infra::CGuard;
using Infra::CTime;

namespace {

// Also the starting value of m_lastInspected: a position divided by 1000 can never reach it, so
// the first inspection is not skipped.
const uint64_t kMaxPosition = std::numeric_limits<uint64_t>::max();

// A record's time rebuilt from its six fields, in seconds since 1970 (0 before).
uint64_t normalisedSeconds(const CTime& t) {
    return toTimetableSeconds(CTime(t.year, t.month, t.day, t.hour, t.minute, t.second));
}

// The local time of a position in seconds.
CTime timeOfSeconds(uint64_t seconds) {
    // Without the cap, a huge position would not fit time_t and could come out negative.
    const uint64_t most = static_cast<uint64_t>(std::numeric_limits<time_t>::max());
    return CTime(static_cast<time_t>(seconds > most ? most : seconds));
}

// position + delta, kept inside [0, kMaxPosition].
uint64_t moved(uint64_t position, int64_t delta) {
    if (delta >= 0) {
        const uint64_t d = static_cast<uint64_t>(delta);
        // Comparing against the room that is left avoids the overflow that testing position + d
        // would cause.
        return kMaxPosition - position < d ? kMaxPosition : position + d;
    }
    // Negating the smallest int64_t directly would overflow. For -2000 this computes 1999 + 1 =
    // 2000.
    const uint64_t back = static_cast<uint64_t>(-(delta + 1)) + 1;  // |delta| without overflow
    return position > back ? position - back : 0;
}

}  // namespace

// ---- PlayClock --------------------------------------------------------------------------

PlayClock::PlayClock() : m_base(0), m_wall(0), m_speed(1.0), m_paused(true) {
    set(0, false);
}

// Base plus speed times elapsed wall time. From base 10000, 1500 ms at speed 2 give 13000, and 500
// ms at speed -1 give 9500. A paused clock ignores elapsed.
uint64_t PlayClock::position(int64_t elapsed) const {
    if (m_paused) return m_base;
    // Truncated toward zero, and kept inside [0, the largest position] (in double, so a
    // huge speed never converts out of range).
    const double d = std::trunc(m_speed * static_cast<double>(elapsed));
    const double range = 18446744073709551616.0;  // 2^64
    if (d >= 0.0) {
        if (d >= range) return kMaxPosition;
        const uint64_t forward = static_cast<uint64_t>(d);
        return kMaxPosition - m_base < forward ? kMaxPosition : m_base + forward;
    }
    if (-d >= static_cast<double>(m_base)) return 0;
    const uint64_t back = static_cast<uint64_t>(-d);
    return m_base > back ? m_base - back : 0;
}

uint64_t PlayClock::now() const {
    const uint64_t wallNow = CTime::getCurrentMilliSecond();
    // If the wall clock was set back, elapsed counts as 0, so the position holds at the base
    // instead of jumping.
    const uint64_t elapsed = wallNow > m_wall ? wallNow - m_wall : 0;
    return position(static_cast<int64_t>(elapsed));
}

// Folds the time played so far into the base, so that a change of speed applies only from now on.
// With base 10000, 3000 ms at speed 1 make the base 13000; 1000 ms later at speed 2 the position
// is 15000. Without it the new speed would apply to all 4000 ms and give 18000.
void PlayClock::rebase() {
    const uint64_t wallNow = CTime::getCurrentMilliSecond();
    m_base = position(static_cast<int64_t>(wallNow > m_wall ? wallNow - m_wall : 0));
    m_wall = wallNow;
}

void PlayClock::set(uint64_t ms, bool running) {
    m_wall = CTime::getCurrentMilliSecond();
    m_base = ms;
    m_paused = !running;
}

void PlayClock::pause() {
    // This must come before the flag is set: a paused clock reports its base, so the time since
    // the last rebase would be lost.
    rebase();
    m_paused = true;
}

void PlayClock::resume() {
    // While the clock is still paused this keeps the base and only moves the wall time to now, so
    // the length of the pause is not counted as playing.
    rebase();
    m_paused = false;
}

void PlayClock::setSpeed(double speed) {
    if (!std::isfinite(speed)) return;
    rebase();
    m_speed = speed;
}

// ---- CPlaylistStream --------------------------------------------------------------------

CPlaylistStream::CPlaylistStream(const FileRecord* files, uint32_t count, const Json::Value& description)
    : m_dataSignal(8),
      m_statusSignal(8),
      m_playlist(new CPlaylist(files, count)),
      m_description(description),
      m_state(0),
      m_lastInspected(kMaxPosition) {
    // The first record stands as the open one before any file is opened, so getFileName already
    // has an answer.
    m_open = m_playlist->current();
    // This is a copy. setTimetable replaces it and inspect follows it, while getPlaylistTimetable
    // keeps reporting the playlist's own.
    m_timetable = m_playlist->timetable();
}

CPlaylistStream::~CPlaylistStream() {
    {
        CGuard guard(m_infoLock);
        // With the playlist gone, an inspection returns at once and the other methods take their
        // null branch.
        m_playlist.reset();
    }
    closeFile();
}

// The stream is taken out under m_mutex, but the state signal and the detach run with the lock
// released, so a handler that needs it is not blocked by this thread. A second call finds nothing
// to close and sends no signal.
void CPlaylistStream::closeFile() {
    TComPtr<IFileStreamHelper> old;
    {
        CGuard guard(m_mutex);
        old.swap(m_fileStream);
    }
    if (!old) return;
    setState(0);
    old->detach(dataProc(), true);
}

// Resumes the current record if its file is open and paused, and otherwise closes the open file
// and starts the current one. m_infoLock guards the playlist, clock, state and open record;
// m_mutex guards the file stream. Where both are held, m_mutex is taken first, and code holding
// m_infoLock must not then take m_mutex, or two threads could deadlock.
bool CPlaylistStream::play() {
    MediaInfo record;
    uint32_t state = 0;
    bool sameOpen = false;
    {
        CGuard guard(m_infoLock);
        if (m_playlist) record = m_playlist->current();
        state = m_state;
        sameOpen = record.name == m_open.name;
    }
    bool open = false;
    {
        CGuard guard(m_mutex);
        open = static_cast<bool>(m_fileStream);
    }
    if (open && sameOpen) {
        INFRA_WARN("this file is opened \n");
        // A file that is already playing is left alone and reported as false; only state 2,
        // paused, is resumed.
        if (state != 2) return false;
        {
            CGuard guard(m_infoLock);
            m_clock.resume();
        }
        bool result = false;
        {
            CGuard guard(m_mutex);
            if (m_fileStream) result = m_fileStream->play();
        }
        if (result) setState(1);
        return result;
    }
    {
        CGuard guard(m_infoLock);
        // Set before the old file is closed, so status handlers called by closeFile already see
        // the new record.
        m_open = record;
    }
    closeFile();

    bool result = false;
    {
        CGuard guard(m_mutex);
        TComPtr<IFileStreamHelper> created = Component::createObject<IFileStreamHelper>(
            std::string(record.name.c_str()), m_description, Component::s_localClassID,
            Component::s_localServerInfo);
        double speed = 1.0;
        uint64_t now = 0;
        {
            CGuard info(m_infoLock);
            speed = m_clock.getSpeed();
            // Forward play begins at the record's start and reverse play at its end, so a record
            // from 100 s to 160 s sets the clock to 100000 ms or 160000 ms.
            const uint64_t t = normalisedSeconds(speed > 0.0 ? record.start : record.end);
            m_clock.set(t * 1000, true);
            now = m_clock.now();
        }
        if (created) {
            if (speed != 1.0) created->setSpeed(static_cast<float>(speed));
            // For reverse play the new file is sent to its end, to match the clock set above.
            if (speed < 0.0) created->seek(timeOfSeconds(now / 1000));
            // Attached before the file plays, so that its first frames find a receiver.
            created->attach(dataProc());
            created->play();
            m_fileStream = created;
            result = true;
        }
    }
    if (result) {
        // Status 1 is sent for each newly opened file, while setState sends 0 for a change of
        // state. Both wait until m_mutex is released.
        m_statusSignal(1);
        setState(1);
    }
    return result;
}

bool CPlaylistStream::pause() {
    {
        CGuard guard(m_infoLock);
        m_clock.pause();
    }
    bool result = false;
    {
        CGuard guard(m_mutex);
        if (m_fileStream) result = m_fileStream->pause();
    }
    // The clock stops in any case, but the state becomes 2 only when an open file accepted the
    // pause.
    if (result) setState(2);
    return result;
}

bool CPlaylistStream::stop() {
    {
        CGuard guard(m_infoLock);
        // Pausing keeps the position reached, so getCurrentTime goes on reporting it after the
        // stop.
        m_clock.pause();
    }
    closeFile();
    return true;
}

bool CPlaylistStream::setSpeed(float speed) {
    // A speed that is not finite changes nothing, in the clock or the file, yet still reports
    // true.
    if (!std::isfinite(speed)) return true;
    {
        CGuard guard(m_infoLock);
        // The clock also remembers the speed for files opened later, since play() reads it from
        // there.
        m_clock.setSpeed(speed);
    }
    CGuard guard(m_mutex);
    if (m_fileStream) m_fileStream->setSpeed(speed);
    return true;
}

// Works only on a paused clock. The clock moves first, then the file, and a step across the edge
// of the open record goes on to the neighbouring record.
bool CPlaylistStream::step(uint32_t count, bool flag) {
    uint64_t target = 0;
    double speed = 1.0;
    uint32_t state = 0;
    uint64_t start = 0, end = 0;
    {
        CGuard guard(m_infoLock);
        if (!m_clock.isPaused()) return false;
        speed = m_clock.getSpeed();
        // Three steps forward move the clock 120 ms, or 6000 ms with the flag set; in reverse they
        // move it back 6000 ms either way. The largest count times 2000 still fits int64_t.
        const int64_t increment = speed > 0.0 ? (flag ? 2000 : 40) : -2000;
        target = moved(m_clock.now(), increment * static_cast<int64_t>(count));
        m_clock.set(target, false);
        state = m_state;
        start = normalisedSeconds(m_open.start);
        end = normalisedSeconds(m_open.end);
    }
    if (state != 2) return true;
    {
        CGuard guard(m_mutex);
        if (m_fileStream) m_fileStream->step(count, flag);
    }
    const uint64_t second = target / 1000;
    if (speed > 0.0) {
        if (second >= end) {
            playNext();
            // playNext leaves the new file running, so it is paused again to stay in stepping
            // mode.
            pause();
        }
    } else if (second <= start) {
        playPrev();
        pause();
    }
    return true;
}

// Picks the record that holds t, moves its file there and then sets the clock. When no record
// holds t, the open file is left as it is, but the clock still runs from t and the state becomes
// 1.
bool CPlaylistStream::seek(const CTime& t) {
    uint64_t ms = toTimetableSeconds(t) * 1000;
    bool found = false;
    {
        CGuard guard(m_infoLock);
        found = m_playlist && m_playlist->locate(t);
    }
    if (found) {
        // Opens the record's file if another one was open, or resumes it if it was paused. It has
        // to precede the file's seek, which needs the stream in place.
        play();
        CGuard guard(m_mutex);
        if (m_fileStream) {
            m_fileStream->seek(t);
            CTime real;
            // The file may land on a different time from the one asked for, so the clock follows
            // the time it reports.
            if (m_fileStream->getCurrentTime(&real)) ms = toTimetableSeconds(real) * 1000;
        }
    }
    {
        CGuard guard(m_infoLock);
        // This comes after play(), which sets the clock to the edge of a newly opened record and
        // would otherwise overwrite the target.
        m_clock.set(ms, true);
    }
    setState(1);
    return true;
}

bool CPlaylistStream::playFile(const char* name) {
    {
        CGuard guard(m_infoLock);
        if (!m_playlist || !m_playlist->locate(name)) return false;
    }
    play();
    return true;
}

bool CPlaylistStream::playNext() {
    {
        CGuard guard(m_infoLock);
        if (m_playlist) m_playlist->next();
    }
    // Called after the guard's scope has ended, because play() takes m_infoLock itself.
    play();
    return true;
}

bool CPlaylistStream::playPrev() {
    {
        CGuard guard(m_infoLock);
        if (m_playlist) m_playlist->prev();
    }
    play();
    return true;
}

bool CPlaylistStream::getSpeed(float* speed) {
    if (!speed) return false;
    CGuard guard(m_infoLock);
    *speed = static_cast<float>(m_clock.getSpeed());
    return true;
}

bool CPlaylistStream::getFileName(Infra::flex_string& name) {
    CGuard guard(m_infoLock);
    name.clear();
    // Names the record last opened, which can differ from the playlist's current one after a
    // locate that was not followed by play().
    name = m_open.name;
    return true;
}

bool CPlaylistStream::getCurrentTime(CTime* time) {
    if (!time) return false;
    uint64_t now = 0;
    {
        CGuard guard(m_infoLock);
        now = m_clock.now();
    }
    *time = timeOfSeconds(now / 1000);
    return true;
}

bool CPlaylistStream::getState(int* state) {
    if (!state) return false;
    CGuard guard(m_infoLock);
    *state = static_cast<int>(m_state);
    return true;
}

// Returns a copy made under the lock, because a reference into the playlist would dangle once the
// destructor drops it.
MediaInfo CPlaylistStream::getMediaInfo(int index, bool wrap) {
    CGuard guard(m_infoLock);
    return m_playlist ? m_playlist->at(index, wrap) : s_emptyMediaInfo;
}

MediaInfo CPlaylistStream::getMediaInfo(const char* name) {
    CGuard guard(m_infoLock);
    return m_playlist ? m_playlist->find(name) : s_emptyMediaInfo;
}

int CPlaylistStream::getCurrentIndex() {
    CGuard guard(m_infoLock);
    return m_playlist ? m_playlist->currentIndex() : 0;
}

bool CPlaylistStream::attach(const Infra::TFunction1<void, CMediaFrame&>& proc) {
    return Infra::Detail::attachAccepted(m_dataSignal.attach(proc, 0));
}

bool CPlaylistStream::detach(const Infra::TFunction1<void, CMediaFrame&>& proc, bool wait) {
    return m_dataSignal.detach(proc, wait) >= 0;
}

bool CPlaylistStream::attachStatusProc(const Infra::TFunction1<void, uint32_t>& proc) {
    return Infra::Detail::attachAccepted(m_statusSignal.attach(proc, 0));
}

bool CPlaylistStream::detachStatusProc(const Infra::TFunction1<void, uint32_t>& proc, bool wait) {
    return m_statusSignal.detach(proc, wait) >= 0;
}

void CPlaylistStream::setTimetable(const Timetable& timetable) {
    CGuard guard(m_infoLock);
    m_timetable = timetable;
}

Timetable CPlaylistStream::getPlaylistTimetable() {
    CGuard guard(m_infoLock);
    return m_playlist ? m_playlist->timetable() : Timetable();
}

void CPlaylistStream::inspect() {
    Timetable::LookupResult found{0, false};
    bool paused = false;
    {
        CGuard guard(m_infoLock);
        if (!m_playlist || m_playlist->size() == 0 || m_state == 0) return;
        paused = m_state == 2;
        const uint64_t second = m_clock.now() / 1000;
        if (second == m_lastInspected) return;
        m_lastInspected = second;
        found = m_timetable.lookup(second, m_clock.getSpeed() > 0.0);
    }
    bool moved = false;
    if (found.is_not_in_table) {
        INFRA_WARN("not in timetable \n");
        seek(timeOfSeconds(found.playback_time));
        moved = true;
    } else {
        bool reopen = false;
        {
            CGuard guard(m_infoLock);
            if (m_playlist && m_playlist->locate(timeOfSeconds(found.playback_time))) {
                const uint64_t t = found.playback_time;
                reopen = t < normalisedSeconds(m_open.start) || t > normalisedSeconds(m_open.end);
            }
        }
        if (reopen) moved = play();
    }
    // The seek or play of a jump sets the stream playing; a stream the host paused stays
    // paused where the jump put it, its new file paused too.
    if (moved && paused) {
        pause();
        return;
    }
    uint32_t state = 0;
    {
        CGuard guard(m_infoLock);
        state = m_state;
    }
    if (state == 2) {
        CGuard guard(m_mutex);
        if (m_fileStream) m_fileStream->pause();
    }
}

// Commands run on the calling thread and their results are dropped. Times arrive in seconds and
// are converted to local time before the seek, and unknown types are ignored.
void CPlaylistStream::action(const SyncCommand& command) {
    switch (command.type) {
        case SyncCommand::kPlay:
            INFRA_DEBUG("tracepoint:\n");
            play();
            break;
        case SyncCommand::kPause:
            INFRA_DEBUG("tracepoint:\n");
            pause();
            break;
        case SyncCommand::kStop:
            INFRA_DEBUG("tracepoint:\n");
            stop();
            break;
        case SyncCommand::kSetSpeed:
            INFRA_DEBUG("tracepoint:\n");
            setSpeed(command.speed);
            break;
        case SyncCommand::kStep:
            INFRA_DEBUG("tracepoint:\n");
            step(command.count, command.flag);
            break;
        case SyncCommand::kSeek:
            INFRA_DEBUG("tracepoint:\n");
            seek(timeOfSeconds(command.time));
            break;
        case SyncCommand::kPlayFile:
            INFRA_DEBUG("tracepoint:\n");
            playFile(command.name.c_str());
            break;
        case SyncCommand::kSeekToFile:
            INFRA_DEBUG("tracepoint:\n");
            seek(timeOfSeconds(command.seconds));
            break;
        default:
            break;
    }
}

void CPlaylistStream::onData(CMediaFrame& frame) {
    m_dataSignal(frame);
}

void CPlaylistStream::setState(uint32_t state) {
    {
        CGuard guard(m_infoLock);
        // Setting the same state again sends nothing, so handlers hear only of real changes.
        if (state == m_state) return;
        m_state = state;
    }
    // Sent after the lock is released, so a handler can call getState, which takes m_infoLock.
    m_statusSignal(0);
}

}  // namespace Stream
}  // namespace General
