// The JSON value: stream descriptions, source options and helper keys.
//
// A Json::Value is one of eight types; arrays and objects keep their elements in one
// ordered map keyed by index or member name. Every copy is deep: a value owns its text,
// its map and its comments. Nothing here throws (only the standard containers'
// allocation and length errors pass through), logs or sets the last error; a conversion
// out of range prints one line on standard output and still returns a result.
// Threads: one writer per value; any number of threads may run const operations on one
// value at once (they never change it). Value::null and the allocator are shared.
// Iterators and paths are declared after the value; the text writers are in writer.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "StreamComponent/Export.h"
#include "json/forwards.h"

// Every JSON class and function is declared in Json's inline namespace StreamComponent
// (see forwards.h); hosts name them Json::Value and so on.
namespace Json {
inline namespace StreamComponent {

// The numbers are part of the interface: operator< orders types by them and the
// int64 conversion message prints them.
enum ValueType {
    nullValue = 0,
    intValue = 1,
    uintValue = 2,
    realValue = 3,
    stringValue = 4,
    booleanValue = 5,
    arrayValue = 6,
    objectValue = 7
};

enum CommentPlacement { commentBefore = 0, commentAfterOnSameLine = 1, commentAfter = 2 };
const int numberOfCommentPlacement = 3;

// A text that outlives every value built from it; such a value points at it.
class StaticString {
public:
    explicit StaticString(const char* text) : m_text(text) {}
    operator const char*() const { return m_text; }
    const char* c_str() const { return m_text; }

private:
    const char* m_text;
};

// Makes and releases every owned text of values, keys and comments. The copy operations
// return a null pointer when no memory is left; the release operations ignore null.
class SC_API ValueAllocator {
public:
    enum { unknown = 0xFFFFFFFFu };  // length meaning "up to the text's NUL"

    constexpr ValueAllocator() = default;
    virtual ~ValueAllocator();
    virtual char* makeMemberName(const char* memberName) = 0;
    virtual void releaseMemberName(char* memberName) = 0;
    virtual char* duplicateStringValue(const char* value, unsigned int length = unknown) = 0;
    virtual void releaseStringValue(char* value) = 0;
    // True when the block of value, a text this allocator made, has room for a text of
    // length characters and its NUL in place; assignment then overwrites the text in its
    // block. This base knows nothing of the blocks and answers false.
    virtual bool blockHolds(const char* value, unsigned int length);
};

// The allocator in use: C heap blocks in 16-byte size classes, (length + 16) & ~15
// bytes for length characters and the NUL. Holds no state; serves every thread.
class SC_API DefaultValueAllocator : public ValueAllocator {
public:
    constexpr DefaultValueAllocator() = default;
    ~DefaultValueAllocator() override;
    char* makeMemberName(const char* memberName) override;
    void releaseMemberName(char* memberName) override;
    char* duplicateStringValue(const char* value, unsigned int length = unknown) override;
    void releaseStringValue(char* value) override;
    // True when both lengths fall in one size class. An allocator derived from this one
    // that makes blocks of other sizes must answer for its own blocks.
    bool blockHolds(const char* value, unsigned int length) override;
};

// The process-wide allocator pointer. It points at the default allocator from before
// the library's initialisers run until after they are undone; that allocator is never
// destroyed. Change it only while no other thread uses values.
SC_API ValueAllocator*& valueAllocator();

// Nesting limit: none but memory. Copy, assignment, comparison and destruction walk
// nested arrays and objects with work lists on the heap, never recursing per level, so a
// value nested 100,000 levels deep is safe on a 1 MiB thread stack.
class SC_API Value {
public:
    typedef std::int32_t Int;
    typedef std::uint32_t UInt;
    typedef std::int64_t Int64;
    typedef std::uint64_t UInt64;
    typedef std::vector<std::string> Members;

    static const Int minInt = -2147483647 - 1;
    static const Int maxInt = 2147483647;
    static const UInt maxUInt = 4294967295u;
    static const Int64 minInt64 = -9223372036854775807LL - 1;
    static const Int64 maxInt64 = 9223372036854775807LL;
    static const UInt64 maxUInt64 = 18446744073709551615ULL;

    // The shared null value: constant, valid while the library is loaded and while it
    // loads and unloads. Const lookups that find nothing return a reference to it.
    static const Value& null;

    // The key of an array index or an object member.
    class SC_API CZString {
    public:
        enum DuplicationPolicy { noDuplication = 0, duplicate, duplicateOnCopy };

        CZString(int index) : m_cstr(nullptr), m_index(index), m_length(0) {}
        // With duplicate the key owns a copy of the name; otherwise it points at it.
        // A null name is the empty name.
        CZString(const char* cstr, DuplicationPolicy policy)
            : CZString(cstr ? cstr : "", cstr ? std::strlen(cstr) : 0, policy) {}
        // The same, for a name of length characters (none of them a NUL).
        CZString(const char* cstr, std::size_t length, DuplicationPolicy policy)
            : m_cstr(cstr), m_index(policy), m_length(lengthField(length)) {
            if (policy == duplicate) takeCopy();
        }
        CZString(const CZString& other);
        ~CZString();
        CZString& operator=(const CZString& other);
        void swap(CZString& other);

        // Names byte by byte as unsigned characters, a proper prefix first; indices as
        // signed numbers.
        static int compareNames(const char* a, const char* b) { return std::strcmp(a, b); }
        // The same order for texts whose lengths are known (ValueAllocator::unknown where
        // they are not): the common bytes first, then the shorter text.
        static int compareNames(const char* a, std::uint32_t aLength, const char* b, std::uint32_t bLength) {
            if (aLength == ValueAllocator::unknown || bLength == ValueAllocator::unknown)
                return std::strcmp(a, b);
            const int common = orderBytes(a, b, aLength < bLength ? aLength : bLength);
            if (common != 0) return common;
            return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
        }
        // Equality of such texts: unequal lengths differ without a look at the bytes.
        static bool sameNames(const char* a, std::uint32_t aLength, const char* b, std::uint32_t bLength) {
            if (a == b) return true;
            if (aLength == ValueAllocator::unknown || bLength == ValueAllocator::unknown)
                return std::strcmp(a, b) == 0;
            return aLength == bLength && sameBytes(a, b, aLength);
        }
        bool operator<(const CZString& other) const {
            if (m_cstr && other.m_cstr)
                return compareNames(m_cstr, m_length, other.m_cstr, other.m_length) < 0;
            return m_index < other.m_index;
        }
        bool operator==(const CZString& other) const {
            if (m_cstr && other.m_cstr) return sameNames(m_cstr, m_length, other.m_cstr, other.m_length);
            return m_index == other.m_index;
        }
        int index() const { return m_index; }
        const char* c_str() const { return m_cstr; }
        // The name's length (ValueAllocator::unknown for a name of 4 GiB or more); 0 for
        // an index key.
        std::uint32_t length() const { return m_length; }
        bool isStaticString() const { return m_cstr && m_index == noDuplication; }

    private:
        // Byte equality, short texts compared in a few word loads that stay inside them.
        static bool sameBytes(const char* a, const char* b, std::uint32_t n) {
            if (n > 16) return std::memcmp(a, b, n) == 0;
            if (n >= 8)
                return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
                       load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
            if (n >= 4)
                return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
                       load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
            if (n == 0) return true;
            return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
        }
        // -1, 0 or 1 as memcmp orders n bytes; words are read most significant byte first.
        static int orderBytes(const char* a, const char* b, std::uint32_t n) {
            if (n > 16) return std::memcmp(a, b, n);
            if (n >= 8) {
                const int head = order(bigEndian64(a), bigEndian64(b));
                return head != 0 ? head : order(bigEndian64(a + n - 8), bigEndian64(b + n - 8));
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const int byte = order(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]));
                if (byte != 0) return byte;
            }
            return 0;
        }
        template <class T>
        static int order(T x, T y) {
            return x < y ? -1 : x > y ? 1 : 0;
        }
        static std::uint64_t bigEndian64(const char* p) {
            const std::uint64_t word = load<std::uint64_t>(p);
            return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? __builtin_bswap64(word) : word;
        }
        template <class T>
        static T load(const char* p) {
            T word;
            std::memcpy(&word, p, sizeof word);
            return word;
        }
        static std::uint32_t lengthField(std::size_t length) {
            return length < ValueAllocator::unknown ? static_cast<std::uint32_t>(length)
                                                    : ValueAllocator::unknown;
        }
        // Replaces the borrowed name by an owned copy (the empty name without memory).
        void takeCopy();
        bool isInline() const { return m_cstr == m_inline; }

        const char* m_cstr;      // null for an index key
        int m_index;             // the index, or the DuplicationPolicy of a name
        std::uint32_t m_length;  // the name's length, kept so compares need no strlen
        // An owned name of up to 15 characters, while the default allocator is installed:
        // copying a key then allocates nothing.
        char m_inline[16];
    };

