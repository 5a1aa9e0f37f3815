// JSON text: numbers and quoted texts, the compact writer and the styled writer. Both
// writers walk the value with an explicit stack, so nesting depth costs no call depth.
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "json/writer.h"

namespace Json {
inline namespace StreamComponent {

namespace {

// Digits from the right, ending at end; returns the first digit.
char* uintToString(Value::UInt64 value, char* end) {
    do {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    return end;
}

// The text of "%#.16g" in the C locale, whatever the process locale: the exponent X
// of the scientific form with 15 decimals picks the fixed form with 15 - X decimals
// (for -4 <= X < 16) or the scientific form itself. Returns the length.
std::size_t formatSignificant16(double value, char* buffer, std::size_t capacity) {
    std::to_chars_result r =
        std::to_chars(buffer, buffer + capacity, value, std::chars_format::scientific, 15);
    const char* e =
        static_cast<const char*>(std::memchr(buffer, 'e', static_cast<std::size_t>(r.ptr - buffer)));
    int exponent = 0;
    for (const char* p = e + 2; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (e[1] == '-') exponent = -exponent;
    if (exponent < -4 || exponent >= 16) return static_cast<std::size_t>(r.ptr - buffer);
    r = std::to_chars(buffer, buffer + capacity, value, std::chars_format::fixed, 15 - exponent);
    if (std::memchr(buffer, '.', static_cast<std::size_t>(r.ptr - buffer)) == nullptr) *r.ptr++ = '.';
    return static_cast<std::size_t>(r.ptr - buffer);
}

// The largest magnitude whose text of 16 significant digits still reads back as a
// finite double: above it the text rounds up to 1.797693134862316e+308.
const double kLargestSafe16 = 1.7976931348623153e308;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 0: the byte stands as it is; 'u': \u00XX; otherwise the letter after the backslash.
struct EscapeTable {
    char code[256];
    constexpr EscapeTable() : code() {
        for (int c = 1; c < 0x20; ++c) code[c] = 'u';
        code[0x7F] = 'u';
        code[int{'"'}] = '"';
        code[int{'\\'}] = '\\';
        code[int{'/'}] = '/';
        code[int{'\b'}] = 'b';
        code[int{'\f'}] = 'f';
        code[int{'\n'}] = 'n';
        code[int{'\r'}] = 'r';
        code[int{'\t'}] = 't';
    }
};
constexpr EscapeTable kEscapes;

void writeScalar(std::string& out, const Value& value) {
    switch (value.type()) {
        case intValue:
            valueToString(out, value.asInt64());
            break;
        case uintValue:
            valueToString(out, value.asUInt64());
            break;
        case realValue:
            valueToString(out, value.asDouble());
            break;
        case stringValue:
            valueToQuotedString(out, value.asCString());
            break;
        case booleanValue:
            out += value.asBool() ? "true" : "false";
            break;
        default:
            out += "null";
            break;
    }
}

bool isNonEmptyContainer(const Value& value) {
    return (value.type() == arrayValue || value.type() == objectValue) && value.size() > 0;
}

// Reads an array's elements by ascending index in one pass over its stored entries; an
// index without an entry reads as null.
class ArrayCursor {
public:
    explicit ArrayCursor(const Value& array) : m_it(array.begin()), m_end(array.end()) {}
    const Value& at(Value::UInt64 index) {
        while (m_it != m_end && storedIndex() < static_cast<Value::Int64>(index)) ++m_it;
        if (m_it != m_end && storedIndex() == static_cast<Value::Int64>(index)) return *m_it;
        return Value::null;
    }

private:
    // Entries sort by their index as a signed number.
    Value::Int64 storedIndex() const { return static_cast<Value::Int>(m_it.index()); }

    ValueConstIterator m_it;
    ValueConstIterator m_end;
};

}  // namespace

// ---- number and text ----

void valueToString(std::string& out, Value::Int value) {
    valueToString(out, static_cast<Value::Int64>(value));
}

void valueToString(std::string& out, Value::UInt value) {
    valueToString(out, static_cast<Value::UInt64>(value));
}

void valueToString(std::string& out, Value::Int64 value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    // The magnitude as an unsigned number, so the most negative value needs no negation.
    const Value::UInt64 magnitude =
        value < 0 ? 0 - static_cast<Value::UInt64>(value) : static_cast<Value::UInt64>(value);
    char* begin = uintToString(magnitude, end);
    if (value < 0) *--begin = '-';
    out.append(begin, end);
}

void valueToString(std::string& out, Value::UInt64 value) {
    char buffer[24];
    char* end = buffer + sizeof buffer;
    out.append(uintToString(value, end), end);
}

void valueToString(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[48];
    if (std::fabs(value) > kLargestSafe16) {
        // 16 digits round these up past the largest double, to a text that reads back
        // as an infinity; 17 digits are exact enough to read back as the value itself.
        const std::to_chars_result r =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 16);
        out.append(buffer, r.ptr);
        return;
    }
    std::size_t length = formatSignificant16(value, buffer, sizeof buffer - 1);
    if (buffer[length - 1] == '0') {
        // Trailing zeros after the point are cut down to one; an exponent stays whole.
        std::size_t lastNonZero = length - 1;
        while (lastNonZero > 0 && buffer[lastNonZero] == '0') --lastNonZero;
        for (std::size_t p = lastNonZero + 1; p-- > 0;) {
            if (isDigit(buffer[p])) continue;
            if (buffer[p] == '.') length = lastNonZero + 2;
            break;
        }
    }
    out.append(buffer, length);
    // A whole number of 16 digits ends in the point, which readers reject.
    if (buffer[length - 1] == '.') out += '0';
}

void valueToQuotedString(std::string& out, const char* value) {
    static const char kHex[] = "0123456789ABCDEF";
    out += '"';
    if (value != nullptr) {
        const char* run = value;
        const char* p = value;
        for (; *p != '\0'; ++p) {
            const char code = kEscapes.code[static_cast<unsigned char>(*p)];
            if (code == 0) continue;
            out.append(run, p);
            run = p + 1;
            if (code == 'u') {
                const unsigned char c = static_cast<unsigned char>(*p);
                const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escape, sizeof escape);
            } else {
                const char escape[2] = {'\\', code};
                out.append(escape, sizeof escape);
            }
        }
        out.append(run, p);
    }
    out += '"';
}

// ---- compact writer ----

namespace {

// An open array or object of the compact writer.
struct FastFrame {
    explicit FastFrame(const Value& container)
        : isArray(container.type() == arrayValue),
          it(container.begin()),
          end(container.end()),
          cursor(container),
          size(container.size()) {}

    bool isArray;
    ValueConstIterator it;  // objects: the next member
    ValueConstIterator end;
    ArrayCursor cursor;  // arrays: the elements by index
    Value::UInt64 index = 0;
    Value::UInt64 size;
};

}  // namespace

bool FastWriter::write(const Value& root) {
    std::string& out = *m_document;
    out.clear();
    // Room for a typical description, and for the frames of a typical depth, at once.
    if (out.capacity() < 512) out.reserve(512);
    std::vector<FastFrame> stack;
    stack.reserve(16);
    const Value* next = &root;
    for (;;) {
        if (next != nullptr) {
            const ValueType type = next->type();
            if ((type == arrayValue || type == objectValue) && next->size() > 0) {
                out += type == arrayValue ? '[' : '{';
                stack.emplace_back(*next);
            } else if (type == arrayValue) {
                out += "[]";
            } else if (type == objectValue) {
                out += "{}";
            } else {
                writeScalar(out, *next);
            }
            next = nullptr;
        }
        if (stack.empty()) break;
        FastFrame& frame = stack.back();
        if (frame.isArray) {
            if (frame.index == frame.size) {
                out += ']';
                stack.pop_back();
                continue;
            }
            if (frame.index > 0) out += ',';
            next = &frame.cursor.at(frame.index++);
        } else {
            if (frame.it == frame.end) {
                out += '}';
                stack.pop_back();
                continue;
            }
            if (frame.index++ > 0) out += ',';
            valueToQuotedString(out, frame.it.memberName());
            out += ':';
            next = &*frame.it;
            ++frame.it;
        }
    }
    out += '\n';
    return true;
}

// ---- styled writer ----

// An open multi-line array or non-empty object of the styled writer.
struct StyledWriter::Frame {
    explicit Frame(const Value& container, bool texts)
        : isArray(container.type() == arrayValue),
          hasTexts(texts),
          it(container.begin()),
          end(container.end()),
          cursor(container),
          size(container.size()) {}

    bool isArray;
    bool hasTexts;          // arrays: the elements' texts are in m_childValues
    ValueConstIterator it;  // objects: the next member
    ValueConstIterator end;
    ArrayCursor cursor;  // arrays: the elements by index
    Value::UInt64 index = 0;
    Value::UInt64 size;
    // The element written last, whose comma and same-line comment are still to come.
    const Value* current = nullptr;
};

StyledWriter::StyledWriter(std::string& document)
    : m_document(&document),
      m_rightMargin(74),
      m_indentSize(3),
      m_addChildValues(false),
      m_indentedAt(std::string::npos) {}

StyledWriter::~StyledWriter() = default;

bool StyledWriter::write(const Value& root) {
    std::string& out = *m_document;
    out.clear();
    m_addChildValues = false;
    m_indentString.clear();
    m_childValues.clear();
    m_indentedAt = std::string::npos;
    writeCommentBeforeValue(root);
    std::vector<Frame> stack;
    stack.reserve(16);
    writeValue(root, stack);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.current != nullptr) {
            const Value& element = *frame.current;
            frame.current = nullptr;
            const bool last = frame.isArray ? frame.index == frame.size : frame.it == frame.end;
            if (!last) out += ',';
            writeCommentAfterValueOnSameLine(element);
            continue;
        }
        if (frame.isArray ? frame.index == frame.size : frame.it == frame.end) {
            const bool isArray = frame.isArray;
            stack.pop_back();
            unindent();
            writeWithIndent(isArray ? "]" : "}");
            continue;
        }
        if (frame.isArray) {
            const Value& element = frame.cursor.at(frame.index);
            frame.current = &element;
            writeCommentBeforeValue(element);
            if (frame.hasTexts) {
                writeWithIndent(m_childValues[frame.index++]);
                continue;
            }
            ++frame.index;
            writeIndent();
            writeValue(element, stack);  // may grow the stack
        } else {
            const Value& member = *frame.it;
            const char* name = frame.it.memberName();
            frame.current = &member;
            ++frame.it;
            writeCommentBeforeValue(member);
            writeIndent();
            valueToQuotedString(out, name);
            out += " : ";
            m_indentedAt = out.size();
            writeValue(member, stack);  // may grow the stack
        }
    }
    writeCommentAfterValueOnSameLine(root);
    out += '\n';
    return true;
}

