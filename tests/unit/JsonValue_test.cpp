// The value model: construction, comparison and ordering, deep copy, assignment with its
// reuse rules, aliasing, the allocator and the shared null value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "infra/infra3/Thread.h"
#include "json/value.h"

using Json::Value;

namespace {

// Counts the copies it makes; blocks are the default allocator's, so values made before
// or after it is installed can be released by either.
struct CountingAllocator : Json::DefaultValueAllocator {
    // Tests set this back to 0 after building their values, so that it counts just the assignments
    // under test.
    int duplicates = 0;
    // Member names go through makeMemberName, which is not overridden, so they do not add to the
    // count.
    char* duplicateStringValue(const char* value, unsigned int length) override {
        ++duplicates;
        return DefaultValueAllocator::duplicateStringValue(value, length);
    }
};

// Supplies no block at all.
struct FailingAllocator : Json::DefaultValueAllocator {
    // The release functions are inherited, so texts made by the default allocator can still be
    // given back while this one is installed.
    char* makeMemberName(const char*) override { return nullptr; }
    char* duplicateStringValue(const char*, unsigned int) override { return nullptr; }
};

// Installs an allocator for the scope of a test.
class ScopedAllocator {
public:
    // Neither allocator is owned: the one passed in must outlive this object. Values declared
    // after it in the same scope are destroyed first, and so are released while that allocator is
    // still installed.
    explicit ScopedAllocator(Json::ValueAllocator* allocator) : m_saved(Json::valueAllocator()) {
        Json::valueAllocator() = allocator;
    }
    // Restoring in the destructor also covers a test that a failed ASSERT leaves early.
    ~ScopedAllocator() { Json::valueAllocator() = m_saved; }

private:
    Json::ValueAllocator* m_saved;
};

// Each entry equals its own index, and indices left out are holes: intArray({0, 5}) has two
// entries and size 6.
Value intArray(std::initializer_list<int> indices) {
    Value array(Json::arrayValue);
    for (int i : indices) array[i] = i;
    return array;
}

// Appending numbers the entries from 0, so these arrays have no holes.
Value list(std::initializer_list<int> elements) {
    Value array(Json::arrayValue);
    for (int e : elements) array.append(e);
    return array;
}

// The live-stream description the stream module keys its helpers with.
Value description(int channel) {
    Value d;
    d["VideoChannel"] = channel;
    d["VideoStream"] = "Main";
    // The lookup creates a null member, and the first name set through the reference turns it into
    // an object.
    Value& info = d["DeviceInfo"];
    info["Address"] = "10.0.0.1";
    info["Port"] = 554u;
    info["UserName"] = "admin";
    info["Password"] = "x";
    Value& encrypt = d["Encrypt"];
    encrypt["Algorithm"] = "AES";
    encrypt["Level"] = "IFrame256";
    return d;
}

}  // namespace

TEST(JsonValue, ConstructorsGiveTypeAndContent) {
    EXPECT_EQ(Value().type(), Json::nullValue);
    EXPECT_EQ(Value(Value::Int(-1)).type(), Json::intValue);
    EXPECT_EQ(Value(Value::Int(-1)).asInt64(), -1);
    EXPECT_EQ(Value(Value::UInt(4294967295u)).type(), Json::uintValue);
    EXPECT_EQ(Value(Value::UInt(4294967295u)).asUInt64(), 4294967295u);
    // The native integer types are passed as they are: each must find a constructor without
    // ambiguity and keep its signedness.
    EXPECT_EQ(Value(5LL).type(), Json::intValue);
    EXPECT_EQ(Value(-5L).asInt64(), -5);
    EXPECT_EQ(Value(5ULL).type(), Json::uintValue);
    EXPECT_EQ(Value(std::size_t{7}).type(), Json::uintValue);
    EXPECT_EQ(Value(static_cast<short>(-3)).type(), Json::intValue);
    EXPECT_EQ(Value(Value::maxUInt64).asUInt64(), Value::maxUInt64);
    EXPECT_EQ(Value(Value::minInt64).asInt64(), Value::minInt64);
    EXPECT_EQ(Value(2.5).type(), Json::realValue);
    EXPECT_EQ(Value(true).type(), Json::booleanValue);

    const std::string withNul("a\0b", 3);
    const char text[] = "abcdef";
    EXPECT_STREQ(Value("text").asCString(), "text");
    // The end of the range is not included, so this takes the characters at 1, 2 and 3.
    EXPECT_STREQ(Value(text + 1, text + 4).asCString(), "bcd");
    // Comparing four bytes covers the NUL inside the text and the terminator added after its three
    // characters.
    EXPECT_EQ(std::memcmp(Value(withNul).asCString(), "a\0b", 4), 0);
    // A null text, or a reversed range, is the empty text.
    EXPECT_STREQ(Value(static_cast<const char*>(nullptr)).asCString(), "");
    EXPECT_STREQ(Value(text + 4, text + 1).asCString(), "");
    EXPECT_STREQ(Value(text, static_cast<const char*>(nullptr)).asCString(), "");

    for (Json::ValueType type :
         {Json::nullValue, Json::intValue, Json::uintValue, Json::realValue, Json::stringValue,
          Json::booleanValue, Json::arrayValue, Json::objectValue}) {
        // A value made from its type alone must read as false and have size 0, whichever type it
        // is.
        const Value v(type);
        EXPECT_EQ(v.type(), type);
        EXPECT_FALSE(v.asBool()) << type;
        EXPECT_EQ(v.size(), 0u);
    }
    EXPECT_EQ(Value(Json::stringValue).asCString(), nullptr);
}