    typedef std::map<CZString, Value> ObjectValues;

    // ---- construction, copy, assignment ----

    // A null value; constant-initialisable.
    constexpr Value() noexcept
        : m_value(), m_type(nullValue), m_allocated(0), m_length(0), m_comments(nullptr) {}
    // 0, 0.0, false, a string without text, or an empty array or object.
    Value(ValueType type);
    Value(Int value);
    Value(UInt value);
    Value(Int64 value);
    Value(UInt64 value);
    Value(double value);
    // Strings own a copy of their text; a null text is the empty text. A string whose
    // copy could not be made (no memory, or 4 GiB or more) has no text.
    Value(const char* value);
    Value(const char* begin, const char* end);
    Value(const std::string& value);
    // Points at the static text without copying it.
    Value(const StaticString& value);
    Value(bool value);
    // Other integer types of 32 or 64 bits (long long on LP64, long on Windows) take the
    // 64-bit kind of their signedness.
    template <class T,
              typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                          sizeof(T) >= sizeof(Int) && !std::is_same<T, Int>::value &&
                                          !std::is_same<T, UInt>::value && !std::is_same<T, Int64>::value &&
                                          !std::is_same<T, UInt64>::value,
                                      int>::type = 0>
    Value(T value)
        : Value(
              static_cast<typename std::conditional<std::is_signed<T>::value, Int64, UInt64>::type>(value)) {}
    // A deep copy.
    Value(const Value& other);
    // Takes other's content and comments; other is left null.
    Value(Value&& other) noexcept;
    ~Value();

