// Iterators, paths and text writers as a host reaches them through the shared library.
#include <gtest/gtest.h>

#include <string>

#include "json/value.h"
#include "json/writer.h"

TEST(ExportedJsonText, IteratePathAndWrite) {
    Json::Value d;
    d["VideoChannel"] = 1;
    d["DeviceInfo"]["Address"] = "10.0.0.1";
    d["DeviceInfo"]["Ports"].append(554u);
    d["DeviceInfo"]["Ports"].append(80u);

    std::string names;
    // Members come in key order, not insertion order: DeviceInfo precedes VideoChannel, though it
    // was added later.
    for (Json::Value::const_iterator it = d.begin(); it != d.end(); ++it) names += it.key().asString() + ";";
    EXPECT_EQ(names, "DeviceInfo;VideoChannel;");

    EXPECT_EQ(Json::Path("DeviceInfo.Ports[1]").resolve(d), Json::Value(80u));
    // The % takes its name from the extra argument. Comparing addresses shows that the result is
    // the node inside d, not a copy.
    EXPECT_EQ(Json::Path("DeviceInfo.%", "Address").resolveOrNull(d), &d["DeviceInfo"]["Address"]);
    // Creates the missing path: index 2 makes x an array of three nulls, which appears in the text
    // written below.
    EXPECT_EQ(Json::Path("x[2]").makeOrNull(d)->type(), Json::nullValue);

    std::string text;
    Json::FastWriter fast(text);
    fast.write(d);
    EXPECT_EQ(text,
              "{\"DeviceInfo\":{\"Address\":\"10.0.0.1\",\"Ports\":[554,80]},\"VideoChannel\":1,\"x\":[null,"
              "null,null]}\n");
    // Reuses the same string, and the writer replaces its earlier content.
    Json::StyledWriter styled(text);
    styled.write(d["DeviceInfo"]);
    EXPECT_EQ(text, "{\n   \"Address\" : \"10.0.0.1\",\n   \"Ports\" : [ 554, 80 ]\n}\n");
    EXPECT_EQ(d["DeviceInfo"].toStyledString(), text);

    std::string number;
    // These calls append instead: 0.250, the smallest 64-bit integer and the quoted, escaped slash
    // end up in one string.
    Json::valueToString(number, 0.25);
    Json::valueToString(number, Json::Value::minInt64);
    Json::valueToQuotedString(number, "/");
    EXPECT_EQ(number, "0.250-9223372036854775808\"\\/\"");
}