TEST(JsonValue, StaticStringIsPointedAtAndCopiesOwnTheirText) {
    static const char text[] = "Main";
    // Braces are needed: with parentheses this line would declare a function with a parameter
    // named text.
    const Value shared{Json::StaticString(text)};
    EXPECT_EQ(shared.asCString(), text);
    // Only the value built from StaticString shares the array. A copy cannot know how long that
    // array lives, so it takes a text of its own, and so does an assignment.
    const Value copy(shared);
    EXPECT_NE(copy.asCString(), text);
    EXPECT_STREQ(copy.asCString(), "Main");
    EXPECT_EQ(shared.asCString(), text);
    Value assigned("x");
    assigned = shared;
    EXPECT_NE(assigned.asCString(), text);
}

TEST(JsonValue, EqualityAndOrderTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A string without text is not the same as an empty one: it equals itself and sorts before "".
    const Value noText(Json::stringValue);
    struct Case {
        const char* name;
        Value a, b;
        // Equality and order are separate answers and may both hold. Signed 5 equals unsigned 5,
        // yet also sorts before it, because order looks at the type first.
        bool equal, less, greater;
    };
    // Mixed signedness compares equal up to 2147483646 and no longer at 2147483647. Containers are
    // ordered by their number of entries before their content, so [2] comes before [1,3]. Holes
    // are not entries: {0,5} has two against six and sorts first, though both arrays have size 6.
    const Case cases[] = {
        {"int -1 / int64 -1", Value(Value::Int(-1)), Value(Value::Int64(-1)), true, false, false},
        {"int 5 / uint 5", Value(5), Value(5u), true, true, false},
        {"uint 5 / int 5", Value(5u), Value(5), true, false, true},
        {"int / uint 2147483646", Value(2147483646), Value(2147483646u), true, true, false},
        {"uint / int 2147483646", Value(2147483646u), Value(2147483646), true, false, true},
        {"int / uint 2147483647", Value(2147483647), Value(2147483647u), false, true, false},
        {"uint / int 2147483647", Value(2147483647u), Value(2147483647), false, false, true},
        {"int -1 / uint max", Value(-1), Value(Value::maxUInt64), false, true, false},
        {"int 1 / double 1", Value(1), Value(1.0), false, true, false},
        {"nan / nan", Value(nan), Value(nan), false, false, false},
        {"0.0 / -0.0", Value(0.0), Value(-0.0), true, false, false},
        {"1.5 / 2.5", Value(1.5), Value(2.5), false, true, false},
        {"uint max / uint 0", Value(Value::maxUInt64), Value(0u), false, false, true},
        {"int min / int max", Value(Value::minInt64), Value(Value::maxInt64), false, true, false},
        {"false / true", Value(false), Value(true), false, true, false},
        {"null / null", Value(), Value(), true, false, false},
        {"null / false", Value(), Value(false), false, true, false},
        {"no text / no text", noText, noText, true, false, false},
        {"no text / empty", noText, Value(""), false, true, false},
        {"abc / abd", Value("abc"), Value("abd"), false, true, false},
        {"ab / abc", Value("ab"), Value("abc"), false, true, false},
        {"z / byte e9", Value("z"), Value("\xe9"), false, true, false},
        {"string / array", Value("x"), Value(Json::arrayValue), false, true, false},
        {"array / object", Value(Json::arrayValue), Value(Json::objectValue), false, true, false},
        {"holes {0,5} / {0..5}", intArray({0, 5}), intArray({0, 1, 2, 3, 4, 5}), false, true, false},
        {"[1,2] / [1,3]", list({1, 2}), list({1, 3}), false, true, false},
        {"[2] / [1,3]", list({2}), list({1, 3}), false, true, false},
        {"{a:1} / {b:1}",
         [] {
             // With one member on each side, the names decide before the values are looked at.
             Value v;
             v["a"] = 1;
             return v;
         }(),
         [] {
             Value v;
             v["b"] = 1;
             return v;
         }(),
         false, true, false},
        {"{a:1} / {a:2}",
         [] {
             // The names are equal here, so the values decide.
             Value v;
             v["a"] = 1;
             return v;
         }(),
         [] {
             Value v;
             v["a"] = 2;
             return v;
         }(),
         false, true, false},
        {"{a:5} / {a:5u}",
         [] {
             // The rule for signed and unsigned numbers also holds inside a container: the two
             // objects are equal, and one still sorts before the other.
             Value v;
             v["a"] = 5;
             return v;
         }(),
         [] {
             Value v;
             v["a"] = 5u;
             return v;
         }(),
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.a != c.b, !c.equal);
        EXPECT_EQ(c.a < c.b, c.less);
        EXPECT_EQ(c.b < c.a, c.greater);
        // These two are the negations of < and >, not "greater or equal" in the arithmetic sense.
        // For two NaN values both are true, although == is false.
        EXPECT_EQ(c.a >= c.b, !c.less);
        EXPECT_EQ(c.a <= c.b, !c.greater);
        EXPECT_EQ(c.a > c.b, c.greater);
        // The three-way result follows the order and ignores ==. Signed 5 against unsigned 5 gives
        // -1 although they are equal, and two NaN values give 0 although they are not.
        EXPECT_EQ(c.a.compare(c.b), c.less ? -1 : c.greater ? 1 : 0);
    }
}

