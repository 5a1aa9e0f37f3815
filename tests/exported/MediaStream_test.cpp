// The frame-stream parser and the image-size lookups as a host reaches them through the
// shared library.
#include "stream/MediaStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/ImageSize.h"

namespace {

// An FA frame: start code, 32-bit little-endian payload length, payload.
std::vector<uint8_t> faFrame(uint32_t payload) {
    std::vector<uint8_t> f = {0, 0, 1, 0xFA, uint8_t(payload), uint8_t(payload >> 8), 0, 0};
    f.resize(8 + payload, 0x55);
    return f;
}

}  // namespace

TEST(ExportedMediaStream, HostSplitsAStreamAcrossChunks) {
    std::vector<uint8_t> stream;
    for (int i = 0; i < 3; ++i) {
        std::vector<uint8_t> f = faFrame(100);
        stream.insert(stream.end(), f.begin(), f.end());
    }
    uint32_t count = 266;
    ASSERT_EQ(General::Stream::MediaStreamParse(stream.data(), &count, 1), 0);
    EXPECT_EQ(count, 215u);
    count = 58;
    ASSERT_EQ(General::Stream::MediaStreamParse(stream.data() + 266, &count, 0), 0);
    EXPECT_EQ(count, 58u);

    // A host's own parser for a second stream.
    General::Stream::CPrivateFrameParser own;
    count = 216;
    EXPECT_EQ(own.parse(stream.data(), &count, 1), 0);
    EXPECT_EQ(count, 216u);
    EXPECT_EQ(own.getState().carry, General::Stream::CPrivateFrameParser::carryHeader);

    uint32_t state = 0xFFFFFFFF;
    EXPECT_EQ(General::Stream::FindFrameMarker(stream.data() + 100, 20, &state), 8);
    EXPECT_EQ(state, 0x000001FAu);
}

TEST(ExportedImageSize, HostLooksSizesUp) {
    using namespace General::Stream;
    ImageSizeType type = imageSizeNr;
    EXPECT_TRUE(getImageSizeType(std::string("QFHD"), type));
    EXPECT_EQ(type, imageSize3840x2160);
    int32_t width = 0, height = 0;
    EXPECT_TRUE(getImageSizePixels(imageSizeD1, videoStandardNtsc, width, height));
    EXPECT_EQ(width, 704);
    EXPECT_EQ(height, 480);
    std::string name;
    EXPECT_TRUE(getImageSizeType(1920, 1080, name));
    EXPECT_EQ(name, "1080P");
}
