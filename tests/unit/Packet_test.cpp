// Packets in a default process: policy 1, memory from the C runtime heap, alignment 4.
#include "memory/Packet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Memory/PacketManagerInternal.h"
#include "support/PacketTestSupport.h"

using General::Memory::CPacket;
using General::Memory::PacketManagerInternal;
using TestSupport::FailCallbackRecorder;
using TestSupport::LogCapture;
using TestSupport::ReleaseRecorder;

namespace {

// The largest 64-bit value; adding anything to it wraps around.
const uint64_t kMax = ~uint64_t(0);

class Packet : public testing::Test {
protected:
    // The recorder's counters are static and survive from test to test, so each test resets them
    // before it registers the callback.
    void SetUp() override {
        FailCallbackRecorder::calls() = 0;
        FailCallbackRecorder::lastCode() = 0;
        General::Memory::setPacketFailCallback(&FailCallbackRecorder::call);
    }
    void TearDown() override {
        // An empty function switches the callback off, so failures in later tests no longer reach
        // the recorder.
        General::Memory::setPacketFailCallback(General::Infra::TFunction1<void, int>());
    }
};

}  // namespace

TEST_F(Packet, EmptyPacketAnswersNothingAndChangesNothing) {
    CPacket empty;
    char byte = 1;
    EXPECT_FALSE(empty.valid());
    EXPECT_EQ(empty.getBuffer(), nullptr);
    EXPECT_EQ(empty.getExtraData(), nullptr);
    EXPECT_EQ(empty.getSize(), 0u);
    EXPECT_EQ(empty.getTotalSize(), 0u);
    EXPECT_EQ(empty.getExtraSize(), 0u);
    EXPECT_EQ(empty.putBuffer(&byte, 1), 0u);
    // Refused although 0 is also the size reported above: without a body there is nothing whose
    // size could be set.
    EXPECT_FALSE(empty.setSize(0));
    CPacket copy(empty);
    copy = empty;
    copy.clear();
    EXPECT_FALSE(copy.valid());
}

TEST_F(Packet, SizedPacketUnderSystemPolicyKeepsExtraAreaBehindData) {
    ASSERT_EQ(PacketManagerInternal::instance()->getPolicy(), 1);
    CPacket p(100, 128);
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.getSize(), 100u);
    EXPECT_EQ(p.getTotalSize(), 100u);
    EXPECT_EQ(p.getExtraSize(), 128u);
    // Data and extra area lie in one block, the extra area starting right behind the 100 data
    // bytes.
    EXPECT_EQ(p.getExtraData(), static_cast<char*>(p.getBuffer()) + 100);

    // A fresh packet is full; putBuffer appends only behind the bytes in use.
    const char source[25] = "abcdefghijklmnopqrstuvwx";
    // The size in use already equals the capacity of 100, so there is no room and nothing is
    // copied.
    EXPECT_EQ(p.putBuffer(source, 25), 0u);
    EXPECT_FALSE(p.setSize(101));
    EXPECT_TRUE(p.setSize(90));
    // 90 of 100 bytes are in use, so only 10 of the 25 offered fit. The return value is the number
    // copied, and the size grows by the same amount.
    EXPECT_EQ(p.putBuffer(source, 25), 10u);
    EXPECT_EQ(p.getSize(), 100u);
    EXPECT_EQ(std::memcmp(static_cast<char*>(p.getBuffer()) + 90, source, 10), 0);
    EXPECT_EQ(p.putBuffer(source, 25), 0u);
    EXPECT_TRUE(p.setSize(0));
    EXPECT_EQ(p.putBuffer(nullptr, 25), 0u);  // a null source copies nothing
    EXPECT_EQ(p.getSize(), 0u);

    CPacket noExtra(100, 0);
    EXPECT_EQ(noExtra.getExtraData(), nullptr);
    EXPECT_EQ(noExtra.getExtraSize(), 0u);
}

