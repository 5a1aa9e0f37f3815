// The log line header, console colours and the default output.
//
// The header is assembled by hand (no printf per field) into the room left of the
// line, so every piece is cut where the buffer ends and a name of any length yields
// a cut line, never an overflow.
#include "infra/infra3/CPrintLog.h"

#include <cstdio>
#include <cstring>

#include "Infra3/LogInternal.h"
#include "Platform/Platform.h"

namespace General {
namespace Infra {
namespace Detail {

std::atomic<int> g_printLevel{4};
std::atomic<int> g_moduleSwitch{2};
std::atomic<int> g_lineStart{1};

namespace {
std::atomic<int> g_colorRestored{1};
std::atomic<uint16_t> g_savedAttributes{Platform::kConsoleOwnColour};
std::atomic<uint32_t> g_headerThreadId{0};
LogOption g_logOption{};

const char* const kLevelNames[7] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug "};
// Console attributes: magenta, red, yellow, green, grey, cyan.
const unsigned short kLevelColours[7] = {7, 5, 4, 6, 2, 7, 3};

// Shared flags are written on every line from every logging thread; writing only
// changes keeps their cache line shared between the threads' cores.
template <class T>
inline void storeIfChanged(std::atomic<T>& flag, T value) {
    if (flag.load(std::memory_order_relaxed) != value) flag.store(value, std::memory_order_relaxed);
}

inline bool flag(const std::atomic<uint8_t>& f) {
    return f.load(std::memory_order_relaxed) != 0;
}

// Appends to a buffer that holds at most `limit` characters; what does not fit is cut.
// Each call reads and writes the cursor once: stores of characters may alias it.
class HeaderWriter {
public:
    HeaderWriter(char* buffer, int limit) : m_begin(buffer), m_cursor(buffer), m_end(buffer + limit) {}

