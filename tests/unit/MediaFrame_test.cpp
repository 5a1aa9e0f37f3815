// Media frames: header bytes at their offsets and byte order, the kind, type and
// stream-type rules, the UTC split, and copies and moves sharing one body.
#include "stream/MediaFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "support/LogCapture.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Stream::CMediaFrame;
using General::Stream::StreamType;
using TestSupport::LogCapture;
using TestSupport::ReleaseRecorder;

namespace {

// Takes a snapshot by value, so setters called later don't change it. The frame must be valid: the
// pointer is read for 128 bytes with no check.
std::vector<uint8_t> headerBytes(const CMediaFrame& frame) {
    const uint8_t* h = static_cast<const uint8_t*>(frame.getExtraData());
    return std::vector<uint8_t>(h, h + 128);
}

// A fresh header: only the two init flags and the data size are set.
std::vector<uint8_t> freshHeader(uint32_t dataSize) {
    std::vector<uint8_t> h(128, 0);
    h[1] = h[2] = 1;
    // Writes dataSize at offsets 24 to 27, low byte first: 1000 is 0x3E8, so the bytes are E8 03
    // 00 00.
    for (int i = 0; i < 4; ++i) h[24 + i] = uint8_t(dataSize >> (8 * i));
    return h;
}

// Stores the low width bytes of v and drops higher ones. Nothing checks that at + width stays
// within h.
void putLE(std::vector<uint8_t>& h, size_t at, uint64_t v, int width) {
    for (int i = 0; i < width; ++i) h[at + i] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(MediaFrame, SizedFrameStartsWithAClearedHeader) {
    CMediaFrame frame(1000);
    ASSERT_TRUE(frame.valid());
    EXPECT_EQ(frame.getSize(), 1000u);
    EXPECT_EQ(frame.getExtraSize(), 128u);
    EXPECT_EQ(headerBytes(frame), freshHeader(1000));
    EXPECT_EQ(frame.getType(), 0);
    EXPECT_EQ(frame.getStreamType(), 0);
    EXPECT_EQ(frame.getUtc(), 0.0);
}

TEST(MediaFrame, EveryFieldLandsAtItsOffsetLittleEndian) {
    CMediaFrame frame(64);
    // The expected header is built beside the setter calls and compared once as a whole, so a
    // setter that also touches a neighbouring byte fails the test.
    std::vector<uint8_t> want = freshHeader(64);

    frame.setType('I');
    // Setting a video letter fills two bytes, the kind at 0 and the letter at 18. It has to come
    // before setStreamType, which picks its offset from the kind.
    want[0] = 'V';
    want[18] = 'I';
    frame.setStreamType(StreamType(0x42));
    want[17] = 0x42;
    frame.setNewFormat(-1);
    want[3] = 0xFF;
    frame.setChannel(0x01020304);
    putLE(want, 4, 0x01020304, 4);
    frame.setEncodeType(300);
    // The field is one byte wide: 300 is 0x12C, so 0x2C is stored and 44 is read back.
    want[21] = 300 & 0xFF;
    frame.setSequence(-2);
    putLE(want, 72, 0xFFFFFFFEu, 4);
    frame.setUtc(1600000000.5);
    putLE(want, 28, 1600000000u, 4);
    putLE(want, 76, 500, 2);
    // The slots are not contiguous: slot 0 sits at 8, slots 1 to 5 run from 32 to 64 in steps of
    // 8, and slot 6 is at 96.
    const size_t ptsOffsets[7] = {8, 32, 40, 48, 56, 64, 96};
    for (int slot = 0; slot < 7; ++slot) {
        // The low byte differs per slot, so swapped slots show up, and the unequal bytes above it
        // reveal a wrong byte order.
        const uint64_t value = 0x1122334455667700ull + uint64_t(slot);
        frame.setPts(value, CMediaFrame::PtsType(slot));
        putLE(want, ptsOffsets[slot], value, 8);
    }

    EXPECT_EQ(headerBytes(frame), want);  // reserved bytes stay 0, dataSize untouched
    EXPECT_EQ(frame.getChannel(), 0x01020304);
    EXPECT_EQ(frame.getSequence(), -2);
    EXPECT_EQ(frame.getNewFormat(), -1);
    EXPECT_EQ(frame.getEncodeType(), 44);
    EXPECT_EQ(frame.getStreamType(), 0x42);
    for (int slot = 0; slot < 7; ++slot)
        EXPECT_EQ(frame.getPts(CMediaFrame::PtsType(slot)), 0x1122334455667700ull + uint64_t(slot));
}

TEST(MediaFrame, TypeLetterChoosesTheKindAndItsByte) {
    struct Case {
        int32_t type;
        uint8_t kind;
        int32_t readBack;
        // Zero can mean "none" because offset 0 holds the kind byte and so is never a letter's
        // place.
        size_t letterAt;  // 0: no letter stored
    };
    const Case cases[] = {
        {'A', 'A', 'A', 0},     {'I', 'V', 'I', 18}, {'P', 'V', 'P', 18}, {'M', 'X', 'M', 16},
        {'D', 'X', 'D', 16},    {'G', 'X', 'G', 16}, {'S', 'X', 'S', 16}, {'W', 'X', 'W', 16},
        {0x1FF, 'V', 0xFF, 18},  // the low byte is the letter, read back unsigned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CMediaFrame frame(8);
        frame.setType(c.type);
        std::vector<uint8_t> want = freshHeader(8);
        want[0] = c.kind;
        // For 0x1FF this keeps 0xFF. That matches none of the audio or other-data letters, so the
        // frame counts as video and the letter reads back as 255, not -1.
        if (c.letterAt) want[c.letterAt] = uint8_t(c.type);
        EXPECT_EQ(headerBytes(frame), want);
        EXPECT_EQ(frame.getType(), c.readBack);
    }
}

TEST(MediaFrame, StreamTypeFollowsTheKind) {
    CMediaFrame frame(8);
    frame.setStreamType(StreamType(3));  // no kind yet: nothing stored
    EXPECT_EQ(headerBytes(frame), freshHeader(8));
    EXPECT_EQ(frame.getStreamType(), 0);

    frame.setType('A');
    frame.setStreamType(StreamType(3));
    EXPECT_EQ(headerBytes(frame)[16], 3);
    EXPECT_EQ(frame.getStreamType(), 3);

    // An other-data letter shares offset 16 with the audio stream type.
    frame.setType('D');
    // The letter has overwritten the audio stream type 3. The kind is now 'X', whose stream type
    // lives at 17, a byte not written so far.
    EXPECT_EQ(headerBytes(frame)[16], 'D');
    EXPECT_EQ(frame.getType(), 'D');
    EXPECT_EQ(frame.getStreamType(), 0);  // now read from offset 17

    CMediaFrame video(8);
    video.setType('V');
    video.setStreamType(StreamType(2));
    EXPECT_EQ(headerBytes(video)[17], 2);
    EXPECT_EQ(headerBytes(video)[16], 0);
    EXPECT_EQ(video.getStreamType(), General::Stream::streamExtra2);
}

TEST(MediaFrame, PtsSlotOutsideTheSevenIsIgnored) {
    CMediaFrame frame(8);
    frame.setPts(77, CMediaFrame::PtsType(7));
    frame.setPts(77, CMediaFrame::PtsType(-1));
    EXPECT_EQ(headerBytes(frame), freshHeader(8));
    EXPECT_EQ(frame.getPts(CMediaFrame::PtsType(7)), 0u);
    // With 5 in the last slot, a getter that clamped or wrapped -1 to slot 6 would return 5
    // instead of 0.
    frame.setPts(5, CMediaFrame::pts6);
    EXPECT_EQ(frame.getPts(CMediaFrame::PtsType(-1)), 0u);
}

TEST(MediaFrame, UtcSplitsIntoSecondsAndMilliseconds) {
    struct Case {
        double utc;
        uint32_t seconds;
        uint16_t milliseconds;
    };
    const Case cases[] = {
        {1600000000.5, 1600000000u, 500},
        {1000.001, 1000u, 0},  // 1000.001 - 1000 is just below 0.001: truncated to 0
        {0.999, 0u, 999},
        {4294967295.25, 4294967295u, 250},
        // Outside the fields' range: clamped, never wrapped.
        {-3.5, 0u, 0},
        {5e9, 4294967295u, 999},
        {std::numeric_limits<double>::infinity(), 4294967295u, 999},
        {std::nan(""), 0u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utc);
        CMediaFrame frame(8);
        frame.setUtc(c.utc);
        std::vector<uint8_t> want = freshHeader(8);
        putLE(want, 28, c.seconds, 4);
        putLE(want, 76, c.milliseconds, 2);
        EXPECT_EQ(headerBytes(frame), want);
        // The expectation comes from the stored fields, not from the input, since the split loses
        // whatever is below a millisecond and whatever was clamped: 5e9 reads back as
        // 4294967295.999.
        EXPECT_DOUBLE_EQ(frame.getUtc(), c.milliseconds * 0.001 + c.seconds);
    }
    CMediaFrame frame(8);
    frame.setUtc(1600000000.5);
    // Exact equality works here because a half second has an exact binary form and 500 ms restores
    // it.
    EXPECT_EQ(frame.getUtc(), 1600000000.5);
}

TEST(MediaFrame, CopiesAndMovesShareOneBody) {
    // Declared before the frames, so it is destroyed after them and can still take a release call
    // if an assertion ends the test early.
    ReleaseRecorder recorder;
    static char bytes[256];
    // The temporary packet dies at the end of this statement; from then on the frame alone keeps
    // the body alive. The window covers bytes 16 to 115 of the 256.
    CMediaFrame original(CPacket(bytes, sizeof bytes, recorder.proc()), 16, 100);
    ASSERT_TRUE(original.valid());
    EXPECT_EQ(original.getBuffer(), bytes + 16);

    CMediaFrame copied(original);
    CMediaFrame moved(std::move(original));
    CMediaFrame copyAssigned;
    copyAssigned = copied;
    // Starts with a body of its own, so the assignment has to replace an existing one, unlike
    // copyAssigned, which starts empty.
    CMediaFrame moveAssigned(8);
    moveAssigned = std::move(copied);

    for (const CMediaFrame* f : {&original, &copied, &moved, &copyAssigned, &moveAssigned}) {
        EXPECT_TRUE(f->valid());  // the source of a move keeps its body
        EXPECT_EQ(f->getExtraData(), original.getExtraData());
    }
    // The header belongs to the shared body, so a write through one handle is visible through the
    // others.
    moved.setSequence(9);
    EXPECT_EQ(copyAssigned.getSequence(), 9);

    // The body goes only with its last handle.
    original.clear();
    copied.clear();
    moved.clear();
    copyAssigned.clear();
    // Four of the five handles are cleared, including the two that were moved from. Those still
    // count as owners, so leaving either uncleared would hold back the release below.
    EXPECT_EQ(recorder.calls(), 0);
    moveAssigned.clear();
    EXPECT_EQ(recorder.calls(), 1);
}

TEST(MediaFrame, WindowFrameHasItsOwnHeaderOrIsEmpty) {
    // The parent has no extra area, so the window's 128 header bytes can't be borrowed from it.
    CPacket parent(100, 0);
    ASSERT_TRUE(parent.valid());
    CMediaFrame window(parent, 10, 50);
    ASSERT_TRUE(window.valid());
    EXPECT_EQ(window.getBuffer(), static_cast<char*>(parent.getBuffer()) + 10);
    // The data size is the window's 50, not the parent's 100.
    EXPECT_EQ(headerBytes(window), freshHeader(50));

    LogCapture log;
    // 60 + 50 = 110 runs past the parent's 100 bytes. The failure shows as an empty frame and a
    // log line, so the capture must already be in place.
    CMediaFrame beyond(parent, 60, 50);
    EXPECT_FALSE(beyond.valid());
    EXPECT_TRUE(log.contains("offset or size is invalid"));
}

TEST(MediaFrame, EmptyFrameReadsZeroAndIgnoresSetters) {
    CMediaFrame empty;
    empty.setType('I');
    empty.setStreamType(StreamType(1));
    empty.setChannel(1);
    empty.setPts(1, CMediaFrame::pts0);
    empty.setUtc(1.5);
    empty.setSequence(1);
    empty.setNewFormat(1);
    empty.setEncodeType(1);
    EXPECT_FALSE(empty.valid());
    // The OR is zero only if all six getters return zero, as a bit set in one of them would
    // survive.
    EXPECT_EQ(empty.getType() | empty.getStreamType() | empty.getChannel() | empty.getSequence() |
                  empty.getNewFormat() | empty.getEncodeType(),
              0);
    EXPECT_EQ(empty.getPts(CMediaFrame::pts0), 0u);
    EXPECT_EQ(empty.getUtc(), 0.0);

    // A packet body with a short extra area, put in through the packet base, is no header.
    CMediaFrame frame(8);
    // Assigning through the base reference swaps the body without the frame class taking part. The
    // channel's bytes 4 to 7 would fit in the 16 extra bytes, yet the setter must still do
    // nothing: the area has to hold a whole header.
    static_cast<CPacket&>(frame) = CPacket(8, 16);
    frame.setChannel(5);
    EXPECT_EQ(frame.getChannel(), 0);
}

TEST(MediaFrame, SizeAboveThirtyTwoBitsIsClampedInTheHeader) {
    // A caller-owned body claims 5 GiB; the window reads none of its bytes.
    static char bytes[16];
    // 5368709120, above the 32-bit maximum of 4294967295. The ull suffix matters, as 5 << 30 would
    // overflow an int.
    const uint64_t huge = 5ull << 30;
    CPacket parent(bytes, huge, CPacket::FreeProc());
    LogCapture log;
    CMediaFrame frame(parent, 0, huge);
    ASSERT_TRUE(frame.valid());
    EXPECT_EQ(frame.getSize(), huge);
    std::vector<uint8_t> h = headerBytes(frame);
    // Only the header's copy of the size is limited, to four 0xFF bytes; getSize above still
    // returns the full 64-bit value.
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 24, h.begin() + 28), std::vector<uint8_t>(4, 0xFF));
    EXPECT_TRUE(log.contains("frame size:5368709120 does not fit the header, dataSize kept at 4294967295\n"));
}
