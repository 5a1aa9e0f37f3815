// The registry as a host and a component library loaded beside it reach it: one
// registry in the process, with objects made in one module used from the other.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "component/ComPtr.h"
#include "component/ComponentFactory.h"
#include "infra/infra3/Error.h"
#include "plugins/PluginSource.h"

using namespace General::Component;

// Looks up a factory registered by the loaded library, creates an object through it and follows
// its counts, then asks for a class that is not registered.
TEST(ExportedComponent, HostFindsAndUsesTheFactoryOfALoadedComponentLibrary) {
    IClient* client = nullptr;
    IFactoryUnknown* found = Detail::CComponentHelper::getComponentFactory(
        "StreamSource", ClassID("Plugin.MediaRealStream"), s_localServerInfo, client);
    ASSERT_NE(found, nullptr);
    // Pointer equality shows that the host's lookup and the library refer to the same factory
    // object, not to two copies of a registry.
    EXPECT_EQ(found, pluginSourceFactory());

    ClassIDList list("StreamSource");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].c_str(), "Plugin.MediaRealStream");

    {
        TComPtr<IPluginSource> source =
            createObject<IPluginSource>("cam1", "", ClassID("Plugin.MediaRealStream"), s_localServerInfo);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->describe(), "plugin:cam1");
        TComPtr<IPluginSource> copy = source;
        // Copying the pointer adds a reference, not an object: the reference count is 2 while the
        // instance count below stays 1. Both references end with this block.
        EXPECT_EQ(getRefCount(copy.get()), 2);
        std::map<std::string, int32_t> counts;
        getInstanceCounts(counts);
        EXPECT_EQ(counts["(anonymous namespace)::PluginSource"], 1);
    }

    // Cleared first, so that the code checked below can only come from the failed creation.
    General::Infra::setLastError(0);
    EXPECT_FALSE(createObject<IPluginSource>("cam1", "", ClassID("Rtsp.MediaRealStream"), s_localServerInfo));
    EXPECT_EQ(General::Infra::getLastError(), 0x10030001);
    EXPECT_STREQ(General::Infra::getErrorMessage(0x10030001), "Component error: class not found!");
}