    // Updates the target in place where the types agree (same-class texts are
    // overwritten in their block, map entries with equal keys are reused). A value of
    // another type replaces the content and leaves the target's comments; a value of the
    // same type replaces them only when it has comments. Assigning from a value inside
    // the target, or into a value inside the source, acts as assigning from a copy.
    Value& operator=(const Value& other);
    // The same result as the copy assignment; takes other's content, other is left null.
    Value& operator=(Value&& other);
    // Exchanges content and type; the comments stay where they are.
    void swap(Value& other);

    ValueType type() const { return static_cast<ValueType>(m_type); }

    // ---- comparison ----
    // Equality: a signed and an unsigned integer are equal when the unsigned one is below
    // 2147483647 and the numbers agree; otherwise the types must agree. NaN equals nothing;
    // containers compare entry by entry in key order, whatever order members came in.
    // Order: by type number first, then by content; containers with fewer entries first.
    bool operator<(const Value& other) const;
    bool operator<=(const Value& other) const { return !(other < *this); }
    bool operator>=(const Value& other) const { return !(*this < other); }
    bool operator>(const Value& other) const { return other < *this; }
    bool operator==(const Value& other) const;
    bool operator!=(const Value& other) const { return !(*this == other); }
    // -1, 0 or 1, following operator< both ways.
    int compare(const Value& other) const;

    // ---- conversion ----
    // An empty static text for a value that is not a string; a null pointer for a string
    // without text. Valid until the value changes or dies.
    const char* asCString() const;
    // The text of a string, "true"/"false" for a boolean, else empty: numbers are not
    // formatted.
    std::string asString() const;
    // Out of range (NaN included): prints one line, then returns the low bits of an
    // integer or the nearest bound of a double (0 for NaN).
    Int asInt() const;
    UInt asUInt() const;
    Int64 asInt64() const;
    UInt64 asUInt64() const;
    double asDouble() const;
    bool asBool() const;

    // ---- type tests ----
    bool isNull() const { return m_type == nullValue; }
    bool isBool() const { return m_type == booleanValue; }
    bool isInt() const;
    bool isUInt() const;
    bool isInt64() const;
    bool isUInt64() const;
    bool isIntegral() const;
    bool isDouble() const { return m_type == realValue; }
    bool isNumeric() const;
    bool isString() const { return m_type == stringValue; }
    bool isArray() const { return m_type == nullValue || m_type == arrayValue; }    // null too
    bool isObject() const { return m_type == nullValue || m_type == objectValue; }  // null too

