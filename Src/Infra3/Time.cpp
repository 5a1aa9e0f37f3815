// CTime and SystemTime: construction, conversion, arithmetic, comparison and text.
#include "infra/infra3/Time.h"

#include <atomic>
#include <cstring>

#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

namespace {

// Ceiling for adding milliseconds to a SystemTime: the last millisecond of the last supported
// second.
constexpr int64_t kLastMs = Infra_lastSupportedSecond * 1000 + 999;

// The record's milliseconds stay zero, because a CTime counts whole seconds.
SystemTime toRecord(const CTime& t) {
    SystemTime r = {};
    r.year = t.year;
    r.month = t.month;
    r.day = t.day;
    r.weekday = t.weekday;
    r.hour = t.hour;
    r.minute = t.minute;
    r.second = t.second;
    return r;
}

// Copies the seven calendar fields; the reserved field is the caller's.
void fromRecord(const SystemTime& r, CTime& t) {
    t.year = r.year;
    t.month = r.month;
    t.day = r.day;
    t.weekday = r.weekday;
    t.hour = r.hour;
    t.minute = r.minute;
    t.second = r.second;
}

// Counts the fields as they stand, without the local zone that makeTime applies. Shifts and
// differences build on this count.
int64_t zoneFreeSeconds(const CTime& t) {
    const SystemTime r = toRecord(t);
    return static_cast<int64_t>(Infra_timeToSeconds(&r));
}

// Seconds plus a signed delta, saturating into [0, last supported second].
int64_t shiftSeconds(int64_t seconds, int64_t delta) {
    int64_t sum;
    // The sum overflows only when both operands have the same sign, so the sign of delta tells
    // which end was passed: 10 plus INT64_MAX gives the last supported second.
    if (__builtin_add_overflow(seconds, delta, &sum)) return delta > 0 ? Infra_lastSupportedSecond : 0;
    // A sum that fits is still clamped: 100 shifted by -500 is -400 and becomes 0.
    return sum < 0 ? 0 : (sum > Infra_lastSupportedSecond ? Infra_lastSupportedSecond : sum);
}

// The seconds must not be negative, since the cast would turn them into a huge unsigned value.
// Callers pass them through shiftSeconds first. The reserved field of t is kept.
void setFromZoneFree(CTime& t, int64_t seconds) {
    SystemTime r = {};
    Infra_secondsToTime(static_cast<uint64_t>(seconds), &r);
    fromRecord(r, t);
}

// ---- process-wide format settings ---------------------------------------------

struct FormatSettings {
    // Guards the pattern text and serialises setFormat. The values derived from the pattern are
    // atomics, so formatting takes no lock.
    CMutex mutex;
    flex_string pattern;  // guarded by mutex
    FormatSettings() : pattern("yyyy-MM-dd HH:mm:ss") {}
};

// Never destroyed: timer workers and other late threads may format until the end.
FormatSettings& formatSettings() {
    // The language initialises this static once even when threads race here, so the settings also
    // exist for a caller that comes before g_formatSettingsInitializer.
    static FormatSettings& settings = *new FormatSettings;
    return settings;
}

// These three are derived from the pattern by setFormat. Their initial values must match the
// default pattern in FormatSettings: '-' between the parts, year first, no 'h'.
std::atomic<char> g_separator{'-'};
std::atomic<int> g_dateOrder{0};
std::atomic<bool> g_twelveHour{false};

// Built when the library loads, like the other settings.
struct FormatSettingsInitializer {
    FormatSettingsInitializer() { formatSettings(); }
} g_formatSettingsInitializer;

// Date order from the first 'y', 'M' and 'd' of the pattern (absent letters count as
// its end): 0 y-M-d, 1 M-d-y, 2 d-M-y; -1 when no strict order holds.
int patternDateOrder(const char* pattern) {
    const size_t length = strlen(pattern);
    auto position = [&](char letter) {
        const char* found = strchr(pattern, letter);
        return found != nullptr ? static_cast<size_t>(found - pattern) : length;
    };
    // For "MM/dd" the positions are M 0, d 3 and y 5 (the length), which gives order 1. For
    // "HH:mm" all three are 5, so no strict order holds and the result is -1.
    const size_t y = position('y'), m = position('M'), d = position('d');
    if (y < m && m < d) return 0;
    if (m < d && d < y) return 1;
    if (d < m && m < y) return 2;
    return -1;
}

// For callers that need a usable order. parse calls patternDateOrder itself, because there -1
// means that the date is left alone.
int dateOrderOrDefault(const char* pattern) {
    const int order = patternDateOrder(pattern);
    if (order >= 0) return order;
    INFRA_ERROR("setFormat dateFormat is invalid,set default separator: ymd \n");
    return 0;
}

// ---- text output ----------------------------------------------------------------

// Appends to a caller's buffer of `capacity` bytes (terminator included), counting
// the whole text even where it no longer fits.
class TextWriter {
public:
    TextWriter(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    void put(char c) {
        // One byte is held back for the terminator: with a capacity of 4, "12:30" stores "12:"
        // while the length still counts to 5.
        if (m_length + 1 < m_capacity) m_buffer[m_length] = c;
        ++m_length;
        m_blanks = c == ' ' ? m_blanks + 1 : 0;
    }
    void put(const char* text) {
        while (*text != '\0') put(*text++);
    }
    // Drops the blanks at the end of the text so far.
    void trimBlanks() {
        // Only the length moves back; the next put or finish overwrites the blanks. The blank
        // count must then be cleared, or a second call would cut into the text itself.
        m_length -= m_blanks;
        m_blanks = 0;
    }
    size_t finish() {
        // Terminates after the text, or in the last byte when the text was cut. The capacity must
        // be at least 1, otherwise the index wraps.
        m_buffer[m_length + 1 < m_capacity ? m_length : m_capacity - 1] = '\0';
        return m_length;
    }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
    size_t m_blanks = 0;  // blanks at the end of the text so far
};

// The division drops the lower digits and the remainder the higher ones: digit(2024, 10) is 202 %
// 10, so '2'.
inline char digit(uint32_t value, uint32_t divisor) {
    return static_cast<char>('0' + value / divisor % 10);
}

// Negates in unsigned arithmetic, so INT32_MIN gives 2147483648, where a signed negation would
// overflow.
inline uint32_t magnitude(int32_t value) {
    return value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
}

// One digit for a one-letter run and a value below 10, else two.
void putNumber(TextWriter& out, int32_t value, size_t run) {
    const uint32_t u = magnitude(value);
    // 7 gives "7" for "H" and "07" for "HH"; 12 gives "12" for both.
    if (run != 1 || value >= 10 || value < 0) out.put(digit(u, 10));
    out.put(digit(u, 1));
}

// The date text of one letter: year 4 digits (more than two 'y'), 2 digits (one or
// two), none; month and day: tens digit when 10 or more or the letter is doubled.
void dateText(char* text, int32_t value, int letters, bool isYear) {
    // The caller's buffer must hold five bytes: four year digits and the terminator.
    const uint32_t u = magnitude(value);
    char* p = text;
    if (isYear) {
        if (letters > 2) {
            *p++ = digit(u, 1000);
            *p++ = digit(u, 100);
        }
        if (letters > 0) {
            *p++ = digit(u, 10);
            *p++ = digit(u, 1);
        }
    } else if (letters > 0) {
        // Month 3 gives "3" for one letter and "03" for two or more.
        if (value >= 10 || value < 0 || letters >= 2) *p++ = digit(u, 10);
        *p++ = digit(u, 1);
    }
    *p = '\0';
}

// Callers stand on one of the two letters, so the result is at least 1 and their scan moves on.
// The terminator matches neither letter and ends the run.
size_t runLength(const char* p, char a, char b) {
    size_t n = 0;
    while (p[n] == a || p[n] == b) ++n;
    return n;
}

// Works in two passes: the first counts the date letters and prepares the date texts in order, the
// second walks the pattern and writes. Returns the length of the whole text, even if the writer
// had to cut it.
size_t formatText(const CTime& t, TextWriter& out, const char* pattern, int flags) {
    if (pattern == nullptr) pattern = "";
    int ys = 0, ms = 0, ds = 0;
    for (const char* p = pattern; *p != '\0'; ++p) {
        // Letters are counted over the whole pattern, not by run, so two separate 'y' count as
        // "yy".
        ys += *p == 'y';
        ms += *p == 'M';
        ds += *p == 'd';
    }
    char year[5], month[5], day[5];
    dateText(year, t.year, ys, true);
    dateText(month, t.month, ms, false);
    dateText(day, t.day, ds, false);

    // With the flag the pattern's own letters decide the order; without it the order last set by
    // setFormat applies, whatever this pattern says.
    const int order = (flags & CTime::kPatternOrder) ? dateOrderOrDefault(pattern)
                                                     : g_dateOrder.load(std::memory_order_relaxed);
    const char* slots[3];
    if (order == 1) {
        slots[0] = month, slots[1] = day, slots[2] = year;
    } else if (order == 2) {
        slots[0] = day, slots[1] = month, slots[2] = year;
    } else {
        slots[0] = year, slots[1] = month, slots[2] = day;
    }
    // Empty slots are closed up; the last keeps its text.
    if (slots[0][0] == '\0') {
        // With "MM-dd" and year-first order the year is empty, so month and day move up and the
        // two runs print month, then day.
        slots[0] = slots[1];
        slots[1] = slots[2];
    } else if (slots[1][0] == '\0') {
        // With "yyyy-dd" the empty month is skipped in the same way, and the second run prints the
        // day.
        slots[1] = slots[2];
    }

    // This choice governs 'H' and 'h' alike: in twelve-hour mode "HH" also prints the twelve-hour
    // value.
    const bool twelve = (flags & CTime::kPatternTwelveHour) ? strchr(pattern, 'h') != nullptr
                                                            : g_twelveHour.load(std::memory_order_relaxed);
    int32_t shownHour = t.hour;
    // Hour 0 shows as 12, 12 stays 12 and 13 shows as 1.
    if (twelve) shownHour = t.hour > 12 ? t.hour - 12 : (t.hour == 0 ? 12 : t.hour);
    const char separator = g_separator.load(std::memory_order_relaxed);

    // Each date run prints the next slot, not the field its letter names. With the default
    // settings and no flags, "dd/MM/yyyy" prints 5 March 2024 as "2024-03-05".
    size_t slot = 0;
    const char* p = pattern;
    while (*p != '\0') {
        const char c = *p;
        size_t run = 1;
        switch (c) {
            case '-':
            case '.':
            case '/':
                out.put((flags & CTime::kOwnSeparator) ? c : separator);
                break;
            case 'H':
            case 'h':
                // Both letters form one run, so a mixed "Hh" prints the hour once.
                run = runLength(p, 'H', 'h');
                putNumber(out, shownHour, run);
                break;
            case 'M':
            case 'd':
            case 'y':
                run = runLength(p, c, c);
                // A fourth run of date letters has no slot and produces nothing.
                if (slot < 3) out.put(slots[slot]);
                ++slot;
                break;
            case 'm':
                run = runLength(p, 'm', 'm');
                putNumber(out, t.minute, run);
                break;
            case 's':
                run = runLength(p, 's', 's');
                putNumber(out, t.second, run);
                break;
            case 't':
                if (twelve) {
                    run = runLength(p, 't', 't');
                    out.put(t.hour >= 12 ? "PM" : "AM");
                } else {
                    // Without AM or PM the blanks before it go too: "HH:mm tt" at 9:05 gives
                    // "09:05". The second 't' finds no blanks left and changes nothing.
                    out.trimBlanks();
                }
                break;
            default:
                out.put(c);
                break;
        }
        p += run;
    }
    return out.finish();
}

// ---- text input -------------------------------------------------------------------

constexpr int32_t kParseCap = 999999999;  // longer digit runs saturate here

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// ---- SystemTime -----------------------------------------------------------------------

SystemTime operator+(const SystemTime& time, uint64_t milliseconds) {
    const int64_t start = static_cast<int64_t>(Infra_timeToMs(&time));
    // Milliseconds left before the ceiling. A start already past it has negative room, which
    // counts as 0 and yields the ceiling.
    const int64_t room = kLastMs - start;
    // Compared as unsigned before any cast, so a count above INT64_MAX saturates instead of
    // turning negative. With room 500, adding 499 is exact and 500 or more gives the ceiling.
    const int64_t sum = milliseconds >= static_cast<uint64_t>(room < 0 ? 0 : room)
                            ? kLastMs
                            : start + static_cast<int64_t>(milliseconds);
    SystemTime result = {};
    Infra_msToTime(static_cast<uint64_t>(sum), &result);
    return result;
}

// Both sides become signed before the subtraction, so an earlier a gives a negative result.
int64_t operator-(const SystemTime& a, const SystemTime& b) {
    return static_cast<int64_t>(Infra_timeToMs(&a)) - static_cast<int64_t>(Infra_timeToMs(&b));
}

// ---- CTime: construction and conversion ---------------------------------------------

CTime::CTime() : year(0), month(0), day(0), weekday(0), hour(0), minute(0), second(0), reserved(-1) {}

// Delegates to the default constructor first, because breakTime leaves the reserved field
// untouched.
CTime::CTime(time_t seconds) : CTime() {
    breakTime(seconds);
}

CTime::CTime(time_t seconds, bool local) : CTime() {
    // The branch without zone uses shiftSeconds from 0 as a clamp, so negative seconds become 0
    // before the unsigned conversion.
    if (local)
        breakTime(seconds);
    else
        setFromZoneFree(*this, shiftSeconds(0, static_cast<int64_t>(seconds)));
}

CTime::CTime(int y, int mo, int d, int h, int mi, int s)
    : year(y), month(mo), day(d), weekday(0), hour(h), minute(mi), second(s), reserved(-1) {
    // The given values pass through Infra_normalizeTime and are copied back, so the fields can
    // differ from the arguments.
    SystemTime r = toRecord(*this);
    Infra_normalizeTime(&r);
    fromRecord(r, *this);
}

// Reads the fields as local time, the counterpart of breakTime.
time_t CTime::makeTime() const {
    const SystemTime r = toRecord(*this);
    return static_cast<time_t>(static_cast<int64_t>(Infra_localTimeToSeconds(&r)));
}

// Applies no zone, so the result is UTC only if the fields hold UTC.
time_t CTime::makeUTCTime() const {
    return static_cast<time_t>(zoneFreeSeconds(*this));
}

void CTime::breakTime(time_t seconds) {
    SystemTime r = {};
    Infra_secondsToLocalTime(static_cast<uint64_t>(static_cast<int64_t>(seconds)), &r);
    fromRecord(r, *this);
}

// ---- CTime: arithmetic and comparison ----------------------------------------------------

CTime CTime::operator+(time_t seconds) const {
    // A new object, so the result's reserved field is -1 and not a copy of this one's; operator+=
    // keeps it.
    CTime result;
    setFromZoneFree(result, shiftSeconds(zoneFreeSeconds(*this), seconds));
    return result;
}

CTime CTime::operator-(time_t seconds) const {
    CTime result;
    // -INT64_MIN does not exist; it saturates like any other huge step back.
    const int64_t delta = seconds == INT64_MIN ? INT64_MAX : -static_cast<int64_t>(seconds);
    setFromZoneFree(result, shiftSeconds(zoneFreeSeconds(*this), delta));
    return result;
}

CTime& CTime::operator+=(time_t seconds) {
    setFromZoneFree(*this, shiftSeconds(zoneFreeSeconds(*this), seconds));
    return *this;
}

CTime& CTime::operator-=(time_t seconds) {
    // Subtracting a negative count moves forward, so INT64_MIN becomes the largest forward step
    // and ends at the last supported second.
    const int64_t delta = seconds == INT64_MIN ? INT64_MAX : -static_cast<int64_t>(seconds);
    setFromZoneFree(*this, shiftSeconds(zoneFreeSeconds(*this), delta));
    return *this;
}

// Negative when this time is the earlier one; a difference of the fields as they stand, with no
// zone applied.
time_t CTime::operator-(const CTime& other) const {
    return static_cast<time_t>(zoneFreeSeconds(*this) - zoneFreeSeconds(other));
}

// Weekday and reserved do not take part, here or in operator<, so the two operators agree on which
// times are equal.
bool CTime::operator==(const CTime& o) const {
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second;
}

bool CTime::operator!=(const CTime& o) const {
    return !(*this == o);
}

bool CTime::operator<(const CTime& o) const {
    // The first differing field decides, from the largest unit down. The other orderings are
    // derived from this operator, so a change here carries over to them.
    if (year != o.year) return year < o.year;
    if (month != o.month) return month < o.month;
    if (day != o.day) return day < o.day;
    if (hour != o.hour) return hour < o.hour;
    if (minute != o.minute) return minute < o.minute;
    return second < o.second;
}

bool CTime::operator<=(const CTime& o) const {
    return !(o < *this);
}
bool CTime::operator>(const CTime& o) const {
    return o < *this;
}
bool CTime::operator>=(const CTime& o) const {
    return !(*this < o);
}

// ---- CTime: text ----------------------------------------------------------------------------

void CTime::format(char* buffer, const char* pattern, int flags) const {
    if (buffer == nullptr) {
        INFRA_ERROR("buf is NULL!!\n");
        return;
    }
    // This capacity switches the bound off: the caller's buffer must have room for the whole text
    // and its terminator.
    TextWriter out(buffer, SIZE_MAX);
    formatText(*this, out, pattern, flags);
}

// Returns the full text length, so a result of size or more means the text was cut: the 19
// characters of "2024-03-05 10:20:30" with size 11 store "2024-03-05" and return 19.
int CTime::format(char* buffer, size_t size, const char* pattern, int flags) const {
    if (buffer == nullptr) {
        INFRA_ERROR("buf is NULL!!\n");
        return -1;
    }
    // Not even the terminator would fit, and the writer needs at least one byte.
    if (size == 0) return -1;
    TextWriter out(buffer, size);
    const size_t length = formatText(*this, out, pattern, flags);
    return length > static_cast<size_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(length);
}

bool CTime::parse(const char* text, const char* pattern, int) {
    int32_t numbers[6] = {0, 0, 0, 0, 0, 0};
    int count = 0;
    if (text != nullptr && pattern != nullptr) {
        const char* p = text;
        // Splits the text at whatever is not a digit. The pattern's separators are not compared
        // with it, and a minus sign merely separates.
        while (count < 6 && *p != '\0') {
            int32_t value = 0;
            // Saturates before the step that would pass the cap, so no run wraps.
            for (; isDigit(*p); ++p) {
                const int32_t d = *p - '0';
                // 99999999 followed by 9 still gives 999999999; one more digit saturates, and the
                // value then stays at the cap.
                value = value > (kParseCap - d) / 10 ? kParseCap : value * 10 + d;
            }
            numbers[count++] = value;
            while (*p != '\0' && !isDigit(*p)) ++p;
        }
    }
    bool ok = count == 6;
    if (!ok) {
        INFRA_ERROR("this:%p CTime parser input information is not enough.\n", static_cast<void*>(this));
    } else {
        // Works on a copy of the current fields, so a pattern without a usable order keeps the
        // date. The text must still hold six numbers; the first three are then ignored.
        SystemTime r = toRecord(*this);
        switch (patternDateOrder(pattern)) {
            case 0:
                r.year = numbers[0], r.month = numbers[1], r.day = numbers[2];
                break;
            case 1:
                r.month = numbers[0], r.day = numbers[1], r.year = numbers[2];
                break;
            case 2:
                r.day = numbers[0], r.month = numbers[1], r.year = numbers[2];
                break;
            default:  // no date letters in order: the date stays as it was
                break;
        }
        r.hour = numbers[3];
        r.minute = numbers[4];
        r.second = numbers[5];
        // The pattern given here decides, not the process-wide twelve-hour setting.
        if (strchr(pattern, 'h') != nullptr) {
            if (r.hour > 12) {
                INFRA_ERROR("this:%p CTime parser input hour format is not accord with real value format.\n",
                            static_cast<void*>(this));
                ok = false;
            } else if (strstr(text, "PM") != nullptr) {
                // 1 PM becomes 13, while 12 PM is noon and stays 12.
                if (r.hour != 12) r.hour += 12;
            } else if (strstr(text, "AM") != nullptr) {
                // 12 AM is midnight, hour 0.
                if (r.hour == 12) r.hour = 0;
            } else {
                INFRA_ERROR("this:%p 12 hours time point is unclear.\n", static_cast<void*>(this));
                ok = false;
            }
        }
        if (ok) {
            Infra_normalizeTime(&r);
            fromRecord(r, *this);
            return true;
        }
    }
    // Every failure ends here, including null arguments, so the former date and time are not kept.
    year = month = day = hour = minute = second = 0;
    return false;
}

void CTime::setFormat(const char* pattern) {
    if (pattern == nullptr) pattern = "";
    FormatSettings& settings = formatSettings();
    // Held until the last store, so two concurrent calls cannot leave the pattern of one with the
    // derived values of the other.
    CGuard guard(settings.mutex);
    settings.pattern = pattern;
    char separator = '-';
    // A '.' anywhere wins over '/', and '/' over '-'. Without any of them '-' is used and logged,
    // but the pattern is stored as given.
    if (strchr(pattern, '.') != nullptr) {
        separator = '.';
    } else if (strchr(pattern, '/') != nullptr) {
        separator = '/';
    } else if (strchr(pattern, '-') == nullptr) {
        INFRA_ERROR("setFormat separator is invalid,set default separator: - \n");
    }
    g_separator.store(separator, std::memory_order_relaxed);
    g_twelveHour.store(strchr(pattern, 'h') != nullptr, std::memory_order_relaxed);
    g_dateOrder.store(dateOrderOrDefault(pattern), std::memory_order_relaxed);
}

void CTime::setFormat(const flex_string& pattern) {
    setFormat(pattern.c_str());
}

flex_string CTime::getFormat() {
    FormatSettings& settings = formatSettings();
    // The returned string is built before the guard releases the mutex, so a concurrent setFormat
    // cannot change it halfway.
    CGuard guard(settings.mutex);
    return settings.pattern;
}

int CTime::getDateOrder() {
    return g_dateOrder.load(std::memory_order_relaxed);
}
bool CTime::isTwelveHour() {
    return g_twelveHour.load(std::memory_order_relaxed);
}
char CTime::getSeparator() {
    return g_separator.load(std::memory_order_relaxed);
}

}  // namespace Infra
}  // namespace General
