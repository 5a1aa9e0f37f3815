// Writes the parser fuzzer's seed corpus: generated private streams (plain, fixed-size,
// with junk and B6 codes in bodies) and older-format streams, each behind the four bytes
// that choose its chunking. Usage: seeds_parser DIR
#include <cstdio>
#include <string>
#include <vector>

#include "support/PrivateStream.h"

using TestSupport::PrivateStreamBuilder;
// Builds byte streams in memory and writes each to its own numbered file. A running index in main
// names the file and also feeds the first head bytes, so the order of the calls decides the
// content. The shared builder gives 24 streams, and oldStream adds three put together by hand.
typedef std::vector<uint8_t> Bytes;

namespace {

void write(const std::string& dir, int index, uint8_t mode, const Bytes& stream) {
    std::string path = dir + "/seed-" + std::to_string(index);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return;
    // The first byte wraps at 256: index 16 gives 272, stored as 16.
    uint8_t head[4] = {uint8_t(17 * index), uint8_t(index), 0, mode};
    std::fwrite(head, 1, sizeof head, f);
    std::fwrite(stream.data(), 1, stream.size(), f);
    std::fclose(f);
}

Bytes oldStream(uint32_t seconds, int groups, int step) {
    Bytes b;
    for (int g = 0; g < groups; ++g, seconds += uint32_t(step)) {
        uint32_t h = seconds / 3600 % 24, m = seconds / 60 % 60, s = seconds % 60;
        // Hours take five bits, minutes six, then a set bit, then seconds six. 36010 seconds is
        // 10:00:10, packed as 0x50, 0x12, 0x80.
        Bytes one = {0, 0, 1, 0x00, 0x55, 0, 0, 1, 0xB3, uint8_t(h << 3 | m >> 3),
                     uint8_t((m & 7) << 5 | 1 << 4 | s >> 2), uint8_t((s & 3) << 6), 0, 0, 1, 0xB6, 0x42, 0x42};
        b.insert(b.end(), one.begin(), one.end());
    }
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::string dir = argv[1];
    int index = 0;
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        bool fixed = seed % 4 == 0;
        PrivateStreamBuilder stream(seed);
        if (seed % 5 == 0) stream.raw({0, 0, 1, 0xB6, 1, 2, 3});
        // The loop below tops the stream up to at least 1600 bytes for seed 1 and 3900 for seed
        // 24.
        stream.frame(fixed ? 0xF2 : 0xFA, 20);
        while (stream.bytes().size() < 1500 + seed * 100) stream.randomFrame(600, fixed);
        write(dir, index++, uint8_t(seed % 4), stream.bytes());
    }
    write(dir, index++, 1, oldStream(36000, 6, 10));
    write(dir, index++, 0, oldStream(36000, 4, 11));
    write(dir, index++, 3, oldStream(0, 8, 1));
    return 0;
}