std::string& StyledWriter::pushTarget() {
    if (!m_addChildValues) return *m_document;
    m_childValues.emplace_back();
    return m_childValues.back();
}

void StyledWriter::writeIndent() {
    std::string& out = *m_document;
    if (!out.empty()) {
        if (out.size() == m_indentedAt) return;  // the line is indented already
        if (out.back() != '\n') out += '\n';
    }
    out += m_indentString;
    m_indentedAt = out.size();
}

void StyledWriter::writeWithIndent(const std::string& text) {
    writeIndent();
    *m_document += text;
}

void StyledWriter::indent() {
    m_indentString.append(static_cast<std::size_t>(m_indentSize), ' ');
}

void StyledWriter::unindent() {
    const std::size_t size = static_cast<std::size_t>(m_indentSize);
    m_indentString.resize(m_indentString.size() >= size ? m_indentString.size() - size : 0);
}

void StyledWriter::writeLeaf(const Value& value) {
    switch (value.type()) {
        case arrayValue:
            pushTarget() += "[]";
            break;
        case objectValue:
            pushTarget() += "{}";
            break;
        default:
            writeScalar(pushTarget(), value);
            break;
    }
}

void StyledWriter::writeValue(const Value& value, std::vector<Frame>& stack) {
    if (value.type() == arrayValue) {
        writeArrayValue(value, stack);
    } else if (value.type() == objectValue && value.size() > 0) {
        writeWithIndent("{");
        indent();
        stack.emplace_back(value, false);
    } else {
        writeLeaf(value);
    }
}