TEST(JsonValue, ObjectEqualityIgnoresTheOrderMembersWereAddedIn) {
    Value forward;
    forward["a"] = 1;
    forward["b"] = "two";
    forward["c"]["d"] = true;
    Value backward;
    backward["c"]["d"] = true;
    backward["b"] = "two";
    backward["a"] = 1;
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(description(3), description(3));
    EXPECT_NE(description(3), description(4));
    // Equal at the top, different below: only in the deepest member of the last container.
    Value deep = description(3);
    // The two texts have the same length and differ in their last byte, so comparing lengths or a
    // prefix would not find the difference.
    deep["Encrypt"]["Level"] = "IFrame257";
    EXPECT_NE(deep, description(3));
    EXPECT_NE(description(3), deep);
    // The first change is undone, so that the port alone makes the difference in the next check.
    deep["Encrypt"]["Level"] = "IFrame256";
    deep["DeviceInfo"]["Port"] = 555u;
    EXPECT_NE(deep, description(3));
    // A member holding null still counts as a member, even though a const lookup of a missing "e"
    // would also read as null.
    backward["c"]["e"] = Value();
    EXPECT_NE(forward, backward);
}

// Texts and names compare by their stored lengths and in word-sized steps; every pair of
// a set of texts (lengths 0 to 40, differing in the first, a middle or the last byte, bytes
// above 0x7f) must still order and match exactly as strcmp has it, as string values, as
// member names and as a static text against an owned one.
TEST(JsonValue, TextsAndNamesOrderAsStrcmpAtEveryLength) {
    std::vector<std::string> texts;
    // Up to 40 characters give lengths just below, at and just above the multiples of 8, 16 and
    // 32, where a comparison in larger steps passes into its remainder.
    for (std::size_t n = 0; n <= 40; ++n) {
        std::string text;
        for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('a' + i % 26);
        texts.push_back(text);
        if (n == 0) continue;
        // Seven texts for each length from 1 to 40, plus the empty one, make 281 texts and almost
        // 79,000 pairs. At short lengths the positions coincide, so the set contains duplicates.
        for (std::size_t at : {std::size_t(0), n / 2, n - 1}) {
            std::string changed = text;
            // This byte is above every letter when read as unsigned, but negative where char is
            // signed. A comparison of signed characters would turn the order round.
            changed[at] = '\xe9';
            texts.push_back(changed);
            // The same position is overwritten again, now with the character just before the
            // original, so that the changed text sorts lower.
            changed[at] = static_cast<char>(text[at] - 1);
            texts.push_back(changed);
        }
    }
    Value object;
    for (const std::string& a : texts) {
        object[a] = a;
        for (const std::string& b : texts) {
            // Only the sign matters: strcmp does not promise -1 or 1.
            const int expected = std::strcmp(a.c_str(), b.c_str());
            const Value owned(a);
            const Value other(b);
            // This value points into b, which stays alive for the whole round, so an owned text is
            // compared with one that is not owned.
            const Value pointing{Json::StaticString(b.c_str())};
            // The pair repeats this for keys: aKey makes its own copy of the name, and bKey points
            // at the text it was given.
            const Value::CZString aKey(a.c_str(), Value::CZString::duplicate);
            const Value::CZString bKey(b.c_str(), Value::CZString::noDuplication);
            ASSERT_EQ(owned == other, expected == 0) << a << " / " << b;
            ASSERT_EQ(owned < other, expected < 0) << a << " / " << b;
            ASSERT_EQ(owned == pointing, expected == 0) << a << " / " << b;
            ASSERT_EQ(owned < pointing, expected < 0) << a << " / " << b;
            ASSERT_EQ(aKey == bKey, expected == 0) << a << " / " << b;
            ASSERT_EQ(aKey < bKey, expected < 0) << a << " / " << b;
        }
    }
    Value::Members sorted = texts;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& x, const std::string& y) {
        return std::strcmp(x.c_str(), y.c_str()) < 0;
    });
    // The duplicates are removed because an object holds each name once. Sorting has to come
    // first, as unique looks at neighbours only.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    EXPECT_EQ(object.getMemberNames(), sorted);
    // Each value is its own name, so a lookup that reached the wrong member would show here.
    for (const std::string& name : sorted) EXPECT_EQ(object[name].asString(), name);
}

