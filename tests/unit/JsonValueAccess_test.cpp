// Conversions with their range messages, type tests, size, lookups, editing and comments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "json/value.h"
#include "json/writer.h"

using Json::Value;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Pins down the observable behaviour of Json::Value: numeric conversions with the text they print,
// type predicates, lookups, edits, comments and key lifetime. The numeric range tests feed tables
// of value, expected result and expected output to one checker, which captures standard output
// around each call. Container tests start from small builders and inspect which indices are really
// stored, because arrays are sparse and size() counts holes too. Constness steers much of this: a
// changing lookup creates entries or converts the value, while a const lookup leaves it alone. One
// test swaps the library's global allocator and must restore it before it ends.
const char* const A = "integer out of signed integer range \n";
// The messages are compared byte for byte, so the space before the newline in A, B, D and E is
// part of the expectation; C, F and H have none.
const char* const B = "Real out of signed integer range \n";
const char* const C = "out of unsigned integer range\n";
const char* const D = "int64 out of uint range \n";
const char* const E = "Real out of unsigned integer range \n";
const char* const F = "uint out of int64_t range\n";
const char* const H = "Negative integer can not be converted to unsigned integer\n";

// Serves only as input. As an expected value it would fail every EXPECT_EQ, since NaN is unequal
// even to itself.
const double kNan = std::numeric_limits<double>::quiet_NaN();

// One row of a conversion table; R is the return type of the conversion under test.
template <class R>
struct Conversion {
    Value value;
    R expected;
    // Everything the call may print, newline included. An empty string demands silence.
    std::string message;
};

// Runs the conversion with standard output captured; checks the result and the one line.
template <class R>
void checkConversions(R (Value::*convert)() const, std::initializer_list<Conversion<R>> cases) {
    for (const Conversion<R>& c : cases) {
        // The trace text is built before the capture starts, so nothing asDouble might print can
        // end up in the compared output.
        SCOPED_TRACE(testing::Message() << "type " << c.value.type() << " real " << c.value.asDouble());
        CaptureStdout();
        const R result = (c.value.*convert)();
        // The capture ends before the expectations run, so a failure report goes to the real
        // output. It also has to end before the next round, because gtest allows only one standard
        // output capture at a time.
        const std::string printed = GetCapturedStdout();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(printed, c.message);
    }
}

// The first keyed write turns the null value into an object. Each call builds a new one, so tests
// may change the result freely.
Value object3() {
    Value v;
    v["a"] = 1;
    v["b"] = 2;
    v["c"] = 3;
    return v;
}

// Stores index times ten at each given index and leaves the others as holes: {0, 1, 3} gives 0,
// 10, a hole and 30. The number shows where an entry started, even after a removal has shifted it.
Value entriesAt(std::initializer_list<Value::UInt> indices) {
    Value v(Json::arrayValue);
    for (Value::UInt i : indices) v[i] = static_cast<int>(i) * 10;
    return v;
}

// Lists the indices that hold an entry, a stored null included. The const parameter matters: the
// changing operator[] would fill the holes while they are being counted. The loop visits every
// index below size(), so it does not suit arrays with a huge last index.
std::vector<int> indicesOf(const Value& array) {
    std::vector<int> indices;
    for (Value::UInt i = 0; i < array.size(); ++i) {
        // A const lookup of a hole returns Value::null itself, so the address tells a hole from a
        // stored null, which isNull() could not.
        if (&array[i] != &Value::null) indices.push_back(static_cast<int>(i));
    }
    return indices;
}

}  // namespace

