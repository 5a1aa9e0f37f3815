// JSON text from values: the text of numbers and strings, the compact writer and the
// styled writer.
//
// A writer is made on the caller's string, which must outlive it, and fills that string
// on every write, emptying it first. Writing never fails, never changes the value and
// never prints a conversion message; only the string's allocation and length errors can
// leave a writer. Number text does not depend on the process locale. The text is JSON
// that any reader takes back: non-finite numbers are written as null, every control byte
// is escaped, bytes of 0x80 and above are copied (UTF-8 text stays UTF-8). A writer and
// its string are used by one thread at a time; the value must not change during a write.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "StreamComponent/Export.h"
#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

// Each appends the decimal text of the number to out, "-" first for a negative one.
SC_API void valueToString(std::string& out, Value::Int value);
SC_API void valueToString(std::string& out, Value::UInt value);
SC_API void valueToString(std::string& out, Value::Int64 value);
SC_API void valueToString(std::string& out, Value::UInt64 value);
// 16 significant digits, always with a '.' or an exponent; trailing zeros after the
// point are cut down to one ("0.50", "100.0", "1.000000000000000e+20"). A text that
// would end in the point gets a "0"; an infinity or NaN is written as null. A magnitude
// above 1.7976931348623153e+308, whose 16 digits would round up past the largest double,
// gets 17 ("1.7976931348623157e+308").
SC_API void valueToString(std::string& out, double value);
// The text in double quotes: '"', '\\', '/', and the bytes 8, 9, 10, 12 and 13 as their
// two-character escapes, the other control bytes 0x01 to 0x1F and 0x7F as \u00XX; every
// other byte as it is. A null text is written as "".
SC_API void valueToQuotedString(std::string& out, const char* value);

// Compact text on one line, members in key order, array holes as null, no comments,
// ending in a newline. Any nesting depth.
class SC_API FastWriter {
public:
    explicit FastWriter(std::string& document) : m_document(&document) {}
    // Replaces the string's content by the value's text; always true.
    bool write(const Value& root);

private:
    std::string* m_document;
};

// Indented text with comments, ending in a newline: three blanks per level, one member
// per line as "name" : value, and an array on one line as [ a, b ] when it has at most
// 24 elements, none a non-empty array or object, and that line is below 74 characters;
// else one element per line. A comment before a value stands on lines of its own before it, a
// same-line comment after the value and its comma, an after-comment on the lines after.
// CR LF and CR in comments become LF. Any nesting depth (the text grows with the square
// of the depth).
class SC_API StyledWriter {
public:
    explicit StyledWriter(std::string& document);
    ~StyledWriter();
    // Replaces the string's content by the value's text; always true.
    bool write(const Value& root);

private:
    struct Frame;

    // Where a value's text goes: a new entry of m_childValues while an array is being
    // measured, else the document.
    std::string& pushTarget();
    void writeIndent();
    void writeWithIndent(const std::string& text);
    void indent();
    void unindent();
    // Writes the value; a non-empty object or a multi-line array is opened and left on
    // the stack for its elements.
    void writeValue(const Value& value, std::vector<Frame>& stack);
    void writeArrayValue(const Value& value, std::vector<Frame>& stack);
    // A scalar, "[]" or "{}" through pushTarget.
    void writeLeaf(const Value& value);
    bool isMultineArray(const Value& value);
    void writeCommentBeforeValue(const Value& root);
    void writeCommentAfterValueOnSameLine(const Value& root);
    static std::string normalizeEOL(const std::string& text);

    std::vector<std::string> m_childValues;
    std::string* m_document;
    std::string m_indentString;
    int m_rightMargin;
    int m_indentSize;
    bool m_addChildValues;
    // The document's length right after the writer wrote indentation or " : ": only
    // there is a line already indented.
    std::size_t m_indentedAt;
};

}  // namespace StreamComponent
}  // namespace Json
