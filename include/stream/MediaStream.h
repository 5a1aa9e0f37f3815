// Splitting the older private frame stream into whole frames.
//
// Some devices send their media as one byte stream of frames, each opening with a start
// code 00 00 01 xx and a short header whose length field says where the next frame begins:
//   FB, FD: 16-byte header, frame = 16 + uint32 at offset 12 (little-endian)
//   FA, FC:  8-byte header, frame =  8 + uint32 at offset 4
//   F0:      8-byte header, frame =  8 + uint16 at offset 6, or 1040 in fixed-size mode
//   F2:      frame = 1040; a stream that opens with F2 is in fixed-size mode
// Older devices send an MPEG-4 Visual elementary stream instead, checked by the time codes
// of its groups of VOP. The host reads the stream in chunks and hands each chunk, in order,
// to MediaStreamParse, which says through *pCount how far the chunk holds complete frames.
//
// A CPrivateFrameParser holds the state of one stream; it is not locked, so one thread at
// a time uses it. The exported MediaStreamParse uses one process-wide parser under a lock:
// any thread may call it, but it follows one stream at a time. A source that follows
// streams of its own keeps a parser per stream.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Stream {

// Scans buf[0, len) for a start code, carrying the last four bytes seen in *state
// between calls (begin a stream with 0xFFFFFFFF). Stops after the first byte that makes
// the last four bytes read 00 00 01 xx and returns the offset in buf of that start code's
// first byte: -1 to -3 when it began in the carried bytes, len - 4 when none was found.
// At least one byte is consumed. -4 with nothing consumed for len <= 0, a null buf or a
// null state; *state is then left as it is.
SC_API int32_t FindFrameMarker(const uint8_t* buf, int32_t len, uint32_t* state);

// Parses the next chunk of the stream with the process-wide parser. On entry *pCount is
// the chunk's length; on return it says how far the chunk holds complete frames. A
// non-zero reset starts a new stream (pass it with the first chunk). 0, or -1 for a
// format error (logged at level 5), after which the next call starts afresh. -1 and
// nothing written for a null buf or pCount.
SC_API int32_t MediaStreamParse(const uint8_t* buf, uint32_t* pCount, int32_t reset);

// The state of one stream:
//   state                  entered                               the next chunk
//   detecting              at construction, on reset, after -1   is searched for the first
//                                                                FB/FD/FA/FC/F2 or 00 00 01 00
//   older format (first)   00 00 01 00 came first in a chunk     is detected again, then checked
//   older format           after a second such chunk             has its time codes checked
//   private, header cut    a chunk ended inside a header, or     completes the saved header
//   (carryHeader)          up to four bytes after a frame's end
//   private, in a body     a chunk ended inside a frame body     runs to expectNextHead
//   (carryBody)
// Counts on return (the values hosts rely on):
//   - a chunk that ends inside a frame's header: one before that frame (0 at offset 0);
//   - a chunk that ends inside a frame's body: one before that frame (0 at offset 0);
//   - a chunk that ends fewer than four bytes after a frame's end (up to four after the end
//     of the frame it opened in): that end, and the bytes after it are kept to begin the
//     next chunk's header;
//   - a chunk that opens inside a body and holds its end: the same rules from that end;
//     a chunk wholly inside a body: 0;
//   - older format: one before the last video object followed by a group of VOP (0 when
//     it is at offset 0), else the count given.
class CPrivateFrameParser {
public:
    enum Carry : uint8_t {
        carryNone = 0,    // nothing pending
        carryHeader = 1,  // a cut header is saved
        carryBody = 2,    // the next chunk begins inside a frame body
    };

    // A copy of the state, for tests and diagnostics.
    struct State {
        uint32_t expectNextHead;  // where the next header is expected (next chunk when carryBody)
        uint8_t savedHeader[16];
        uint32_t savedCount;
        uint8_t carry;
        bool formatKnown;  // a private start code was recognised
        uint8_t oldStartCount;
        bool oldFormat;
        bool fixedSize;
        bool error;  // the next call starts afresh
        uint8_t groupCount;
        uint32_t lastHours, lastMinutes, lastSeconds;
    };

    SC_API CPrivateFrameParser();
    SC_API ~CPrivateFrameParser();
    CPrivateFrameParser(const CPrivateFrameParser&) = delete;
    CPrivateFrameParser& operator=(const CPrivateFrameParser&) = delete;

    // As MediaStreamParse, on this parser's own state.
    SC_API int32_t parse(const uint8_t* buf, uint32_t* pCount, int32_t reset);
    // Forgets the stream: the next chunk is detected afresh.
    SC_API void reset();
    SC_API State getState() const;

private:
    struct Internal;
    Internal* m_internal;
};

}  // namespace Stream
}  // namespace General
