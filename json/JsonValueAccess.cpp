// Reading, converting and editing values: conversions with their range messages, type
// tests, size, lookups by index and name, removal and comments.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <tuple>
#include <utility>

#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

namespace {

// Converts a Value to C++ types, tests what it holds, and finds, adds and removes elements and
// members. Arrays and objects both keep their entries in a sorted map, keyed by index or by name,
// so an array may have holes. A misfit doesn't stop a conversion: with or without a message, a
// result is still returned. Non-const lookups turn the value into the container they need and
// create a missing entry, while const ones hand out the shared null object, whose address marks a
// miss for get and isMember.
const char kEmptyText[] = "";

// Index keys order as signed numbers, so an array holds the indices 0 to maxInt only.
// A larger index gets this stand-in, a fresh null of the calling thread's own that
// belongs to no value: what is written into it never reaches an array.
Value& refusedElement() {
    static thread_local Value element;
    element.~Value();
    new (&element) Value();
    return element;
}

// Truncates toward zero; a double outside the target's range gives the nearest bound and
// NaN gives 0, so no conversion is undefined.
template <class I>
I saturate(double value) {
    typedef std::numeric_limits<I> Limits;
    // NaN has to leave first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(value)) return 0;
    const double bound = std::ldexp(1.0, Limits::digits);  // 2^31, 2^32, 2^63 or 2^64
    if (value >= bound) return Limits::max();
    // For signed types -bound is itself the smallest value, so only doubles below it are clamped;
    // for unsigned types -0.5 and 0.0 both give 0.
    if (Limits::is_signed ? value < -bound : value <= 0.0) return Limits::min();
    return static_cast<I>(value);
}

bool within(double value, double low, double high) {
    return value >= low && value <= high;
}

const double kTwoTo63 = 9223372036854775808.0;
const double kTwoTo64 = 18446744073709551616.0;

}  // namespace

// ---- conversion ----

const char* Value::asCString() const {
    // The pointer is to the value's own text, not a copy, and is null when a string value has no
    // text.
    return m_type == stringValue ? m_value.string_ : kEmptyText;
}

std::string Value::asString() const {
    switch (m_type) {
        case stringValue:
            return m_value.string_ ? std::string(m_value.string_) : std::string();
        case booleanValue:
            return m_value.bool_ ? "true" : "false";
        default:
            return std::string();
    }
}

Value::Int Value::asInt() const {
    switch (m_type) {
        case intValue:
            // The message doesn't stop the conversion: the low 32 bits are returned, so 4294967297
            // gives 1.
            if (m_value.int_ < minInt || m_value.int_ > maxInt)
                std::printf("integer out of signed integer range \n");
            return static_cast<Int>(static_cast<UInt>(m_value.int_));
        case uintValue:
            if (m_value.uint_ > static_cast<UInt64>(maxInt))
                std::printf("integer out of signed integer range \n");
            return static_cast<Int>(static_cast<UInt>(m_value.uint_));
        case realValue:
            // Reals clamp where integers wrap: 3e9 prints the message and gives 2147483647.
            if (!within(m_value.real_, -2147483648.0, 2147483647.0))
                std::printf("Real out of signed integer range \n");
            return saturate<Int>(m_value.real_);
        case booleanValue:
            return m_value.bool_ ? 1 : 0;
        default:
            return 0;
    }
}

Value::UInt Value::asUInt() const {
    switch (m_type) {
        case intValue:
            if (m_value.int_ < 0 || m_value.int_ > static_cast<Int64>(maxUInt))
                std::printf("out of unsigned integer range\n");
            return static_cast<UInt>(m_value.int_);
        case uintValue:
            if (m_value.uint_ > maxUInt) std::printf("int64 out of uint range \n");
            return static_cast<UInt>(m_value.uint_);
        case realValue:
            if (!within(m_value.real_, 0.0, 4294967295.0))
                std::printf("Real out of unsigned integer range \n");
            return saturate<UInt>(m_value.real_);
        case booleanValue:
            return m_value.bool_ ? 1 : 0;
        default:
            return 0;
    }
}

Value::Int64 Value::asInt64() const {
    switch (m_type) {
        case intValue:
            return m_value.int_;
        case uintValue:
            if (m_value.uint_ > static_cast<UInt64>(maxInt64)) std::printf("uint out of int64_t range\n");
            return static_cast<Int64>(m_value.uint_);
        case realValue:
            if (!within(m_value.real_, -kTwoTo63, kTwoTo63))
                std::printf("Real out of signed integer range \n");
            return saturate<Int64>(m_value.real_);
        case booleanValue:
            return m_value.bool_ ? 1 : 0;
        // asInt returns 0 silently for these types, while this conversion reports them first; null
        // stays quiet in both.
        case stringValue:
        case arrayValue:
        case objectValue:
            std::printf("type(%d) can not convertable to int64!\n", static_cast<int>(m_type));
            return 0;
        default:
            return 0;
    }
}

