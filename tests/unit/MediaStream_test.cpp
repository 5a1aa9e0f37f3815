// The private frame-stream parser: the start-code scanner, the counts and states of the
// worked chunk sequences, every error with its message, the older format's time codes, and
// valid streams cut into random chunks.
#include "stream/MediaStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/LogCapture.h"
#include "support/PrivateStream.h"

using General::Stream::CPrivateFrameParser;
using General::Stream::FindFrameMarker;
using General::Stream::MediaStreamParse;
using TestSupport::LogCapture;
using TestSupport::PrivateStreamBuilder;
typedef std::vector<uint8_t> Bytes;

namespace {

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + long(from), b.begin() + long(to));
}
Bytes frame(uint8_t code, uint32_t payload) {
    return PrivateStreamBuilder().frame(code, payload, 0x55).bytes();
}
Bytes junk(size_t n) {
    return Bytes(n, 0x55);
}
// An older-format video object and its group of VOP at h:m:s, 20 bytes.
Bytes group(uint32_t h, uint32_t m, uint32_t s) {
    Bytes b = {0, 0, 1, 0x00, 0x55, 0x55, 0x55, 0x55, 0, 0, 1, 0xB3};
    b.push_back(uint8_t(h << 3 | m >> 3));
    b.push_back(uint8_t((m & 7) << 5 | 1 << 4 | s >> 2));
    b.push_back(uint8_t((s & 3) << 6 | 0x20));
    Bytes tail = junk(5);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

}  // namespace

TEST(FindFrameMarker, WorkedCases) {
    struct Case {
        const char* name;
        Bytes buf;
        uint32_t state;
        int32_t result;
        uint32_t stateAfter;
    } cases[] = {
        {"code at the start", {0, 0, 1, 0xFB, 0x11}, 0xFFFFFFFF, 0, 0x000001FB},
        {"none in ten bytes", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0xFFFFFFFF, 6, 0x0708090A},
        {"begun in the carried state", {0x01, 0xFA, 0x33}, 0x12340000, -2, 0x000001FA},
        {"one carried byte short", {0xFA}, 0x00000001, -3, 0x000001FA},
        {"a carried code is passed by", {0, 0, 1, 0xFB}, 0x000001FA, 0, 0x000001FB},
        {"code at the end", {7, 7, 0, 0, 1, 0xF2}, 0xFFFFFFFF, 2, 0x000001F2},
        {"short buffer without one", {0, 0}, 0xFFFFFFFF, -2, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        uint32_t state = c.state;
        EXPECT_EQ(FindFrameMarker(c.buf.data(), int32_t(c.buf.size()), &state), c.result) << c.name;
        EXPECT_EQ(state, c.stateAfter) << c.name;
    }
}

TEST(FindFrameMarker, NothingToScanLeavesTheStateAlone) {
    uint8_t b[4] = {0, 0, 1, 0xFB};
    uint32_t state = 0x1234;
    EXPECT_EQ(FindFrameMarker(b, 0, &state), -4);
    EXPECT_EQ(FindFrameMarker(b, -5, &state), -4);
    EXPECT_EQ(FindFrameMarker(nullptr, 4, &state), -4);
    EXPECT_EQ(state, 0x1234u);
    EXPECT_EQ(FindFrameMarker(b, 4, nullptr), -4);
}

// The fast scanner agrees with the byte loop on buffers dense with zeros and ones, with
// any carried state, and when a stream is scanned piece by piece.
TEST(FindFrameMarker, AgreesWithTheByteLoop) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        int32_t len = int32_t(random() % 40);
        Bytes b(size_t(len) + 1);
        for (auto& x : b) x = uint8_t(random() % 3 == 0 ? random() : random() % 2);
        uint32_t state =
            round % 3 == 0 ? 0xFFFFFFFF : uint32_t(random() % 4 == 0 ? random() % 512 : random());
        uint32_t expected = state;
        int32_t want = TestSupport::referenceFrameMarker(b.data(), len, &expected);
        ASSERT_EQ(FindFrameMarker(b.data(), len, &state), want) << "round " << round;
        ASSERT_EQ(state, expected) << "round " << round;
    }
}

