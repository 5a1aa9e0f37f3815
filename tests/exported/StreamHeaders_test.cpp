// The public stream headers as a host sees them: a stream source and a helper built on
// the interfaces link against the shared library alone, and a helper's operations that an
// implementation leaves out answer false with the last error 0x10030010.
#include <gtest/gtest.h>

#include "infra/infra3/Error.h"
#include "stream/Stream.h"

using namespace General::Stream;

namespace {

class MinimalHelper : public IRealStreamHelper {
public:
    void destroy() override { delete this; }
    General::Infra::CVersion getVersion() override { return General::Infra::CVersion("Minimal", 1, 0, 0, "", ""); }
};

TEST(StreamHeaders, LeftOutHelperOperationsAnswerNotImplemented) {
    IRealStreamHelper* helper = new MinimalHelper;
    int32_t state = 5;
    General::Infra::setLastError(0);
    EXPECT_FALSE(helper->getState(&state));
    EXPECT_EQ(state, 5);
    EXPECT_EQ(General::Infra::getLastError(), 0x10030010);
    General::Infra::setLastError(0);
    EXPECT_FALSE(helper->attach(FrameProc()));
    EXPECT_EQ(General::Infra::getLastError(), 0x10030010);
    EXPECT_FALSE(helper->reserved20());
    EXPECT_STREQ(IRealStreamHelper::iid(), "RealStreamHelper");
    EXPECT_STREQ(IStreamSource::iid(), "StreamSource");
    EXPECT_EQ(helper->release(), 0);
}

}  // namespace