Value::UInt64 Value::asUInt64() const {
    switch (m_type) {
        case intValue:
            if (m_value.int_ < 0) std::printf("Negative integer can not be converted to unsigned integer\n");
            return static_cast<UInt64>(m_value.int_);
        case uintValue:
            return m_value.uint_;
        case realValue:
            if (!within(m_value.real_, 0.0, kTwoTo64)) std::printf("Real out of unsigned integer range \n");
            return saturate<UInt64>(m_value.real_);
        case booleanValue:
            return m_value.bool_ ? 1 : 0;
        case stringValue:
        case arrayValue:
        case objectValue:
            std::printf("type(%d) can not convertable to int64!\n", static_cast<int>(m_type));
            return 0;
        default:
            return 0;
    }
}

double Value::asDouble() const {
    switch (m_type) {
        case intValue:
            // Magnitudes above 2^53 may be rounded: 9007199254740993 gives 9007199254740992.
            return static_cast<double>(m_value.int_);
        case uintValue:
            return static_cast<double>(m_value.uint_);
        case realValue:
            return m_value.real_;
        case booleanValue:
            return m_value.bool_ ? 1.0 : 0.0;
        default:
            return 0.0;
    }
}

bool Value::asBool() const {
    switch (m_type) {
        case intValue:
            return m_value.int_ != 0;
        case uintValue:
            return m_value.uint_ != 0;
        case realValue:
            return m_value.real_ != 0.0;  // true for NaN
        case stringValue:
            // Only the first byte counts, so the texts "false" and "0" are true.
            return m_value.string_ && m_value.string_[0] != '\0';
        case booleanValue:
            return m_value.bool_;
        case arrayValue:
        case objectValue:
            return !m_value.map_->empty();
        default:
            return false;
    }
}

// ---- type tests ----

bool Value::isInt() const {
    if (m_type == intValue) return m_value.int_ >= minInt && m_value.int_ <= maxInt;
    return m_type == uintValue && m_value.uint_ < static_cast<UInt64>(maxInt);
}

// Judges the number, not the signedness it is stored with: an intValue of 5 passes, -1 does not.
bool Value::isUInt() const {
    if (m_type == uintValue) return m_value.uint_ <= maxUInt;
    return m_type == intValue && m_value.int_ >= 0 && m_value.int_ <= static_cast<Int64>(maxUInt);
}

bool Value::isInt64() const {
    return m_type == intValue || (m_type == uintValue && m_value.uint_ <= static_cast<UInt64>(maxInt64));
}

bool Value::isUInt64() const {
    return m_type == uintValue || (m_type == intValue && m_value.int_ >= 0);
}

bool Value::isIntegral() const {
    // Booleans count as integral, and so as numeric, though isInt and isUInt reject them.
    return m_type == intValue || m_type == uintValue || m_type == booleanValue;
}

bool Value::isNumeric() const {
    return isIntegral() || m_type == realValue;
}

// ---- size and contents ----

Value::UInt Value::size() const {
    if (m_type == arrayValue) {
        const ObjectValues& map = *m_value.map_;
        // The highest index plus one, not the number of entries: entries at 0 and 5 give 6.
        return map.empty() ? 0 : static_cast<UInt>(map.rbegin()->first.index()) + 1;
    }
    if (m_type == objectValue) return static_cast<UInt>(m_value.map_->size());
    return 0;
}

bool Value::empty() const {
    if (m_type == nullValue) return true;
    if (m_type == arrayValue || m_type == objectValue) return size() == 0;
    return false;
}

void Value::clear() {
    if (m_type == nullValue) return;
    // Containers keep their type and lose just their entries; a value of another type becomes
    // null.
    if (m_type == arrayValue || m_type == objectValue) {
        m_value.map_->clear();
        return;
    }
    resetTo(nullValue);
}

void Value::resize(UInt n) {
    if (m_type == nullValue) resetTo(arrayValue);
    // Null has become an array by now; values of other types are left as they are.
    if (m_type != arrayValue) return;
    const UInt old = size();
    if (n == 0) {
        clear();
        return;
    }
    ObjectValues& map = *m_value.map_;
    if (n <= old) {
        // One pass over the entries in place of one lookup per index.
        for (auto it = map.begin(); it != map.end();) {
            const UInt index = static_cast<UInt>(it->first.index());
            it = index >= n && index < old ? map.erase(it) : std::next(it);
        }
        // A hole may now end the array: entries 0, 1 and 5 resized to 3 leave 0 and 1, so entry 2
        // is added to make size() give 3.
        if (size() < n) (*this)[n - 1];
    } else {
        (*this)[n - 1];
    }
}

// ---- access by index ----

Value& Value::operator[](UInt index) {
    if (m_type != arrayValue) resetTo(arrayValue);
    if (index > static_cast<UInt>(maxInt)) return refusedElement();
    ObjectValues& map = *m_value.map_;
    const CZString key(static_cast<int>(index));
    auto it = map.lower_bound(key);
    if (it != map.end() && it->first == key) return it->second;
    return map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(key), std::tuple<>())->second;
}

