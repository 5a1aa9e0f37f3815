// Paths: parsing path texts and the four walks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"

using Json::Path;
using Json::PathArgument;
using Json::Value;

namespace {

// Steps as text: "k:name" for a member, "i:index" for an index.
std::vector<std::string> stepsOf(const Path& path) {
    std::vector<std::string> steps;
    for (const PathArgument& arg : path.steps()) {
        if (arg.kind() == PathArgument::kindKey) steps.push_back("k:" + arg.key());
        if (arg.kind() == PathArgument::kindIndex) steps.push_back("i:" + std::to_string(arg.index()));
        if (arg.kind() == PathArgument::kindNone) steps.push_back("none");
    }
    return steps;
}

// {a: {b: [10, 20, 30]}}
Value nested() {
    Value root;
    Value& b = root["a"]["b"];
    b.append(10);
    b.append(20);
    b.append(30);
    return root;
}

Value holey() {
    Value array(Json::arrayValue);
    array[0] = "first";
    array[5] = "sixth";
    return array;
}

}  // namespace

TEST(JsonPath, ParseTable) {
    const PathArgument none;
    struct Case {
        const char* text;
        PathArgument a1, a2;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"a.b[2]", none, none, {"k:a", "k:b", "i:2"}},
        {".a", none, none, {"k:a"}},
        {"[12]", none, none, {"i:12"}},
        {"[]", none, none, {"i:0"}},
        {"", none, none, {}},
        {"a..b.", none, none, {"k:a", "k:b"}},
        {"a[1][2]b", none, none, {"k:a", "i:1", "i:2", "k:b"}},
        {"name with blanks", none, none, {"k:name with blanks"}},
        {"a%b", none, none, {"k:a%b"}},  // '%' inside a name is a character
        {"%.%", "x", "y", {"k:x", "k:y"}},
        {"[%]", 3u, none, {"i:3"}},
        {"[%]", "key", none, {}},
        // An argument of the wrong kind waits for the next '%'.
        {"[%].%", "key", none, {"k:key"}},
        {"%[%]", "key", 4, {"k:key", "i:4"}},
        {"%[%]%", 5, "key", {"i:5", "k:key"}},
        {"%.%.%", "only", none, {"k:only"}},
        // Stray characters after the digits or the '%' are passed over.
        {"[3x.b", none, none, {"i:3", "k:b"}},
        {"[%x.b", 6u, none, {"i:6", "k:b"}},
        // The text may end anywhere without a read past its end.
        {"a[", none, none, {"k:a", "i:0"}},
        {"a[7", none, none, {"k:a", "i:7"}},
        {"[%", 8u, none, {"i:8"}},
        {"%", none, none, {}},
        // Indices saturate at 4294967295 instead of wrapping.
        {"[4294967295]", none, none, {"i:4294967295"}},
        {"[4294967296]", none, none, {"i:4294967295"}},
        {"[99999999999999999999999]", none, none, {"i:4294967295"}},
        {"[0004]", none, none, {"i:4"}},
    };
    for (const Case& c : cases) {
        const Path path(c.text, c.a1, c.a2);
        EXPECT_EQ(stepsOf(path), c.steps) << '"' << c.text << '"';
    }
    // All five supplied arguments, of both kinds.
    const Path five("%[%]%[%]%", "a", 1, "b", 2u, std::string("c"));
    EXPECT_EQ(stepsOf(five), (std::vector<std::string>{"k:a", "i:1", "k:b", "i:2", "k:c"}));
}

