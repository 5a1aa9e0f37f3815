#include "stream/MediaStream.h"

#include <cinttypes>
#include <cstring>

#include "infra/infra3/Mutex.h"
#include "infra/infra3/PrintLog.h"

// Every message of the parser carries the function name of the exported entry.
#define PARSER_TRACE(...)                                                                            \
    ::General::Infra::printLog(5, "Unknown", INFRA_SOURCE_FILE, "General::Stream::MediaStreamParse", \
                               __LINE__, "Unknown", __VA_ARGS__)

namespace General {
namespace Stream {

namespace {

const size_t kNotFound = SIZE_MAX;
const int64_t kFixedFrameSize = 1040;

enum Code : uint8_t {
    codeF0 = 0xF0,
    codeF2 = 0xF2,
    codeFA = 0xFA,
    codeFB = 0xFB,
    codeFC = 0xFC,
    codeFD = 0xFD,
    codeVideoObject = 0x00,
    codeGroupOfVop = 0xB3,
};

bool isFrameCode(uint8_t c) {
    return c == codeFB || c == codeFA || c == codeFD || c == codeFC || c == codeF0 || c == codeF2;
}
// The codes that open a stream (and that a body or the older format must not hold).
bool isOpeningCode(uint8_t c) {
    return c == codeFB || c == codeFD || c == codeFA || c == codeFC || c == codeF2;
}

uint32_t load16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}
uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The offset of the first start code 00 00 01 xx whose four bytes lie in buf[from, len),
// or kNotFound. memchr finds the 01 bytes; the two bytes before each are checked.
size_t findStartCode(const uint8_t* buf, size_t from, size_t len) {
    if (len < 4 || from > len - 4) return kNotFound;
    const uint8_t* p = buf + from + 2;
    const uint8_t* end = buf + len - 1;  // a code byte follows the 01
    while (p < end) {
        p = static_cast<const uint8_t*>(std::memchr(p, 1, size_t(end - p)));
        if (p == nullptr) return kNotFound;
        if (p[-1] == 0 && p[-2] == 0) return size_t(p - 2 - buf);
        // This 01 cannot be one of the next candidate's two zeros.
        if (end - p <= 3) return kNotFound;
        p += 3;
    }
    return kNotFound;
}

// The first start code in buf[from, len) with a code that opens a stream, or kNotFound.
size_t findOpeningCode(const uint8_t* buf, size_t from, size_t len) {
    for (size_t s = findStartCode(buf, from, len); s != kNotFound; s = findStartCode(buf, s + 1, len)) {
        if (isOpeningCode(buf[s + 3])) return s;
    }
    return kNotFound;
}

bool validHeaderAt(const uint8_t* buf, size_t at, size_t len) {
    return at + 4 <= len && buf[at] == 0 && buf[at + 1] == 0 && buf[at + 2] == 1 && isFrameCode(buf[at + 3]);
}

}  // namespace

struct CPrivateFrameParser::Internal {
    State s;

    Internal() { clear(); }
    void clear() { std::memset(&s, 0, sizeof s); }

    int32_t parse(const uint8_t* buf, uint32_t* pCount, int32_t reset);

private:
    // Header bytes needed before the frame's length is known; 0 for a code that is no frame.
    uint32_t lengthFieldEnd(uint8_t code) const {
        switch (code) {
            case codeFB:
            case codeFD:
                return 16;
            case codeFA:
            case codeFC:
                return 8;
            case codeF0:
                return s.fixedSize ? 4 : 8;
            case codeF2:
                return 4;
            default:
                return 0;
        }
    }
    static uint32_t headerLength(uint8_t code) {
        if (code == codeFB || code == codeFD) return 16;
        return code == codeF2 ? 4 : 8;
    }
    // The whole frame's length from a header holding at least lengthFieldEnd bytes.
    int64_t frameLength(const uint8_t* h) const {
        switch (h[3]) {
            case codeFB:
            case codeFD:
                return 16 + int64_t(load32(h + 12));
            case codeFA:
            case codeFC:
                return 8 + int64_t(load32(h + 4));
            case codeF0:
                return s.fixedSize ? kFixedFrameSize : 8 + int64_t(load16(h + 6));
            default:
                return kFixedFrameSize;
        }
    }