// Integers out of range keep their low 32 bits, so 4294967296 gives 0 and -2147483649 gives
// 2147483647. Reals out of range clamp to the nearer limit, NaN gives 0, and reals in range are
// cut toward zero. Strings and objects give 0 without a message. The minimum is spelled
// -2147483647 - 1 because 2147483648 does not fit an int literal.
TEST(JsonValueAccess, AsIntRangesAndMessages) {
    checkConversions<Value::Int>(&Value::asInt, {
                                                    {Value(), 0, ""},
                                                    {Value(-2147483647 - 1), -2147483647 - 1, ""},
                                                    {Value(Value::Int64(2147483648LL)), -2147483647 - 1, A},
                                                    {Value(Value::Int64(4294967296LL)), 0, A},
                                                    {Value(Value::Int64(-2147483649LL)), 2147483647, A},
                                                    {Value(2147483647u), 2147483647, ""},
                                                    {Value(2147483648u), -2147483647 - 1, A},
                                                    {Value(2147483647.0), 2147483647, ""},
                                                    {Value(-2147483648.0), -2147483647 - 1, ""},
                                                    {Value(2147483647.5), 2147483647, B},
                                                    {Value(-2147483649.0), -2147483647 - 1, B},
                                                    {Value(1e300), 2147483647, B},
                                                    {Value(-1e300), -2147483647 - 1, B},
                                                    {Value(kNan), 0, B},
                                                    {Value(3.99), 3, ""},
                                                    {Value(-3.99), -3, ""},
                                                    {Value(true), 1, ""},
                                                    {Value("12"), 0, ""},
                                                    {object3(), 0, ""},
                                                });
}

// The real's range is judged before the fraction is dropped: -0.5 would truncate to a valid 0 but
// still prints E, and 4294967295.5 does the same at the top. For integers the message depends on
// the source: 4294967296 gives 0 both times, with C from Int64 and D from UInt64.
TEST(JsonValueAccess, AsUIntRangesAndMessages) {
    checkConversions<Value::UInt>(&Value::asUInt, {
                                                      {Value(-1), 4294967295u, C},
                                                      {Value(Value::Int64(4294967295LL)), 4294967295u, ""},
                                                      {Value(Value::Int64(4294967296LL)), 0u, C},
                                                      {Value(4294967295u), 4294967295u, ""},
                                                      {Value(Value::UInt64(4294967296ULL)), 0u, D},
                                                      {Value(4294967295.0), 4294967295u, ""},
                                                      {Value(4294967295.5), 4294967295u, E},
                                                      {Value(-0.5), 0u, E},
                                                      {Value(-1e300), 0u, E},
                                                      {Value(kNan), 0u, E},
                                                      {Value(false), 0u, ""},
                                                      {Value("7"), 0u, ""},
                                                  });
}

// Unlike asInt, this conversion reports strings, arrays and objects, with the type number in the
// text; null still gives 0 silently. An unsigned 2^63 wraps to minInt64, whereas a real that is
// too large clamps to maxInt64.
TEST(JsonValueAccess, AsInt64RangesAndMessages) {
    checkConversions<Value::Int64>(
        &Value::asInt64, {
                             {Value(Value::minInt64), Value::minInt64, ""},
                             {Value(Value::UInt64(9223372036854775807ULL)), Value::maxInt64, ""},
                             {Value(Value::UInt64(9223372036854775808ULL)), Value::minInt64, F},
                             {Value(-9223372036854775808.0), Value::minInt64, ""},
                             // 2^63 is inside the stated range but not representable.
                             {Value(9223372036854775808.0), Value::maxInt64, ""},
                             {Value(1e19), Value::maxInt64, B},
                             {Value(-1e19), Value::minInt64, B},
                             {Value(kNan), 0, B},
                             {Value(-3.5), -3, ""},
                             {Value(true), 1, ""},
                             {Value(), 0, ""},
                             {Value("text"), 0, "type(4) can not convertable to int64!\n"},
                             {Value(Json::arrayValue), 0, "type(6) can not convertable to int64!\n"},
                             {object3(), 0, "type(7) can not convertable to int64!\n"},
                         });
}

