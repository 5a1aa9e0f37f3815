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
class HeaderWriter {
public:
    HeaderWriter(char* buffer, int limit) : m_buffer(buffer), m_limit(limit), m_length(0) {}

    void text(const char* s) {
        if (s == nullptr) s = "(null)";
        size_t room = static_cast<size_t>(m_limit - m_length);
        size_t count = strnlen(s, room);
        memcpy(m_buffer + m_length, s, count);
        m_length += static_cast<int>(count);
    }
    void character(char c) {
        if (m_length < m_limit) m_buffer[m_length++] = c;
    }
    // As printf's "%0<width>d" (width 0: "%d").
    void number(int32_t value, int width) {
        char digits[12];
        int count = 0;
        uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10u);
            magnitude /= 10u;
        } while (magnitude != 0);
        if (value < 0) {
            character('-');
            --width;
        }
        for (int pad = width - count; pad > 0; --pad) character('0');
        while (count > 0) character(digits[--count]);
    }
    int length() const { return m_length; }

private:
    char* m_buffer;
    int m_limit;
    int m_length;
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

}  // namespace

int formatLogLine(char* buffer, int level, const char* module, const char* file, const char* function,
                  int line, const char* version, LogTime* time, const char* format, va_list args) {
    buffer[0] = '\0';
    int length =
        Infra_logOptionControl(buffer, kLogLineSize, level, module, file, function, line, version, time);
    int room = kLogLineSize - length;  // at least 1: the header leaves the terminator's byte
    int written = vsnprintf(buffer + length, static_cast<size_t>(room), format, args);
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
    LogTime now;
    Infra_getLocalTime(&now);
    if (time != nullptr) *time = now;
    if (g_lineStart.load(std::memory_order_relaxed) == 0 || buffer == nullptr || size <= 0) return 0;
    if (level < 1 || level > 6) level = 0;
    if (!flag(g_logOption.hideColor)) {
        Infra_setcolor(kLevelColours[level]);
        storeIfChanged(g_colorRestored, 0);
    }
    HeaderWriter out(buffer, size - 1);
    writeHeader(out, level, module, file != nullptr ? file : "", function, line, version, now);
    buffer[out.length()] = '\0';
    return out.length();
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
    int length = formatLogLine(buffer, level, module, file, function, line, version, nullptr, format, args);
    va_end(args);
    Infra_logOutput(level, buffer);
    Infra_resetcolor();
    return length;
}

}  // extern "C"
