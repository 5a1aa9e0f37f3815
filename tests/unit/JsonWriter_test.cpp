// Writers: number and quoted text, the compact and the styled layout with comments,
// nesting depth, and number text under a comma-decimal locale.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "json/value.h"
#include "json/writer.h"

using Json::FastWriter;
using Json::StyledWriter;
using Json::Value;

namespace {

// The writer is built over the string and fills it only in write(), so the text is returned after
// that call. EXPECT_TRUE rather than ASSERT_TRUE: the fatal form returns without a value and does
// not compile in a function that returns a string.
std::string fast(const Value& value) {
    std::string text;
    FastWriter writer(text);
    EXPECT_TRUE(writer.write(value));
    return text;
}

// The styled counterpart of fast(). Both end the text with one newline, which the expected texts
// below include.
std::string styled(const Value& value) {
    std::string text;
    StyledWriter writer(text);
    EXPECT_TRUE(writer.write(value));
    return text;
}

std::string numberText(double value) {
    std::string text;
    Json::valueToString(text, value);
    return text;
}

std::string quoted(const char* text) {
    std::string out;
    Json::valueToQuotedString(out, text);
    return out;
}

// On one line, n ones take 3n + 2 characters: 2 for "[ ", n digits, 2(n - 1) for the separators
// and 2 for " ]". So 23 ones take 71 and 24 take 74, the lengths the line-break test relies on. A
// count of 0 gives an empty array.
Value ones(int count) {
    Value array(Json::arrayValue);
    for (int i = 0; i < count; ++i) array.append(1);
    return array;
}

// A chain of depth arrays (or objects with member "a") around the number 1, built and
// torn down without recursion through the value's own copy or destruction.
class Chain {
public:
    // Builds from the inside out: the value so far is swapped into the only slot of a new
    // container, which then becomes the root. Two array passes turn 1 into [1] and then [[1]].
    // After both swaps, outer holds only a null, so its destruction at the end of each pass stays
    // shallow.
    Chain(int depth, Json::ValueType kind) : m_root(1) {
        for (int i = 0; i < depth; ++i) {
            Value outer(kind);
            // The reference points into outer, so it has to be used before outer is swapped away.
            // The index is 0u because a plain 0 also converts to a pointer and could compete with
            // the member-name operator.
            Value& slot = kind == Json::arrayValue ? outer[0u] : outer["a"];
            slot.swap(m_root);
            m_root.swap(outer);
        }
    }
    // Peels one level per pass: the child is swapped out, then takes the root's place, and inner
    // goes out of scope holding a container with just a null in it. The loop ends at the number in
    // the middle. Leaving this to the member's own destructor would nest one destruction per
    // level, 100000 deep in the largest test.
    ~Chain() {
        while (m_root.type() == Json::arrayValue || m_root.type() == Json::objectValue) {
            Value inner;
            inner.swap(m_root.type() == Json::arrayValue ? m_root[0u] : m_root["a"]);
            m_root.swap(inner);
        }
    }
    // Returned by reference, so the caller must keep the Chain alive while it writes. A copy would
    // walk the whole depth.
    const Value& root() const { return m_root; }

private:
    Value m_root;
};

// The count must not be negative: the cast would turn it into a huge size.
std::string blanks(int count) {
    return std::string(static_cast<std::size_t>(count), ' ');
}

}  // namespace

// ---- numbers and texts ----