// The real 18446744073709551616.0 is 2^64, which is also what maxUInt64 rounds to as a double, so
// it clamps without a message; 4e19 lies clearly above and prints E. The integer -1 wraps to the
// maximum, but the real -1.0 clamps to 0.
TEST(JsonValueAccess, AsUInt64RangesAndMessages) {
    checkConversions<Value::UInt64>(
        &Value::asUInt64, {
                              {Value(-1), Value::maxUInt64, H},
                              {Value(0), 0u, ""},
                              {Value(Value::maxUInt64), Value::maxUInt64, ""},
                              {Value(18446744073709551616.0), Value::maxUInt64, ""},
                              {Value(4e19), Value::maxUInt64, E},
                              {Value(-1.0), 0u, E},
                              {Value(kNan), 0u, E},
                              {Value(12.9), 12u, ""},
                              {Value("text"), 0u, "type(4) can not convertable to int64!\n"},
                              {Value(Json::objectValue), 0u, "type(7) can not convertable to int64!\n"},
                          });
}

TEST(JsonValueAccess, TextDoubleAndBoolConversions) {
    Value holey(Json::arrayValue);
    // Storing a null still creates an entry and makes the size 8, so this array converts to true,
    // while the empty array in the table converts to false.
    holey[7] = Value();
    struct Case {
        Value value;
        std::string asString;
        double asDouble;
        bool asBool;
    };
    // Only strings and booleans have a text form; numbers give an empty string. A string never
    // parses as a number, and its truth depends on whether it has characters.
    const Case cases[] = {
        {Value(), "", 0.0, false},
        {Value(5), "", 5.0, true},
        {Value(0u), "", 0.0, false},
        {Value(Value::maxUInt64), "", 18446744073709551615.0, true},
        {Value(-2.5), "", -2.5, true},
        {Value(0.0), "", 0.0, false},
        {Value("text"), "text", 0.0, true},
        {Value(""), "", 0.0, false},
        {Value(Json::stringValue), "", 0.0, false},
        {Value(true), "true", 1.0, true},
        {Value(false), "false", 0.0, false},
        {Value(Json::arrayValue), "", 0.0, false},
        {holey, "", 0.0, true},
        {object3(), "", 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.value.type());
        // One capture spans all three conversions, so the empty text at the end shows that none of
        // them prints, whatever the type.
        CaptureStdout();
        EXPECT_EQ(c.value.asString(), c.asString);
        EXPECT_EQ(c.value.asDouble(), c.asDouble);
        EXPECT_EQ(c.value.asBool(), c.asBool);
        EXPECT_EQ(GetCapturedStdout(), "");
        // Strings are left out because one made from the bare type has a null pointer, checked
        // after the loop. For the rest asCString gives "", even for booleans, where asString gives
        // "true" or "false".
        if (c.value.type() != Json::stringValue) {
            EXPECT_STREQ(c.value.asCString(), "");
        }
    }
    // Kept out of the table because its asDouble comparison could not succeed for NaN.
    EXPECT_TRUE(Value(kNan).asBool());
    EXPECT_EQ(Value(Json::stringValue).asCString(), nullptr);
}

