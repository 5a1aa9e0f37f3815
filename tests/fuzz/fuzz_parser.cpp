// Fuzzes the private frame-stream parser with any bytes, cut into chunks.
//
// The input's first four bytes choose the chunk sizes (from 1 byte up to the whole rest);
// each chunk is copied into a buffer of exactly its size, so a read beyond it is caught.
// Every call must give 0 or -1, a count within the chunk and a state within its bounds;
// the exported scanner must agree with the byte-at-a-time definition.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "infra/infra3/Function.h"
#include "infra/infra3/PrintLog.h"
#include "stream/MediaStream.h"
#include "support/PrivateStream.h"

using General::Stream::CPrivateFrameParser;

namespace {

void discardLine(const char*) {}

void check(bool ok) {
    if (!ok) std::abort();
}

// Sizes from a small generator, so that one input is one chunking.
struct ChunkSizes {
    uint32_t x;
    uint32_t mode;
    size_t next(size_t left) {
        x = x * 1103515245u + 12345u;
        uint32_t r = x >> 8;
        size_t n = mode == 0 ? left : mode == 1 ? 1 + r % 16 : mode == 2 ? 1 + r % 2048 : 1 + r % 64;
        return n < left ? n : left;
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Messages are formatted (level 5) but go nowhere.
    General::Infra::setPrintProc(General::Infra::TFunction1<void, const char*>(&discardLine));
    General::Infra::setPrintLevel(5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    ChunkSizes sizes{uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16, data[3] % 4u};
    const uint8_t* stream = data + 4;
    size_t left = size - 4;

    CPrivateFrameParser parser;
    uint32_t marker = 0xFFFFFFFF, expectedMarker = 0xFFFFFFFF;
    for (bool first = true; left > 0; first = false) {
        size_t n = sizes.next(left);
        uint8_t* chunk = static_cast<uint8_t*>(std::malloc(n));
        std::memcpy(chunk, stream, n);
        uint32_t count = uint32_t(n);
        int32_t result = parser.parse(chunk, &count, first);
        check(result == 0 || result == -1);
        check(count <= n);
        CPrivateFrameParser::State s = parser.getState();
        check(s.carry <= 2 && s.savedCount <= sizeof s.savedHeader);
        check(result == 0 || s.error);

        int32_t got = General::Stream::FindFrameMarker(chunk, int32_t(n), &marker);
        check(got == TestSupport::referenceFrameMarker(chunk, int32_t(n), &expectedMarker) &&
              marker == expectedMarker);
        std::free(chunk);
        stream += n;
        left -= n;
    }
    return 0;
}
