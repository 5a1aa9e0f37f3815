/*
 * Keeps a set of time intervals as one sorted vector of boundaries and, beside it, a list of file
 * records with a current index. The constructor fills both from the same records, but afterwards
 * they are independent: taking sections out of the timetable leaves the list and the index alone.
 * Interval changes and lookups rest on binary search and on whether a boundary's index is even or
 * odd. Record searches run through the list in order, so the first match wins.
 */
#include "Playlist/Playlist.h"

#include <algorithm>
#include <cstring>

#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

const MediaInfo s_emptyMediaInfo = MediaInfo();

// The sign is tested before the cast, because a negative time_t would turn into an enormous
// second.
uint64_t toTimetableSeconds(const Infra::CTime& time) {
    const time_t seconds = time.makeTime();
    return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

// ---- Timetable -------------------------------------------------------------------------

void Timetable::update(const Range& range, bool add) {
    const uint64_t s = range.start;
    const uint64_t e = range.end;
    if (s >= e) return;
    // A boundary at an even index opens an interval, at an odd index closes one.
    const size_t want = add ? 0 : 1;
    // {10, 20, 30, 40} stands for [10, 20) and [30, 40). Adding [15, 35) finds lo at 20 and hi at
    // 40, both odd, and erasing 20 and 30 leaves {10, 40}. Subtracting it instead overwrites 20
    // with 15 and 30 with 35, giving {10, 15, 35, 40}.
    std::vector<uint64_t>& v = m_boundaries;
    std::vector<uint64_t>::iterator lo = std::lower_bound(v.begin(), v.end(), s);
    std::vector<uint64_t>::iterator hi = std::lower_bound(lo, v.end(), e);
    const size_t iLo = size_t(lo - v.begin());
    const size_t iHi = size_t(hi - v.begin());
    if (lo == hi) {
        // No boundary in [s, e): a gap (adding) or the inside of an interval (taking away)
        // is changed; the opposite case is already as wanted.
        if (iLo % 2 != want) return;
        // When the next boundary is e itself, moving it is enough: adding [5, 10) to {10, 20}
        // gives {5, 20}. Inserting a pair would leave 10 in the vector twice.
        if (lo != v.end() && *lo == e) {
            *lo = s;
        } else {
            const uint64_t pair[2] = {s, e};
            v.insert(lo, pair, pair + 2);
        }
        return;
    }
    if (iLo % 2 == want) {
        *lo = s;
        ++lo;
    }
    // iLo and iHi differ by at least 2 when both parities match, so lo <= hi stays true.
    if (iHi % 2 == want) {
        // A boundary already at e cancels out: adding [15, 30) to {10, 20, 30, 40} drops 30 as
        // well, so the touching intervals become {10, 40}.
        if (hi != v.end() && *hi == e) {
            ++hi;
        } else {
            --hi;
            *hi = e;
        }
    }
    v.erase(lo, hi);
}

// Merges two sorted lists in one pass, always taking the interval with the earlier start. The
// result is built apart because a and b refer to the vectors still being read.
Timetable& Timetable::unite(const Timetable& other) {
    if (other.empty()) return *this;
    if (empty()) {
        m_boundaries = other.m_boundaries;
        return *this;
    }
    const std::vector<uint64_t>& a = m_boundaries;
    const std::vector<uint64_t>& b = other.m_boundaries;
    std::vector<uint64_t> out;
    out.reserve(a.size() + b.size());
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() || j < b.size()) {
        const bool takeOther = i >= a.size() || (j < b.size() && b[j] <= a[i]);
        const uint64_t* taken = takeOther ? &b[j] : &a[i];
        (takeOther ? j : i) += 2;
        // The comparison includes equality, so [10, 20) and [20, 30) fuse into [10, 30). The max
        // keeps the longer end when one interval lies within the other.
        if (!out.empty() && taken[0] <= out.back()) {
            out.back() = std::max(out.back(), taken[1]);
        } else {
            out.push_back(taken[0]);
            out.push_back(taken[1]);
        }
    }
    m_boundaries.swap(out);
    return *this;
}