    int32_t fail(uint32_t* pCount, uint32_t count) {
        s.error = true;
        *pCount = count;
        return -1;
    }
    // Keeps buf[at, len) as the start of the next header.
    int32_t cutSave(const uint8_t* buf, size_t at, size_t len) {
        std::memset(s.savedHeader, 0, sizeof s.savedHeader);
        size_t n = len - at < sizeof s.savedHeader ? len - at : sizeof s.savedHeader;
        s.savedCount = uint32_t(n);
        std::memcpy(s.savedHeader, buf + at, n);
        s.carry = carryHeader;
        return 0;
    }

    int32_t detect(const uint8_t* buf, uint32_t* pCount, size_t len, bool* decided);
    int32_t continueBody(const uint8_t* buf, uint32_t* pCount, size_t len);
    int32_t completeHeader(const uint8_t* buf, uint32_t* pCount, size_t len);
    int32_t afterCarry(const uint8_t* buf, uint32_t* pCount, size_t len, int64_t end, size_t scanFrom,
                       bool completed);
    int32_t frameLoop(const uint8_t* buf, uint32_t* pCount, size_t len, size_t pos);
    int32_t oldFormat(const uint8_t* buf, uint32_t* pCount, size_t len);
};

int32_t CPrivateFrameParser::Internal::parse(const uint8_t* buf, uint32_t* pCount, int32_t reset) {
    if (buf == nullptr || pCount == nullptr) return -1;
    if (reset != 0 || s.error) clear();
    size_t len = *pCount;

    if (!s.formatKnown && s.oldStartCount < 2) {
        bool decided = false;
        int32_t result = detect(buf, pCount, len, &decided);
        if (!decided) return result;
    }
    if (s.formatKnown) {
        if (s.carry == carryBody) return continueBody(buf, pCount, len);
        if (s.carry == carryHeader) return completeHeader(buf, pCount, len);
        return frameLoop(buf, pCount, len, 0);
    }
    return oldFormat(buf, pCount, len);
}

int32_t CPrivateFrameParser::Internal::detect(const uint8_t* buf, uint32_t* pCount, size_t len,
                                              bool* decided) {
    for (size_t at = findStartCode(buf, 0, len); at != kNotFound; at = findStartCode(buf, at + 1, len)) {
        uint8_t code = buf[at + 3];
        if (isOpeningCode(code)) {
            if (s.oldStartCount > 0) {
                PARSER_TRACE("old code to new\n");
                return fail(pCount, 0);
            }
            s.formatKnown = true;
            s.oldFormat = false;
            if (code == codeF2) s.fixedSize = true;
            *decided = true;
            return 0;
        }
        if (code == codeVideoObject) {
            s.oldFormat = true;
            ++s.oldStartCount;
            *decided = true;
            return 0;
        }
    }
    *pCount = 0;
    return 0;
}

// Carry state 2: the chunk begins inside a body whose frame ends at expectNextHead.
int32_t CPrivateFrameParser::Internal::continueBody(const uint8_t* buf, uint32_t* pCount, size_t len) {
    s.carry = carryNone;
    return afterCarry(buf, pCount, len, s.expectNextHead, 0, false);
}

// Carry state 1: the saved start of a header is completed from the chunk. Only the bytes
// the length field needs are taken, and no more than the chunk holds; when they are still
// short the parser keeps them and waits for the next chunk.
int32_t CPrivateFrameParser::Internal::completeHeader(const uint8_t* buf, uint32_t* pCount, size_t len) {
    const uint32_t savedBefore = s.savedCount;
    size_t taken = 0;
    auto fill = [&](uint32_t upTo) {
        while (s.savedCount < upTo && taken < len) s.savedHeader[s.savedCount++] = buf[taken++];
    };
    fill(4);
    uint32_t need = s.savedCount < 4 ? 4 : lengthFieldEnd(s.savedHeader[3]);
    if (s.savedCount >= 4 && need == 0) {
        PARSER_TRACE("copy error ! \n");
        return fail(pCount, 0);
    }
    fill(need);
    if (s.savedCount < need) {
        *pCount = 0;
        return 0;
    }
    uint8_t code = s.savedHeader[3];
    int64_t end = frameLength(s.savedHeader) - int64_t(savedBefore);
    std::memset(s.savedHeader, 0, sizeof s.savedHeader);
    s.savedCount = 0;
    s.carry = carryNone;
    // A body scan begins after the frame's own header, whose start code may lie in this chunk.
    int64_t headerRest = int64_t(headerLength(code)) - int64_t(savedBefore);
    size_t scanFrom = headerRest <= 0 ? 0 : headerRest >= int64_t(len) ? len : size_t(headerRest);
    return afterCarry(buf, pCount, len, end, scanFrom, true);
}

// The checks once the end of the frame that the chunk opens in is known: past the chunk, a
// body continuing into the next chunk; at or near the chunk's end, a cut; else a header
// must follow. The messages tell a body carried over from a completed header.
int32_t CPrivateFrameParser::Internal::afterCarry(const uint8_t* buf, uint32_t* pCount, size_t len,
                                                  int64_t end, size_t scanFrom, bool completed) {
    if (end > int64_t(len)) {
        size_t inner = findOpeningCode(buf, scanFrom, len);
        if (inner != kNotFound) {
            if (completed)
                PARSER_TRACE("get frame in other frame oh bad MP4Code is %x expectNextHead is %" PRIx64 "\n",
                             unsigned(buf[inner + 3]), uint64_t(end));
            else
                PARSER_TRACE("get frame in other frame  MP4Code is %x expectNextHead is %" PRIx64 "\n",
                             unsigned(buf[inner + 3]), uint64_t(end));
            return fail(pCount, 0);
        }
        s.expectNextHead = uint32_t(end - int64_t(len));
        s.carry = carryBody;
        *pCount = 0;
        return 0;
    }
    size_t at = size_t(end);
    if (at + 4 >= len) {
        *pCount = uint32_t(at);
        return cutSave(buf, at, len);
    }
    if (!validHeaderAt(buf, at, len)) {
        if (completed)
            PARSER_TRACE("frame error second expectNextHead is %x\t*pCount is %x\n", unsigned(at), 0u);
        else
            PARSER_TRACE("frame error expectNextHead is %x\n", unsigned(at));
        return fail(pCount, 0);
    }
    *pCount = uint32_t(at - 1);
    return frameLoop(buf, pCount, len, at);
}

// Frames follow each other by their lengths from pos; the chunk's end decides what is kept.
int32_t CPrivateFrameParser::Internal::frameLoop(const uint8_t* buf, uint32_t* pCount, size_t len,
                                                 size_t pos) {
    while (pos < len) {
        size_t start = findStartCode(buf, pos, len);
        if (start == kNotFound) {
            // Only bytes before the first frame: nothing complete yet.
            *pCount = 0;
            return 0;
        }
        uint8_t code = buf[start + 3];
        if (!isFrameCode(code)) {
            // A start code of another kind before the first frame is passed over.
            pos = start + 1;
            continue;
        }
        const uint32_t before = start == 0 ? 0 : uint32_t(start - 1);
        if (start + lengthFieldEnd(code) > len) {
            *pCount = before;
            return cutSave(buf, start, len);
        }
        int64_t end = int64_t(start) + frameLength(buf + start);
        if (end > int64_t(len)) {
            *pCount = before;
            std::memset(s.savedHeader, 0, sizeof s.savedHeader);
            s.savedCount = 0;
            s.carry = carryBody;
            s.expectNextHead = uint32_t(end - int64_t(len));
            return 0;
        }
        size_t at = size_t(end);
        if (at + 4 > len) {
            *pCount = uint32_t(at);
            return cutSave(buf, at, len);
        }
        if (!validHeaderAt(buf, at, len)) {
            PARSER_TRACE("my god after a frame is not aframe expectNextHead %x\n", uint32_t(at));
            s.savedCount = 0;
            return fail(pCount, before);
        }
        pos = at;
        *pCount = uint32_t(at - 1);
    }
    return 0;
}

// The older MPEG-4 Visual stream: a group of VOP after a video object carries a time code
// that may only run on by up to ten seconds.
int32_t CPrivateFrameParser::Internal::oldFormat(const uint8_t* buf, uint32_t* pCount, size_t len) {
    size_t pos = 0;
    while (pos < len) {
        size_t start = findStartCode(buf, pos, len);
        if (start == kNotFound) break;
        pos = start + 4;
        uint8_t code = buf[start + 3];
        if (code == codeFA || code == codeFB || code == codeFC || code == codeFD) {
            PARSER_TRACE("old to new error!\n");
            PARSER_TRACE("nOffset is %x\n", uint32_t(pos));
            return fail(pCount, 0);
        }
        if (code != codeVideoObject) continue;
        size_t group = findStartCode(buf, pos, len);
        // The time code is read only when its three bytes are in the chunk.
        if (group == kNotFound || buf[group + 3] != codeGroupOfVop || group + 7 > len) continue;
        const uint8_t* t = buf + group + 4;
        uint32_t hours = t[0] >> 3;
        uint32_t minutes = uint32_t(t[0] & 0x07) << 3 | t[1] >> 5;
        uint32_t seconds = uint32_t(t[1] & 0x0F) << 2 | t[2] >> 6;
        ++s.groupCount;
        uint64_t now = uint64_t(hours) * 3600 + minutes * 60 + seconds;
        uint64_t last = uint64_t(s.lastHours) * 3600 + uint64_t(s.lastMinutes) * 60 + s.lastSeconds;
        s.lastHours = hours;
        s.lastMinutes = minutes;
        s.lastSeconds = seconds;
        if ((now > last + 10 || now < last) && s.groupCount > 1) {
            PARSER_TRACE(" time out old mpeg4 error  \n");
            return fail(pCount, 0);
        }
        // One before the video object; at offset 0 that is 0, never a count past the chunk.
        *pCount = start == 0 ? 0 : uint32_t(start - 1);
    }
    return 0;
}

CPrivateFrameParser::CPrivateFrameParser() : m_internal(new Internal) {}

CPrivateFrameParser::~CPrivateFrameParser() {
    delete m_internal;
}

int32_t CPrivateFrameParser::parse(const uint8_t* buf, uint32_t* pCount, int32_t reset) {
    return m_internal->parse(buf, pCount, reset);
}

void CPrivateFrameParser::reset() {
    m_internal->clear();
}

CPrivateFrameParser::State CPrivateFrameParser::getState() const {
    return m_internal->s;
}

int32_t FindFrameMarker(const uint8_t* buf, int32_t len, uint32_t* state) {
    if (buf == nullptr || state == nullptr || len <= 0) return -4;
    uint32_t s = *state;
    // A start code that began in the carried bytes ends within the first three bytes.
    int32_t head = len < 3 ? len : 3;
    for (int32_t i = 0; i < head; ++i) {
        s = s << 8 | buf[i];
        if ((s & 0xFFFFFF00u) == 0x100u) {
            *state = s;
            return i + 1 - 4;
        }
    }
    size_t found = findStartCode(buf, 0, size_t(len));
    if (found != kNotFound) {
        *state = uint32_t(buf[found]) << 24 | uint32_t(buf[found + 1]) << 16 | uint32_t(buf[found + 2]) << 8 |
                 buf[found + 3];
        return int32_t(found);
    }
    if (len >= 4) {
        const uint8_t* t = buf + len - 4;
        s = uint32_t(t[0]) << 24 | uint32_t(t[1]) << 16 | uint32_t(t[2]) << 8 | t[3];
    }
    *state = s;
    return len - 4;
}

int32_t MediaStreamParse(const uint8_t* buf, uint32_t* pCount, int32_t reset) {
    // Built at load, never destroyed: a host may parse during its own exit.
    static Infra::CMutex* mutex = new Infra::CMutex;
    static CPrivateFrameParser* parser = new CPrivateFrameParser;
    Infra::CGuard guard(*mutex);
    return parser->parse(buf, pCount, reset);
}

}  // namespace Stream
}  // namespace General