namespace {

// One call of a chunk sequence and what it must give. -1 in an expectation: not checked.
struct Step {
    Bytes chunk;
    int32_t result;
    uint32_t count;
    int carry = -1;
    int64_t expectNextHead = -1;
    int savedCount = -1;
    const char* message = nullptr;  // a whole message (after the header) logged by this call
};

struct Sequence {
    const char* name;
    std::vector<Step> steps;
};

void runSequence(const Sequence& seq) {
    CPrivateFrameParser parser;
    LogCapture log(5);
    General::Infra::PrintOptions options{};
    options.showFunction = 1;
    General::Infra::setPrintOptions(&options);
    for (size_t i = 0; i < seq.steps.size(); ++i) {
        const Step& step = seq.steps[i];
        log.clear();
        std::string where = std::string(seq.name) + ", chunk " + std::to_string(i + 1);
        // An exactly sized copy, so a read beyond the chunk is caught under the sanitizer.
        std::vector<uint8_t>* copy = new std::vector<uint8_t>(step.chunk);
        uint32_t count = uint32_t(copy->size());
        EXPECT_EQ(parser.parse(copy->data(), &count, i == 0), step.result) << where;
        delete copy;
        EXPECT_EQ(count, step.count) << where;
        CPrivateFrameParser::State s = parser.getState();
        if (step.carry >= 0) {
            EXPECT_EQ(s.carry, step.carry) << where;
        }
        if (step.expectNextHead >= 0) {
            EXPECT_EQ(s.expectNextHead, uint64_t(step.expectNextHead)) << where;
        }
        if (step.savedCount >= 0) {
            EXPECT_EQ(s.savedCount, uint32_t(step.savedCount)) << where;
        }
        if (step.message != nullptr) {
            EXPECT_TRUE(log.hasMessage(step.message)) << where << ": " << log.joined();
            EXPECT_TRUE(log.contains("General::Stream::MediaStreamParse")) << where << ": " << log.joined();
        } else {
            EXPECT_EQ(log.joined(), "") << where;
        }
        if (step.result < 0) {
            EXPECT_TRUE(s.error) << where;
        }
    }
}

const Bytes fa108 = frame(0xFA, 100);  // 108 bytes
const Bytes fa1008 = frame(0xFA, 1000);

}  // namespace

