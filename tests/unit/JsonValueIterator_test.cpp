// Iterators over the entries of arrays and objects: key order, keys, holes, null
// iterators of other values, and what assignment and conversion carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/value.h"

using Json::Value;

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
    Value twoEntries(Json::arrayValue);
    twoEntries[0] = 1;
    twoEntries[5] = 6;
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

TEST(JsonIterator, DistanceInEitherDirection) {
    Value object;
    object["a"] = 1;
    object["b"] = 2;
    object["c"] = 3;
    Value array;
    array[0u] = 1;
    array[7u] = 2;
    const Value& constant = object;
    const Value::const_iterator second = ++constant.begin();
    // begin - end on three members is -3; it used to walk past the end and never return.
    EXPECT_EQ(object.end() - object.begin(), 3);
    EXPECT_EQ(object.begin() - object.end(), -3);
    EXPECT_EQ(constant.begin() - constant.end(), -3);
    EXPECT_EQ(second - constant.begin(), 1);
    EXPECT_EQ(constant.begin() - second, -1);
    EXPECT_EQ(second - constant.end(), -2);
    EXPECT_EQ(second - second, 0);
    EXPECT_EQ(array.begin() - array.end(), -2);
    // Iterators of different maps, the array's and the object's, measure 0.
    EXPECT_EQ(object.begin() - array.end(), 0);
    EXPECT_EQ(array.end() - object.begin(), 0);
    // The map goes along with assignment.
    Value::iterator assigned;
    assigned = object.end();
    EXPECT_EQ(object.begin() - assigned, -3);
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
