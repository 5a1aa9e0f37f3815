// Packets as a host reaches them: through the shared library's exported interface only.
#include "memory/Packet.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Packets share one buffer by reference, and these counters record when the release callback runs
// and which failure is reported. They are never reset, so the exact counts expected below rely on
// a single run of the test.
int g_released = 0;
uint64_t g_releasedSize = 0;
int g_failures = 0;

void onRelease(void*, uint64_t size) {
    ++g_released;
    g_releasedSize = size;
}
void onFailure(int code) { g_failures += code == 0x1000000d; }

}  // namespace

TEST(ExportedPacket, HostBuildsSharesAndReleasesPackets) {
    using General::Memory::CPacket;
    char buffer[32] = "host bytes";
    {
        CPacket frame(256, 128);
        ASSERT_TRUE(frame.valid());
        std::memset(frame.getExtraData(), 0, frame.getExtraSize());
        CPacket copy = frame;
        EXPECT_EQ(copy.getBuffer(), frame.getBuffer());

        CPacket owned(buffer, sizeof buffer, &onRelease);
        // Offset 5, length 5: "bytes" out of "host bytes".
        CPacket window(owned, 5, 5, 0);
        // Drops one reference only; the window keeps the buffer, so the release waits for the end
        // of the scope.
        owned.clear();
        EXPECT_EQ(std::memcmp(window.getBuffer(), "bytes", 5), 0);
        EXPECT_EQ(g_released, 0);
    }
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_releasedSize, sizeof buffer);

    General::Memory::setPacketFailCallback(&onFailure);
    CPacket refused(~uint64_t(0), 0);
    EXPECT_FALSE(refused.valid());
    EXPECT_EQ(g_failures, 1);
    // An empty function unhooks the callback.
    General::Memory::setPacketFailCallback(General::Infra::TFunction1<void, int>());
}