TEST(JsonPath, ResolveWalks) {
    const Value root = nested();
    const Value fallback("fallback");
    EXPECT_EQ(Path("a.b[1]").resolve(root), Value(20));
    EXPECT_EQ(&Path("a.b[1]").resolve(root), &root["a"]["b"][1]);
    EXPECT_EQ(Path("a.b[1]").resolveOrNull(root), &root["a"]["b"][1]);
    EXPECT_EQ(Path("a.b[1]").resolve(root, fallback), Value(20));
    EXPECT_EQ(Path("").resolveOrNull(root), &root);
    EXPECT_EQ(Path("a").resolve(root, fallback), root["a"]);

    // Misses: resolve gives Value::null, resolveOrNull a null pointer, the defaulted form
    // a copy of the default.
    for (const char* miss : {"a.c", "a.b[5]", "a.b[3]", "x", "a.b.c", "a[0]", "a.b[1].c", "a.b[1][0]"}) {
        EXPECT_EQ(&Path(miss).resolve(root), &Value::null) << miss;
        EXPECT_EQ(Path(miss).resolveOrNull(root), nullptr) << miss;
        EXPECT_EQ(Path(miss).resolve(root, fallback), fallback) << miss;
    }
    // Null roots: no member and no index.
    EXPECT_EQ(Path("a").resolveOrNull(Value()), nullptr);
    EXPECT_EQ(Path("[0]").resolveOrNull(Value()), nullptr);

    // A hole below the size resolves to Value::null; one step further fails.
    const Value array = holey();
    EXPECT_EQ(Path("[3]").resolveOrNull(array), &Value::null);
    EXPECT_EQ(Path("[5]").resolveOrNull(array), &array[5]);
    EXPECT_EQ(Path("[6]").resolveOrNull(array), nullptr);
    EXPECT_EQ(Path("[3].a").resolveOrNull(array), nullptr);
    EXPECT_EQ(Path("[3]").resolve(array, fallback), Value());
    EXPECT_EQ(Path("[6]").resolve(array, fallback), fallback);
    EXPECT_EQ(Path("[4294967296]").resolveOrNull(array), nullptr);
}

TEST(JsonPath, MakeAndMakeOrNull) {
    Value root;
    Value& made = Path("a.b[2]").make(root);
    made = "here";
    EXPECT_EQ(root.type(), Json::objectValue);
    EXPECT_EQ(root["a"].type(), Json::objectValue);
    const Value& b = root["a"]["b"];
    EXPECT_EQ(b.type(), Json::arrayValue);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.end() - b.begin(), 1);
    EXPECT_EQ(&b[2], &made);
    // Making an existing place finds it.
    EXPECT_EQ(&Path("a.b[2]").make(root), &made);
    EXPECT_EQ(Path("a.%[%]", "b", 2).makeOrNull(root), &made);

    // makeOrNull stops at a value of another kind and leaves it; make replaces it.
    Value five;
    five["a"] = 5;
    const Value before = five;
    EXPECT_EQ(Path("a.b").makeOrNull(five), nullptr);
    EXPECT_EQ(five, before);
    EXPECT_EQ(Path("a[0]").makeOrNull(five), nullptr);
    EXPECT_EQ(Path("[0]").makeOrNull(five), nullptr);
    Value& b2 = Path("a.b").make(five);
    EXPECT_TRUE(b2.isNull());
    EXPECT_EQ(five["a"].type(), Json::objectValue);
    EXPECT_TRUE(five["a"].isMember("b"));

    // The steps before the failing one stay made.
    Value chain;
    chain["a"]["b"] = 1;
    EXPECT_EQ(Path("a.c.d[1].e").makeOrNull(chain)->type(), Json::nullValue);
    EXPECT_EQ(chain["a"]["c"]["d"].size(), 2u);
    EXPECT_EQ(Path("a.b.c").makeOrNull(chain), nullptr);
    EXPECT_EQ(chain["a"]["b"], Value(1));
    Value stops;
    EXPECT_EQ(Path("p.q[0].r").makeOrNull(stops)->type(), Json::nullValue);
    stops["p"]["q"][0u] = 9;
    EXPECT_EQ(Path("p.q[0].r.s").makeOrNull(stops), nullptr);
    EXPECT_EQ(stops["p"]["q"][0u], Value(9));
}