void StyledWriter::writeArrayValue(const Value& value, std::vector<Frame>& stack) {
    if (value.size() == 0) {
        writeLeaf(value);
    } else if (isMultineArray(value)) {
        writeWithIndent("[");
        indent();
        stack.emplace_back(value, !m_childValues.empty());
    } else {
        std::string& out = *m_document;
        out += "[ ";
        for (std::size_t i = 0; i < m_childValues.size(); ++i) {
            if (i > 0) out += ", ";
            out += m_childValues[i];
        }
        out += " ]";
    }
}

bool StyledWriter::isMultineArray(const Value& value) {
    // 64-bit measures, and the count decides before anything is reserved: a sparse array
    // with a huge index goes multi-line by its count alone.
    const Value::UInt64 size = value.size();
    bool multiLine = size * 3 >= static_cast<Value::UInt64>(m_rightMargin);
    m_childValues.clear();
    ArrayCursor elements(value);
    for (Value::UInt64 i = 0; i < size && !multiLine; ++i) multiLine = isNonEmptyContainer(elements.at(i));
    if (!multiLine) {
        m_childValues.reserve(static_cast<std::size_t>(size));
        m_addChildValues = true;
        Value::UInt64 lineLength = 2 + 2 * size;
        ArrayCursor texts(value);
        for (Value::UInt64 i = 0; i < size; ++i) {
            writeLeaf(texts.at(i));
            lineLength += m_childValues.back().size();
        }
        m_addChildValues = false;
        multiLine = lineLength >= static_cast<Value::UInt64>(m_rightMargin);
    }
    return multiLine;
}

void StyledWriter::writeCommentBeforeValue(const Value& root) {
    if (!root.hasComment(commentBefore)) return;
    std::string& out = *m_document;
    // The comment starts a line of its own: after a "//" comment of the previous element,
    // the same line would make it part of that comment.
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += normalizeEOL(root.getComment(commentBefore));
    out += '\n';
}

void StyledWriter::writeCommentAfterValueOnSameLine(const Value& root) {
    std::string& out = *m_document;
    if (root.hasComment(commentAfterOnSameLine)) {
        out += ' ';
        out += normalizeEOL(root.getComment(commentAfterOnSameLine));
    }
    if (root.hasComment(commentAfter)) {
        out += '\n';
        out += normalizeEOL(root.getComment(commentAfter));
        out += '\n';
    }
}

std::string StyledWriter::normalizeEOL(const std::string& text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            normalized += text[i];
            continue;
        }
        normalized += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;  // CR LF
    }
    return normalized;
}

// ---- Value ----

std::string Value::toStyledString() const {
    std::string text;
    text.reserve(1024);
    StyledWriter writer(text);
    writer.write(*this);
    return text;
}

}  // namespace StreamComponent
}  // namespace Json