TEST_F(Packet, BodyNeverOverlapsDataOrExtraArea) {
    // Odd sizes put the end of the block off the body's alignment; the bytes written into
    // data and extra area must survive reference counting on the body behind them.
    for (uint64_t size : {0u, 1u, 3u, 4u, 5u, 100u}) {
        for (uint64_t ext : {0u, 1u, 7u, 128u}) {
            SCOPED_TRACE(testing::Message() << size << "+" << ext);
            CPacket p(size, ext);
            ASSERT_TRUE(p.valid());
            // The capacity may be larger than the size asked for, which is why the loops below
            // work with getTotalSize() and not with size.
            ASSERT_GE(p.getTotalSize(), size);
            std::memset(p.getBuffer(), 0xA5, p.getTotalSize());
            if (ext != 0) {
                ASSERT_EQ(p.getExtraData(), static_cast<char*>(p.getBuffer()) + p.getTotalSize());
                std::memset(p.getExtraData(), 0x5A, ext);
            }
            // Five more handles raise the count kept in the body, and clearing them lowers it
            // again. If the body overlapped the data or the extra area, these writes would damage
            // the patterns checked below.
            std::vector<CPacket> copies(5, p);
            copies.clear();
            const unsigned char* data = static_cast<const unsigned char*>(p.getBuffer());
            for (uint64_t i = 0; i < p.getTotalSize(); ++i) ASSERT_EQ(data[i], 0xA5);
            const unsigned char* extra = static_cast<const unsigned char*>(p.getExtraData());
            for (uint64_t i = 0; i < ext; ++i) ASSERT_EQ(extra[i], 0x5A);
        }
    }
}

TEST_F(Packet, SizesThatWouldWrapAreRefusedAsAllocationFailures) {
    struct Case {
        uint64_t size, ext;
    };
    // The sums a creation needs do not fit into 64 bits here. Rounding kMax - 2 up to a multiple
    // of 4 gives 0, and 2^63 + 2^63 gives 0 as well; an unchecked sum would therefore ask for a
    // tiny block and report a huge packet.
    const Case cases[] = {
        {kMax, 0}, {kMax - 2, 0}, {0, kMax}, {0, kMax - 100}, {uint64_t(1) << 63, uint64_t(1) << 63}};
    LogCapture log;
    for (const Case& c : cases) {
        CPacket p(c.size, c.ext);
        EXPECT_FALSE(p.valid());
    }
    // One log line and one callback for each of the five rows, all with the same code.
    EXPECT_EQ(log.count("PacketInternal::create(): NO enough, need size:"), 5);
    EXPECT_EQ(FailCallbackRecorder::calls(), 5);
    EXPECT_EQ(FailCallbackRecorder::lastCode(), 0x1000000d);
}

TEST_F(Packet, FailureCallbackIsCalledOncePerFailureAndCanBeSwitchedOff) {
    LogCapture log;
    // SetUp has registered the callback already; it is registered again so that the capture sees
    // the log line.
    General::Memory::setPacketFailCallback(&FailCallbackRecorder::call);
    EXPECT_EQ(log.count("set MallocFailStatus callback success!"), 1);
    { CPacket p(kMax, 0); }
    EXPECT_EQ(FailCallbackRecorder::calls(), 1);
    EXPECT_EQ(FailCallbackRecorder::lastCode(), 0x1000000d);

    // After this, the failing packet below is still refused, but the count stays at 1.
    General::Memory::setPacketFailCallback(General::Infra::TFunction1<void, int>());
    { CPacket p(kMax, 0); }
    EXPECT_EQ(FailCallbackRecorder::calls(), 1);
}

TEST_F(Packet, WindowRangesAreCheckedWithoutWrapping) {
    CPacket parent(10, 0);
    for (int i = 0; i < 10; ++i) static_cast<char*>(parent.getBuffer())[i] = static_cast<char>(i);
    struct Case {
        uint64_t offset, size;
        bool accepted;
    };
    // The parent has 10 bytes. Offset 9 with size 1 is the last window that fits, while offset 10
    // is refused even with size 0. In the last two rows a plain sum would wrap: 5 + (kMax - 2)
    // gives 2 and kMax + 1 gives 0, both of which look like they are within 10.
    const Case cases[] = {
        {10, 0, false}, {9, 1, true}, {0, 10, true}, {0, 11, false}, {5, kMax - 2, false}, {kMax, 1, false},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << "," << c.size);
        CPacket window(parent, c.offset, c.size, 16);
        ASSERT_EQ(window.valid(), c.accepted);
        if (!c.accepted) continue;
        EXPECT_EQ(window.getBuffer(), static_cast<char*>(parent.getBuffer()) + c.offset);
        EXPECT_EQ(window.getSize(), c.size);
        EXPECT_EQ(window.getTotalSize(), c.size);
        EXPECT_EQ(window.getExtraSize(), 16u);
        // The parent was made without an extra area, so the window must have brought its own 16
        // bytes.
        EXPECT_NE(window.getExtraData(), nullptr);
    }
    // One line for each refused row. A bad range is the caller's mistake and not an allocation
    // failure, so the failure callback stays silent.
    EXPECT_EQ(log.count("PacketInternal::create() offset or size is invalid!! huge_size:10, offset:"), 4);
    EXPECT_EQ(FailCallbackRecorder::calls(), 0);
}

