// Fuzzes both JSON writers: the input's bytes build a value, every part of which may
// carry comments, and the compact and the styled text of it must read back, through an
// independent reader that skips comments, as the same value.
//
// Values are limited in depth, breadth and array index so that one input stays small;
// texts are valid UTF-8 (the writers copy bytes of 0x80 and above as they are) and
// comments are well formed ("//" lines, or "/*" blocks without "*/" inside). Doubles
// are written with 16 significant digits, so they must read back within that precision.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json/value.h"
#include "json/writer.h"

using Json::Value;

namespace {

// The input as a stream of bytes; past its end every read gives 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_left(size) {}
    uint8_t next() {
        if (m_left == 0) return 0;
        --m_left;
        return *m_data++;
    }
    uint64_t word() {
        uint64_t w = 0;
        for (int i = 0; i < 8; ++i) w = w << 8 | next();
        return w;
    }
    bool done() const { return m_left == 0; }

private:
    const uint8_t* m_data;
    size_t m_left;
};

const int kMaxDepth = 12;
const int kMaxNodes = 400;

// Valid UTF-8: ASCII bytes but NUL as they are (control bytes included), others as one
// of a few multi-byte characters.
std::string text(Bytes& in) {
    static const char* const kWide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC2\x80"};
    std::string s;
    for (unsigned n = in.next() % 12; n > 0; --n) {
        const uint8_t b = in.next();
        if (b == 0) continue;
        if (b < 0x80)
            s += static_cast<char>(b);
        else
            s += kWide[b % 4];
    }
    return s;
}

// A printable comment body without line breaks; '*' and '/' come often, to try "*/".
std::string commentLine(Bytes& in) {
    static const char kChars[] = "ab */\"\\{}[],:#-x";
    std::string s;
    for (unsigned n = in.next() % 10; n > 0; --n) s += kChars[in.next() % (sizeof kChars - 1)];
    return s;
}

std::string lineBreak(Bytes& in) {
    switch (in.next() % 3) {
        case 0:
            return "\n";
        case 1:
            return "\r\n";
        default:
            return "\r";
    }
}

std::string comment(Bytes& in) {
    std::string c;
    const unsigned lines = 1 + in.next() % 3;
    if (in.next() % 2 == 0) {
        for (unsigned i = 0; i < lines; ++i) {
            if (i > 0) c += lineBreak(in);
            c += "//" + commentLine(in);
        }
        return c;
    }
    c = "/*";
    for (unsigned i = 0; i < lines; ++i) {
        if (i > 0) c += lineBreak(in);
        std::string line = commentLine(in);
        // No "*/" inside, nor one made with the closing "*/" or across lines.
        for (size_t p; (p = line.find("*/")) != std::string::npos;) line.erase(p + 1, 1);
        if (!line.empty() && line.back() == '*') line.back() = 'x';
        c += line;
    }
    return c + "*/";
}

void addComments(Bytes& in, Value& value) {
    const uint8_t which = in.next();
    if (which & 1) value.setComment(comment(in).c_str(), Json::commentBefore);
    if (which & 2) value.setComment(comment(in).c_str(), Json::commentAfterOnSameLine);
    if (which & 4) value.setComment(comment(in).c_str(), Json::commentAfter);
}