    // ---- size and contents ----
    // Arrays: the highest stored index + 1 (at most maxInt + 1, see operator[]); objects:
    // the member count; else 0.
    UInt size() const;
    // True for null and for an array or object of size 0.
    bool empty() const;
    bool operator!() const { return isNull(); }
    bool isValidIndex(UInt index) const { return index < size(); }
    // Null stays; a container loses its entries; any other value becomes null.
    void clear();
    // Null becomes an array; an array ends with size n; other types stay unchanged. A size
    // above maxInt + 1 is refused: an array stays as it is.
    void resize(UInt size);

    // ---- access by index ----
    // Turns a value that is not an array into an empty array, then finds or creates the
    // element. An array holds the indices 0 to maxInt (2147483647): a larger index is
    // refused. Nothing is stored; the reference is to a null value of the calling
    // thread's own, made afresh at every refusal and part of no value, so what is written
    // into it is lost. (append to an array of maxInt + 1 elements is refused the same way.)
    Value& operator[](UInt index);
    // The element, or Value::null when the value is not an array holding the index.
    const Value& operator[](UInt index) const;
    // A copy of the element, or of defaultValue.
    Value get(UInt index, const Value& defaultValue) const;
    // Assigns value to the element at size() and returns it (an object or scalar becomes
    // an array first). A value taken from this one is copied before anything changes.
    Value& append(const Value& value);
    // Makes v[0] and v[i] with other integer types mean an index.
    template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                                   !std::is_same<T, UInt>::value,
                                               int>::type = 0>
    Value& operator[](T index) {
        return (*this)[static_cast<UInt>(index)];
    }
    template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                                   !std::is_same<T, UInt>::value,
                                               int>::type = 0>
    const Value& operator[](T index) const {
        return (*this)[static_cast<UInt>(index)];
    }
    template <class T, typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value &&
                                                   !std::is_same<T, UInt>::value,
                                               int>::type = 0>
    Value get(T index, const Value& defaultValue) const {
        return get(static_cast<UInt>(index), defaultValue);
    }

    // ---- access by member name (a null key is a missing member, or "" when creating) ----
    // Turns a value that is not an object into an empty object, then finds or creates the
    // member. With isStatic the new key points at key, which must outlive the value.
    Value& operator[](const char* key) { return resolveReference(key, false); }
    Value& operator[](const std::string& key) { return resolveReference(key.c_str(), false); }
    Value& resolveReference(const char* key, bool isStatic);
    // The member, or Value::null when the value is not an object holding it.
    const Value& operator[](const char* key) const;
    const Value& operator[](const std::string& key) const { return (*this)[key.c_str()]; }
    Value get(const char* key, const Value& defaultValue) const;
    Value get(const std::string& key, const Value& defaultValue) const {
        return get(key.c_str(), defaultValue);
    }
    bool isMember(const char* key) const;
    bool isMember(const std::string& key) const { return isMember(key.c_str()); }
    // The names in key order; empty for a value that is not an object.
    Members getMemberNames() const;

    // ---- removal ----
    // Removes the member and returns it; null (and no change) when the value is not an
    // object holding it.
    Value removeMember(const char* key);
    Value removeMember(const std::string& key) { return removeMember(key.c_str()); }
    void removeMemberNoResult(const char* key);
    // Moves the later elements down by one; false (and no change) unless the value is an
    // array holding the index.
    bool removeIndex(UInt index);

    // ---- comments (a null text clears the slot) ----
    void setComment(const char* comment, CommentPlacement placement);
    bool hasComment(CommentPlacement placement) const;
    std::string getComment(CommentPlacement placement) const;

    // ---- iteration and text ----
    // The stored entries of an array or object in key order (holes are not visited);
    // null iterators, begin equal to end, for every other type.
    typedef ValueIterator iterator;
    typedef ValueConstIterator const_iterator;
    iterator begin();
    iterator end();
    const_iterator begin() const;
    const_iterator end() const;
    // The value as indented text with its comments, ending in a newline (writer.h).
    std::string toStyledString() const;

private:
    struct CommentInfo {
        char* comment = nullptr;  // owned, made by the allocator
        ~CommentInfo();
        void setComment(const char* text);
    };

    union ValueHolder {
        Int64 int_;
        UInt64 uint_;
        double real_;
        bool bool_;
        char* string_;       // owned when m_allocated is set
        ObjectValues* map_;  // owned
    };