TEST(JsonWriter, IntegersAtTheEdgesOfEveryWidth) {
    struct Case {
        std::string text, expected;
    };
    // A generic lambda keeps the argument's exact type, so each case reaches the valueToString
    // overload for its own width and signedness. A parameter of one fixed type would convert the
    // values first.
    auto text = [](auto value) {
        std::string out = "<";  // appends, never replaces
        Json::valueToString(out, value);
        return out;
    };
    const Case cases[] = {
        {text(Value::Int(0)), "<0"},
        {text(Value::Int(-1)), "<-1"},
        {text(Value::minInt), "<-2147483648"},
        {text(Value::maxInt), "<2147483647"},
        {text(Value::UInt(0)), "<0"},
        {text(Value::maxUInt), "<4294967295"},
        {text(Value::minInt64), "<-9223372036854775808"},
        {text(Value::maxInt64), "<9223372036854775807"},
        {text(Value::Int64(-10)), "<-10"},
        {text(Value::UInt64(0)), "<0"},
        {text(Value::maxUInt64), "<18446744073709551615"},
        {text(Value::UInt64(1000000000000000000ULL)), "<1000000000000000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
    // Through the writers, by the value's type.
    Value array;
    array.append(Value::minInt64);
    array.append(Value::maxUInt64);
    array.append(Value::maxInt);
    array.append(Value::maxUInt);
    // Capturing starts before both writers run and is checked after them, so output from either
    // one fails the test. The styled text stays on one line because it has 70 characters: 60 of
    // numbers, 6 of separators and 4 of brackets with their blanks.
    testing::internal::CaptureStdout();
    EXPECT_EQ(fast(array), "[-9223372036854775808,18446744073709551615,2147483647,4294967295]\n");
    EXPECT_EQ(styled(array), "[ -9223372036854775808, 18446744073709551615, 2147483647, 4294967295 ]\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "writing prints no conversion message";
}

TEST(JsonWriter, DoublesAroundThePointRule) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    };
    // The finite texts start from 16 significant digits with the point kept. Trailing zeros are
    // cut to one after the last non-zero decimal: 123.4560000000000 becomes 123.4560, and 0.1 +
    // 0.2, which differs from 0.3 only in the 17th digit, becomes 0.30. One third has no zero to
    // cut. Exponent form starts below 0.0001 and at 1e16, and keeps its zeros.
    const Case cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {0.5, "0.50"},
        {-0.5, "-0.50"},
        {0.1, "0.10"},
        {2.5, "2.50"},
        {123.456, "123.4560"},
        {25000.0, "25000.0"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.1 + 0.2, "0.30"},
        {1e10, "10000000000.0"},
        {0.0001, "0.00010"},
        {0.00012345, "0.000123450"},
        {1e-5, "1.000000000000000e-05"},
        {1e-7, "1.000000000000000e-07"},
        {1e20, "1.000000000000000e+20"},
        {1e16, "1.000000000000000e+16"},
        {1e100, "1.000000000000000e+100"},
        {-1.5e-300, "-1.500000000000000e-300"},
        // Whole numbers of 16 digits would end in the point.
        {1e15, "1000000000000000.0"},
        {-1e15, "-1000000000000000.0"},
        {1234567890123456.7, "1234567890123457.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {999999999999999.9, "999999999999999.9"},
        // Rounding to 16 digits moves the exponent.
        {9.9999999999999999e15, "1.000000000000000e+16"},
        {99999.999999999999, "100000.0"},
        // 16 digits of the largest doubles would read back as an infinity: 17 instead.
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {-std::numeric_limits<double>::max(), "-1.7976931348623157e+308"},
        {std::nextafter(1.7976931348623155e308, 0.0), "1.797693134862315e+308"},
        {1.7976931348623155e308, "1.7976931348623155e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.940656458412465e-324"},
        {std::numeric_limits<double>::min(), "2.225073858507201e-308"},
        // Not JSON numbers: null.
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {-std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const Case& c : cases) EXPECT_EQ(numberText(c.value), c.text) << c.text;
    std::string appended = "x";
    Json::valueToString(appended, 0.5);
    EXPECT_EQ(appended, "x0.50");
}

#if !defined(_WIN32)
// The reference is glibc's formatted print; the Windows build's C runtime cuts the text of
// subnormal numbers short.
namespace {

// "%#.16g" text cut to one zero after the last non-zero decimal, then completed with a
// "0" when it ends in the point: the text the double writer must give, from the C
// library in the C locale.
std::string referenceNumberText(double value) {
    char buffer[64];
    // The # flag keeps the point and the trailing zeros that %g would drop; the steps below depend
    // on both. The longest result, such as -1.500000000000000e-300, has 23 characters and fits the
    // buffer easily.
    std::snprintf(buffer, sizeof buffer, "%#.16g", value);
    std::string text(buffer);
    if (text.find('e') == std::string::npos) {
        if (text.back() == '0') {
            // The point is present in this form, so the search stops there at the latest and
            // cannot eat zeros of the whole part: "100.0000000000000" is cut to "100." and gets
            // one zero back, while "0.5000000000000000" becomes "0.5" and then "0.50".
            text.erase(text.find_last_not_of('0') + 1);
            text += '0';
        }
        // Reached when all 16 digits stand before the point, as in "1000000000000000.", which ends
        // in no zero and so skipped the cut above.
        if (text.back() == '.') text += '0';
    }
    return text;
}

}  // namespace

TEST(JsonWriter, DoublesMatchTheCLibraryFormat) {
    // A fixed seed gives the same engine sequence on each run, so the index printed with a
    // mismatch leads back to the same value.
    std::mt19937_64 random(20261227);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 20000; ++i) {
        double value;
        // Even passes reinterpret 64 random bits, which spreads the values over the whole exponent
        // range, subnormals included. Odd passes stay between about 1e-30 and 1e31 in size, where
        // the switch between fixed and exponent form lies.
        if (i % 2 == 0) {
            const std::uint64_t bits = random();
            std::memcpy(&value, &bits, sizeof value);
            // Bit patterns with all exponent bits set are infinities or NaNs; the writer gives
            // null for them, and the reference has no such case.
            if (!std::isfinite(value)) continue;
        } else {
            value = mantissa(random) * std::pow(10.0, exponent(random));
            // Of the odd passes, every third one is made whole, to reach texts that end in ".0".
            // Small negative values round to -0.0, which keeps its sign.
            if (i % 3 == 0) value = std::round(value);
        }
        // This leaves out only the two largest magnitudes. Rounded to 16 digits,
        // 1.7976931348623155e308 becomes 1.797693134862316e+308, more than a double can hold, so
        // the writer uses 17 digits while the reference stays at 16.
        if (std::fabs(value) > 1.7976931348623153e308) continue;  // 17 digits there
        // The fatal form stops at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(numberText(value), referenceNumberText(value)) << i;
    }
}
#endif

TEST(JsonWriter, QuotedTextEscapes) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // The slash is escaped too, and hexadecimal digits are upper case. The text with \x1F is split
    // in two because a hex escape takes in every hex digit after it: joined, the "b" would become
    // part of the escape. A lone \xE9, which is not valid UTF-8, passes through unchanged, so the
    // function does not check the encoding.
    const Case cases[] = {
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"\"", "\"\\\"\""},
        {"\\", "\"\\\\\""},
        {"a/b", "\"a\\/b\""},
        {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
        {"quote\" slash/ tab\t", "\"quote\\\" slash\\/ tab\\t\""},
        // Control bytes outside the table, and DEL.
        {"\x01", "\"\\u0001\""},
        {"a\x1F"
         "b",
         "\"a\\u001Fb\""},
        {"\x0B\x0E\x1B", "\"\\u000B\\u000E\\u001B\""},
        {"\x7F", "\"\\u007F\""},
        // Bytes of 0x80 and above stand as they are.
        {"\xE9", "\"\xE9\""},
        {"caf\xC3\xA9 \xE2\x82\xAC", "\"caf\xC3\xA9 \xE2\x82\xAC\""},
        {"\x80\xFF", "\"\x80\xFF\""},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.expected) << c.expected;
    // A null pointer gives the same two quotes as an empty text.
    EXPECT_EQ(quoted(nullptr), "\"\"");
    std::string appended = "x";
    Json::valueToQuotedString(appended, "y");
    EXPECT_EQ(appended, "x\"y\"");
}