// A text ends at its first NUL for every reader, so one built with a NUL inside compares
// as the part before it.
TEST(JsonValue, TextWithANulInsideComparesAsThePartBeforeIt) {
    // The explicit length keeps the part after the NUL in the std::string; without it the text
    // would already end at "ab".
    const Value cut(std::string("ab\0cd", 5));
    EXPECT_EQ(cut, Value("ab"));
    EXPECT_TRUE(cut < Value("abc"));
    EXPECT_FALSE(Value("ab") < cut);
    // Copies and assignments must keep to the same rule. If the length 5 were used for comparing,
    // the result would no longer equal "ab".
    EXPECT_EQ(Value(cut), Value("ab"));
    Value target("ab");
    target = cut;
    EXPECT_EQ(target, Value("ab"));
}

TEST(JsonValue, ArrayKeysSortAsSignedIndices) {
    EXPECT_TRUE(Value::CZString(static_cast<int>(2147483648u)) < Value::CZString(0));
    EXPECT_TRUE(Value::CZString("ab", Value::CZString::noDuplication) <
                Value::CZString("abc", Value::CZString::noDuplication));
    Value array;
    array[2147483648u] = 1;
    array[0u] = 2;
    // Index 2^31 would sort before 0, out of size's sight: it is refused, and the array
    // holds index 0 alone.
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(array.end() - array.begin(), 1);
}

TEST(JsonValue, NameKeysOwnTheirNamesByPolicy) {
    std::string name = "Port";
    // This key points at the name and takes a copy only when it is itself copied. The source must
    // therefore stay unchanged and alive until then.
    const Value::CZString borrowed(name.c_str(), Value::CZString::duplicateOnCopy);
    const Value::CZString owned(borrowed);
    EXPECT_NE(owned.c_str(), name.c_str());
    EXPECT_FALSE(owned.isStaticString());
    // With this policy the copies share the pointer as well, so the text has to outlive every one
    // of them.
    const Value::CZString shared(name.c_str(), Value::CZString::noDuplication);
    const Value::CZString sharedCopy(shared);
    EXPECT_EQ(sharedCopy.c_str(), name.c_str());
    EXPECT_TRUE(sharedCopy.isStaticString());
    Value::CZString assigned(1);
    assigned = borrowed;
    // Changing the buffer shows who owns what: the copies made above must still read "Port".
    name[0] = 'S';
    EXPECT_STREQ(owned.c_str(), "Port");
    EXPECT_STREQ(assigned.c_str(), "Port");
    // For a name key, index() gives the ownership policy and not a position. The assignment made a
    // copy, so duplicateOnCopy has become duplicate.
    EXPECT_EQ(assigned.index(), Value::CZString::duplicate);
}

// Short names live in their keys under the default allocator; swaps and assignments
// between inline and allocated names keep each key's own text.
TEST(JsonValue, InlineAndAllocatedNamesSwapAndAssign) {
    // Fifteen characters and the terminator fill 16 bytes; one more character goes to a block from
    // the allocator.
    const std::string shortName(15, 's');  // the longest name held in its key
    const std::string longName(16, 'L');
    Value::CZString a(shortName.c_str(), Value::CZString::duplicate);
    Value::CZString b(longName.c_str(), Value::CZString::duplicate);
    Value::CZString index(7);
    // One key holds its text inside itself and the other holds a pointer. Exchanging addresses
    // alone would leave a key pointing into its partner.
    a.swap(b);
    EXPECT_EQ(std::string(a.c_str()), longName);
    EXPECT_EQ(std::string(b.c_str()), shortName);
    // An index key takes over a short name, then b changes from an inline name to an allocated
    // one, and a goes back to being an index. Each step must drop the old content without touching
    // the text of the key it read from.
    index = b;
    b = a;
    a = Value::CZString(3);
    EXPECT_EQ(std::string(index.c_str()), shortName);
    EXPECT_EQ(std::string(b.c_str()), longName);
    EXPECT_EQ(a.c_str(), nullptr);
    EXPECT_EQ(a.index(), 3);
    Value object;
    object[shortName] = 1;
    object[longName] = 2;
    Value copy = object;
    // Removing the member from the source must not affect the copy, whose keys have names of their
    // own.
    object.removeMember(shortName.c_str());
    EXPECT_EQ(copy[shortName].asInt(), 1);
    EXPECT_EQ(copy[longName].asInt(), 2);
    // The long name comes first because 'L' sorts before 's'.
    EXPECT_EQ(copy.getMemberNames(), (Value::Members{longName, shortName}));
}

TEST(JsonValue, CopiesAreDeep) {
    Value original = description(1);
    original["DeviceInfo"].setComment("// device", Json::commentBefore);
    Value copy(original);
    EXPECT_EQ(copy, original);
    EXPECT_EQ(copy["DeviceInfo"].getComment(Json::commentBefore), "// device");
    // Equal content is not enough: the text must lie in a different block, or the changes below
    // could reach the original.
    EXPECT_NE(copy["VideoStream"].asCString(), original["VideoStream"].asCString());
    copy["DeviceInfo"]["Port"] = 80;
    copy["VideoStream"] = "Extra";
    EXPECT_EQ(original["DeviceInfo"]["Port"].asUInt(), 554u);
    EXPECT_STREQ(original["VideoStream"].asCString(), "Main");
    // Holes survive a copy.
    const Value holes = intArray({0, 5});
    // Equality counts entries, so a copy that filled the holes would have six against two and fail
    // here.
    EXPECT_EQ(Value(holes), holes);
}

