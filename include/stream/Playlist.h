// Records of recorded files and the timetable that turns them into one timeline.
//
// FileRecord and TimeSection are binary records the host lays out in contiguous arrays
// and hands to the file-list helper; the library copies what it reads and keeps no pointer
// into them. A Timetable is a plain value: the set of [start, end) intervals, in seconds
// since 1970, for which recordings exist. It has no lock; each owner guards its own, and
// any thread may use a timetable of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "StreamComponent/Export.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Stream {

// One recorded file as the host describes it (88 bytes).
struct FileRecord {
    const char* name;      // NUL-terminated, never null; copied, not retained
    Infra::CTime start;    // local date and time at which the recording starts
    Infra::CTime end;      // and at which it ends
    uint8_t reserved[16];  // never read
};

// A span the host adds to or takes from a timeline (64 bytes).
struct TimeSection {
    Infra::CTime start;
    Infra::CTime end;
};

static_assert(offsetof(FileRecord, start) == 8 && offsetof(FileRecord, end) == 40,
              "FileRecord: name pointer, then two 32-byte times");
static_assert(sizeof(FileRecord) == 88, "FileRecord is an 88-byte host record");
static_assert(sizeof(TimeSection) == 64, "TimeSection is a 64-byte host record");

// Sorted boundaries read in pairs: boundary 2k opens interval k and 2k+1 closes it. Every
// operation keeps them strictly increasing, so intervals are non-empty, disjoint and never
// touch (touching or overlapping spans merge). Adding and taking away treat an interval as
// [start, end); lookup alone counts the end second as inside.
class SC_API Timetable {
public:
    struct Range {
        uint64_t start;
        uint64_t end;
    };
    struct LookupResult {
        uint64_t playback_time;
        bool is_not_in_table;
    };

    // Adds or takes away [start, end); nothing happens when start >= end.
    void add(const Range& range) { update(range, true); }
    void subtract(const Range& range) { update(range, false); }
    void update(const Range& range, bool add);

    // This becomes the union of both.
    Timetable& unite(const Timetable& other);

    // {t, false} when t lies in an interval, end second included. Otherwise {start of the
    // next interval, true} forward and {end of the previous one, true} backward, both
    // wrapping around the table. {t, true} on an empty table.
    LookupResult lookup(uint64_t t, bool forward) const;

    // (index of the first boundary not less than t) / 2: intervalCount() beyond the end.
    uint64_t intervalIndex(uint64_t t) const;
    // Interval k; k must be below intervalCount().
    Range interval(uint64_t k) const;
    uint64_t intervalCount() const { return m_boundaries.size() / 2; }
    bool empty() const { return m_boundaries.empty(); }
    void clear() { m_boundaries.clear(); }
    const std::vector<uint64_t>& boundaries() const { return m_boundaries; }

private:
    std::vector<uint64_t> m_boundaries;
};

}  // namespace Stream
}  // namespace General
