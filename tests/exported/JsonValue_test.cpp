// Json::Value as a host sees it through the shared library: the exported null value is
// one object, usable from the host's own initialisers and by address.
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"

namespace {

// Read while the host's statics are set up, after the library has loaded.
const Json::Value* const g_nullAtStart = &Json::Value::null;
const bool g_nullWasNullAtStart = Json::Value::null.isNull();

Json::Value makeDescription() {
    Json::Value d;
    d["VideoChannel"] = 1;
    d["DeviceInfo"]["Address"] = "10.0.0.1";
    d["DeviceInfo"]["Port"] = 554u;
    return d;
}

// A host static built through the library and destroyed at exit, after the tests.
const Json::Value g_hostDescription = makeDescription();

}  // namespace

TEST(ExportedJsonValue, NullIsOneObjectForLibraryAndHost) {
    EXPECT_TRUE(g_nullWasNullAtStart);
    EXPECT_EQ(g_nullAtStart, &Json::Value::null);
    const Json::Value d = makeDescription();
    // The lookup runs inside the library and returns the library's null.
    EXPECT_EQ(&d["Missing"], &Json::Value::null);
    EXPECT_EQ(&d["DeviceInfo"]["Missing"], g_nullAtStart);
    EXPECT_FALSE(d.isMember("Missing"));
}

TEST(ExportedJsonValue, HostBuildsCopiesAndComparesDescriptions) {
    Json::Value reordered;
    reordered["DeviceInfo"]["Port"] = 554;
    reordered["DeviceInfo"]["Address"] = std::string("10.0.0.1");
    reordered["VideoChannel"] = 1u;
    EXPECT_EQ(reordered, g_hostDescription);
    const Json::Value copy(g_hostDescription);
    EXPECT_EQ(copy["DeviceInfo"]["Port"].asUInt(), 554u);
    EXPECT_EQ(copy["DeviceInfo"]["Address"].asString(), "10.0.0.1");
}

TEST(ExportedJsonValue, ConstantsAndAllocatorAreReachable) {
    // Read through their addresses, so the exported data is what is read.
    const Json::Value::UInt64* maxUInt64 = &Json::Value::maxUInt64;
    const Json::Value::Int* minInt = &Json::Value::minInt;
    EXPECT_EQ(*maxUInt64, 18446744073709551615ULL);
    EXPECT_EQ(*minInt, -2147483647 - 1);
    char* text = Json::valueAllocator()->duplicateStringValue("abcdef", 3);
    EXPECT_STREQ(text, "abc");
    Json::valueAllocator()->releaseStringValue(text);
}