TEST(JsonValueAccess, TypeTests) {
    // One bit per predicate, so a single comparison checks all twelve and the difference names the
    // wrong one. Value(1.0) expects 128 + 256 = 384; a result of 448 would mean that isIntegral,
    // bit 64, also answered true.
    enum {
        Null = 1,
        Bool = 2,
        Int = 4,
        UInt = 8,
        Int64 = 16,
        UInt64 = 32,
        Integral = 64,
        Double = 128,
        Numeric = 256,
        String = 512,
        Array = 1024,
        Object = 2048
    };
    struct Case {
        Value value;
        int expected;
    };
    // Null counts as both array and object, a boolean as integral and numeric, and 1.0 as not
    // integral despite its whole value. Integers are classed by magnitude rather than by stored
    // type: an Int64 holding 4294967295 passes isUInt.
    const Case cases[] = {
        {Value(), Null | Array | Object},
        {Value(true), Bool | Integral | Numeric},
        {Value(-1), Int | Int64 | Integral | Numeric},
        {Value(0), Int | UInt | Int64 | UInt64 | Integral | Numeric},
        {Value(Value::Int64(4294967295LL)), UInt | Int64 | UInt64 | Integral | Numeric},
        {Value(Value::Int64(4294967296LL)), Int64 | UInt64 | Integral | Numeric},
        {Value(Value::minInt64), Int64 | Integral | Numeric},
        {Value(2147483646u), Int | UInt | Int64 | UInt64 | Integral | Numeric},
        {Value(2147483647u), UInt | Int64 | UInt64 | Integral | Numeric},
        {Value(Value::UInt64(9223372036854775808ULL)), UInt64 | Integral | Numeric},
        {Value(1.0), Double | Numeric},
        {Value("1"), String},
        {Value(Json::arrayValue), Array},
        {Value(Json::objectValue), Object},
    };
    for (const Case& c : cases) {
        const Value& v = c.value;
        const int actual = (v.isNull() ? Null : 0) | (v.isBool() ? Bool : 0) | (v.isInt() ? Int : 0) |
                           (v.isUInt() ? UInt : 0) | (v.isInt64() ? Int64 : 0) | (v.isUInt64() ? UInt64 : 0) |
                           (v.isIntegral() ? Integral : 0) | (v.isDouble() ? Double : 0) |
                           (v.isNumeric() ? Numeric : 0) | (v.isString() ? String : 0) |
                           (v.isArray() ? Array : 0) | (v.isObject() ? Object : 0);
        EXPECT_EQ(actual, c.expected) << "type " << v.type() << " int " << v.asDouble();
        // Operator ! follows isNull, not asBool, so !Value(0) is false although the number
        // converts to false.
        EXPECT_EQ(!v, v.isNull());
    }
}

TEST(JsonValueAccess, SizeEmptyAndValidIndex) {
    // A single entry at 9 gives size 10. Being const, the value cannot gain entries from the
    // lookup of index 3 below.
    const Value one = entriesAt({9});
    EXPECT_EQ(one.size(), 10u);
    EXPECT_FALSE(one.empty());
    // A valid index is one below size(), hole or not; the same test applies to an object's member
    // count.
    EXPECT_TRUE(one.isValidIndex(3));
    EXPECT_FALSE(one.isValidIndex(10));
    EXPECT_EQ(&one[3], &Value::null);
    EXPECT_EQ(object3().size(), 3u);
    EXPECT_TRUE(object3().isValidIndex(2));
    EXPECT_TRUE(Value().empty());
    EXPECT_TRUE(Value(Json::objectValue).empty());
    // Only null and containers without entries are empty. An empty string is not, although strings
    // report size 0.
    EXPECT_FALSE(Value("").empty());
    EXPECT_FALSE(Value(0).empty());
    EXPECT_EQ(Value("abc").size(), 0u);
}