    // Copied as it is scanned: the pieces are short, a call per piece costs more.
    void text(const char* s) {
        if (s == nullptr) s = "(null)";
        char* cursor = m_cursor;
        char* const end = m_end;
        while (cursor < end && *s != '\0') *cursor++ = *s++;
        m_cursor = cursor;
    }
    void character(char c) {
        char* cursor = m_cursor;
        if (cursor < m_end) {
            *cursor = c;
            m_cursor = cursor + 1;
        }
    }
    // As printf's "%0<width>d" (width 0: "%d").
    void number(int32_t value, int width) {
        char digits[24];
        char* const end = digits + sizeof digits;
        char* first = end;
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            *--first = static_cast<char>('0' + magnitude % 10u);
            magnitude /= 10u;
        } while (magnitude != 0);
        if (value < 0) --width;
        while (end - first < width && first > digits + 1) *--first = '0';
        if (value < 0) *--first = '-';
        char* cursor = m_cursor;
        char* const limit = m_end;
        while (first < end && cursor < limit) *cursor++ = *first++;
        m_cursor = cursor;
    }
    int length() const { return static_cast<int>(m_cursor - m_begin); }

private:
    char* m_begin;
    char* m_cursor;
    char* m_end;
};

void writeHeader(HeaderWriter& out, int level, const char* module, const char* file, const char* function,
                 int line, const char* version, const LogTime& time) {
    const LogOption& o = g_logOption;
    const bool tagged = flag(o.taggedFormat);
    out.character('[');
    if (tagged) out.text("|T: ");
    if (flag(o.showDate)) {
        out.number(time.year, 4);
        out.character('-');
        out.number(time.month, 2);
        out.character('-');
        out.number(time.day, 2);
        out.character('T');
    }
    if (flag(o.hideTime)) {
        out.character(' ');
    } else {
        out.number(time.hour, 2);
        out.character(':');
        out.number(time.minute, 2);
        out.character(':');
        out.number(time.second, 2);
        if (flag(o.showMilliseconds)) {
            out.character('.');
            out.number(time.millisecond, 3);
        }
        out.character(' ');
    }
    if (!flag(o.hideLevel)) {
        if (tagged) out.text("L:");
        out.text(kLevelNames[level]);
        if (tagged) out.character('|');
    }
    if (!flag(o.hideModule)) {
        if (tagged) out.character('[');
        out.text(module);
        if (tagged) out.text("] ");
    }
    if (!flag(o.hideVersion)) {
        if (tagged) {
            out.text("[ver:");
            out.text(version);
            out.text("] ");
        } else if (version != nullptr && version[0] != '\0' && strcmp(version, "Unknown") != 0) {
            out.character(':');
            out.text(version);
            out.character(' ');
        } else {
            out.character(' ');
        }
    } else if (!flag(o.hideModule) && !tagged) {
        out.character(' ');
    }
    if (!flag(o.hideThreadId)) {
        if (tagged) out.text("tid:");
        uint32_t fixed = g_headerThreadId.load(std::memory_order_relaxed);
        out.number(static_cast<int32_t>(fixed != 0 ? fixed : Infra_getThreadId()), 0);
        out.character(' ');
    }
    if (!flag(o.hideFile)) {
        if (tagged) out.text("F:");
        out.text(file);
        out.character(tagged ? '|' : ':');
    }
    if (!flag(o.hideLine)) {
        if (tagged) out.text("l:");
        out.number(line, 0);
        if (tagged) out.character('|');
    }
    if (flag(o.showFunction)) {
        if (tagged) {
            out.text("f:");
            out.text(function);
            out.character('|');
        } else {
            out.character(' ');
            out.text(function);
        }
    }
    if (tagged) out.text("m:");
    out.character(']');
}

// As vsnprintf into out (room >= 1 bytes) for the conversions log lines mostly use: %d %i
// %u %x %X with no size or l or ll, %s of a text, %c of a non-zero character, and %%, with no
// flags, width or precision. Returns the length, or room when the text was cut; -1 for
// any other format, which the caller hands to vsnprintf with its own copy of the arguments.
int quickFormat(char* out, int room, const char* format, va_list args) {
    char* cursor = out;
    char* const last = out + room - 1;
    bool cut = false;
    auto put = [&](const char* text, size_t count) {
        const size_t space = static_cast<size_t>(last - cursor);
        if (count > space) {
            count = space;
            cut = true;
        }
        memcpy(cursor, text, count);
        cursor += count;
    };
    const char* f = format;
    while (*f != '\0' && !cut) {
        if (*f != '%') {
            while (*f != '\0' && *f != '%' && cursor < last) *cursor++ = *f++;
            cut = *f != '\0' && *f != '%';
            continue;
        }
        ++f;
        int size = 0;  // 0 int, 1 long, 2 long long
        if (*f == 'l') {
            ++f;
            size = 1;
            if (*f == 'l') {
                ++f;
                size = 2;
            }
        }
        const char conversion = *f;
        char digits[24];
        char* const end = digits + sizeof digits;
        char* first = end;
        unsigned long long magnitude = 0;
        bool negative = false;
        switch (conversion) {
            case 'd':
            case 'i': {
                const long long v = size == 0   ? va_arg(args, int)
                                    : size == 1 ? va_arg(args, long)
                                                : va_arg(args, long long);
                negative = v < 0;
                magnitude = negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
                break;
            }
            case 'u':
            case 'x':
            case 'X':
                magnitude = size == 0   ? va_arg(args, unsigned int)
                            : size == 1 ? va_arg(args, unsigned long)
                                        : va_arg(args, unsigned long long);
                break;
            case 's': {
                const char* text = size == 0 ? va_arg(args, const char*) : nullptr;
                if (text == nullptr) return -1;  // "(null)" and wide texts are vsnprintf's
                while (*text != '\0' && cursor < last) *cursor++ = *text++;
                cut = *text != '\0';
                ++f;
                continue;
            }
            case 'c': {
                const int c = size == 0 ? va_arg(args, int) : 0;
                if (c == 0) return -1;
                const char ch = static_cast<char>(c);
                put(&ch, 1);
                ++f;
                continue;
            }
            case '%':
                if (size != 0) return -1;
                put("%", 1);
                ++f;
                continue;
            default:
                return -1;
        }
        if (conversion == 'x' || conversion == 'X') {
            const char* hex = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            do {
                *--first = hex[magnitude & 15u];
                magnitude >>= 4;
            } while (magnitude != 0);
        } else {
            do {  // a constant divisor: a multiplication, not a division
                *--first = static_cast<char>('0' + magnitude % 10u);
                magnitude /= 10u;
            } while (magnitude != 0);
        }
        if (negative) *--first = '-';
        put(first, static_cast<size_t>(end - first));
        ++f;
    }
    *cursor = '\0';
    return cut ? room : static_cast<int>(cursor - out);
}

}  // namespace

// The header when a line begins, on the per-second local time; *coloured tells whether
// it set the console colour (the caller records that the colour awaits its reset).
int writeLineHeader(char* buffer, int size, int level, const char* module, const char* file,
                    const char* function, int line, const char* version, LogTime* time, bool* coloured) {
    Platform::DateTime local;
    Platform::localTimeCoarse(local);
    const LogTime now{local.year,   local.month,  local.day,         local.weekday, local.hour,
                      local.minute, local.second, local.millisecond, {0, 0, 0, 0}};
    if (time != nullptr) *time = now;
    *coloured = false;
    if (g_lineStart.load(std::memory_order_relaxed) == 0 || buffer == nullptr || size <= 0) return 0;
    if (level < 1 || level > 6) level = 0;
    if (!flag(g_logOption.hideColor)) {
        Infra_setcolor(kLevelColours[level]);
        *coloured = true;
    }
    HeaderWriter out(buffer, size - 1);
    writeHeader(out, level, module, file != nullptr ? file : "", function, line, version, now);
    buffer[out.length()] = '\0';
    return out.length();
}

int formatLogLine(char* buffer, int level, const char* module, const char* file, const char* function,
                  int line, const char* version, LogTime* time, bool* coloured, const char* format,
                  va_list args) {
    buffer[0] = '\0';
    int length =
        writeLineHeader(buffer, kLogLineSize, level, module, file, function, line, version, time, coloured);
    int room = kLogLineSize - length;  // at least 1: the header leaves the terminator's byte
    va_list quick;
    va_copy(quick, args);
    int written = quickFormat(buffer + length, room, format, quick);
    va_end(quick);
    if (written < 0) written = vsnprintf(buffer + length, static_cast<size_t>(room), format, args);
    bool cut = false;
    if (written < 0) {
        buffer[length] = '\0';  // an unprintable text adds nothing
    } else if (written >= room) {
        length = kLogLineSize - 1;
        cut = true;
    } else {
        length += written;
    }
    buffer[length] = '\0';
    bool finished = cut || (length > 0 && buffer[length - 1] == '\n');
    storeIfChanged(g_lineStart, finished ? 1 : 0);
    return length;
}

void finishLogLine(bool coloured) {
    // The colour flag changes only when a coloured line is left open or an open one is
    // closed, so threads logging whole lines only read its cache line.
    if (g_lineStart.load(std::memory_order_relaxed) != 1) {
        if (coloured) storeIfChanged(g_colorRestored, 0);
        return;
    }
    if (!coloured && flag(g_logOption.hideColor) && g_colorRestored.load(std::memory_order_relaxed) == 1)
        return;
    Infra_restorecolor();
    storeIfChanged(g_colorRestored, 1);
}

void setHeaderThreadId(uint32_t id) {
    g_headerThreadId.store(id, std::memory_order_relaxed);
}
void resetLineStart() {
    g_lineStart.store(1, std::memory_order_relaxed);
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General

using namespace General::Infra::Detail;

extern "C" {

int Infra_logOptionControl(char* buffer, int size, int level, const char* module, const char* file,
                           const char* function, int line, const char* version, LogTime* time) {
    bool coloured = false;
    int length = writeLineHeader(buffer, size, level, module, file, function, line, version, time, &coloured);
    if (coloured) storeIfChanged(g_colorRestored, 0);
    return length;
}

void Infra_resetcolor() {
    if (g_lineStart.load(std::memory_order_relaxed) != 1) return;
    if (flag(g_logOption.hideColor) && g_colorRestored.load(std::memory_order_relaxed) == 1) return;
    Infra_restorecolor();
    storeIfChanged(g_colorRestored, 1);
}

void Infra_logOutput(int, const char* text) {
    if (text == nullptr) return;
    General::Platform::debugOutput(text);
    fputs(text, stdout);
}

LogOption* Infra_getPrintOption() {
    return &g_logOption;
}

void Infra_setcolor(unsigned short attribute) {
    storeIfChanged(g_savedAttributes, General::Platform::consoleTextAttribute());
    General::Platform::setConsoleTextAttribute(attribute);
}

void Infra_restorecolor() {
    General::Platform::setConsoleTextAttribute(g_savedAttributes.load(std::memory_order_relaxed));
}

LogTime* Infra_getLocalTime(LogTime* out) {
    if (out == nullptr) return nullptr;
    General::Platform::DateTime now;
    General::Platform::localTime(now);
    *out = LogTime{now.year,   now.month,  now.day,         now.weekday, now.hour,
                   now.minute, now.second, now.millisecond, {0, 0, 0, 0}};
    return out;
}

uint32_t Infra_getThreadId() {
    return General::Platform::currentThreadId();
}

int Infra_fileNameIndex(const char* path) {
    if (path == nullptr) return -1;
    const char* slash = strrchr(path, '\\');
    if (slash == nullptr || slash[1] == '\0') return -1;
    return static_cast<int>(slash - path) + 1;
}

int Infra_printLog(int level, const char* module, const char* file, const char* function, int line,
                   const char* version, const char* format, ...) {
    if (level == 6) level = 5;
    if (level < 1 || level > 6 || format == nullptr) return 0;
    if (level > g_printLevel.load(std::memory_order_relaxed)) return 0;
    if (g_moduleSwitch.load(std::memory_order_relaxed) == 0) return 0;
    if (file == nullptr) file = "";
    int index = Infra_fileNameIndex(file);
    if (index >= 0) file += index;
    char buffer[kLogLineSize];
    va_list args;
    va_start(args, format);
    bool coloured = false;
    int length =
        formatLogLine(buffer, level, module, file, function, line, version, nullptr, &coloured, format, args);
    va_end(args);
    Infra_logOutput(level, buffer);
    finishLogLine(coloured);
    return length;
}

}  // extern "C"