// ---- the compact writer ----

TEST(JsonWriter, FastWriterGoldenTexts) {
    Value object;
    // "b" is set before "a", yet "a" is written first: members come out in name order, not in the
    // order they were added.
    object["b"] = true;
    Value& a = object["a"];
    a.append(1);
    a.append(2.5);
    a.append("x");
    EXPECT_EQ(fast(object), "{\"a\":[1,2.50,\"x\"],\"b\":true}\n");

    Value holes(Json::arrayValue);
    // Assigning past the end grows the array to three elements; the two skipped ones are written
    // as null.
    holes[2] = 7;
    EXPECT_EQ(fast(holes), "[null,null,7]\n");

    Value mixed;
    mixed["e"] = Value(Json::objectValue);
    mixed["f"] = Value(Json::arrayValue);
    mixed["n"] = Value();
    mixed["s"] = Value(Json::stringValue);  // a string without text
    mixed["u"] = 7u;
    mixed["i"] = -7;
    // Each step turns a new null value into the container its index asks for: "d" and "x" by name,
    // then an array whose index 1 leaves a null at 0.
    mixed["d"]["x"][1]["y"] = false;
    mixed.setComment("// never written", Json::commentBefore);
    EXPECT_EQ(
        fast(mixed),
        "{\"d\":{\"x\":[null,{\"y\":false}]},\"e\":{},\"f\":[],\"i\":-7,\"n\":null,\"s\":\"\",\"u\":7}\n");

    EXPECT_EQ(fast(Value(5)), "5\n");
    EXPECT_EQ(fast(Value()), "null\n");
    EXPECT_EQ(fast(Value(Json::objectValue)), "{}\n");
    EXPECT_EQ(fast(Value(Json::arrayValue)), "[]\n");
    EXPECT_EQ(fast(Value("a\"b")), "\"a\\\"b\"\n");

    // Each write replaces what the string held.
    std::string text = "old content";
    // The writer keeps hold of the caller's string, so the result is read from text, not from the
    // writer.
    FastWriter writer(text);
    writer.write(Value(1));
    writer.write(Value(2));
    EXPECT_EQ(text, "2\n");
}