TEST(JsonValue, SameClassTextIsOverwrittenInItsBlock) {
    CountingAllocator counting;
    ScopedAllocator scope(&counting);
    Value target("ab");
    // The address is kept to tell an overwritten block from a new one. With their terminators, 8
    // and 15 characters need 9 and 16 bytes and are expected to fit the block made for "ab"; 16
    // characters need 17 bytes and are not.
    const char* block = target.asCString();
    const Value eight("12345678");
    const Value fifteen("123456789012345");
    const Value sixteen("1234567890123456");
    // Building the values above has used the allocator too, so the count starts again here.
    counting.duplicates = 0;

    target = eight;
    EXPECT_EQ(target.asCString(), block);
    target = fifteen;
    EXPECT_EQ(target.asCString(), block);
    EXPECT_EQ(counting.duplicates, 0);

    target = sixteen;
    EXPECT_STREQ(target.asCString(), "1234567890123456");
    EXPECT_EQ(counting.duplicates, 1);

    // A text the target does not own is never written over.
    static const char fixed[] = "ab";
    // Overwriting in place would change the array itself, and with it every other value pointing
    // there.
    Value pointing{Json::StaticString(fixed)};
    pointing = eight;
    EXPECT_STREQ(fixed, "ab");
    EXPECT_STREQ(pointing.asCString(), "12345678");
    // Assigning a string without text leaves none.
    target = Value(Json::stringValue);
    EXPECT_EQ(target.asCString(), nullptr);
}

TEST(JsonValue, ObjectAssignmentKeepsEntriesWithEqualNames) {
    Value target;
    target["b"] = 2;
    target["c"] = 4;
    // The address shows whether the entry is reused or made anew.
    const Value* c = &target["c"];
    Value other;
    other["a"] = 1;
    other["c"] = 3;
    // Both sides are sorted by name, and the result has exactly the names of the source: "b" goes,
    // "a" is added, and "c" gets its new value in place. References to an entry whose name stays
    // remain valid.
    target = other;
    EXPECT_EQ(target.getMemberNames(), (Value::Members{"a", "c"}));
    EXPECT_EQ(&target["c"], c);
    EXPECT_EQ(target["c"].asInt(), 3);
    EXPECT_EQ(target, other);

    Value emptied = other;
    // An empty source removes every member but leaves an object, not null.
    emptied = Value(Json::objectValue);
    EXPECT_TRUE(emptied.empty());
    EXPECT_EQ(emptied.type(), Json::objectValue);
}

TEST(JsonValue, ArrayAssignmentFillsIndicesAndLeavesTheSourceAlone) {
    Value target = intArray({0, 1, 2, 3, 4, 5, 6, 7});
    const Value* first = &target[0];
    const Value source = intArray({0, 3});
    const Value before = source;
    // The size falls from 8 to 4. Entries 0 and 3 are overwritten where they are, and 1 and 2,
    // which are holes in the source, become stored nulls rather than keeping their old numbers.
    target = source;
    EXPECT_EQ(target.size(), 4u);
    EXPECT_EQ(&target[0], first);
    EXPECT_EQ(target[3].asInt(), 3);
    EXPECT_TRUE(target[1].isNull());
    // The target holds every index; the source still has its two entries.
    EXPECT_NE(target, source);
    // Reading the holes of the source must not have created entries in it.
    EXPECT_EQ(source, before);
    EXPECT_EQ(source.size(), 4u);
}