TEST(JsonValueAccess, IndicesAboveMaxIntAreRefused) {
    // Such an element used to be stored where size(), the writers and paths never saw it.
    for (const Value::UInt index : {2147483648u, 3000000000u, 4294967295u}) {
        Value array = entriesAt({0, 1, 2});
        const Value before = array;
        // The returned reference belongs to no entry of the array, so the assignment through it
        // must leave the array equal to the copy taken before.
        Value& refused = array[index];
        refused = "x";
        EXPECT_EQ(array, before) << index;
        EXPECT_EQ(array.size(), 3u);
        // The cast selects the const lookup, which cannot create anything and must return the
        // shared null.
        EXPECT_EQ(&static_cast<const Value&>(array)[index], &Value::null);
        std::string text;
        Json::FastWriter(text).write(array);
        EXPECT_EQ(text, "[0,10,20]\n");
        // Every refusal hands out a fresh null.
        EXPECT_TRUE(array[index].isNull());
        // A scalar still turns into an array, an empty one.
        Value scalar(5);
        scalar[index] = 1;
        EXPECT_EQ(scalar.type(), Json::arrayValue);
        EXPECT_EQ(scalar.size(), 0u);
        EXPECT_EQ(Json::Path("[%]", index).makeOrNull(scalar), nullptr);
        // The path turns the array into an object and creates member "a" as an array, but the 2
        // goes to a refused element, so "a" stays empty.
        Json::Path("a[%]", index).make(scalar) = 2;
        EXPECT_EQ(scalar.type(), Json::objectValue);
        EXPECT_EQ(scalar["a"].type(), Json::arrayValue);
        EXPECT_EQ(scalar["a"].size(), 0u);
    }
    // maxInt is the last index an array holds; growing past it is refused.
    Value last;
    // Storage is sparse, so this makes one entry rather than two billion. The size, 2147483648, no
    // longer fits an int but does fit UInt.
    last[Value::UInt(Value::maxInt)] = 1;
    EXPECT_EQ(last.size(), 2147483648u);
    // Appending would need index 2147483648, one past maxInt, and so would the last entry of the
    // resize that follows.
    last.append(2);
    last.resize(2147483649u);
    EXPECT_EQ(last.size(), 2147483648u);
    // The iterator distance counts stored entries, so it confirms that nothing was added without
    // walking the indices.
    EXPECT_EQ(last.end() - last.begin(), 1);
    EXPECT_EQ(last[Value::UInt(Value::maxInt)], Value(1));
}

TEST(JsonValueAccess, ChangingLookupsTurnOtherTypesIntoContainers) {
    Value number(5);
    number.setComment("// kept", Json::commentBefore);
    // The lookup alone is the step under test: it replaces the 5 with an array and creates a null
    // entry at index 0. The comment survives the change of type.
    number[0];
    EXPECT_EQ(number.type(), Json::arrayValue);
    EXPECT_EQ(number.size(), 1u);
    EXPECT_TRUE(number[0].isNull());
    EXPECT_TRUE(number.hasComment(Json::commentBefore));

    Value array = entriesAt({0, 1});
    // Changing an array into an object drops its entries, so "k" is the only member left.
    array["k"];
    EXPECT_EQ(array.type(), Json::objectValue);
    EXPECT_EQ(array.getMemberNames(), Value::Members{"k"});
    EXPECT_TRUE(array["k"].isNull());

    Value object = object3();
    // The new index is the size the value had as an object, 3. The members are lost in the change,
    // which leaves holes at 0 to 2 and a size of 4.
    Value& appended = object.append("x");
    EXPECT_EQ(object.type(), Json::arrayValue);
    EXPECT_EQ(object.size(), 4u);
    EXPECT_EQ(indicesOf(object), std::vector<int>{3});
    EXPECT_EQ(&appended, &object[3]);

    // A null key is the empty name when creating, a missing member when reading.
    Value named;
    // The cast selects the const char* overload. The member with the empty name now exists, yet
    // reads and removal by null key must still miss it.
    named[static_cast<const char*>(nullptr)] = 1;
    EXPECT_EQ(named[""].asInt(), 1);
    EXPECT_FALSE(named.isMember(static_cast<const char*>(nullptr)));
    EXPECT_EQ(named.get(static_cast<const char*>(nullptr), 9).asInt(), 9);
    EXPECT_TRUE(named.removeMember(static_cast<const char*>(nullptr)).isNull());
    EXPECT_EQ(named.size(), 1u);
}