TEST_F(Packet, WindowIntoAPacketWithoutBufferIsRefused) {
    ReleaseRecorder recorder;
    // A deferred packet: it has a size of 64 but no buffer until putBuffer attaches one. A window
    // of 8 bytes would fit by size alone, so the missing buffer has to be checked separately.
    CPacket deferred(64u, recorder.proc(), nullptr, 0);
    CPacket empty;
    LogCapture log;
    EXPECT_FALSE(CPacket(empty, 0, 0, 0).valid());
    EXPECT_FALSE(CPacket(deferred, 0, 8, 0).valid());
    EXPECT_EQ(log.count("offset or size is invalid!! huge_size:0, offset:0, size:0"), 1);
    EXPECT_EQ(log.count("offset or size is invalid!! huge_size:64, offset:0, size:8"), 1);
}

TEST_F(Packet, WindowKeepsItsParentAlive) {
    char buffer[32] = {};
    ReleaseRecorder recorder;
    CPacket parent(buffer, sizeof buffer, recorder.proc());
    CPacket window(parent, 4, 8, 0);
    CPacket windowOfWindow(window, 2, 2, 0);
    // Offsets add up through the chain: 4 + 2 = 6 bytes into the caller's buffer.
    EXPECT_EQ(windowOfWindow.getBuffer(), buffer + 6);
    // The handles go from the outside in. Each window holds its parent, so the buffer may be
    // released only when the innermost window is cleared, and then with the parent's own pointer
    // and full size of 32.
    parent.clear();
    window.clear();
    EXPECT_EQ(recorder.calls(), 0);
    windowOfWindow.clear();
    EXPECT_EQ(recorder.calls(), 1);
    EXPECT_EQ(recorder.lastPointer(), buffer);
    EXPECT_EQ(recorder.lastSize(), 32u);
}

TEST_F(Packet, CallerBufferIsReleasedWithItsCurrentSize) {
    char buffer[16];
    ReleaseRecorder plain, withExtra;
    {
        CPacket p(buffer, sizeof buffer, plain.proc());
        EXPECT_EQ(p.getBuffer(), buffer);
        EXPECT_EQ(p.getTotalSize(), 16u);
        EXPECT_EQ(p.getExtraData(), nullptr);
        // The release function receives the size in use at the end, here 4, and not the capacity
        // of 16.
        EXPECT_TRUE(p.setSize(4));
        CPacket q(buffer, sizeof buffer, 24, withExtra.proc());
        EXPECT_EQ(q.getExtraSize(), 24u);
        ASSERT_NE(q.getExtraData(), nullptr);
        // Writes all 24 extra bytes; they must lie outside the caller's 16-byte buffer, which has
        // no room for them.
        std::memset(q.getExtraData(), 0, 24);
    }
    EXPECT_EQ(plain.calls(), 1);
    EXPECT_EQ(plain.lastPointer(), buffer);
    EXPECT_EQ(plain.lastSize(), 4u);
    EXPECT_EQ(withExtra.calls(), 1);
    EXPECT_EQ(withExtra.lastSize(), 16u);
}

TEST_F(Packet, DeferredPacketAttachesTheCallersBufferLater) {
    int arg = 0;
    char first[8], second[300];
    ReleaseRecorder unused, used;
    {
        CPacket never(256u, unused.proc(), &arg, 128);
        EXPECT_EQ(never.getBuffer(), nullptr);
        EXPECT_EQ(never.getSize(), 256u);
        EXPECT_EQ(never.getTotalSize(), 256u);
        EXPECT_NE(never.getExtraData(), nullptr);
        EXPECT_EQ(never.putBuffer(nullptr, 8), 0u);  // attaches nothing
    }
    // No buffer was ever attached, so there is nothing to give back and the release function is
    // not called.
    EXPECT_EQ(unused.calls(), 0);
    {
        CPacket p(256u, used.proc(), &arg, 0);
        // Attaches the pointer instead of copying the bytes, as the next check shows. The buffer
        // must therefore outlive the packet.
        EXPECT_EQ(p.putBuffer(first, sizeof first), 8u);
        EXPECT_EQ(p.getBuffer(), first);
        // Replaces the first buffer; nothing is appended behind it, and the size becomes 300
        // although 256 were announced.
        EXPECT_EQ(p.putBuffer(second, sizeof second), 300u);  // above the capacity, attached as is
        EXPECT_EQ(p.getBuffer(), second);
        EXPECT_EQ(p.getSize(), 300u);
    }
    EXPECT_EQ(used.calls(), 1);
    // A deferred packet is released with the argument from its construction and the size announced
    // there, not with the buffer attached last or its 300 bytes.
    EXPECT_EQ(used.lastPointer(), &arg);
    EXPECT_EQ(used.lastSize(), 256u);
}

