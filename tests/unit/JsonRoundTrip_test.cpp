// Every text the writers give is JSON that an independent reader takes back to the value
// written: documents from a table of values and from random values, each written by both
// writers, are read back by Python's json module and compared with a listing of the
// value made here, member by member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "json/writer.h"

using Json::Value;

namespace {

// Debian's interpreter, by path: another python3 may come first on PATH.
const char kPython[] = "/usr/bin/python3";

// Reads records of three length-prefixed chunks (the listing, the compact text, the
// styled text) and checks both texts against the listing. A double must read back as
// the float nearest to its 16-digit text, or as itself where that text would overflow.
const char kReader[] = R"PY(
import json, math, sys

def chunks(data):
    pos = 0
    while pos < len(data):
        newline = data.index(b'\n', pos)
        size = int(data[pos:newline])
        pos = newline + 1
        yield data[pos:pos + size]
        pos += size

def expected(tokens):
    token = next(tokens)
    kind, rest = token[:1], token[1:]
    if kind == 'N': return None
    if kind == 'T': return True
    if kind == 'F': return False
    if kind == 'I': return int(rest)
    if kind == 'D':
        value = float.fromhex(rest)
        nearest = float('%.16g' % value)
        # 16 digits of the largest doubles round past them: those are written with 17.
        return ('double', nearest if math.isinf(nearest) == math.isinf(value) else value)
    if kind == 'S': return bytes.fromhex(rest)
    if kind == 'A': return [expected(tokens) for _ in range(int(rest))]
    if kind == 'O':
        members = {}
        for _ in range(int(rest)):
            name = expected(tokens).decode('utf-8')
            members[name] = expected(tokens)
        return members
    raise ValueError('bad listing token ' + token)

def mismatch(read, want, where):
    if want is None or isinstance(want, bool):
        return None if read is want else where
    if isinstance(want, int):
        return None if type(read) is int and read == want else where
    if isinstance(want, tuple):
        return None if type(read) is float and read == want[1] else where + ' (read %r, want %r)' % (read, want[1])
    if isinstance(want, bytes):
        return None if type(read) is str and read.encode('utf-8') == want else where
    if isinstance(want, list):
        if type(read) is not list or len(read) != len(want): return where + ' (array)'
        for i, (r, w) in enumerate(zip(read, want)):
            m = mismatch(r, w, '%s[%d]' % (where, i))
            if m: return m
        return None
    if type(read) is not dict or set(read) != set(want): return where + ' (members)'
    for name in want:
        m = mismatch(read[name], want[name], '%s.%s' % (where, name))
        if m: return m
    return None

def reject(text):
    raise ValueError('not JSON: ' + text)

parts = list(chunks(open(sys.argv[1], 'rb').read()))
failures = []
for record in range(len(parts) // 3):
    listing, texts = parts[3 * record], parts[3 * record + 1:3 * record + 3]
    want = expected(iter(listing.decode('ascii').split()))
    for writer, text in zip(('fast', 'styled'), texts):
        try:
            read = json.loads(text.decode('utf-8'), parse_constant=reject)
        except Exception as error:
            failures.append('%d %s: %s' % (record, writer, error))
            continue
        m = mismatch(read, want, 'root')
        if m: failures.append('%d %s: %s' % (record, writer, m))
with open(sys.argv[2], 'w') as out:
    out.write('read %d\n' % (len(parts) // 3))
    for failure in failures: out.write(failure + '\n')
)PY";

// Tokens in the listing are separated by blanks, so a text goes in as two digits per byte and may
// hold blanks or line breaks itself: the bytes C3 A9 become "c3a9". Reading each byte as unsigned
// keeps the table index within 0..15 for bytes from 0x80 up.
std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// The value as tokens, read through the value's own access, not through a writer.
void list(const Value& value, std::string& out) {
    char number[64];
    switch (value.type()) {
        case Json::nullValue:
            out += "N ";
            break;
        case Json::booleanValue:
            out += value.asBool() ? "T " : "F ";
            break;
        case Json::intValue:
            out += "I" + std::to_string(value.asInt64()) + " ";
            break;
        case Json::uintValue:
            out += "I" + std::to_string(value.asUInt64()) + " ";
            break;
        case Json::realValue:
            // JSON has no infinity or NaN, and the reader rejects such constants, so the listing
            // has to ask for null here.
            if (!std::isfinite(value.asDouble())) {
                out += "N ";  // written as null
                break;
            }
            // %a gives the exact binary value, which float.fromhex takes back without rounding;
            // the reader does the rounding to 16 digits itself.
            std::snprintf(number, sizeof number, "D%a ", value.asDouble());
            out += number;
            break;
        case Json::stringValue:
            // A string value may have no text pointer, and a std::string must not be built from
            // null; it is listed as the empty text.
            out += "S" + hex(value.asCString() ? value.asCString() : "") + " ";
            break;
        case Json::arrayValue:
            out += "A" + std::to_string(value.size()) + " ";
            // Holes count in size() and are listed as null, so an array with only index 5 set
            // gives "A6 N N N N N I1 ".
            for (Value::UInt i = 0; i < value.size(); ++i) list(value[i], out);
            break;
        case Json::objectValue:
            out += "O" + std::to_string(value.size()) + " ";
            for (const std::string& name : value.getMemberNames()) {
                out += "S" + hex(name) + " ";
                list(value[name], out);
            }
            break;
    }
}

// The size counts bytes and comes before the chunk, so the chunk may hold newlines, as styled text
// does. "N " is stored as "2", a newline, then "N ".
void addChunk(std::string& file, const std::string& chunk) {
    file += std::to_string(chunk.size()) + "\n" + chunk;
}

// Draws everything from one seeded engine, so a failing record comes up again at the same number
// in the next run of the same build. Adding or removing a draw anywhere changes all the values
// after it.
class RandomValues {
public:
    explicit RandomValues(unsigned seed) : m_random(seed) {}

    Value make(int depth) {
        // Cases 0 to 6 are scalars and 7 and 8 containers. At depth 0 only the scalars can be
        // picked, which ends the recursion.
        switch (pick(depth > 0 ? 9 : 7)) {
            case 0:
                return Value();
            case 1:
                return Value(pick(2) == 0);
            case 2:
                // Either any 64-bit pattern as a signed number, or a small one from -1000 to 999.
                // The cast to int comes before the subtraction because pick() is unsigned and
                // would wrap below zero.
                return pick(2) ? Value(static_cast<Value::Int64>(m_random()))
                               : Value(static_cast<int>(pick(2000)) - 1000);
            case 3:
                // The shift of 0 to 63 bits spreads the values over all magnitudes; unshifted,
                // nearly all would be huge.
                return Value(static_cast<Value::UInt64>(m_random()) >> pick(64));
            case 4:
                return Value(randomDouble());
            case 5:
            case 6:
                return Value(text());
            case 7: {
                Value array(Json::arrayValue);
                const unsigned count = pick(7);
                for (unsigned i = 0; i < count; ++i) {
                    // Now and then a hole.
                    if (pick(5) == 0) continue;
                    array[i] = make(depth - 1);
                }
                // Sets the size past the last index the loop could reach: with count 3 the size is
                // 5, and places 3 and 4 were never assigned.
                if (pick(4) == 0) array.resize(count + 2);
                return array;
            }
            default: {
                Value object(Json::objectValue);
                const unsigned count = pick(7);
                // Names can repeat, the empty one above all, and a repeat overwrites the earlier
                // member. The object may thus end with fewer than count members, which is why
                // list() asks for its size.
                for (unsigned i = 0; i < count; ++i) object[text()] = make(depth - 1);
                return object;
            }
        }
    }

private:
    // Gives 0 to count - 1; count must not be 0.
    unsigned pick(unsigned count) { return static_cast<unsigned>(m_random() % count); }

    double randomDouble() {
        switch (pick(6)) {
            case 0: {
                double value;
                const std::uint64_t bits = m_random();
                std::memcpy(&value, &bits, sizeof value);
                return value;  // sometimes an infinity or a NaN
            }
            case 1:
                // Whole numbers held as doubles, from 53 random bits scaled down by up to 2^19.
                // The reader insists on a float, so a writer that gave 3.0 as "3" would fail here.
                return std::round(
                    std::ldexp(static_cast<double>(m_random() >> 11), -static_cast<int>(pick(20))));
            case 2:
                return std::pow(10.0, static_cast<int>(pick(40)) - 20);
            default:
                // The top 53 bits over 2^53 give a fraction in [0, 1). Moved to [-0.5, 0.5), it is
                // scaled by 10^-15 to 10^14, so both signs occur.
                return (static_cast<double>(m_random() >> 11) / 9007199254740992.0 - 0.5) *
                       std::pow(10.0, static_cast<int>(pick(30)) - 15);
        }
    }

    // ASCII with every control byte, and UTF-8 sequences of two to four bytes.
    std::string text() {
        static const char* const kWide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA5", "\xD0\x96",
                                            "\xEF\xBF\xBD"};
        std::string text;
        const unsigned length = pick(12);
        for (unsigned i = 0; i < length; ++i) {
            if (pick(6) == 0) {
                // A sequence is appended whole, never cut, since the reader decodes the text
                // strictly as UTF-8. The bound of pick() must match the number of entries in
                // kWide.
                text += kWide[pick(5)];
            } else {
                // 1 to 127, never 0: list() reads strings as C strings and would stop at a zero
                // byte.
                text += static_cast<char>(1 + pick(127));
            }
        }
        return text;
    }

    std::mt19937_64 m_random;
};

std::vector<Value> tableOfValues() {
    std::vector<Value> values;
    Value d;
    d["VideoChannel"] = 3;
    d["VideoStream"] = "Extra1";
    Value& info = d["DeviceInfo"];
    info["Address"] = "10.0.0.1";
    info["Port"] = 554u;
    info["UserName"] = "admin";
    // A quote and a backslash, which JSON must escape, and a slash, which it may.
    info["Password"] = "p\"w\\d/";
    for (int i = 0; i < 4; ++i)
        info["VideoInputs"][i]["MainStreamUrl"] =
            "rtsp://10.0.0.1:554/Streaming/Channels/" + std::to_string(i);
    d["Encrypt"]["Unvarnished"] = true;
    values.push_back(d);

    Value numbers;
    // Values around the limit of 16 digits and at the ends of the range. The largest double rounds
    // up to infinity at 16 digits, so it takes the reader's branch that expects the exact value.
    // The infinity and the NaN are listed as null.
    for (double x : {0.0, -0.0, 0.5, -0.5, 0.1, 1.0 / 3.0, 1e15, -1e15, 1234567890123456.7,
                     9999999999999998.0, 1e16, 1e20, 1e-7, 1e-300, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        numbers.append(x);
    numbers.append(Value::minInt64);
    numbers.append(Value::maxInt64);
    // 18446744073709551615 has no exact double, so a detour through one would show as a wrong
    // integer.
    numbers.append(Value::maxUInt64);
    numbers.append(Value::minInt);
    numbers.append(Value::maxUInt);
    values.push_back(numbers);

    std::string everyByte;
    for (int c = 1; c < 128; ++c) everyByte += static_cast<char>(c);
    Value texts;
    // The same text as name and as value, so that escaping is checked in both places.
    texts[everyByte] = everyByte;
    texts[""] = "";
    texts["no text"] = Value(Json::stringValue);
    texts["utf-8"] = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA5";
    values.push_back(texts);

    Value shapes;
    shapes["empty array"] = Value(Json::arrayValue);
    shapes["empty object"] = Value(Json::objectValue);
    shapes["holes"][5] = 1;
    shapes["long"] = Value(Json::arrayValue);
    for (int i = 0; i < 30; ++i) shapes["long"].append(i);
    // "x" gets a hole at 0 and a stored null at 1; both must read back as null.
    shapes["nested"][0u][0u][0u]["x"][1] = Value();
    values.push_back(shapes);

    // Each round adds an object and an array, 400 levels in the end. The reader's functions
    // recurse for each level, so many more rounds would meet Python's default recursion limit of
    // 1000.
    Value deep = 1;
    for (int i = 0; i < 200; ++i) {
        Value outer;
        outer[i % 2 ? "k" : "j"].append(deep);
        deep = outer;
    }
    values.push_back(deep);
    for (const Value& scalar : {Value(), Value(true), Value(false), Value(-1), Value(2.5), Value("/")})
        values.push_back(scalar);
    return values;
}

}  // namespace

TEST(JsonRoundTrip, WrittenTextsReadBackAsTheValues) {
#if defined(_WIN32)
    GTEST_SKIP() << "the independent reader runs with the Linux build";
#endif
    // A missing interpreter fails the test instead of skipping it, so the check can't drop out
    // unnoticed.
    ASSERT_TRUE(std::filesystem::exists(kPython))
        << kPython << " is missing: scripts/test.sh installs python3";

    std::vector<Value> values = tableOfValues();
    RandomValues random(1227);
    // Depths run 1, 2, 3, 4, 5 and start again.
    for (int i = 0; i < 400; ++i) values.push_back(random.make(1 + i % 5));

    std::string file;
    std::string compact, indented;
    // One pair of writers serves all values, and the strings are not cleared in the loop. The test
    // relies on write() replacing the previous text: two documents in one chunk would not parse.
    Json::FastWriter fast(compact);
    Json::StyledWriter styled(indented);
    for (const Value& value : values) {
        std::string listing;
        list(value, listing);
        fast.write(value);
        styled.write(value);
        // The reader takes chunks in threes by position, so this order has to match its own.
        addChunk(file, listing);
        addChunk(file, compact);
        addChunk(file, indented);
    }

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("json-roundtrip-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path script = dir / "reader.py", data = dir / "documents", result = dir / "result";
    // Each temporary stream is closed at the end of its statement, so both files are complete
    // before the command runs. Binary mode keeps the byte counts in the chunks true.
    std::ofstream(script, std::ios::binary) << kReader;
    std::ofstream(data, std::ios::binary) << file;
    const std::string command =
        std::string(kPython) + " '" + script.string() + "' '" + data.string() + "' '" + result.string() + "'";
    // Mismatches do not change the exit status, as the script only writes them to the result file;
    // a nonzero status means that it did not run through. Both status and report are therefore
    // checked.
    const int status = std::system(command.c_str());
    std::ifstream in(result);
    const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::filesystem::remove_all(dir);

    EXPECT_EQ(status, 0) << command;
    // One line and nothing more: 11 table values and 400 random ones give "read 411". Any mismatch
    // adds a line with its record number, counted from 0 in the order of values, so records from
    // 11 on are random ones.
    EXPECT_EQ(report, "read " + std::to_string(values.size()) + "\n");
}
