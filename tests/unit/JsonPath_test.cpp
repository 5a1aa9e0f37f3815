// Iterators over arrays and objects, and paths: parsing path texts and the four walks.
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

// ---- iterators ----

TEST(JsonIterator, ObjectMembersInKeyOrderWithNames) {
    Value object;
    object["b"] = 2;
    object["a"] = 1;
    object["\xC3\xA9"] = 3;  // bytes above 0x7F sort after ASCII
    object["ab"] = 4;
    static const char kStatic[] = "static";
    object.resolveReference(kStatic, true) = 5;

    std::vector<std::string> names;
    std::vector<Value> keys;
    for (Value::const_iterator it = object.begin(); it != object.end(); ++it) {
        names.push_back(it.memberName());
        keys.push_back(it.key());
        EXPECT_EQ(it.index(), 4294967295u) << it.memberName();
        EXPECT_EQ(*it, object[it.memberName()]);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "static", "\xC3\xA9"}));
    ASSERT_EQ(keys.size(), 5u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].type(), Json::stringValue);
        EXPECT_EQ(keys[i].asString(), names[i]);
    }
    // A key the map only points at is pointed at by the key value too; an owned name is
    // copied, so the key value outlives the member.
    EXPECT_EQ(keys[3].asCString(), kStatic);
    Value::iterator first = object.begin();
    const Value ownedKey = first.key();
    EXPECT_NE(ownedKey.asCString(), first.memberName());
    object.removeMember("a");
    EXPECT_STREQ(ownedKey.asCString(), "a");
}

TEST(JsonIterator, ArrayEntriesSkipHolesAndGiveIntKeys) {
    Value array(Json::arrayValue);
    array[7] = "h";
    array[0] = "a";
    array[2] = "c";
    std::vector<Value::UInt> indices;
    std::vector<std::string> texts;
    for (Value::iterator it = array.begin(); it != array.end(); ++it) {
        indices.push_back(it.index());
        texts.push_back(it->asString());
        EXPECT_STREQ(it.memberName(), "");
        EXPECT_EQ(it.key().type(), Json::intValue);
        EXPECT_EQ(it.key().asInt64(), static_cast<Value::Int64>(it.index()));
    }
    EXPECT_EQ(indices, (std::vector<Value::UInt>{0, 2, 7}));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "c", "h"}));
    EXPECT_EQ(array.end() - array.begin(), 3);
    const Value twoEntries = holey();
    EXPECT_EQ(twoEntries.end() - twoEntries.begin(), 2);

    // Changing access through the iterator; post-increment and decrement from the end.
    for (Value& element : array) element = element.asString() + "!";
    EXPECT_EQ(array[2u].asString(), "c!");
    Value::iterator last = array.end();
    --last;
    EXPECT_EQ(last.index(), 7u);
    Value::iterator before = last--;
    EXPECT_EQ(before.index(), 7u);
    EXPECT_EQ(last.index(), 2u);
}

TEST(JsonIterator, NullIteratorsOfScalarsAndMixedComparisons) {
    for (const Value& scalar : {Value(7), Value(), Value("text"), Value(2.5), Value(true)}) {
        EXPECT_TRUE(scalar.begin() == scalar.end()) << scalar.type();
        EXPECT_EQ(scalar.end() - scalar.begin(), 0);
        EXPECT_EQ(scalar.begin().index(), 4294967295u);
        EXPECT_STREQ(scalar.begin().memberName(), "");
        EXPECT_TRUE(scalar.begin().key().isNull());
        int visits = 0;
        for (const Value& element : scalar) visits += element.isNull() ? 1 : 2;
        EXPECT_EQ(visits, 0);
    }
    // A null iterator equals only null iterators, both ways, and measures 0 to anything.
    Value array;
    array.append(1);
    const Value::const_iterator null;
    EXPECT_FALSE(null == array.begin());
    EXPECT_FALSE(array.begin() == null);
    EXPECT_FALSE(null == array.end());
    EXPECT_TRUE(null == Value::const_iterator());
    EXPECT_EQ(array.end() - null, 0);
    EXPECT_EQ(null - array.begin(), 0);
    // An empty container has real, equal iterators.
    const Value empty(Json::objectValue);
    EXPECT_TRUE(empty.begin() == empty.end());
    EXPECT_FALSE(empty.begin() == null);
}

TEST(JsonIterator, AssignmentAndConversionCarryTheNullFlag) {
    Value object;
    object["a"] = 1;
    object["b"] = 2;
    // A default-made iterator assigned a position is no longer null: the loop ends at end.
    Value::const_iterator it;
    it = object.begin();
    int visits = 0;
    while (it != object.end() && visits < 10) {
        ++visits;
        ++it;
    }
    EXPECT_EQ(visits, 2);
    Value::iterator changing;
    changing = object.begin();
    EXPECT_TRUE(changing == object.begin());
    EXPECT_EQ(object.end() - changing, 2);

    // And a positioned iterator assigned a null one becomes null.
    const Value scalar(3);
    it = scalar.begin();
    EXPECT_TRUE(it == scalar.end());
    EXPECT_FALSE(it == object.end());

    // Between the two kinds: position and flag go along.
    const Value::const_iterator fromChanging = object.begin();
    EXPECT_STREQ(fromChanging.memberName(), "a");
    const Value::iterator fromConst(static_cast<const Value&>(object).begin());
    EXPECT_STREQ(fromConst.memberName(), "a");
    const Value::iterator nullCopy(Value::const_iterator{});
    EXPECT_TRUE(nullCopy == scalar.begin());
    Value::iterator assignedFromConst;
    assignedFromConst = fromChanging;
    ++assignedFromConst;
    EXPECT_STREQ(assignedFromConst.memberName(), "b");
    // Increments of a null iterator stay put.
    Value::iterator stray = Value(1).begin();
    ++stray;
    --stray;
    EXPECT_TRUE(stray == Value::iterator());
}

// ---- paths ----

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