    // Assignment without the check for a source inside the target.
    void assignFrom(const Value& other);
    // The walks over nested values (copy, assignment, comparison, destruction), none of
    // which recurses per level.
    friend struct ValueTreeWalk;
    void copyComments(const Value& other);
    // Replaces the content by an empty value of the type; the comments stay.
    void resetTo(ValueType type);
    void releaseContent();
    // True when value lies somewhere inside root's containers.
    static bool encloses(const Value& root, const Value& value);

    // Owns a copy of length characters of text (the text's length, or the part before a
    // NUL inside it); a string without text when the allocator gives no block.
    void takeText(const char* text, std::size_t length);

    ValueHolder m_value;
    unsigned m_type : 8;
    unsigned m_allocated : 1;
    // The length of an owned text, so compares and copies need no strlen; meaningless
    // for a text the value does not own.
    std::uint32_t m_length;
    CommentInfo* m_comments;  // three slots, owned; null until the first comment
};

// ---- iterators and paths ----

// An iterator walks the stored entries of an array's or object's map in key order and
// tells each entry's key; holes of an array are not visited. The iterator of any other
// value is null: it has no position, equals only null iterators and lies at distance 0
// from every iterator. An iterator stays valid while its entry stays in the map; it is
// used by one thread at a time, like the value. Besides its position an iterator knows
// its map, so that a distance never has to walk past the map's end.
class SC_API ValueIteratorBase {
public:
    typedef std::bidirectional_iterator_tag iterator_category;
    typedef std::ptrdiff_t difference_type;

    // A null iterator.
    ValueIteratorBase() : m_current(), m_isNull(true), m_map(nullptr) {}
    // A position in map (Value's begin and end name the map; an iterator made from a
    // bare position does not know it).
    explicit ValueIteratorBase(const Value::ObjectValues::iterator& current,
                               const Value::ObjectValues* map = nullptr)
        : m_current(current), m_isNull(false), m_map(map) {}

    bool operator==(const ValueIteratorBase& other) const { return isEqual(other); }
    bool operator!=(const ValueIteratorBase& other) const { return !isEqual(other); }
    // The number of steps from other to this iterator: positive when other lies before
    // it, negative when other lies after it in the same map. 0 when either is null or
    // they belong to different maps. For an iterator made from a bare position the
    // distance is counted forward only, so other must lie at or before this one.
    difference_type operator-(const ValueIteratorBase& other) const { return other.computeDistance(*this); }

    // The entry's key as a value: a member name as a string (owning a copy, or pointing
    // at the name when the map's key only points at it), an index as an int. Null for a
    // null iterator.
    Value key() const;
    // The array index; 4294967295 for a member and for a null iterator.
    Value::UInt index() const;
    // The member name; the empty text for an array entry and for a null iterator.
    const char* memberName() const;

protected:
    Value& deref() const { return m_current->second; }
    void increment() {
        if (!m_isNull) ++m_current;
    }
    void decrement() {
        if (!m_isNull) --m_current;
    }
    difference_type computeDistance(const ValueIteratorBase& other) const;
    bool isEqual(const ValueIteratorBase& other) const {
        if (m_isNull || other.m_isNull) return m_isNull == other.m_isNull;
        return m_current == other.m_current;
    }
    // Takes other's position, map and null flag.
    void copy(const ValueIteratorBase& other) {
        m_current = other.m_current;
        m_isNull = other.m_isNull;
        m_map = other.m_map;
    }

private:
    Value::ObjectValues::iterator m_current;
    bool m_isNull;
    const Value::ObjectValues* m_map;  // null when unknown
};

// The operators both iterators share: ++ and -- step, * and -> reach the element.
template <class Self, class Element>
class ValueIteratorOperators : public ValueIteratorBase {
public:
    typedef Element value_type;
    typedef Element& reference;
    typedef Element* pointer;

    Self& operator++() {
        increment();
        return self();
    }
    Self operator++(int) {
        Self before(self());
        increment();
        return before;
    }
    Self& operator--() {
        decrement();
        return self();
    }
    Self operator--(int) {
        Self before(self());
        decrement();
        return before;
    }
    reference operator*() const { return deref(); }
    pointer operator->() const { return &deref(); }

protected:
    ValueIteratorOperators() = default;
    explicit ValueIteratorOperators(const Value::ObjectValues::iterator& current,
                                    const Value::ObjectValues* map = nullptr)
        : ValueIteratorBase(current, map) {}
    explicit ValueIteratorOperators(const ValueIteratorBase& other) : ValueIteratorBase(other) {}

private:
    Self& self() { return static_cast<Self&>(*this); }
};

