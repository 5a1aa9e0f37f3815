// CTime's zone settings: the C runtime's offset, the configured zone and daylight
// saving, and the fixed table of zone offsets.
#include <atomic>

#include "infra/infra3/PrintLog.h"
#include "infra/infra3/Time.h"

namespace General {
namespace Infra {

namespace {

// Both markers lie outside what the setters can store (at most 50400 for the zone, 0 or 1 for
// daylight saving), so they cannot be mistaken for a setting.
constexpr int32_t kZoneNotSet = 0x0FFFFFFF;
constexpr int32_t kDstNotSet = -1;

std::atomic<int32_t> g_zoneOffset{kZoneNotSet};
std::atomic<int32_t> g_dst{kDstNotSet};

struct ZoneEntry {
    int32_t index;
    // Positive east of GMT: 19800 is 5 hours 30 minutes.
    int32_t seconds;
    const char* name;
};

// In this order, not sorted by offset; entry 33 keeps its one-digit hour.
const ZoneEntry kZoneTable[] = {
    {0, 0, "GMT+00:00"},       {1, 3600, "GMT+01:00"},    {2, 7200, "GMT+02:00"},
    {3, 10800, "GMT+03:00"},   {4, 12600, "GMT+03:30"},   {5, 14400, "GMT+04:00"},
    {6, 16200, "GMT+04:30"},   {7, 18000, "GMT+05:00"},   {8, 19800, "GMT+05:30"},
    {9, 20700, "GMT+05:45"},   {10, 21600, "GMT+06:00"},  {11, 23400, "GMT+06:30"},
    {12, 25200, "GMT+07:00"},  {13, 28800, "GMT+08:00"},  {14, 32400, "GMT+09:00"},
    {15, 34200, "GMT+09:30"},  {16, 36000, "GMT+10:00"},  {17, 39600, "GMT+11:00"},
    {18, 43200, "GMT+12:00"},  {19, 46800, "GMT+13:00"},  {20, -3600, "GMT-01:00"},
    {21, -7200, "GMT-02:00"},  {22, -10800, "GMT-03:00"}, {23, -12600, "GMT-03:30"},
    {24, -14400, "GMT-04:00"}, {25, -18000, "GMT-05:00"}, {26, -21600, "GMT-06:00"},
    {27, -25200, "GMT-07:00"}, {28, -28800, "GMT-08:00"}, {29, -32400, "GMT-09:00"},
    {30, -36000, "GMT-10:00"}, {31, -39600, "GMT-11:00"}, {32, -43200, "GMT-12:00"},
    {33, -16200, "GMT-4:30"},  {34, 37800, "GMT+10:30"},  {35, 50400, "GMT+14:00"},
};
// Lookups go by position, so an entry inserted in the middle would shift the meaning of every
// later index.
constexpr int kZoneCount = sizeof(kZoneTable) / sizeof(kZoneTable[0]);
static_assert(kZoneCount == 36, "the zone table has 36 entries");

}  // namespace

int CTime::getTimeZoneOffset() {
    // Does not reflect setTimeZone, whose value is kept separately in g_zoneOffset.
    return Infra_getTimeZoneOffset();
}

int CTime::disableTimeZone() {
    Infra_disableTimeZone();
    return 0;
}

bool CTime::setTimeZone(int seconds) {
    // Accepts -43200 to 50400, 12 hours west to 14 hours east, whether or not the table has that
    // offset. A refused value leaves the former setting.
    if (seconds < -43200 || seconds >= 50401) return false;
    g_zoneOffset.store(seconds, std::memory_order_relaxed);
    return true;
}

bool CTime::setDST(bool on) {
    g_dst.store(on ? 1 : 0, std::memory_order_relaxed);
    return true;
}

// Returns -1 until setDST has been called.
int CTime::getDST() {
    return g_dst.load(std::memory_order_relaxed);
}

bool CTime::getTimeZoneInfo(TimeZoneInfo& info) {
    const int32_t zone = g_zoneOffset.load(std::memory_order_relaxed);
    const int32_t dst = g_dst.load(std::memory_order_relaxed);
    // Both settings are needed; otherwise info is left untouched.
    if (zone == kZoneNotSet || dst == kDstNotSet) return false;
    // The local fields are counted as if they were UTC, then the offsets are taken off: local
    // 10:00 with zone 3600 and daylight saving on gives 08:00 UTC.
    info.utcSeconds = static_cast<int64_t>(getCurrentTime().makeUTCTime()) - zone - (dst == 1 ? 3600 : 0);
    info.zoneOffset = zone;
    info.daylightSaving = dst;
    return true;
}

int CTime::getTimeZonefromTable(int index) {
    if (index < 0 || index >= kZoneCount) {
        INFRA_ERROR("CTime::getTimeZonefromTable, zoneIndex error:%d\n", index);
        // 0 is also the offset of entry 0, so only the log tells a bad index apart.
        return 0;
    }
    return kZoneTable[index].seconds;
}

}  // namespace Infra
}  // namespace General
