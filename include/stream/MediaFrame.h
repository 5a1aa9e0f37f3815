// Media frames: one audio, video or other-data frame with its 128-byte header.
//
// A CMediaFrame is a packet handle (memory/Packet.h): the packet's data is the payload,
// the first 128 bytes of its extra area are the frame header below, a binary format shared
// with stream sources and hosts. Copies and moves share one body, so a header change made
// through one copy is seen through all. The body's count is interlocked and copies may
// live on any threads; the header is not locked: the frame's maker fills it before handing
// the frame on, and everyone else only reads it. On an empty frame (no body) every getter
// returns 0 and every setter does nothing.
//
// Header layout (offsets from the start of the extra area, multi-byte fields little-endian):
//   0 frameKind 'A' audio, 'V' video, 'X' other, 0 until setType   1,2 set to 1 at init
//   3 newFormat (signed)     4 channel (int32)       8 pts0 (uint64, milliseconds)
//  16 audio: stream type / other: type letter        17 stream type (video, other)
//  18 video: type letter    21 encodeType            24 dataSize (uint32)
//  28 utcSeconds (uint32)   32..64 pts1..pts5 (uint64)    72 sequence (int32)
//  76 utcMilliseconds (uint16)   96 pts6 (uint64)    all other bytes 0
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "memory/Packet.h"

namespace General {
namespace Stream {

// Kept in one header byte and returned as read; the frame does not check the value.
enum StreamType : int32_t {
    streamMain = 0,
    streamExtra1 = 1,
    streamExtra2 = 2,
    streamExtra3 = 3,
    streamSnapshot = 4,
    streamTalkback = 5,
};

class SC_API CMediaFrame : public Memory::CPacket {
public:
    // Time stamp slots; the live-frame cache reads slot 0 as milliseconds.
    enum PtsType : int32_t { pts0 = 0, pts1, pts2, pts3, pts4, pts5, pts6 };

    enum : uint64_t { kHeaderSize = 128 };

    // An empty frame: no packet body, no header.
    CMediaFrame();
    // A payload of size bytes and a cleared header (kind 0, offsets 1 and 2 set to 1,
    // dataSize = size). Empty when the packet cannot be made (already logged by the packet
    // layer). A size above 4,294,967,295 is kept whole in the packet; the 32-bit dataSize
    // field then holds 4,294,967,295 and a warning is logged.
    explicit CMediaFrame(uint64_t size);
    // A window of size bytes into packet's data from offset, with a header of its own, as
    // above. Empty for a bad range or a failed allocation.
    CMediaFrame(const Memory::CPacket& packet, uint64_t offset, uint64_t size);

    // Copies and moves both share the source's body; the source of a move keeps it.
    CMediaFrame(const CMediaFrame& other);
    CMediaFrame(CMediaFrame&& other) noexcept;
    CMediaFrame& operator=(const CMediaFrame& other);
    CMediaFrame& operator=(CMediaFrame&& other) noexcept;
    virtual ~CMediaFrame();

    int32_t getChannel() const;
    void setChannel(int32_t channel);

    // Audio frames keep the stream type at offset 16, video and other frames at 17; a frame
    // of no kind yet stores nothing and returns 0, so call setStreamType after setType.
    StreamType getStreamType() const;
    void setStreamType(StreamType type);

    // 'A' makes an audio frame; 'D', 'G', 'M', 'S', 'W' an other-data frame with that
    // letter; any other value a video frame with its low byte as the letter. getType
    // returns 'A', the letter (0 to 255), or 0 for a frame of no kind.
    int32_t getType() const;
    void setType(int32_t type);

    // A slot outside 0 to 6 reads 0 and stores nothing.
    uint64_t getPts(PtsType slot) const;
    void setPts(uint64_t value, PtsType slot);

    // Seconds since 1970 with milliseconds, stored as whole seconds (32 bits) and
    // milliseconds (16 bits), both truncated toward zero. Values below 0 (and NaN) store
    // 0; values from 4,294,967,296 on store 4,294,967,295.999.
    double getUtc() const;
    void setUtc(double utc);

    int32_t getSequence() const;
    void setSequence(int32_t sequence);

    // Stored as one byte, returned sign-extended (-128 to 127).
    int32_t getNewFormat() const;
    void setNewFormat(int32_t value);

    // Stored as one byte, returned unsigned (0 to 255).
    int32_t getEncodeType();
    void setEncodeType(int32_t type);

private:
    void initHeader(uint64_t size);
};

}  // namespace Stream
}  // namespace General
