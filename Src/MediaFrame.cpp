/*
 * Keeps a media frame's metadata in a fixed little-endian header inside the packet's extra area,
 * beside the payload. Constructors given a size zero that area and record the payload size;
 * getters and setters then load or store single fields at fixed offsets. The kind byte written by
 * setType decides where the type and stream type live, so setType has to come before
 * setStreamType. Copies share the packet body, so a header change made through one frame shows in
 * the others. On a frame without a header, getters return 0 and setters do nothing.
 */
#include "stream/MediaFrame.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "infra/infra3/PrintLog.h"

namespace General {
namespace Stream {

namespace {

// Header offsets; the layout is a binary format shared with sources and hosts.
enum Offset : size_t {
    // Holds 'A', 'V' or 'X' once setType has run, and 0 before that.
    kFrameKind = 0,
    kInitFlag1 = 1,
    kInitFlag2 = 2,
    kNewFormat = 3,
    kChannel = 4,
    kPts0 = 8,
    // Shared byte: the stream type when the kind is 'A', the type letter when it is 'X'.
    kAudioOrOtherType = 16,
    kStreamType = 17,
    kVideoType = 18,
    kEncodeType = 21,
    kDataSize = 24,
    kUtcSeconds = 28,
    kPts1 = 32,
    kSequence = 72,
    kUtcMilliseconds = 76,
    kPts6 = 96,
};
// 32 + 5 * 8 = 72, so ptsOffset can compute slots 1 to 5 instead of listing them.
static_assert(kPts1 + 5 * 8 == kSequence, "pts1..pts5 are consecutive, then the sequence");
static_assert(kPts6 + 8 + 24 == CMediaFrame::kHeaderSize, "24 reserved bytes close the header");

// Little-endian loads and stores, independent of the host's byte order.
template <typename T>
T load(const uint8_t* p) {
    // Shifting is done on the unsigned type so that a high top byte never lands in a sign bit;
    // bytes 0x34 0x12 give 0x1234. Going byte by byte also lets p be unaligned.
    typedef typename std::make_unsigned<T>::type U;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v = static_cast<U>(v | (U(p[i]) << (8 * i)));
    return static_cast<T>(v);
}

template <typename T>
void store(uint8_t* p, T value) {
    typedef typename std::make_unsigned<T>::type U;
    U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Slot 3 gives 32 + 2 * 8 = 48. The slot isn't checked here, so callers must keep it within 0 to
// 6: slot 9 would give 96, the place of slot 6.
size_t ptsOffset(int32_t slot) {
    if (slot == 0) return kPts0;
    if (slot == 6) return kPts6;
    return kPts1 + size_t(slot - 1) * 8;
}

// These letters make a frame of kind 'X'; setType treats other values except 'A' as video types.
bool isOtherLetter(int32_t t) {
    return t == 'D' || t == 'G' || t == 'M' || t == 'S' || t == 'W';
}

// The byte that holds the stream type for the frame's kind, or -1 for a frame of no kind.
int streamTypeOffset(uint8_t kind) {
    if (kind == 'A') return kAudioOrOtherType;
    if (kind == 'V' || kind == 'X') return kStreamType;
    return -1;
}

// The header bytes, or null for an empty frame (or a body whose extra area is too short,
// which a frame never makes but a host could put in through the packet base).
uint8_t* header(const CMediaFrame& frame) {
    if (frame.getExtraSize() < CMediaFrame::kHeaderSize) return nullptr;
    return static_cast<uint8_t*>(frame.getExtraData());
}

// A field of type T at offset at; 0, or nothing stored, for a frame without a header.
template <typename T>
T readField(const CMediaFrame& frame, size_t at) {
    const uint8_t* h = header(frame);
    return h ? load<T>(h + at) : T(0);
}

// The frame can be const because the bytes written belong to the shared body, not to the frame
// object.
template <typename T>
void writeField(const CMediaFrame& frame, size_t at, T value) {
    if (uint8_t* h = header(frame)) store<T>(h + at, value);
}

}  // namespace

CMediaFrame::CMediaFrame() {}

CMediaFrame::CMediaFrame(uint64_t size) : CPacket(size, kHeaderSize) {
    initHeader(size);
}

CMediaFrame::CMediaFrame(const Memory::CPacket& packet, uint64_t offset, uint64_t size)
    : CPacket(packet, offset, size, kHeaderSize) {
    initHeader(size);
}

CMediaFrame::CMediaFrame(const CMediaFrame& other) : CPacket(other) {}

// A move shares the body like a copy: the source stays valid.
CMediaFrame::CMediaFrame(CMediaFrame&& other) noexcept : CPacket(static_cast<const CPacket&>(other)) {}

CMediaFrame& CMediaFrame::operator=(const CMediaFrame& other) {
    CPacket::operator=(static_cast<const CPacket&>(other));
    return *this;
}

// The cast to a const reference selects the base's copy assignment, so other keeps its body.
CMediaFrame& CMediaFrame::operator=(CMediaFrame&& other) noexcept {
    CPacket::operator=(static_cast<const CPacket&>(other));
    return *this;
}

CMediaFrame::~CMediaFrame() {}

void CMediaFrame::initHeader(uint64_t size) {
    uint8_t* h = header(*this);
    // An empty frame has no header to fill.
    if (h == nullptr) return;
    // Clears the kind too, so a new frame reports type 0 and ignores setStreamType until setType
    // is called.
    std::memset(h, 0, getExtraSize());
    h[kInitFlag1] = 1;
    h[kInitFlag2] = 1;
    uint32_t dataSize = static_cast<uint32_t>(size);
    // Without the clamp the cast would wrap: 5 GiB would be recorded as 1 GiB.
    if (size > UINT32_MAX) {
        dataSize = UINT32_MAX;
        INFRA_WARN("this:%p frame size:%llu does not fit the header, dataSize kept at %u\n",
                   static_cast<void*>(this), static_cast<unsigned long long>(size), dataSize);
    }
    store<uint32_t>(h + kDataSize, dataSize);
}

int32_t CMediaFrame::getChannel() const {
    return readField<int32_t>(*this, kChannel);
}

void CMediaFrame::setChannel(int32_t channel) {
    writeField<int32_t>(*this, kChannel, channel);
}

StreamType CMediaFrame::getStreamType() const {
    const uint8_t* h = header(*this);
    if (h == nullptr) return StreamType(0);
    int at = streamTypeOffset(h[kFrameKind]);
    return StreamType(at < 0 ? 0 : h[at]);
}

void CMediaFrame::setStreamType(StreamType type) {
    uint8_t* h = header(*this);
    if (h == nullptr) return;
    // With no kind set there is no byte to hold the value, so it is dropped.
    int at = streamTypeOffset(h[kFrameKind]);
    if (at >= 0) h[at] = static_cast<uint8_t>(type);
}

int32_t CMediaFrame::getType() const {
    const uint8_t* h = header(*this);
    if (h == nullptr) return 0;
    switch (h[kFrameKind]) {
        case 'A':
            return 'A';
        case 'V':
            return h[kVideoType];
        case 'X':
            return h[kAudioOrOtherType];
        default:
            return 0;
    }
}

void CMediaFrame::setType(int32_t type) {
    uint8_t* h = header(*this);
    if (h == nullptr) return;
    if (type == 'A') {
        h[kFrameKind] = 'A';
    } else if (isOtherLetter(type)) {
        h[kFrameKind] = 'X';
        h[kAudioOrOtherType] = static_cast<uint8_t>(type);
    } else {
        // Only the low 8 bits are kept, so a video type above 255 reads back changed.
        h[kFrameKind] = 'V';
        h[kVideoType] = static_cast<uint8_t>(type);
    }
}

uint64_t CMediaFrame::getPts(PtsType slot) const {
    // Keeps ptsOffset within its range; setPts ignores the same slots silently.
    if (slot < pts0 || slot > pts6) return 0;
    return readField<uint64_t>(*this, ptsOffset(slot));
}

void CMediaFrame::setPts(uint64_t value, PtsType slot) {
    if (slot >= pts0 && slot <= pts6) writeField<uint64_t>(*this, ptsOffset(slot), value);
}

double CMediaFrame::getUtc() const {
    const uint8_t* h = header(*this);
    if (h == nullptr) return 0;
    return load<uint16_t>(h + kUtcMilliseconds) * 0.001 + load<uint32_t>(h + kUtcSeconds);
}

void CMediaFrame::setUtc(double utc) {
    uint8_t* h = header(*this);
    if (h == nullptr) return;
    // Clamped into the fields' range: a cast of an out-of-range double is undefined.
    uint32_t seconds = 0;
    uint16_t milliseconds = 0;
    // 4294967296 is 2^32, the first value whose whole seconds don't fit in 32 bits.
    if (utc >= 4294967296.0) {
        seconds = UINT32_MAX;
        milliseconds = 999;
    } else if (utc > 0) {
        double whole = std::trunc(utc);
        seconds = static_cast<uint32_t>(whole);
        // The fraction is cut, not rounded, so it stays below 1000: 12.25 is stored as 12 and 250.
        milliseconds = static_cast<uint16_t>((utc - whole) * 1000);
    }
    store<uint32_t>(h + kUtcSeconds, seconds);
    store<uint16_t>(h + kUtcMilliseconds, milliseconds);
}

int32_t CMediaFrame::getSequence() const {
    return readField<int32_t>(*this, kSequence);
}

void CMediaFrame::setSequence(int32_t sequence) {
    writeField<int32_t>(*this, kSequence, sequence);
}

int32_t CMediaFrame::getNewFormat() const {
    // Read as signed, so a stored 200 comes back as -56, while getEncodeType returns its byte as 0
    // to 255.
    return readField<int8_t>(*this, kNewFormat);
}

void CMediaFrame::setNewFormat(int32_t value) {
    writeField<uint8_t>(*this, kNewFormat, static_cast<uint8_t>(value));
}

int32_t CMediaFrame::getEncodeType() {
    return readField<uint8_t>(*this, kEncodeType);
}

void CMediaFrame::setEncodeType(int32_t type) {
    writeField<uint8_t>(*this, kEncodeType, static_cast<uint8_t>(type));
}

}  // namespace Stream
}  // namespace General