TEST(JsonValueAccess, MemberLookupsAndDefaults) {
    Value v;
    v["z"] = 1;
    // This byte is above 0x7F and must sort after "z", so names are compared as unsigned bytes; as
    // a signed char it would come first.
    v["\xe9"] = 2;
    v[std::string("a")] = 3;
    v["ab"] = 4;
    // Reading through a const reference keeps the missing-name checks from adding members.
    const Value& c = v;
    EXPECT_EQ(c.getMemberNames(), (Value::Members{"a", "ab", "z", "\xe9"}));
    EXPECT_TRUE(c.isMember("ab"));
    EXPECT_TRUE(c.isMember(std::string("z")));
    EXPECT_FALSE(c.isMember("b"));
    EXPECT_EQ(c["ab"].asInt(), 4);
    EXPECT_EQ(c[std::string("a")].asInt(), 3);
    EXPECT_EQ(c.get("z", 0).asInt(), 1);
    EXPECT_EQ(c.get(std::string("q"), "dflt").asString(), "dflt");
    EXPECT_FALSE(Value(5).isMember("a"));
    EXPECT_TRUE(Value(5).getMemberNames().empty());
    const Value text("s");
    EXPECT_EQ(&text["a"], &Value::null);

    const Value array = entriesAt({0, 2});
    EXPECT_EQ(array.get(2, -1).asInt(), 20);
    // Index 1 is a hole below size(), and get treats it as missing and returns the default.
    EXPECT_EQ(array.get(1, -1).asInt(), -1);
    EXPECT_EQ(array.get(std::size_t{2}, -1).asInt(), 20);
    EXPECT_EQ(object3().get(0u, "d").asString(), "d");

    // The flag true makes the value keep this pointer instead of a copy, so the array is static to
    // outlive it. Names match by text, not address: the second call finds the same member and
    // overwrites 1 with 2.
    static const char name[] = "Static";
    Value shared;
    shared.resolveReference(name, true) = 1;
    shared.resolveReference("Static", false) = 2;
    EXPECT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[name].asInt(), 2);
}