TEST(JsonValue, CommentRulesOfAssignment) {
    Value withComment(1);
    withComment.setComment("// other", Json::commentAfter);
    struct Case {
        const char* name;
        Value source;
        const char* expected;
    };
    // The target gives up its own comments only for a source of the same type that has comments
    // itself.
    const Case cases[] = {
        {"other type", Value("text"), "// own"},
        {"same type without comments", Value(2), "// own"},
        {"same type with comments", withComment, "// other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value target(7);
        target.setComment("// own", Json::commentAfter);
        Value moved(7);
        moved.setComment("// own", Json::commentAfter);
        target = c.source;
        // The temporary copy selects the move assignment and leaves the source of the table
        // unchanged. Both ways must follow the same comment rule.
        moved = Value(c.source);
        EXPECT_EQ(target.getComment(Json::commentAfter), c.expected);
        EXPECT_EQ(moved.getComment(Json::commentAfter), c.expected);
        // Equality ignores comments: in the first two cases only the target has one, and the
        // values are still equal.
        EXPECT_EQ(target, c.source);
        EXPECT_EQ(moved, c.source);
    }
    // Comments stay put on a swap.
    Value a(1), b(2);
    a.setComment("// a", Json::commentBefore);
    a.swap(b);
    EXPECT_EQ(a.asInt(), 2);
    EXPECT_TRUE(a.hasComment(Json::commentBefore));
    EXPECT_FALSE(b.hasComment(Json::commentBefore));
}

TEST(JsonValue, AssigningFromInsideItselfActsAsFromACopy) {
    // The two functions pick the target and the source within one and the same value, so that
    // either may contain the other.
    struct Case {
        const char* name;
        Value start;
        Value& (*target)(Value&);
        const Value& (*source)(Value&);
    };
    // Two levels named "a" make a mix-up visible: the value found by going down once differs from
    // the one found by going down twice.
    Value nested;
    nested["a"]["a"] = 1;
    nested["a"]["b"]["c"] = "deep";
    nested["z"] = 2;
    Value arrays = intArray({0, 1});
    arrays[0] = intArray({0, 1, 2});
    arrays[0][1] = intArray({4});
    const Case cases[] = {
        {"v = v[a]", nested, [](Value& v) -> Value& { return v; },
         [](Value& v) -> const Value& { return v["a"]; }},
        {"v = v[a][b]", nested, [](Value& v) -> Value& { return v; },
         [](Value& v) -> const Value& { return v["a"]["b"]; }},
        {"v[a] = v", nested, [](Value& v) -> Value& { return v["a"]; },
         [](Value& v) -> const Value& { return v; }},
        {"a = a[0]", arrays, [](Value& v) -> Value& { return v; },
         [](Value& v) -> const Value& { return v[0]; }},
        {"a[0] = a", arrays, [](Value& v) -> Value& { return v[0]; },
         [](Value& v) -> const Value& { return v; }},
        {"a[0][1] = a[0]", arrays, [](Value& v) -> Value& { return v[0][1]; },
         [](Value& v) -> const Value& { return v[0]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value expected = c.start;
        {
            // The expected result comes from a copy that shares nothing with the target, so this
            // assignment has no overlap.
            const Value copy = c.source(expected);
            c.target(expected) = copy;
        }
        Value actual = c.start;
        // When the source lies inside the target, dropping the old content would destroy it before
        // it is read. When the target lies inside the source, the source would grow while it is
        // being copied.
        c.target(actual) = c.source(actual);
        EXPECT_EQ(actual, expected);
        Value moved = c.start;
        // The cast is allowed because the value referred to is not const itself. Moving must give
        // the same result as copying, even where the source contains the target.
        c.target(moved) = std::move(const_cast<Value&>(c.source(moved)));
        EXPECT_EQ(moved, expected);
    }
}

TEST(JsonValue, AppendingAValueOfItselfAppendsACopy) {
    Value array = intArray({0, 1});
    // The new entry is a copy of the array as it was, with two entries, and does not contain
    // itself.
    array.append(array);
    EXPECT_EQ(array.size(), 3u);
    EXPECT_EQ(array[2], intArray({0, 1}));

    Value object;
    object["a"] = "kept";
    object["b"] = 2;
    // Turning the object into an array drops "a", the very value to be appended, so it has to be
    // copied first. Two members put it at index 2.
    object.append(object["a"]);
    EXPECT_EQ(object.type(), Json::arrayValue);
    EXPECT_EQ(object.size(), 3u);
    EXPECT_STREQ(object[2].asCString(), "kept");
}

TEST(JsonValue, MovingLeavesNull) {
    Value source = description(2);
    const Value expected = source;
    Value target(std::move(source));
    // A moved-from value is null, which callers may rely on; it is not just left in some valid
    // state.
    EXPECT_TRUE(source.isNull());
    EXPECT_EQ(target, expected);
    Value assigned("old");
    assigned = std::move(target);
    EXPECT_TRUE(target.isNull());
    EXPECT_EQ(assigned, expected);
}

TEST(JsonValue, FailingAllocatorGivesValuesWithoutText) {
    // Made while the default allocator is installed, so that the assignment further down has to
    // release its text under the failing one.
    Value before("made earlier");
    FailingAllocator failing;
    {
        ScopedAllocator scope(&failing);
        Value text("text");
        // The type is set even when no memory is available for the text, so isString() does not
        // promise a text from asCString().
        EXPECT_TRUE(text.isString());
        EXPECT_EQ(text.asCString(), nullptr);
        EXPECT_EQ(text.asString(), "");
        EXPECT_FALSE(text.asBool());
        EXPECT_EQ(text, Value(Json::stringValue));
        EXPECT_EQ(Value(before).asCString(), nullptr);

        Value object;
        // Neither name can be allocated. The checks below therefore ask only that the object can
        // be copied, compared and assigned, not that its names can be found again.
        object["Address"] = "10.0.0.1";
        object["Port"] = 554;
        object.setComment("// lost", Json::commentBefore);
        EXPECT_FALSE(object.hasComment(Json::commentBefore));
        const Value copy(object);
        EXPECT_EQ(copy, object);
        before = text;
        EXPECT_EQ(before.asCString(), nullptr);
        Value assigned("x");
        assigned = object;
        EXPECT_TRUE(assigned.isObject());
    }
    // The usual allocator is back, and a value that lost its text must accept a new one.
    before = "restored";
    EXPECT_STREQ(before.asCString(), "restored");
}

TEST(JsonValue, DefaultAllocatorCopiesByLength) {
    Json::ValueAllocator& allocator = *Json::valueAllocator();
    // Without a length, the text is copied up to its terminator. The next call takes three
    // characters and must add a terminator of its own.
    char* all = allocator.duplicateStringValue("abcdef");
    char* part = allocator.duplicateStringValue("abcdef", 3);
    char* name = allocator.makeMemberName("Port");
    EXPECT_STREQ(all, "abcdef");
    EXPECT_STREQ(part, "abc");
    EXPECT_STREQ(name, "Port");
    // Null is passed through as null, not turned into an empty text.
    EXPECT_EQ(allocator.duplicateStringValue(nullptr), nullptr);
    EXPECT_EQ(allocator.makeMemberName(nullptr), nullptr);
    // Every block goes back through the function that belongs to the one that made it, since an
    // allocator may keep texts and names apart.
    allocator.releaseStringValue(all);
    allocator.releaseStringValue(part);
    allocator.releaseMemberName(name);
    allocator.releaseStringValue(nullptr);
}

TEST(JsonValue, SharedNullIsWhatFailedLookupsReturn) {
    EXPECT_TRUE(Value::null.isNull());
    EXPECT_FALSE(Value::null.hasComment(Json::commentBefore));
    // The value is const, as the lookups that create members would otherwise be chosen.
    const Value object = description(1);
    EXPECT_EQ(&object["missing"], &Value::null);
    // The first lookup finds a number, and a lookup in a number gives the shared null. Chained
    // reads therefore need no check after each step.
    EXPECT_EQ(&object["VideoChannel"]["deeper"], &Value::null);
    EXPECT_EQ(&object[0], &Value::null);
    const Value array(Json::arrayValue);
    EXPECT_EQ(&array[3], &Value::null);
    EXPECT_EQ(&object[static_cast<const char*>(nullptr)], &Value::null);
}

TEST(JsonValue, ConstReadsFromManyThreadsAtOnce) {
    const Value shared = description(5);
    const Value probe = description(5);
    std::vector<std::thread> readers;
    // Each thread writes to its own element, which needs no lock. This would not hold for a vector
    // of bool, whose elements share bytes.
    std::vector<int> matches(8, 0);
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run.
        readers.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Copying, comparing and looking up must not change anything behind the const,
                // because all eight threads do so on the same two values without a lock.
                const Value copy(shared);
                const bool same = copy == probe && shared == probe &&
                                  shared["DeviceInfo"]["Address"].asString() == "10.0.0.1" &&
                                  &shared["DeviceInfo"]["Missing"] == &Value::null &&
                                  shared["Encrypt"].isMember("Level") &&
                                  shared.get("Nothing", 3).asInt() == 3;
                matches[t] += same ? 1 : 0;
            }
        });
    }
    // Joining comes before the counts are read; otherwise they could still be changing.
    for (auto& reader : readers) reader.join();
    for (int count : matches) EXPECT_EQ(count, 200);
}