TEST(MediaStreamParse, PrivateFormatSequences) {
    Bytes two = cat({fa108, fa108});
    Bytes fb56 = frame(0xFB, 40);
    Bytes mixed = cat({frame(0xFA, 10), frame(0xF0, 20), frame(0xF0, 5), frame(0xFA, 3)});
    ASSERT_EQ(mixed.size(), 70u);
    Bytes startCode = {0, 0, 1, 0xFA};

    const Sequence sequences[] = {
        {"two FA frames", {{two, 0, 216, 1, -1, 0}}},
        {"two FA frames and 50 bytes of a third", {{cat({two, slice(fa108, 0, 50)}), 0, 215, 2, 58}}},
        // The next chunk opens with the third frame's whole header: its own start code is
        // no frame inside a body.
        {"a chunk ending on a frame end, then a body",
         {{two, 0, 216, 1, -1, 0},
          {slice(fa108, 0, 50), 0, 0, 2, 58},
          {cat({slice(fa108, 50, 108), fa108, slice(fa108, 0, 10)}), 0, 165, 2, 98}}},
        {"a cut FB header",
         {{cat({fa108, slice(fb56, 0, 10)}), 0, 107, 1, -1, 10},
          {cat({slice(fb56, 10, 56), fa108, slice(fa108, 0, 20)}), 0, 153, 2, 88}}},
        {"the last four bytes after a body are the next start code",
         {{slice(fa108, 0, 50), 0, 0, 2, 58}, {cat({slice(fa108, 50, 108), startCode}), 0, 58, 1, -1, 4}}},
        {"the last four bytes after the frame loop are the next start code",
         {{cat({two, startCode}), 0, 215, 1, -1, 4}, {slice(fa108, 4, 108), 0, 104, 1, -1, 0}}},
        {"a header cut before its code byte waits for it",
         {{cat({fa108, slice(fa108, 0, 2)}), 0, 108, 1, -1, 2},
          {slice(fa108, 2, 3), 0, 0, 1, -1, 3},
          {slice(fa108, 3, 6), 0, 0, 1, -1, 6},
          {slice(fa108, 6, 108), 0, 102, 1, -1, 0}}},
        {"FA, F0, F0 and FA in 70 bytes", {{mixed, 0, 70, 1, -1, 0}}},
        {"junk before the first frame is passed over",
         {{cat({Bytes{0, 0, 1, 0xB6, 9, 9}, fa108, fa108}), 0, 222, 1, -1, 0}}},
        {"a B6 start code inside a body",
         {{slice(fa1008, 0, 100), 0, 0, 2, 908},
          {cat({junk(50), Bytes{0, 0, 1, 0xB6}, junk(146)}), 0, 0, 2, 708}}},
        {"a huge length field is a long body",
         {{cat({Bytes{0, 0, 1, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, junk(84)}), 0, 0, 2,
           0xFFFFFFAB},
          {junk(100), 0, 0, 2, 0xFFFFFF47}}},
    };
    for (const Sequence& seq : sequences) runSequence(seq);
}

TEST(MediaStreamParse, FixedSizeMode) {
    PrivateStreamBuilder fixed;
    fixed.frame(0xF2, 0).fixedF0(5).frame(0xFA, 100);
    ASSERT_EQ(fixed.bytes().size(), 2188u);
    // The same F0 frame in a stream that opens with FA is 13 bytes long, and its padding
    // is then no header.
    PrivateStreamBuilder plain;
    plain.frame(0xFA, 100).fixedF0(5);
    const Sequence sequences[] = {
        {"F2 switches fixed-size mode on", {{fixed.bytes(), 0, 2188, 1, -1, 0}}},
        {"outside fixed-size mode F0 has its length",
         {{plain.bytes(), -1, 107, -1, -1, 0, "my god after a frame is not aframe expectNextHead 79\n"}}},
    };
    for (const Sequence& seq : sequences) runSequence(seq);
    CPrivateFrameParser parser;
    uint32_t count = uint32_t(fixed.bytes().size());
    ASSERT_EQ(parser.parse(fixed.bytes().data(), &count, 1), 0);
    EXPECT_TRUE(parser.getState().fixedSize);
}

TEST(MediaStreamParse, FormatErrors) {
    Bytes two = cat({fa108, fa108});
    Bytes cutCode = {0, 0, 1};
    Bytes fa1008Head = slice(fa1008, 0, 3);
    Bytes hugeFb = {0, 0, 1, 0xFB, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Sequence sequences[] = {
        {"a frame followed by a non-header",
         {{cat({fa108, junk(20)}), -1, 0, -1, -1, 0,
           "my god after a frame is not aframe expectNextHead 6c\n"},
          {two, 0, 216, 1, -1, 0}}},
        {"the count before a bad frame that does not start the chunk",
         {{cat({junk(10), fa108, junk(20)}), -1, 9, -1, -1, -1,
           "my god after a frame is not aframe expectNextHead 76\n"}}},
        {"an opening code in a chunk wholly inside a body",
         {{slice(fa1008, 0, 100), 0, 0, 2, 908},
          {cat({junk(50), Bytes{0, 0, 1, 0xFB}, junk(146)}), -1, 0, -1, -1, -1,
           "get frame in other frame  MP4Code is fb expectNextHead is 38c\n"},
          {junk(30), 0, 0, 0}}},
        {"an opening code in a body after a completed header",
         {{cat({fa108, fa1008Head}), 0, 108, 1, -1, 3},
          {cat({slice(fa1008, 3, 50), Bytes{0, 0, 1, 0xFC}, junk(50)}), -1, 0, -1, -1, -1,
           "get frame in other frame oh bad MP4Code is fc expectNextHead is 3ed\n"}}},
        {"a body's end at 64 bits",
         {{two, 0, 216, 1, -1, 0},
          {cat({hugeFb, junk(10), Bytes{0, 0, 1, 0xFA}, junk(10)}), -1, 0, -1, -1, -1,
           "get frame in other frame oh bad MP4Code is fa expectNextHead is 10000000f\n"}}},
        {"no header where a body ends",
         {{slice(fa108, 0, 50), 0, 0, 2, 58},
          {cat({slice(fa108, 50, 108), junk(10)}), -1, 0, -1, -1, -1, "frame error expectNextHead is 3a\n"}}},
        {"no header where a completed frame ends",
         {{cat({fa108, slice(frame(0xFA, 10), 0, 3)}), 0, 108, 1, -1, 3},
          {cat({slice(frame(0xFA, 10), 3, 18), junk(10)}), -1, 0, -1, -1, -1,
           "frame error second expectNextHead is f\t*pCount is 0\n"}}},
        {"a saved header with no frame code",
         {{slice(fa108, 0, 50), 0, 0, 2, 58},
          {cat({slice(fa108, 50, 108), cutCode}), 0, 58, 1, -1, 3},
          {Bytes{0x77, 1, 2, 3, 4}, -1, 0, -1, -1, -1, "copy error ! \n"}}},
    };
    for (const Sequence& seq : sequences) runSequence(seq);
}

TEST(MediaStreamParse, OlderFormat) {
    Bytes fa = {0, 0, 1, 0xFA};
    const Sequence sequences[] = {
        // The count is one before the video object: 0 at offset 0 (never 0xFFFFFFFF).
        {"a first group at offset 0", {{group(10, 0, 0), 0, 0}}},
        {"ten seconds on pass",
         {{cat({junk(20), group(10, 0, 0)}), 0, 19},
          {cat({junk(5), group(10, 0, 10)}), 0, 4},
          {cat({junk(7), group(10, 0, 20), junk(3)}), 0, 6}}},
        {"eleven seconds on fail",
         {{group(10, 0, 0), 0, 0}, {group(10, 0, 11), -1, 0, -1, -1, -1, " time out old mpeg4 error  \n"}}},
        {"going back fails",
         {{cat({group(10, 0, 0), group(9, 59, 59)}), -1, 0, -1, -1, -1, " time out old mpeg4 error  \n"}}},
        {"the first group never fails", {{cat({junk(3), group(23, 59, 59)}), 0, 2}}},
        {"a chunk without a group keeps the count given",
         {{group(1, 2, 3), 0, 0}, {cat({Bytes{0, 0, 1, 0}, junk(30)}), 0, 34}, {junk(30), 0, 30}}},
        {"a time code cut by the chunk's end is not read",
         {{cat({junk(4), slice(group(10, 0, 0), 0, 13)}), 0, 17}, {group(10, 0, 5), 0, 0}}},
        {"an undecided second chunk", {{group(10, 0, 0), 0, 0}, {junk(40), 0, 0}}},
        {"old then private",
         {{group(10, 0, 0), 0, 0},
          {cat({junk(3), fa, group(10, 0, 1)}), -1, 0, -1, -1, -1, "old code to new\n"}}},
        {"a private code after a video object",
         {{cat({group(10, 0, 0), junk(2), fa, junk(2)}), -1, 0, -1, -1, -1, "nOffset is 1a\n"}}},
    };
    for (const Sequence& seq : sequences) runSequence(seq);

    LogCapture log(5);
    CPrivateFrameParser parser;
    Bytes b = cat({group(10, 0, 0), fa});
    uint32_t count = uint32_t(b.size());
    EXPECT_EQ(parser.parse(b.data(), &count, 1), -1);
    EXPECT_TRUE(log.hasMessage("old to new error!\n"));
}

TEST(MediaStreamParse, DetectionAndRecovery) {
    CPrivateFrameParser parser;
    Bytes two = cat({fa108, fa108});
    Bytes none = junk(64);
    uint32_t count = uint32_t(none.size());
    EXPECT_EQ(parser.parse(none.data(), &count, 1), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(parser.getState().formatKnown);

    // After an error the next call detects afresh: a body chunk is no longer expected.
    Bytes bad = cat({fa108, junk(20)});
    count = uint32_t(bad.size());
    EXPECT_EQ(parser.parse(bad.data(), &count, 0), -1);
    count = uint32_t(none.size());
    EXPECT_EQ(parser.parse(none.data(), &count, 0), 0);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(parser.getState().formatKnown);

    // A reset forgets a pending body.
    Bytes partial = slice(fa1008, 0, 100);
    count = uint32_t(partial.size());
    ASSERT_EQ(parser.parse(partial.data(), &count, 0), 0);
    ASSERT_EQ(parser.getState().carry, CPrivateFrameParser::carryBody);
    count = uint32_t(two.size());
    EXPECT_EQ(parser.parse(two.data(), &count, 1), 0);
    EXPECT_EQ(count, 216u);
    parser.reset();
    EXPECT_FALSE(parser.getState().formatKnown);
    EXPECT_EQ(parser.getState().carry, 0);
}

TEST(MediaStreamParse, NullArgumentsWriteNothing) {
    CPrivateFrameParser parser;
    uint8_t b[4] = {0, 0, 1, 0xFA};
    uint32_t count = 4;
    EXPECT_EQ(MediaStreamParse(nullptr, &count, 1), -1);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(MediaStreamParse(b, nullptr, 1), -1);
    EXPECT_EQ(parser.parse(nullptr, &count, 0), -1);
    EXPECT_EQ(count, 4u);
    EXPECT_FALSE(parser.getState().error);
}

// The process-wide parser follows a stream across calls like an own instance.
TEST(MediaStreamParse, ProcessWideParserKeepsItsState) {
    Bytes a = cat({fa108, slice(fa108, 0, 50)});
    Bytes b = cat({slice(fa108, 50, 108), fa108});
    uint32_t count = uint32_t(a.size());
    EXPECT_EQ(MediaStreamParse(a.data(), &count, 1), 0);
    EXPECT_EQ(count, 107u);
    count = uint32_t(b.size());
    EXPECT_EQ(MediaStreamParse(b.data(), &count, 0), 0);
    EXPECT_EQ(count, 166u);
}

namespace {

// The count a chunk [c0, c1) must give, from where the frames really end: the last frame
// end R in (c0, c1], as the chunk's length from c0 when R lies within four bytes of the
// chunk's end (the next header is then kept), else one before it. The end of the frame a
// chunk opens in (every chunk but the first) counts as near at four bytes exactly.
uint32_t expectedCount(const std::vector<size_t>& ends, size_t c0, size_t c1, bool first) {
    size_t last = 0, firstEnd = 0, found = 0;
    for (size_t e : ends) {
        if (e <= c0 || e > c1) continue;
        if (found++ == 0) firstEnd = e;
        last = e;
    }
    if (found == 0) return 0;
    bool carried = !first && found == 1 && last == firstEnd;
    bool near = carried ? last + 4 >= c1 : last + 4 > c1;
    return uint32_t(near ? last - c0 : last - c0 - 1);
}

// Parses a stream cut at the given sizes (cycled); every chunk must give its count.
void parseInChunks(const PrivateStreamBuilder& stream, const std::vector<size_t>& sizes,
                   const std::string& name) {
    CPrivateFrameParser parser;
    const Bytes& all = stream.bytes();
    size_t at = 0;
    for (size_t i = 0; at < all.size(); ++i) {
        // The first chunk holds the first header whole, so that the format is recognised.
        size_t n =
            std::min(i == 0 ? std::max<size_t>(sizes[0], 16) : sizes[i % sizes.size()], all.size() - at);
        Bytes* chunk = new Bytes(all.begin() + long(at), all.begin() + long(at + n));
        uint32_t count = uint32_t(n);
        ASSERT_EQ(parser.parse(chunk->data(), &count, i == 0), 0) << name << " at " << at;
        delete chunk;
        ASSERT_EQ(count, expectedCount(stream.ends(), at, at + n, i == 0))
            << name << " at " << at << " +" << n;
        at += n;
    }
    // Ending on a frame end leaves an empty header for the next chunk, as the whole stream does.
    CPrivateFrameParser::State s = parser.getState();
    EXPECT_EQ(s.carry, CPrivateFrameParser::carryHeader) << name;
    EXPECT_EQ(s.savedCount, 0u) << name;
}

}  // namespace

TEST(MediaStreamParse, RandomChunksGiveTheFramesOfTheWholeStream) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        bool fixed = seed % 3 == 0;
        PrivateStreamBuilder stream(seed);
        // A stream opens with FB, FD, FA, FC or F2, never with F0.
        stream.frame(fixed ? 0xF2 : 0xFD, 100);
        while (stream.bytes().size() < 60000) stream.randomFrame(seed % 2 ? 3000 : 300, fixed);
        std::string name = "seed " + std::to_string(seed);
        parseInChunks(stream, {stream.bytes().size()}, name + ", whole");
        std::mt19937 random(seed);
        std::vector<size_t> small, mixed;
        for (int i = 0; i < 997; ++i) small.push_back(1 + random() % 15);
        for (int i = 0; i < 997; ++i) mixed.push_back(random() % 2 ? 1 + random() % 15 : 1 + random() % 5000);
        parseInChunks(stream, small, name + ", 1 to 15 bytes");
        parseInChunks(stream, mixed, name + ", mixed");
        for (size_t fixedSize : {1, 3, 4, 5, 16, 1040})
            parseInChunks(stream, {fixedSize}, name + ", " + std::to_string(fixedSize) + " bytes");
    }
}