TEST(JsonValueAccess, ResizeClearAndRemoval) {
    Value text("keep");
    text.resize(3);
    EXPECT_STREQ(text.asCString(), "keep");

    Value null;
    // Growing creates only the last entry, here index 2, which is enough to fix the size.
    null.resize(3);
    EXPECT_EQ(null.size(), 3u);
    EXPECT_EQ(indicesOf(null), std::vector<int>{2});

    Value holes = entriesAt({0, 5});
    // Shrinking from size 6 drops the entry at 5, and then a null is stored at 1, since otherwise
    // the size would fall to 1.
    holes.resize(2);
    EXPECT_EQ(indicesOf(holes), (std::vector<int>{0, 1}));
    holes.resize(9);
    EXPECT_EQ(indicesOf(holes), (std::vector<int>{0, 1, 8}));
    holes.resize(0);
    EXPECT_EQ(holes.type(), Json::arrayValue);
    EXPECT_TRUE(holes.empty());

    Value boolean(true);
    boolean.setComment("// stays", Json::commentAfter);
    // Clearing a scalar makes it null but keeps its comments; clearing an object empties it and
    // keeps its type.
    boolean.clear();
    EXPECT_TRUE(boolean.isNull());
    EXPECT_TRUE(boolean.hasComment(Json::commentAfter));
    Value object = object3();
    object.clear();
    EXPECT_EQ(object.type(), Json::objectValue);
    EXPECT_TRUE(object.empty());

    Value array = entriesAt({0, 1, 3});
    // Index 2 is a hole, so there is nothing to remove and the size stays 4.
    EXPECT_FALSE(array.removeIndex(2));
    EXPECT_EQ(array.size(), 4u);
    // Later entries move down one place: 30 goes from 3 to 2, and the hole at 2 becomes a stored
    // null at 1.
    EXPECT_TRUE(array.removeIndex(1));
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(indicesOf(array), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(array[1].isNull());
    EXPECT_EQ(array[2].asInt(), 30);
    EXPECT_FALSE(object3().removeIndex(0));

    Value members = object3();
    EXPECT_TRUE(members.removeMember("missing").isNull());
    EXPECT_EQ(members, object3());
    EXPECT_EQ(members.removeMember(std::string("b")).asInt(), 2);
    members.removeMemberNoResult("a");
    EXPECT_EQ(members.getMemberNames(), Value::Members{"c"});
    Value none;
    // Removal is not a changing lookup: null stays null and the scalar below keeps its 4, with a
    // null result either way.
    EXPECT_TRUE(none.removeMember("a").isNull());
    EXPECT_TRUE(none.isNull());
    Value scalar(4);
    EXPECT_TRUE(scalar.removeMember("a").isNull());
    EXPECT_EQ(scalar.asInt(), 4);
}

TEST(JsonValueAccess, Comments) {
    Value v(1);
    EXPECT_FALSE(v.hasComment(Json::commentBefore));
    EXPECT_EQ(v.getComment(Json::commentAfter), "");
    v.setComment("// first", Json::commentBefore);
    // Each placement holds one comment, so a second one replaces the first; a null text removes
    // it.
    v.setComment("// again", Json::commentBefore);
    v.setComment("/* same */", Json::commentAfterOnSameLine);
    EXPECT_EQ(v.getComment(Json::commentBefore), "// again");
    EXPECT_EQ(v.getComment(Json::commentAfterOnSameLine), "/* same */");
    EXPECT_FALSE(v.hasComment(Json::commentAfter));
    v.setComment(nullptr, Json::commentBefore);
    EXPECT_FALSE(v.hasComment(Json::commentBefore));
    // The cast forms a placement value that has no slot; the call must store nothing, and the
    // query must answer false.
    v.setComment("// ignored", static_cast<Json::CommentPlacement>(3));
    EXPECT_FALSE(v.hasComment(static_cast<Json::CommentPlacement>(3)));
}

namespace {

// Scrubs every text it releases, so that a text read after its release shows it.
struct ScrubbingAllocator : Json::DefaultValueAllocator {
    void releaseStringValue(char* value) override {
        // Runs before the release, while the buffer is still valid. The terminator is left in
        // place, so "member" becomes "######" and remains a readable string. Null is skipped
        // because strlen requires a real string.
        if (value) std::memset(value, '#', std::strlen(value));
        DefaultValueAllocator::releaseStringValue(value);
    }
};

}  // namespace

TEST(JsonValueAccess, ChangingLookupWithAKeyFromInsideTheValue) {
    ScrubbingAllocator scrubbing;
    Json::ValueAllocator* saved = Json::valueAllocator();
    // valueAllocator() returns a reference to the global pointer, so this assignment switches the
    // allocator for the whole process.
    Json::valueAllocator() = &scrubbing;
    {
        // The inner block destroys these values before the allocator is switched back, so their
        // strings are released through the scrubbing allocator while it is still in place.
        Value text("member");
        // The key points into the string that the lookup releases when it turns the value into an
        // object. The key has to be copied first; otherwise the member would be stored under
        // scrubbed text.
        text[text.asCString()] = 1;
        EXPECT_EQ(text.getMemberNames(), Value::Members{"member"});

        Value array(Json::arrayValue);
        array[0u] = "first";
        array[1u] = 2;
        // Same hazard one level down: the key belongs to element 0, which is destroyed when the
        // array becomes an object.
        array[array[0u].asCString()] = 3;
        EXPECT_EQ(array.getMemberNames(), Value::Members{"first"});
        EXPECT_EQ(array["first"].asInt(), 3);
    }
    // Without this, later tests would call through a pointer to a local object that no longer
    // exists.
    Json::valueAllocator() = saved;
}

TEST(JsonValueAccess, AppendTakesTimeInProportionToTheValueAppended) {
    // Appending once walked the whole array: 100000 appends took about half a minute.
    const int n = 100000;
    // A steady clock is unaffected by changes to the system time. Walking the array on each append
    // would cost about n * n / 2, or five billion steps, far over the bound checked at the end.
    const auto start = std::chrono::steady_clock::now();
    Value array;
    for (int i = 0; i < n; ++i) array.append(i);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::duration<double>>(std::chrono::steady_clock::now() - start);
    // A wrong size stops the test here, because the changing lookup that follows would otherwise
    // create the missing entry.
    ASSERT_EQ(array.size(), static_cast<Value::UInt>(n));
    EXPECT_EQ(array[n - 1].asInt(), n - 1);
    EXPECT_LT(seconds.count(), 10.0) << "a generous bound; linear appends take milliseconds";
}