// With {10, 20, 30, 40}, 25 gives 30 going forward and 20 going back. Past the last end the search
// wraps: 45 gives 10 forward and 40 back. An end counts as inside here, so 20 is returned
// unchanged.
Timetable::LookupResult Timetable::lookup(uint64_t t, bool forward) const {
    if (empty()) return LookupResult{t, true};
    const uint64_t n = intervalCount();
    const uint64_t k = intervalIndex(t) % n;
    const Range r = interval(k);
    if (r.start <= t && t <= r.end) return LookupResult{t, false};
    if (forward) return LookupResult{r.start, true};
    // Adding n first keeps the unsigned subtraction from wrapping below zero when k is 0.
    return LookupResult{interval((k + n - 1) % n).end, true};
}

// Finds the first interval whose end is not before t. The result equals intervalCount() when t
// lies after all of them, so callers must reduce it before using interval().
uint64_t Timetable::intervalIndex(uint64_t t) const {
    return uint64_t(std::lower_bound(m_boundaries.begin(), m_boundaries.end(), t) - m_boundaries.begin()) / 2;
}

Timetable::Range Timetable::interval(uint64_t k) const {
    return Range{m_boundaries[2 * k], m_boundaries[2 * k + 1]};
}

// ---- CPlaylist -------------------------------------------------------------------------

CPlaylist::CPlaylist(const FileRecord* files, uint32_t count) : m_index(0) {
    // The count is read as signed: one above the signed range lists nothing.
    const int32_t n = files == nullptr ? 0 : static_cast<int32_t>(count);
    for (int32_t i = 0; i < n; ++i) {
        const FileRecord& record = files[i];
        m_media_list.push_back(
            MediaInfo{Infra::flex_string(record.name ? record.name : ""), record.start, record.end});
        m_timetable.add(Timetable::Range{toTimetableSeconds(record.start), toTimetableSeconds(record.end)});
    }
    if (m_media_list.size() != count)
        INFRA_ERROR("count:%d, m_media_list.size:%u\n", static_cast<int32_t>(count),
                    static_cast<unsigned>(m_media_list.size()));
}

const MediaInfo& CPlaylist::current() const {
    if (m_index < 0 || m_index >= size()) return s_emptyMediaInfo;
    return m_media_list[size_t(m_index)];
}

bool CPlaylist::next() {
    if (++m_index >= size()) m_index = 0;
    return true;
}

bool CPlaylist::prev() {
    if (--m_index < 0) m_index = size() - 1;
    return true;
}

bool CPlaylist::locate(const Infra::CTime& t) {
    for (int i = 0; i < size(); ++i) {
        const MediaInfo& info = m_media_list[size_t(i)];
        // The end is exclusive here, unlike in Timetable::lookup, so a time equal to a record's
        // end matches only a record that starts at or before it and ends later.
        if (info.start <= t && t < info.end) {
            m_index = i;
            return true;
        }
    }
    return false;
}

bool CPlaylist::locate(const char* name) {
    const int i = findIndex(name);
    if (i < 0) return false;
    m_index = i;
    return true;
}

const MediaInfo& CPlaylist::at(int i, bool wrap) const {
    if (m_media_list.empty()) return s_emptyMediaInfo;
    if (i < 0 || i >= size()) i = wrap ? 0 : size() - 1;
    return m_media_list[size_t(i)];
}

const MediaInfo& CPlaylist::find(const char* name) const {
    const int i = findIndex(name);
    // The list is filled only in the constructor, so the reference to a record holds for as long
    // as the playlist lives.
    return i < 0 ? s_emptyMediaInfo : m_media_list[size_t(i)];
}

void CPlaylist::removeTimeSections(const TimeSection* sections, uint64_t count) {
    if (sections == nullptr) return;
    for (uint64_t i = 0; i < count; ++i)
        m_timetable.subtract(
            Timetable::Range{toTimetableSeconds(sections[i].start), toTimetableSeconds(sections[i].end)});
}

int CPlaylist::findIndex(const char* name) const {
    if (name == nullptr) return -1;
    for (int i = 0; i < size(); ++i)
        if (std::strcmp(m_media_list[size_t(i)].name.c_str(), name) == 0) return i;
    return -1;
}

}  // namespace Stream
}  // namespace General