void build(Bytes& in, Value& value, int depth, int& nodes) {
    ++nodes;
    const uint8_t kind = in.next();
    const bool leaf = depth >= kMaxDepth || nodes >= kMaxNodes || in.done();
    switch (kind % (leaf ? 8 : 10)) {
        case 0:
            break;
        case 1:
            value = static_cast<Value::Int64>(in.word());
            break;
        case 2:
            value = static_cast<Value::UInt64>(in.word());
            break;
        case 3: {
            // Any bits, or one of the doubles at the edges of the number text.
            typedef std::numeric_limits<double> Limits;
            static const double kEdges[] = {0.0,
                                            -0.0,
                                            1e15,
                                            -1e15,
                                            1e16,
                                            9999999999999998.0,
                                            0.5,
                                            1e-5,
                                            Limits::max(),
                                            -Limits::max(),
                                            Limits::min(),
                                            Limits::denorm_min(),
                                            Limits::infinity(),
                                            Limits::quiet_NaN()};
            const uint64_t bits = in.word();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            const size_t edges = sizeof kEdges / sizeof kEdges[0];
            if (kind & 0x80) {
                d = kEdges[bits % edges];
                if (bits / edges % 2 == 1) d = std::nextafter(d, 0.0);  // or one step inside
            }
            value = d;
            break;
        }
        case 4:
            value = text(in);
            break;
        case 5:
            value = (kind & 0x80) != 0;
            break;
        case 6:
            value = Value(kind & 0x80 ? Json::arrayValue : Json::objectValue);
            break;
        case 7:
            value = Value(Json::stringValue);  // a string without text
            break;
        case 8: {
            value = Value(Json::arrayValue);
            Value::UInt index = 0;
            for (unsigned n = in.next() % 8; n > 0; --n) {
                index += in.next() % 4;  // gaps leave holes
                build(in, value[index++], depth + 1, nodes);
            }
            break;
        }
        default: {
            value = Value(Json::objectValue);
            for (unsigned n = in.next() % 6; n > 0; --n) build(in, value[text(in)], depth + 1, nodes);
            break;
        }
    }
    addComments(in, value);
}

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s\n---- text ----\n%s---- end ----\n", what, text.c_str());
    std::abort();
}

bool sameInteger(bool negative, uint64_t magnitude, const nlohmann::json& read) {
    if (read.is_number_unsigned()) return !negative && read.get<uint64_t>() == magnitude;
    if (!read.is_number_integer()) return false;
    const int64_t v = read.get<int64_t>();
    const uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    return (v < 0) == negative && m == magnitude;
}

bool sameDouble(double written, const nlohmann::json& read) {
    if (!std::isfinite(written)) return read.is_null();
    if (!read.is_number_float()) return false;
    const double back = read.get<double>();
    if (back == written) return std::signbit(back) == std::signbit(written);
    return std::fabs(back - written) <= std::fabs(written) * 1e-15;
}

bool same(const Value& value, const nlohmann::json& read) {
    switch (value.type()) {
        case Json::nullValue:
            return read.is_null();
        case Json::intValue: {
            const int64_t v = value.asInt64();
            return sameInteger(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v), read);
        }
        case Json::uintValue:
            return sameInteger(false, value.asUInt64(), read);
        case Json::realValue:
            return sameDouble(value.asDouble(), read);
        case Json::stringValue:
            return read.is_string() && read.get_ref<const std::string&>() == value.asString();
        case Json::booleanValue:
            return read.is_boolean() && read.get<bool>() == value.asBool();
        case Json::arrayValue:
            if (!read.is_array() || read.size() != value.size()) return false;
            for (Value::UInt i = 0; i < value.size(); ++i)
                if (!same(value[i], read[i])) return false;
            return true;
        case Json::objectValue: {
            if (!read.is_object() || read.size() != value.size()) return false;
            for (Value::const_iterator it = value.begin(); it != value.end(); ++it) {
                const auto member = read.find(it.memberName());
                if (member == read.end() || !same(*it, *member)) return false;
            }
            return true;
        }
    }
    return false;
}

void readsBack(const Value& value, const std::string& text, const char* writer) {
    const nlohmann::json read = nlohmann::json::parse(text, nullptr, false, true);
    if (read.is_discarded()) fail(writer, text + "(the reader refuses this text)\n");
    if (!same(value, read)) fail(writer, text + "(reads back as another value)\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    Value value;
    int nodes = 0;
    build(in, value, 0, nodes);

    std::string compact;
    Json::FastWriter(compact).write(value);
    readsBack(value, compact, "compact writer");
    std::string styled;
    Json::StyledWriter(styled).write(value);
    readsBack(value, styled, "styled writer");
    if (value.toStyledString() != styled) fail("toStyledString differs from the styled writer", styled);
    return 0;
}