// ---- the styled writer ----

TEST(JsonWriter, StyledWriterGoldenTexts) {
    Value ab;
    ab["a"] = 1;
    ab["b"].append(1);
    ab["b"].append(2);
    Value objectInArray;
    objectInArray[0u]["x"] = 1;
    Value emptyPair;
    emptyPair.append(Value(Json::arrayValue));
    emptyPair.append(Value(Json::objectValue));
    Value nestedOne;
    nestedOne[0u][0u] = 1;
    Value holes(Json::arrayValue);
    holes[2] = 7;
    Value nestedArrays;
    nestedArrays["a"][0u].append(1);
    nestedArrays["a"][0u].append(2);
    nestedArrays["a"][1u].append(3);
    nestedArrays["b"] = Value(Json::objectValue);

    struct Case {
        const char* name;
        Value value;
        std::string text;
    };
    // An array stays on one line only if its elements are scalars or empty containers. [[], {}]
    // therefore fits on one line, while [[1]] breaks, short as it is, because its element holds
    // something. Each level indents by three blanks.
    const Case cases[] = {
        {"object", ab, "{\n   \"a\" : 1,\n   \"b\" : [ 1, 2 ]\n}\n"},
        {"object in array", objectInArray, "[\n   {\n      \"x\" : 1\n   }\n]\n"},
        {"number", Value(5), "5\n"},
        {"empty object", Value(Json::objectValue), "{}\n"},
        {"empty array", Value(Json::arrayValue), "[]\n"},
        {"empty containers", emptyPair, "[ [], {} ]\n"},
        {"[[1]]", nestedOne, "[\n   [ 1 ]\n]\n"},
        {"holes", holes, "[ null, null, 7 ]\n"},
        {"nested arrays", nestedArrays,
         "{\n   \"a\" : [\n      [ 1, 2 ],\n      [ 3 ]\n   ],\n   \"b\" : {}\n}\n"},
        {"string without text", Value(Json::stringValue), "\"\"\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(styled(c.value), c.text) << c.name;
    EXPECT_EQ(ab.toStyledString(), styled(ab));
}

TEST(JsonWriter, StyledDescription) {
    Value d;
    Value& info = d["DeviceInfo"];
    info["Address"] = "10.0.0.1";
    info["HttpPort"] = 80u;
    info["Password"] = "x";
    info["Port"] = 554u;
    info["ProtocolType"] = "Onvif";
    info["UserName"] = "admin";
    Value& encrypt = d["Encrypt"];
    encrypt["Algorithm"] = "AES";
    encrypt["Level"] = "IFrame256";
    encrypt["PSK"] = "abc";
    d["VideoChannel"] = 1;
    d["VideoStream"] = "Main";
    EXPECT_EQ(d.toStyledString(),
              "{\n"
              "   \"DeviceInfo\" : {\n"
              "      \"Address\" : \"10.0.0.1\",\n"
              "      \"HttpPort\" : 80,\n"
              "      \"Password\" : \"x\",\n"
              "      \"Port\" : 554,\n"
              "      \"ProtocolType\" : \"Onvif\",\n"
              "      \"UserName\" : \"admin\"\n"
              "   },\n"
              "   \"Encrypt\" : {\n"
              "      \"Algorithm\" : \"AES\",\n"
              "      \"Level\" : \"IFrame256\",\n"
              "      \"PSK\" : \"abc\"\n"
              "   },\n"
              "   \"VideoChannel\" : 1,\n"
              "   \"VideoStream\" : \"Main\"\n"
              "}\n");
}

TEST(JsonWriter, StyledArraysOnOneLineOrSeveral) {
    // Builds the expected multi-line form at the outermost level: three blanks before each element
    // and a comma after all but the last.
    auto lines = [](int count, const std::string& element) {
        std::string text = "[\n";
        for (int i = 0; i < count; ++i) text += "   " + element + (i + 1 < count ? ",\n" : "\n");
        return text + "]\n";
    };
    std::string line23 = "[ 1";
    for (int i = 1; i < 23; ++i) line23 += ", 1";
    line23 += " ]";
    ASSERT_EQ(line23.size(), 71u);
    EXPECT_EQ(styled(ones(23)), line23 + "\n");
    EXPECT_EQ(styled(ones(24)), lines(24, "1")) << "74 characters";
    EXPECT_EQ(styled(ones(25)), lines(25, "1")) << "by the count alone";
    EXPECT_EQ(styled(ones(200)), lines(200, "1"));

    // Two texts of 40 characters: 90 on one line; the multi-line form uses the measured
    // texts, written the same as by the value.
    const std::string forty(40, 'x');
    Value texts;
    texts.append(forty);
    texts.append(forty);
    EXPECT_EQ(styled(texts), lines(2, '"' + forty + '"'));
    // The margin counts the array alone, not its indentation or member name.
    Value member;
    member["a long member name that does not count"] = ones(23);
    EXPECT_EQ(styled(member), "{\n   \"a long member name that does not count\" : " + line23 + "\n}\n");
    // 73 characters stay on one line, 74 do not.
    Value edge;
    // 67 letters, 2 quotes and 4 characters for the brackets with their blanks make 73. One letter
    // more gives 74 and breaks the line, even for a single element.
    edge.append(std::string(67, 'y'));
    EXPECT_EQ(styled(edge).size(), 74u) << "73 characters and the newline";
    edge[0u] = std::string(68, 'y');
    EXPECT_EQ(styled(edge), lines(1, '"' + std::string(68, 'y') + '"'));

    // Mixed multi-line elements: scalars and containers, each on its own line.
    Value mixed;
    // The whole would fit on one line; the two non-empty containers force the break. The empty
    // object at the end still takes no lines of its own for its braces. Index 2 directly follows
    // the two appended elements, so no null appears.
    mixed.append(1);
    mixed.append(ones(2));
    mixed[2u]["k"] = "v";
    mixed.append(Value(Json::objectValue));
    EXPECT_EQ(styled(mixed), "[\n   1,\n   [ 1, 1 ],\n   {\n      \"k\" : \"v\"\n   },\n   {}\n]\n");
}

TEST(JsonWriter, StyledComments) {
    Value before;
    before["a"] = 1;
    // Comment text is written from the first column without indentation, and CR LF becomes a
    // single LF. No comment mark is added to the second line.
    before["a"].setComment("// one\r\ntwo", Json::commentBefore);
    before["b"] = 2;
    EXPECT_EQ(styled(before), "{\n// one\ntwo\n   \"a\" : 1,\n   \"b\" : 2\n}\n");

    // A before-comment never joins the line of the previous member's "//" comment, nor
    // the line of the comma or the opening bracket.
    Value glued;
    glued["a"] = 1;
    glued["a"].setComment("// of a", Json::commentAfterOnSameLine);
    glued["b"] = 2;
    glued["b"].setComment("// of b", Json::commentBefore);
    glued["c"] = 3;
    glued["c"].setComment("/* of c */", Json::commentBefore);
    EXPECT_EQ(styled(glued),
              "{\n   \"a\" : 1, // of a\n// of b\n   \"b\" : 2,\n/* of c */\n   \"c\" : 3\n}\n");

    Value after;
    // The comma goes before a same-line comment; behind it, the "//" would swallow the comma. The
    // last member has no comma, so its comment follows the value directly.
    after["a"] = 1;
    after["a"].setComment("// same", Json::commentAfterOnSameLine);
    after["a"].setComment("// after", Json::commentAfter);
    after["b"] = 2;
    after["b"].setComment("// last", Json::commentAfterOnSameLine);
    EXPECT_EQ(styled(after), "{\n   \"a\" : 1, // same\n// after\n   \"b\" : 2 // last\n}\n");

    // A same-line comment ending in a blank, or empty, cannot pull the next member into
    // the comment's line.
    Value trailing;
    trailing["a"] = 1;
    trailing["a"].setComment("// c ", Json::commentAfterOnSameLine);
    trailing["b"] = 2;
    trailing["b"].setComment("", Json::commentAfterOnSameLine);
    trailing["c"] = 3;
    EXPECT_EQ(styled(trailing), "{\n   \"a\" : 1, // c \n   \"b\" : 2, \n   \"c\" : 3\n}\n");

    // The root's comments, and lone CRs.
    Value root(7);
    // A lone CR becomes a newline as well. The comment after the value ends its own line and the
    // document adds its closing newline, hence the two at the end.
    root.setComment("/* top\rline */", Json::commentBefore);
    root.setComment("// end", Json::commentAfterOnSameLine);
    root.setComment("// below", Json::commentAfter);
    EXPECT_EQ(styled(root), "/* top\nline */\n7 // end\n// below\n\n");

    // Elements of a multi-line array carry their comments; a one-line array drops them.
    Value lines;
    // The two texts are long enough to force the multi-line form, the one in which element
    // comments are written.
    lines.append(std::string(40, 'x'));
    lines.append(std::string(40, 'y'));
    lines[0u].setComment("// first", Json::commentBefore);
    lines[1u].setComment("// second", Json::commentAfterOnSameLine);
    EXPECT_EQ(styled(lines), "[\n// first\n   \"" + std::string(40, 'x') + "\",\n   \"" +
                                 std::string(40, 'y') + "\" // second\n]\n");
    Value line = ones(2);
    line[0u].setComment("// dropped", Json::commentAfterOnSameLine);
    EXPECT_EQ(styled(line), "[ 1, 1 ]\n");
    EXPECT_EQ(fast(after), "{\"a\":1,\"b\":2}\n");
}

TEST(JsonWriter, StyledWriterIsReusable) {
    std::string text;
    StyledWriter writer(text);
    Value first;
    first["a"]["b"] = 1;
    writer.write(first);
    // The nested object before it must leave neither text nor indentation behind, and the third
    // write must equal what the first would give.
    writer.write(ones(2));
    EXPECT_EQ(text, "[ 1, 1 ]\n");
    writer.write(first);
    EXPECT_EQ(text, "{\n   \"a\" : {\n      \"b\" : 1\n   }\n}\n");
}

// ---- depth ----

TEST(JsonWriter, DeepNesting) {
    const int kFastDepth = 100000;
    const Chain arrays(kFastDepth, Json::arrayValue);
    EXPECT_EQ(fast(arrays.root()), std::string(kFastDepth, '[') + "1" + std::string(kFastDepth, ']') + "\n");
    const Chain objects(kFastDepth, Json::objectValue);
    std::string expected;
    for (int i = 0; i < kFastDepth; ++i) expected += "{\"a\":";
    EXPECT_EQ(fast(objects.root()), expected + "1" + std::string(kFastDepth, '}') + "\n");

    // Indentation grows with the square of the depth: about 3n² blanks over the opening and
    // closing lines. That is some 12 million at 2000 levels, but would be 30 billion at the depth
    // used for the compact writer.
    const int kStyledDepth = 2000;
    const Chain styledArrays(kStyledDepth, Json::arrayValue);
    expected.clear();
    // The innermost array holds a scalar and stays on one line, so only 1999 levels open and close
    // on lines of their own. With a depth of 2 the text would be "[", an indented "[ 1 ]" and "]".
    for (int i = 0; i < kStyledDepth - 1; ++i) expected += blanks(3 * i) + "[\n";
    expected += blanks(3 * (kStyledDepth - 1)) + "[ 1 ]\n";
    for (int i = kStyledDepth - 2; i >= 0; --i) expected += blanks(3 * i) + "]\n";
    EXPECT_EQ(styled(styledArrays.root()), expected);

    const Chain styledObjects(kStyledDepth, Json::objectValue);
    expected = "{\n";
    // Objects with members have no one-line form: even the innermost opens and closes on its own
    // lines, which gives 2000 closing braces against the arrays' 1999.
    for (int i = 1; i < kStyledDepth; ++i) expected += blanks(3 * i) + "\"a\" : {\n";
    expected += blanks(3 * kStyledDepth) + "\"a\" : 1\n";
    for (int i = kStyledDepth - 1; i >= 0; --i) expected += blanks(3 * i) + "}\n";
    EXPECT_EQ(styled(styledObjects.root()), expected);
}

// ---- locale ----

namespace {

// Switches the process to the first comma-decimal locale installed, and back.
class CommaLocale {
public:
    // The name is copied at once because a later setlocale call may overwrite the storage the
    // returned pointer refers to.
    CommaLocale() : m_saved(std::setlocale(LC_ALL, nullptr)) {
        static const char* const kNames[] = {
            "de_DE.UTF-8", "de_DE.utf8",  "de_DE",       "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR",  "nl_NL.UTF-8",
            "ru_RU.UTF-8", "es_ES.UTF-8", "it_IT.UTF-8", "German",      "de-DE",      "French", "fr-FR"};
        for (const char* name : kNames) {
            if (std::setlocale(LC_ALL, name) == nullptr) continue;
            // An installed name is no proof of a comma, so the decimal point itself is checked. A
            // failed setlocale call above leaves the current locale as it was.
            if (std::localeconv()->decimal_point[0] == ',') {
                m_name = name;
                return;
            }
        }
        // A locale that was installed but had no comma is still selected here, so the saved one is
        // put back. The empty name tells the test that nothing suitable was found.
        std::setlocale(LC_ALL, m_saved.c_str());
    }
    ~CommaLocale() { std::setlocale(LC_ALL, m_saved.c_str()); }
    const std::string& name() const { return m_name; }

private:
    std::string m_saved;
    std::string m_name;
};

}  // namespace

TEST(JsonWriter, NumberTextIgnoresTheLocale) {
    // Lives until the test ends, so the saved locale returns on each way out, including the skip
    // and a failed assertion. The locale belongs to the whole process, and a leftover one could
    // upset later tests.
    const CommaLocale locale;
    if (locale.name().empty()) GTEST_SKIP() << "no comma-decimal locale is installed";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    // Shows that the C library really writes a comma now; without this, the checks below could
    // pass with no comma locale in effect.
    ASSERT_STREQ(printed, "0,5") << locale.name() << " should write a comma";

    Value numbers;
    numbers.append(0.5);
    numbers.append(-2.5);
    numbers.append(1e20);
    numbers.append(1e15);
    numbers.append(1234567);
    numbers.append(123.456);
    EXPECT_EQ(fast(numbers), "[0.50,-2.50,1.000000000000000e+20,1000000000000000.0,1234567,123.4560]\n")
        << locale.name();
    // On one line these numbers would take 77 characters, more than the 73 allowed, so each gets
    // its own line.
    EXPECT_EQ(styled(numbers),
              "[\n   0.50,\n   -2.50,\n   1.000000000000000e+20,\n   1000000000000000.0,\n   1234567,\n   "
              "123.4560\n]\n");
    std::string text;
    Json::valueToString(text, 0.125);
    EXPECT_EQ(text, "0.1250");
}
