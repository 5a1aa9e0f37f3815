// The value model: keys, construction, deep copy, assignment with reuse, comparison.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "json/value.h"

namespace Json {

namespace {

const char kEmptyText[] = "";

// Size class of an owned text of that length; equal classes share a block size.
std::size_t sizeClass(std::size_t length) {
    return (length + 16) & ~static_cast<std::size_t>(15);
}

// Lengths the allocator's interface can carry (its all-ones length means "unknown").
bool fitsAllocator(std::size_t length) {
    return length < ValueAllocator::unknown;
}

}  // namespace

const Value::Int Value::minInt;
const Value::Int Value::maxInt;
const Value::UInt Value::maxUInt;
const Value::Int64 Value::minInt64;
const Value::Int64 Value::maxInt64;
const Value::UInt64 Value::maxUInt64;

// ---- CZString ----

void Value::CZString::takeCopy() {
    m_cstr = valueAllocator()->makeMemberName(m_cstr);
    m_index = duplicate;
    // Without memory the key keeps the empty name rather than a null pointer, which
    // would make it read as an index key.
    if (m_cstr == nullptr) {
        m_cstr = kEmptyText;
        m_index = noDuplication;
    }
}

Value::CZString::CZString(const CZString& other) : m_cstr(other.m_cstr), m_index(other.m_index) {
    if (m_cstr != nullptr && m_index != noDuplication) takeCopy();
}

Value::CZString::~CZString() {
    if (m_cstr && m_index == duplicate) valueAllocator()->releaseMemberName(const_cast<char*>(m_cstr));
}

Value::CZString& Value::CZString::operator=(const CZString& other) {
    CZString temp(other);
    swap(temp);
    return *this;
}

void Value::CZString::swap(CZString& other) {
    std::swap(m_cstr, other.m_cstr);
    std::swap(m_index, other.m_index);
}

// ---- comments ----

Value::CommentInfo::~CommentInfo() {
    valueAllocator()->releaseStringValue(comment);
}

void Value::CommentInfo::setComment(const char* text) {
    valueAllocator()->releaseStringValue(comment);
    comment = text ? valueAllocator()->duplicateStringValue(text) : nullptr;
}

// ---- construction ----

Value::Value(ValueType type) : m_value(), m_type(type), m_allocated(0), m_comments(nullptr) {
    switch (type) {
        case realValue:
            m_value.real_ = 0.0;
            break;
        case stringValue:
            m_value.string_ = nullptr;
            break;
        case booleanValue:
            m_value.bool_ = false;
            break;
        case arrayValue:
        case objectValue:
            m_value.map_ = new ObjectValues();
            break;
        default:
            break;
    }
}

Value::Value(Int value) : Value(static_cast<Int64>(value)) {}
Value::Value(UInt value) : Value(static_cast<UInt64>(value)) {}

Value::Value(Int64 value) : m_value(), m_type(intValue), m_allocated(0), m_comments(nullptr) {
    m_value.int_ = value;
}

Value::Value(UInt64 value) : m_value(), m_type(uintValue), m_allocated(0), m_comments(nullptr) {
    m_value.uint_ = value;
}

Value::Value(double value) : m_value(), m_type(realValue), m_allocated(0), m_comments(nullptr) {
    m_value.real_ = value;
}

Value::Value(const char* value) : Value(value, value ? value + std::strlen(value) : nullptr) {}

Value::Value(const char* begin, const char* end)
    : m_value(), m_type(stringValue), m_allocated(0), m_comments(nullptr) {
    std::size_t length = 0;
    if (begin == nullptr || end < begin) {
        begin = kEmptyText;
    } else {
        length = static_cast<std::size_t>(end - begin);
    }
    if (!fitsAllocator(length)) return;
    m_value.string_ = valueAllocator()->duplicateStringValue(begin, static_cast<unsigned int>(length));
    m_allocated = m_value.string_ != nullptr;
}

Value::Value(const std::string& value) : Value(value.data(), value.data() + value.size()) {}

Value::Value(const StaticString& value)
    : m_value(), m_type(stringValue), m_allocated(0), m_comments(nullptr) {
    m_value.string_ = const_cast<char*>(value.c_str());
}

Value::Value(bool value) : m_value(), m_type(booleanValue), m_allocated(0), m_comments(nullptr) {
    m_value.bool_ = value;
}

Value::Value(const Value& other) : m_value(), m_type(other.m_type), m_allocated(0), m_comments(nullptr) {
    switch (other.m_type) {
        case stringValue:
            if (other.m_value.string_) {
                m_value.string_ = valueAllocator()->duplicateStringValue(other.m_value.string_);
                m_allocated = m_value.string_ != nullptr;
            }
            break;
        case arrayValue:
        case objectValue:
            m_value.map_ = new ObjectValues(*other.m_value.map_);
            break;
        default:
            m_value = other.m_value;
            break;
    }
    copyComments(other);
}

Value::Value(Value&& other) noexcept
    : m_value(other.m_value),
      m_type(other.m_type),
      m_allocated(other.m_allocated),
      m_comments(other.m_comments) {
    other.m_value = ValueHolder();
    other.m_type = nullValue;
    other.m_allocated = 0;
    other.m_comments = nullptr;
}

Value::~Value() {
    releaseContent();
    delete[] m_comments;
}

void Value::releaseContent() {
    if (m_type == stringValue && m_allocated) {
        valueAllocator()->releaseStringValue(m_value.string_);
    } else if (m_type == arrayValue || m_type == objectValue) {
        delete m_value.map_;
    }
}

void Value::copyComments(const Value& other) {
    if (other.m_comments == nullptr) return;
    CommentInfo* comments = new CommentInfo[numberOfCommentPlacement];
    for (int i = 0; i < numberOfCommentPlacement; ++i) {
        if (other.m_comments[i].comment) comments[i].setComment(other.m_comments[i].comment);
    }
    delete[] m_comments;
    m_comments = comments;
}

// ---- assignment ----

void Value::swap(Value& other) {
    std::swap(m_value, other.m_value);
    const unsigned type = m_type;
    m_type = other.m_type;
    other.m_type = type;
    const unsigned allocated = m_allocated;
    m_allocated = other.m_allocated;
    other.m_allocated = allocated;
}

void Value::resetTo(ValueType type) {
    Value fresh(type);
    swap(fresh);
}

bool Value::encloses(const Value& root, const Value& value) {
    if (root.m_type != arrayValue && root.m_type != objectValue) return false;
    for (const auto& entry : *root.m_value.map_) {
        if (&entry.second == &value || encloses(entry.second, value)) return true;
    }
    return false;
}

Value& Value::operator=(const Value& other) {
    if (this == &other) return *this;
    // Merging a container with one that holds it, or is held by it, would read entries
    // while they change: merge from a copy instead.
    if (m_type == other.m_type && (m_type == arrayValue || m_type == objectValue) &&
        (encloses(*this, other) || encloses(other, *this))) {
        const Value copy(other);
        assignFrom(copy);
        return *this;
    }
    assignFrom(other);
    return *this;
}

Value& Value::operator=(Value&& other) {
    if (this == &other) return *this;
    // A value moved into a part of itself keeps the copy semantics.
    if (encloses(other, *this)) return *this = static_cast<const Value&>(other);
    Value taken(std::move(other));
    swap(taken);
    // Like the copy: another type leaves the target's comments, the same type replaces
    // them when the source has any.
    if (taken.m_type == m_type && taken.m_comments) std::swap(m_comments, taken.m_comments);
    return *this;
}

void Value::assignFrom(const Value& other) {
    if (this == &other) return;
    if (m_type != other.m_type) {
        Value copy(other);
        swap(copy);
        return;
    }
    switch (m_type) {
        case stringValue: {
            const char* text = other.m_value.string_;
            if (m_allocated && other.m_allocated) {
                const std::size_t length = std::strlen(text);
                if (sizeClass(std::strlen(m_value.string_)) == sizeClass(length)) {
                    std::memcpy(m_value.string_, text, length + 1);
                    break;
                }
            }
            if (m_allocated) valueAllocator()->releaseStringValue(m_value.string_);
            m_value.string_ = text ? valueAllocator()->duplicateStringValue(text) : nullptr;
            m_allocated = m_value.string_ != nullptr;
            break;
        }
        case arrayValue:
        case objectValue:
            assignMap(other);
            break;
        default:
            m_value = other.m_value;
            break;
    }
    copyComments(other);
}

void Value::assignMap(const Value& other) {
    ObjectValues& target = *m_value.map_;
    const ObjectValues& source = *other.m_value.map_;
    if (m_type == arrayValue) {
        // Exactly the indices 0 to n - 1, each assigned from the source's element, a hole
        // reading as null; the source is only read.
        const UInt n = other.size();
        resize(n);
        auto from = source.lower_bound(CZString(0));
        auto to = target.begin();
        for (UInt i = 0; i < n; ++i) {
            const CZString key(static_cast<int>(i));
            while (to != target.end() && to->first < key) ++to;
            if (to == target.end() || !(to->first == key)) to = target.emplace_hint(to, key, Value());
            const Value* element = &null;
            if (from != source.end() && from->first == key) element = &(from++)->second;
            (to++)->second.assignFrom(*element);
        }
        return;
    }
    // Objects: walk both maps in key order; surplus members go, missing ones are inserted,
    // members with equal names are assigned in place.
    auto to = target.begin();
    auto from = source.begin();
    while (to != target.end() || from != source.end()) {
        int order;
        if (from == source.end()) {
            order = -1;
        } else if (to == target.end()) {
            order = 1;
        } else {
            order = CZString::compareNames(to->first.c_str(), from->first.c_str());
        }
        if (order < 0) {
            to = target.erase(to);
        } else if (order > 0) {
            auto inserted = target.emplace_hint(to, from->first, Value());
            inserted->second.assignFrom(from->second);
            ++from;
        } else {
            to->second.assignFrom(from->second);
            ++to;
            ++from;
        }
    }
}

// ---- comparison ----

bool Value::operator==(const Value& other) const {
    if (m_type != other.m_type) {
        // A signed and an unsigned integer of the same value below 2147483647.
        if (m_type == intValue && other.m_type == uintValue)
            return other.m_value.uint_ < 2147483647u &&
                   m_value.int_ == static_cast<Int64>(other.m_value.uint_);
        if (m_type == uintValue && other.m_type == intValue)
            return m_value.uint_ < 2147483647u && other.m_value.int_ == static_cast<Int64>(m_value.uint_);
        return false;
    }
    switch (m_type) {
        case nullValue:
            return true;
        case intValue:
            return m_value.int_ == other.m_value.int_;
        case uintValue:
            return m_value.uint_ == other.m_value.uint_;
        case realValue:
            return m_value.real_ == other.m_value.real_;
        case booleanValue:
            return m_value.bool_ == other.m_value.bool_;
        case stringValue: {
            const char* a = m_value.string_;
            const char* b = other.m_value.string_;
            if (a == b) return true;
            if (a == nullptr || b == nullptr) return false;
            return CZString::compareNames(a, b) == 0;
        }
        default: {
            const ObjectValues& a = *m_value.map_;
            const ObjectValues& b = *other.m_value.map_;
            if (a.size() != b.size()) return false;
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (!(i->first == j->first) || !(i->second == j->second)) return false;
            }
            return true;
        }
    }
}

bool Value::operator<(const Value& other) const {
    if (m_type != other.m_type) return m_type < other.m_type;
    switch (m_type) {
        case nullValue:
            return false;
        case intValue:
            return m_value.int_ < other.m_value.int_;
        case uintValue:
            return m_value.uint_ < other.m_value.uint_;
        case realValue:
            return m_value.real_ < other.m_value.real_;
        case booleanValue:
            return m_value.bool_ < other.m_value.bool_;
        case stringValue: {
            const char* a = m_value.string_;
            const char* b = other.m_value.string_;
            if (a == nullptr || b == nullptr) return a == nullptr && b != nullptr;
            return CZString::compareNames(a, b) < 0;
        }
        default: {
            const ObjectValues& a = *m_value.map_;
            const ObjectValues& b = *other.m_value.map_;
            if (a.size() != b.size()) return a.size() < b.size();
            for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
                if (i->first < j->first) return true;
                if (j->first < i->first) return false;
                if (i->second < j->second) return true;
                if (j->second < i->second) return false;
            }
            return false;
        }
    }
}

int Value::compare(const Value& other) const {
    if (*this < other) return -1;
    if (other < *this) return 1;
    return 0;
}

}  // namespace Json
