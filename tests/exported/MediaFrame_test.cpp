// Media frames as a host sees them: built, copied and read through the shared library's
// exports, with the header read byte by byte at its published offsets.
#include "stream/MediaFrame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "stream/Playlist.h"

using General::Stream::CMediaFrame;

namespace {

// Checks a frame's header as raw little-endian bytes, so that a change of layout fails even where
// setters and getters still agree. Values go in through the setters of one frame and are read from
// a second frame sharing its header. The other test pins record sizes and the joining of time
// sections.
uint32_t le32(const uint8_t* p) {
    // The top byte is widened first, since shifting it by 24 as an int could reach the sign bit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint64_t le64(const uint8_t* p) {
    return le32(p) | uint64_t(le32(p + 4)) << 32;
}

}  // namespace

TEST(ExportedMediaFrame, HostReadsTheHeaderBytesAtTheirOffsets) {
    CMediaFrame frame(4096);
    ASSERT_TRUE(frame.valid());
    ASSERT_EQ(frame.getExtraSize(), 128u);
    frame.setType('P');
    frame.setStreamType(General::Stream::streamExtra1);
    frame.setChannel(7);
    frame.setPts(0x0A0B0C0D01020304ull, CMediaFrame::pts0);
    frame.setPts(99, CMediaFrame::pts6);
    frame.setSequence(123456);
    // The fraction is stored apart: 1700000000 at offset 28 and 250 milliseconds at 76. A quarter
    // is exact in binary, so getUtc can be compared for equality.
    frame.setUtc(1700000000.25);
    frame.setEncodeType(12);

    // The host keeps a copy; both see one header.
    CMediaFrame held = frame;
    const uint8_t* h = static_cast<const uint8_t*>(held.getExtraData());
    EXPECT_EQ(h[0], 'V');
    EXPECT_EQ(h[1], 1);
    EXPECT_EQ(h[2], 1);
    EXPECT_EQ(le32(h + 4), 7u);
    EXPECT_EQ(le64(h + 8), 0x0A0B0C0D01020304ull);
    EXPECT_EQ(h[17], General::Stream::streamExtra1);
    EXPECT_EQ(h[18], 'P');
    EXPECT_EQ(h[21], 12);
    EXPECT_EQ(le32(h + 24), 4096u);
    EXPECT_EQ(le32(h + 28), 1700000000u);
    EXPECT_EQ(le32(h + 72), 123456u);
    EXPECT_EQ(h[76] | h[77] << 8, 250);
    EXPECT_EQ(le64(h + 96), 99u);
    EXPECT_EQ(held.getUtc(), 1700000000.25);

    CMediaFrame moved(std::move(held));
    // Moving from a frame leaves it valid, still holding its packet.
    EXPECT_TRUE(held.valid());
    EXPECT_EQ(moved.getBuffer(), frame.getBuffer());
    EXPECT_EQ(moved.getType(), 'P');
}

TEST(ExportedMediaFrame, HostRecordsHaveTheirPublishedSizes) {
    EXPECT_EQ(sizeof(General::Stream::FileRecord), 88u);
    EXPECT_EQ(sizeof(General::Stream::TimeSection), 64u);
    General::Stream::Timetable t;
    t.add({100, 200});
    // Touches the first section at 200, so both become one interval, 100 to 300.
    t.add({200, 300});
    EXPECT_EQ(t.intervalCount(), 1u);
    EXPECT_FALSE(t.lookup(300, true).is_not_in_table);
}