const Value& Value::operator[](UInt index) const {
    if (m_type != arrayValue) return null;
    const ObjectValues& map = *m_value.map_;
    auto it = map.find(CZString(static_cast<int>(index)));
    return it == map.end() ? null : it->second;
}

Value Value::get(UInt index, const Value& defaultValue) const {
    const Value& element = (*this)[index];
    // Comparing addresses tells a missing element from a stored null, which is returned as it is
    // and not replaced by the default.
    return &element == &null ? defaultValue : element;
}

Value& Value::append(const Value& value) {
    // Copied before anything changes: value may be this one or lie inside it, and turning
    // this value into an array, or growing it, would change what it reads.
    Value copy(value);
    // The new index is size(), so holes stay open: an array with entries 0 and 4 gets its new one
    // at 5.
    return (*this)[size()] = std::move(copy);
}

// ---- access by member name ----

Value& Value::resolveReference(const char* key, bool isStatic) {
    if (m_type != objectValue && m_type != nullValue && key != nullptr) {
        // The key may be this value's own text or an element's: keep an owned copy past
        // the change into an object.
        const std::string saved(key);
        resetTo(objectValue);
        // saved ends with this call, so the map must not keep its pointer: the key is passed as
        // not static, whatever the caller said. The value is an object by now, so the second call
        // skips this branch.
        return resolveReference(saved.c_str(), false);
    }
    if (m_type != objectValue) resetTo(objectValue);
    ObjectValues& map = *m_value.map_;
    const CZString actual(key ? key : kEmptyText,
                          isStatic ? CZString::noDuplication : CZString::duplicateOnCopy);
    auto it = map.lower_bound(actual);
    if (it != map.end() && it->first == actual) return it->second;
    return map.emplace_hint(it, std::piecewise_construct, std::forward_as_tuple(actual), std::tuple<>())
        ->second;
}

const Value& Value::operator[](const char* key) const {
    if (m_type != objectValue || key == nullptr) return null;
    const ObjectValues& map = *m_value.map_;
    auto it = map.find(CZString(key, CZString::noDuplication));
    return it == map.end() ? null : it->second;
}

Value Value::get(const char* key, const Value& defaultValue) const {
    const Value& member = (*this)[key];
    return &member == &null ? defaultValue : member;
}

bool Value::isMember(const char* key) const {
    return &(*this)[key] != &null;
}

Value::Members Value::getMemberNames() const {
    Members names;
    if (m_type != objectValue) return names;
    names.reserve(m_value.map_->size());
    for (const auto& entry : *m_value.map_) names.emplace_back(entry.first.c_str());
    return names;
}

// ---- removal ----

Value Value::removeMember(const char* key) {
    if (m_type != objectValue || key == nullptr) return Value();
    ObjectValues& map = *m_value.map_;
    auto it = map.find(CZString(key, CZString::noDuplication));
    if (it == map.end()) return Value();
    // The value is moved out first, because erase destroys the entry along with what it holds.
    Value removed(std::move(it->second));
    map.erase(it);
    return removed;
}

void Value::removeMemberNoResult(const char* key) {
    if (m_type != objectValue || key == nullptr) return;
    m_value.map_->erase(CZString(key, CZString::noDuplication));
}

bool Value::removeIndex(UInt index) {
    if (m_type != arrayValue) return false;
    ObjectValues& map = *m_value.map_;
    // A hole can't be removed: the answer is false and the later elements keep their places.
    if (map.find(CZString(static_cast<int>(index))) == map.end()) return false;
    // Later elements move down one place and the last entry is dropped: removing 0 from a, b, c
    // assigns b to 0 and c to 1, then erases 2. The non-const lookups fill any hole they meet on
    // the way.
    const UInt n = size();
    // Siblings never hold each other, so the plain assignment is safe here.
    for (UInt i = index; i + 1 < n; ++i) (*this)[i].assignFrom((*this)[i + 1]);
    map.erase(CZString(static_cast<int>(n - 1)));
    return true;
}

// ---- comments ----

void Value::setComment(const char* comment, CommentPlacement placement) {
    if (placement < 0 || placement >= numberOfCommentPlacement) return;
    if (m_comments == nullptr) {
        // The array for all placements is made with the first real comment, so clearing one that
        // was never set allocates nothing.
        if (comment == nullptr) return;
        m_comments = new CommentInfo[numberOfCommentPlacement];
    }
    m_comments[placement].setComment(comment);
}

bool Value::hasComment(CommentPlacement placement) const {
    if (m_comments == nullptr || placement < 0 || placement >= numberOfCommentPlacement) return false;
    return m_comments[placement].comment != nullptr;
}

std::string Value::getComment(CommentPlacement placement) const {
    // This test covers both the placement's range and a null text, from which a std::string must
    // not be built.
    if (!hasComment(placement)) return std::string();
    return m_comments[placement].comment;
}

}  // namespace StreamComponent
}  // namespace Json