// Read-only access to the entries.
class SC_API ValueConstIterator : public ValueIteratorOperators<ValueConstIterator, const Value> {
public:
    ValueConstIterator() = default;
    explicit ValueConstIterator(const Value::ObjectValues::iterator& current,
                                const Value::ObjectValues* map = nullptr)
        : ValueIteratorOperators(current, map) {}
    ValueConstIterator(const ValueIterator& other);
    ValueConstIterator& operator=(const ValueIteratorBase& other) {
        copy(other);
        return *this;
    }
};

// Changing access to the entries. Made from a const iterator it gives changing access to
// a const value's entries: the caller answers for that.
class SC_API ValueIterator : public ValueIteratorOperators<ValueIterator, Value> {
public:
    ValueIterator() = default;
    explicit ValueIterator(const Value::ObjectValues::iterator& current,
                           const Value::ObjectValues* map = nullptr)
        : ValueIteratorOperators(current, map) {}
    explicit ValueIterator(const ValueConstIterator& other) : ValueIteratorOperators(other) {}
    ValueIterator(const ValueIterator& other) = default;
    ValueIterator& operator=(const ValueIterator& other) = default;
    ValueIterator& operator=(const ValueIteratorBase& other) {
        copy(other);
        return *this;
    }
};

inline ValueConstIterator::ValueConstIterator(const ValueIterator& other) : ValueIteratorOperators(other) {}

// One step of a path: a member name, an array index, or nothing.
class SC_API PathArgument {
public:
    enum Kind { kindNone = 0, kindIndex, kindKey };

    PathArgument() : m_index(0), m_kind(kindNone) {}
    PathArgument(Value::UInt index) : m_index(index), m_kind(kindIndex) {}
    PathArgument(int index) : m_index(static_cast<Value::UInt>(index)), m_kind(kindIndex) {}
    // A null name is the empty name.
    PathArgument(const char* key) : m_key(key ? key : ""), m_index(0), m_kind(kindKey) {}
    PathArgument(const std::string& key) : m_key(key), m_index(0), m_kind(kindKey) {}

    Kind kind() const { return m_kind; }
    Value::UInt index() const { return m_index; }
    const std::string& key() const { return m_key; }

private:
    std::string m_key;
    Value::UInt m_index;
    Kind m_kind;
};

// A place inside a value, named by a text such as "a.b[2]": a name is a member step, a
// '.' separates names, "[digits]" is an index step (no digits give 0; an index above
// 4294967295 stays there), a '%' takes the next supplied argument as a member step and
// "[%]" as an index step. A supplied argument of the other kind adds no step and waits
// for the next '%'. The parser reports nothing and never reads past the text.
class SC_API Path {
public:
    explicit Path(const std::string& path, const PathArgument& a1 = PathArgument(),
                  const PathArgument& a2 = PathArgument(), const PathArgument& a3 = PathArgument(),
                  const PathArgument& a4 = PathArgument(), const PathArgument& a5 = PathArgument());

    // Read-only lookups step by step: the place, or Value::null once a step finds nothing.
    const Value& resolve(const Value& root) const;
    // The place's address; a null pointer when a step meets no array or object of its
    // kind, a missing member or an index at or past the array's size. A hole below the
    // size gives &Value::null.
    const Value* resolveOrNull(const Value& root) const;
    // A copy of the place, or of defaultValue where resolveOrNull fails.
    Value resolve(const Value& root, const Value& defaultValue) const;
    // Changing lookups step by step: values of another kind become arrays or objects and
    // missing places are created as null. Never fails, but an index above Value::maxInt
    // is refused as by Value::operator[]: the result is then the thread's stand-in.
    Value& make(Value& root) const;
    // Like make, but stops with a null pointer at a step whose value is neither null nor
    // of the step's kind of container, or at an index above Value::maxInt; the steps
    // before it stay made.
    Value* makeOrNull(Value& root) const;

    const std::vector<PathArgument>& steps() const { return m_args; }

private:
    typedef std::vector<const PathArgument*> InArgs;

    void makePath(const std::string& path, const InArgs& in);
    void addPathInArg(const InArgs& in, InArgs::const_iterator& next, PathArgument::Kind kind);

    std::vector<PathArgument> m_args;
};

}  // namespace StreamComponent
}  // namespace Json