namespace {

// Gives exactly the bytes asked for, as a host's allocator may: no size classes.
struct ExactAllocator : Json::ValueAllocator {
    int duplicates = 0;
    char* makeMemberName(const char* name) override { return copy(name, std::strlen(name)); }
    void releaseMemberName(char* name) override { std::free(name); }
    char* duplicateStringValue(const char* value, unsigned int length) override {
        ++duplicates;
        // The value unknown stands for a length that was not passed, so the text is measured here.
        return copy(value, length == unknown ? std::strlen(value) : length);
    }
    void releaseStringValue(char* value) override { std::free(value); }
    static char* copy(const char* text, std::size_t length) {
        // Just the text and its terminator fit: "ab" gets 3 bytes, so a longer text written into
        // the block would run past its end.
        char* block = static_cast<char*>(std::malloc(length + 1));
        std::memcpy(block, text, length);
        block[length] = '\0';
        return block;
    }
};

}  // namespace

// An installed allocator makes every member name, short or long, as before.
TEST(JsonValue, AnInstalledAllocatorMakesEveryMemberName) {
    struct NameCounter : ExactAllocator {
        int names = 0;
        char* makeMemberName(const char* name) override {
            ++names;
            return ExactAllocator::makeMemberName(name);
        }
    } counter;
    Value original = description(1);  // names made by the default allocator, inline
    // The top level and DeviceInfo have four names each, which makes 8. The two names in Encrypt
    // are left out, so the check below is a lower bound.
    const size_t members = original.getMemberNames().size() + original["DeviceInfo"].getMemberNames().size();
    {
        ScopedAllocator scope(&counter);
        // The names are short enough to be held in their keys, as they are in the source. Copying
        // must still ask the installed allocator for them.
        Value copy = original;
        EXPECT_GE(static_cast<size_t>(counter.names), members);
        EXPECT_EQ(copy, original);
    }
}

TEST(JsonValue, TextsOfAnotherAllocatorAreNeverOverwrittenInPlace) {
    ExactAllocator exact;
    ScopedAllocator scope(&exact);
    Value target("ab");  // a 3-byte block
    const Value eight("12345678");
    exact.duplicates = 0;
    // Nine bytes are needed and the old block has three. The room found in a block of the default
    // allocator must not be assumed for another one.
    target = eight;
    EXPECT_STREQ(target.asCString(), "12345678");
    EXPECT_EQ(exact.duplicates, 1) << "a new block, not the 3 bytes of the old one";
}