TEST_F(Packet, AssignmentSharesOneBodyAndKeepsItsCount) {
    char buffer[8];
    ReleaseRecorder recorder;
    CPacket p(buffer, sizeof buffer, recorder.proc());
    CPacket q;
    q = p;
    CPacket& self = p;
    // Two handles share the body, and neither assignment may change that. With one reference too
    // few, p.clear() below would already release the buffer; with one too many, it would never be
    // released.
    p = self;  // self-assignment
    p = q;     // another handle of the same body
    EXPECT_EQ(q.getBuffer(), buffer);
    CPacket moved(std::move(q));
    EXPECT_FALSE(q.valid());  // NOLINT: moved-from handles are empty
    p.clear();
    EXPECT_EQ(recorder.calls(), 0);
    CPacket other(16, 0);
    moved = other;  // drops the last reference on the caller's buffer
    EXPECT_EQ(recorder.calls(), 1);
    EXPECT_EQ(moved.getTotalSize(), 16u);
}

TEST_F(Packet, OverlappingPutBufferIsSafe) {
    CPacket p(64, 0);
    unsigned char* data = static_cast<unsigned char*>(p.getBuffer());
    for (int i = 0; i < 64; ++i) data[i] = static_cast<unsigned char>(i);
    ASSERT_TRUE(p.setSize(16));
    // Source and target overlap by 24 bytes. A simple forward copy would read bytes it had just
    // overwritten: data[24] would become 8 instead of 16.
    EXPECT_EQ(p.putBuffer(data + 8, 32), 32u);  // [8, 40) onto [16, 48)
    for (int i = 0; i < 32; ++i) ASSERT_EQ(data[16 + i], 8 + i);
}

TEST_F(Packet, HandlesAreCopiedAndReleasedOnManyThreads) {
    ReleaseRecorder recorder;
    const int made = TestSupport::runPacketStress(8, 2000, recorder);
    // Without this check the comparison below would also hold if no packet had been made at all.
    ASSERT_GT(made, 0);
    EXPECT_EQ(recorder.calls(), made);
}

TEST_F(Packet, NullCallerBufferHasNoRoom) {
    ReleaseRecorder recorder;
    char byte = 7;
    {
        // A size beside a null buffer would let putBuffer write through null.
        CPacket sized(nullptr, 16, recorder.proc());
        CPacket sizedWithExtra(nullptr, 16, 8, recorder.proc());
        EXPECT_FALSE(sized.valid());
        EXPECT_FALSE(sizedWithExtra.valid());
        EXPECT_EQ(sized.getTotalSize(), 0u);
        EXPECT_FALSE(sized.setSize(0));
        EXPECT_EQ(sized.putBuffer(&byte, 1), 0u);

        // A null buffer with size 0 is consistent, so this packet is valid and its release
        // function runs like that of any other; it simply has no room for data.
        CPacket none(nullptr, 0, recorder.proc());
        ASSERT_TRUE(none.valid());
        EXPECT_EQ(none.getTotalSize(), 0u);
        EXPECT_EQ(none.putBuffer(&byte, 1), 0u);
    }
    EXPECT_EQ(recorder.calls(), 1) << "only the accepted packet gives its buffer back";
    // A null buffer with a size is a wrong argument, not a failed allocation, so the callback must
    // not hear of it.
    EXPECT_EQ(FailCallbackRecorder::calls(), 0);
}

TEST_F(Packet, CreationLinesNameTheBodyBuilder) {
    LogCapture log;
    General::Infra::PrintOptions options{};
    // Makes each log line carry the name of the function that wrote it, which is what this test
    // looks at.
    options.showFunction = 1;
    General::Infra::setPrintOptions(&options);
    CPacket parent(10, 0);
    EXPECT_FALSE(CPacket(kMax, 0).valid());
    EXPECT_FALSE(CPacket(parent, 10, 1, 0).valid());
    // The bracket ends the prefix and the message follows at once, so the search succeeds only if
    // this very function wrote the line.
    const std::string builder = " General::Memory::OldPacketInternal::create]";
    EXPECT_EQ(log.count(builder + "PacketInternal::create(): NO enough"), 1) << log.joined();
    EXPECT_EQ(log.count(builder + "PacketInternal::create() offset or size is invalid!!"), 1) << log.joined();
}
