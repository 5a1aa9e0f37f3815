// The playlist: the host's file records as a list with a current position, and the
// timetable of their spans.
//
// A CPlaylist is owned by one playlist stream, which guards it; it has no lock of its own
// and touches nothing outside itself. Only next, prev and the two locate operations move the
// current index. Lookups that find nothing return a reference to one process-wide empty
// record (empty name, all time fields 0).
#pragma once

#include <cstdint>
#include <vector>

#include "infra/infra3/String.h"
#include "infra/infra3/Time.h"
#include "stream/Playlist.h"

namespace General {
namespace Stream {

// One entry of the playlist; a copyable value.
struct MediaInfo {
    Infra::flex_string name;
    Infra::CTime start;
    Infra::CTime end;
};

extern const MediaInfo s_emptyMediaInfo;

// Seconds since 1970 of a local time as stored (not normalised); 0 for a time before 1970.
uint64_t toTimetableSeconds(const Infra::CTime& time);

class CPlaylist {
public:
    // One entry per record, in the array's order, and the union of their [start, end)
    // spans; a record whose start is not before its end is listed but adds no span. A count
    // above 2,147,483,647 is refused: the list stays empty and an error is logged.
    CPlaylist(const FileRecord* files, uint32_t count);

    // The record at the current index, or the empty record when the index is outside.
    const MediaInfo& current() const;
    // index + 1, wrapping to 0. true.
    bool next();
    // index - 1, wrapping to size - 1 (so -1 for an empty list). true.
    bool prev();
    // The first record with start <= t < end (times compared field by field) becomes
    // current; false and the index kept when there is none.
    bool locate(const Infra::CTime& t);
    // The first record with exactly that name becomes current; false when none (or null).
    bool locate(const char* name);
    // Record i; outside the list i becomes 0 (wrap) or size - 1. The index does not move.
    const MediaInfo& at(int i, bool wrap) const;
    // The first record with that exact name, else the empty record.
    const MediaInfo& find(const char* name) const;

    Timetable& timetable() { return m_timetable; }
    // Takes each section's [start, end) out of the timetable, in order.
    void removeTimeSections(const TimeSection* sections, uint64_t count);

    int size() const { return static_cast<int>(m_media_list.size()); }
    int currentIndex() const { return m_index; }

private:
    int findIndex(const char* name) const;

    std::vector<MediaInfo> m_media_list;
    int32_t m_index;
    Timetable m_timetable;
};

}  // namespace Stream
}  // namespace General
