// Host file records for playlist tests: times on one day, records built from them.
#pragma once

#include "infra/infra3/Time.h"
#include "stream/Playlist.h"

namespace TestSupport {

// 2024-05-01 at the given local time.
inline General::Infra::CTime at(int hour, int minute, int second = 0) {
    return General::Infra::CTime(2024, 5, 1, hour, minute, second);
}

inline General::Stream::FileRecord record(const char* name, const General::Infra::CTime& start,
                                          const General::Infra::CTime& end) {
    General::Stream::FileRecord r{};
    r.name = name;
    r.start = start;
    r.end = end;
    return r;
}

}  // namespace TestSupport
