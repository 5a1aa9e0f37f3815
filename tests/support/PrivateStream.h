// Synthetic private frame streams for the parser's tests, fuzzer seeds and benchmarks, and
// the reference start-code scanner.
//
// A builder appends frames of any code with payloads that hold no start code of a code
// that opens a stream (other start codes, such as 00 00 01 B6, may be put in on purpose),
// and records where each frame ends. Header-only: the fuzzer and the benchmarks include it
// without the test support library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace TestSupport {

// The start-code scanner as the format defines it, one byte at a time: the reference the
// library's faster scanner must agree with.
inline int32_t referenceFrameMarker(const uint8_t* buf, int32_t len, uint32_t* state) {
    if (len <= 0) return -4;
    uint32_t s = *state;
    const uint8_t* p = buf;
    while (p < buf + len) {
        s = s << 8 | *p++;
        if ((s & 0xFFFFFF00u) == 0x100u) break;
    }
    *state = s;
    return int32_t(p - buf) - 4;
}

class PrivateStreamBuilder {
public:
    explicit PrivateStreamBuilder(uint32_t seed = 1) : m_random(seed) {}

    // A frame with the given payload size. FB and FD get a 16-byte header, FA, FC and F0
    // an 8-byte one (F0 sizes above 65,535 are cut); F2 frames are 1040 bytes whatever
    // the size. fill < 0 gives random payload bytes.
    PrivateStreamBuilder& frame(uint8_t code, uint32_t payload, int fill = -1) {
        size_t start = m_bytes.size();
        bool wide = code == 0xFB || code == 0xFD;
        size_t header = wide ? 16 : 8;
        if (code == 0xF0 && payload > 0xFFFF) payload = 0xFFFF;
        if (code == 0xF2) header = 4, payload = 1036;
        put({0x00, 0x00, 0x01, code});
        for (size_t i = 4; i < header; ++i) m_bytes.push_back(uint8_t(0x10 + i));
        if (wide) putLE(start + 12, payload, 4);
        if (code == 0xFA || code == 0xFC) putLE(start + 4, payload, 4);
        if (code == 0xF0) putLE(start + 6, payload, 2);
        appendPayload(payload, fill);
        m_ends.push_back(m_bytes.size());
        return *this;
    }
    // An F0 frame of fixed-size mode: 1040 bytes, whatever its length field says.
    PrivateStreamBuilder& fixedF0(uint16_t lengthField) {
        size_t start = m_bytes.size();
        put({0x00, 0x00, 0x01, 0xF0, 0x14, 0x15, 0x00, 0x00});
        putLE(start + 6, lengthField, 2);
        appendPayload(1032, -1);
        m_ends.push_back(m_bytes.size());
        return *this;
    }
    // Bytes that are no frame.
    PrivateStreamBuilder& raw(const std::vector<uint8_t>& bytes) {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // A random frame: video-like FB/FD up to maxVideo bytes, audio-like FA/FC up to 1000,
    // F0 up to 300 (or fixed F0 and F2 frames when fixed is set).
    PrivateStreamBuilder& randomFrame(uint32_t maxVideo, bool fixed = false) {
        uint32_t kind = uniform(0, 9);
        if (kind < 3) return frame(kind == 0 ? 0xFB : 0xFD, uniform(0, maxVideo));
        if (kind < 7) return frame(kind == 3 ? 0xFA : 0xFC, uniform(0, 1000));
        if (fixed) return kind == 7 ? frame(0xF2, 0) : fixedF0(uint16_t(uniform(0, 0xFFFF)));
        return frame(0xF0, uniform(0, 300));
    }

    const std::vector<uint8_t>& bytes() const { return m_bytes; }
    // The end offset of every frame, in order.
    const std::vector<size_t>& ends() const { return m_ends; }
    uint32_t uniform(uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(m_random);
    }

private:
    void put(std::initializer_list<uint8_t> bytes) { m_bytes.insert(m_bytes.end(), bytes); }
    void putLE(size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) m_bytes[at + size_t(i)] = uint8_t(value >> (8 * i));
    }
    // Random or filled bytes; now and then a start code 00 00 01 B6, which bodies may hold.
    void appendPayload(uint32_t size, int fill) {
        size_t begin = m_bytes.size();
        for (uint32_t i = 0; i < size; ++i)
            m_bytes.push_back(fill >= 0 ? uint8_t(fill) : uint8_t(m_random() % 7 == 0 ? 0 : m_random()));
        if (fill < 0 && size >= 64 && uniform(0, 3) == 0) {
            size_t at = begin + uniform(0, size - 4);
            m_bytes[at] = 0, m_bytes[at + 1] = 0, m_bytes[at + 2] = 1, m_bytes[at + 3] = 0xB6;
        }
        // No start code of an opening code ends in a body (also one that begins in the
        // header's last bytes): its code byte becomes B6.
        for (size_t i = begin >= 3 ? begin - 3 : 0; i + 3 < m_bytes.size(); ++i) {
            uint8_t c = m_bytes[i + 3];
            bool opening = c == 0xFB || c == 0xFD || c == 0xFA || c == 0xFC || c == 0xF2;
            if (m_bytes[i] == 0 && m_bytes[i + 1] == 0 && m_bytes[i + 2] == 1 && opening)
                m_bytes[i + 3] = 0xB6;
        }
    }

    std::mt19937 m_random;
    std::vector<uint8_t> m_bytes;
    std::vector<size_t> m_ends;
};

}  // namespace TestSupport