TEST(JsonValue, AppendCopiesTheValuePassedBeforeTheTargetChanges) {
    Value root;
    root["x"] = 1;
    // root["a"] is made (null) before append runs, so the value passed holds a null "a".
    Value passed = root;
    // The bare lookup creates the member, which brings the expected value to the same state as
    // root.
    passed["a"];
    root["a"].append(root);
    ASSERT_EQ(root["a"].size(), 1u);
    EXPECT_EQ(root["a"][0u], passed);
}

TEST(JsonValue, MoveAssignmentGivesWhatCopyAssignmentGives) {
    Value commented;
    commented["a"] = 1;
    commented["a"].setComment("// own", Json::commentAfter);
    commented["keep"] = true;
    Value sameType;
    sameType["a"] = 2;
    Value otherType;
    otherType["a"] = "text";
    struct Case {
        const char* name;
        Value start, source;
    };
    const Case cases[] = {
        {"array with a hole over an array", intArray({0, 1, 2}), intArray({0, 5})},
        {"nested member of the same type, no comment", commented, sameType},
        {"nested member of another type", commented, otherType},
        {"object over an array", intArray({0, 1}), sameType},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Value copied = c.start;
        copied = c.source;
        Value moved = c.start;
        Value source = c.source;
        moved = std::move(source);
        // The source is left null even where its entries were moved one by one.
        EXPECT_TRUE(source.isNull());
        EXPECT_EQ(moved, copied);
        EXPECT_EQ(moved.size(), copied.size());
        // This comes last because looking up a name turns the arrays of the table into objects,
        // after which their contents could no longer be compared.
        EXPECT_EQ(moved["a"].getComment(Json::commentAfter), copied["a"].getComment(Json::commentAfter));
    }
}

namespace {

// Runs work on a thread with a 1 MiB stack, as a Windows thread has.
class SmallStackThread : public General::Infra::CThread {
public:
    explicit SmallStackThread(std::function<void()> work)
        : CThread("JsonDeep", 64, 0, 1 << 20), m_work(std::move(work)) {}
    // Called here, and not left to the base class, because threadProc uses m_work and m_done,
    // which are destroyed before the base class is.
    ~SmallStackThread() override { destroyThread(); }
    void run() {
        // If the thread cannot be created, the function returns here; waiting would never end, as
        // nobody would fulfil the promise.
        ASSERT_TRUE(createThread());
        // A promise hands out its future once, so an object of this class can run its work a
        // single time.
        m_done.get_future().wait();
    }

protected:
    void threadProc() override {
        m_work();
        m_done.set_value();
    }

private:
    std::function<void()> m_work;
    std::promise<void> m_done;
};

// A chain of depth containers, arrays and objects in turn, ending in a text.
Value chain(int depth, const char* leaf) {
    Value root;
    Value* level = &root;
    // Each lookup turns the current null into a container and creates the next null inside it.
    // Even steps make arrays and odd ones objects, so a depth of 2 gives an array holding an
    // object whose "k" is the text. Going down by pointer keeps the building itself free of
    // recursion.
    for (int i = 0; i < depth; ++i) level = i % 2 ? &(*level)["k"] : &(*level)[0u];
    *level = leaf;
    return root;
}

}  // namespace

TEST(JsonValue, DeepValuesAreCopiedComparedAndDestroyedOnASmallStack) {
    // One MiB divided by 100,000 levels leaves about 10 bytes for each, less than a function call
    // needs. Any step that called itself once per level would overflow the stack.
    const int depth = 100000;
    // The thread only records its results, and the checks are made after it has finished.
    bool equal = false, lessBeforeLeaf = false, orderedAfterLeaf = false, assigned = false, moved = false;
    int compared = 0;
    SmallStackThread thread([&] {
        Value deep = chain(depth, "leaf");
        Value copy(deep);
        equal = copy == deep;
        const Value later = chain(depth, "lef");  // "leaf" < "lef"
        // The difference lies at the very bottom, so the order is known only after all levels have
        // been walked. Asking both ways excludes a pair that is less in each direction.
        lessBeforeLeaf = deep < later && !(later < deep);
        compared = later.compare(deep);
        // At half the depth, the assignment meets a text where the source has another container,
        // so it first reuses levels and then has to add the rest.
        Value target = chain(depth / 2, "short");
        target = later;
        assigned = target == later;
        // The target is at full depth here, so its old levels must be given up without recursion
        // as well. The remaining values are destroyed when this function ends, still on the small
        // stack.
        target = std::move(copy);
        moved = target == deep && copy.isNull();
        orderedAfterLeaf = !(target < deep) && !(deep < target);
    });
    thread.run();
    EXPECT_TRUE(equal);
    EXPECT_TRUE(lessBeforeLeaf);
    EXPECT_EQ(compared, 1);
    EXPECT_TRUE(assigned);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(orderedAfterLeaf);
}
