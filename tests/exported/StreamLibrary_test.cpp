// The library entry and the helper factories reached by a host through the shared
// library: both factories found, a file helper made, refused and released.
#include <gtest/gtest.h>

#include "component/ComPtr.h"
#include "stream/FileStreamHelper.h"
#include "stream/RealStreamHelper.h"
#include "stream/StreamLibrary.h"

using namespace General::Component;
using namespace General::Stream;

TEST(ExportedStreamLibraryTest, AHostReachesTheHelperFactoriesThroughTheEntry) {
    initStreamComponentLibrary();
    initStreamComponentLibrary();
    IClient* client = nullptr;
    EXPECT_NE(getComponentFactory<IRealStreamHelper>(s_localClassID, s_localServerInfo, client), nullptr);
    ASSERT_NE(getComponentFactory<IFileStreamHelper>(s_localClassID, s_localServerInfo, client), nullptr);

    // No recorded-file source component in this process: the helper has no source.
    TComPtr<IFileStreamHelper> helper =
        createObject<IFileStreamHelper>("missing.dav", Json::Value(), s_localClassID, s_localServerInfo);
    ASSERT_TRUE(helper);
    EXPECT_STREQ(helper->getVersion().name, "FileStreamHelper");
    EXPECT_FALSE(helper->pause());
    int32_t state = 7;
    EXPECT_TRUE(helper->getState(&state));
    EXPECT_EQ(state, 0);
}
