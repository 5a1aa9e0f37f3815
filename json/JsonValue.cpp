// The value model: keys, construction, deep copy, assignment with reuse, comparison.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "json/JsonInternal.h"
#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

namespace {

const char kEmptyText[] = "";

// Lengths the allocator's interface can carry (its all-ones length means "unknown").
bool fitsAllocator(std::size_t length) {
    return length < ValueAllocator::unknown;
}

bool isContainer(unsigned type) {
    return type == arrayValue || type == objectValue;
}

// The work list of a walk: a stack kept inline for the first levels, so that walking a
// value of ordinary depth takes no heap block of its own.
template <class T>
class WorkStack {
public:
    bool empty() const { return m_size == 0; }
    void push(const T& item) {
        if (m_size < kInline)
            m_inline[m_size] = item;
        else
            m_spill.push_back(item);
        ++m_size;
    }
    T pop() {
        --m_size;
        if (m_size < kInline) return m_inline[m_size];
        T item = m_spill.back();
        m_spill.pop_back();
        return item;
    }

private:
    static const std::size_t kInline = 16;
    T m_inline[kInline];
    std::vector<T> m_spill;
    std::size_t m_size = 0;
};

}  // namespace

// Every walk below keeps its own work list, so nesting costs heap, not stack.
struct ValueTreeWalk {
    typedef Value::ObjectValues Map;
    typedef WorkStack<std::pair<Value*, const Value*> > Assignments;

    // Frees a map and every map below it: each nested container's map is taken out of its
    // value (left null) before the map holding it goes.
    // Out of line, so that destroying a plain value stays a few instructions.
    __attribute__((noinline)) static void release(Map* root) {
        WorkStack<Map*> pending;
        for (Map* map = root;;) {
            for (auto& entry : *map) {
                Value& child = entry.second;
                if (!isContainer(child.m_type)) continue;
                pending.push(child.m_value.map_);
                child.m_value = Value::ValueHolder();
                child.m_type = nullValue;
            }
            delete map;
            if (pending.empty()) return;
            map = pending.pop();
        }
    }

    typedef WorkStack<std::pair<const Map*, Map*> > Copies;

    // A deep copy of a map. The outermost copy copies each level structurally; a container
    // met inside it comes out empty and waits on that copy's work list for its own level.
    static Map* copy(const Map& source) {
        Copies*& copies = activeCopies();
        if (copies != nullptr) {
            Map* later = new Map;
            copies->push(std::make_pair(&source, later));
            return later;
        }
        Copies pending;
        copies = &pending;
        Map* root = nullptr;
        try {
            root = new Map(source);
            while (!pending.empty()) {
                const std::pair<const Map*, Map*> next = pending.pop();
                Map level(*next.first);
                next.second->swap(level);  // nodes keep their place, so queued maps stay valid
            }
        } catch (...) {
            copies = nullptr;
            if (root) release(root);
            throw;
        }
        copies = nullptr;
        return root;
    }

    // The work list of the copy running on this thread, or null.
    static Copies*& activeCopies() {
        static thread_local Copies* copies = nullptr;
        return copies;
    }

    // Assigns source to target; containers of the same type below are merged from the
    // work list instead of by recursion.
    static void assign(Value& target, const Value& source) {
        Assignments pending;
        assignOne(target, source, pending);
        while (!pending.empty()) {
            const std::pair<Value*, const Value*> next = pending.pop();
            assignOne(*next.first, *next.second, pending);
        }
    }

    // One element of a merge: same-type containers wait on the work list.
    static void assignElement(Value& target, const Value& source, Assignments& pending) {
        if (target.m_type == source.m_type && isContainer(target.m_type))
            pending.push(std::make_pair(&target, &source));
        else
            assignOne(target, source, pending);
    }

    static void assignOne(Value& target, const Value& other, Assignments& pending);
    static void assignMap(Value& target, const Value& other, Assignments& pending);

    // Equality of this level: types (with the signed and unsigned rule), scalars, texts,
    // and for containers the entry count.
    static bool equalHere(const Value& a, const Value& b) {
        if (a.m_type != b.m_type) return equalNumbers(a, b);
        switch (a.m_type) {
            case nullValue:
                return true;
            case intValue:
            case uintValue:
                return a.m_value.uint_ == b.m_value.uint_;
            case realValue:
                return a.m_value.real_ == b.m_value.real_;
            case booleanValue:
                return a.m_value.bool_ == b.m_value.bool_;
            case stringValue: {
                const char* x = a.m_value.string_;
                const char* y = b.m_value.string_;
                if (x == nullptr || y == nullptr) return x == y;
                return Value::CZString::sameNames(x, knownLength(a), y, knownLength(b));
            }
            default:
                return a.m_value.map_->size() == b.m_value.map_->size();
        }
    }
    // A signed and an unsigned integer of the same value below 2147483647; no other pair
    // of different types is equal.
    static bool equalNumbers(const Value& a, const Value& b) {
        typedef Value::Int64 Int64;
        if (a.m_type == intValue && b.m_type == uintValue)
            return b.m_value.uint_ < 2147483647u && a.m_value.int_ == static_cast<Int64>(b.m_value.uint_);
        if (a.m_type == uintValue && b.m_type == intValue)
            return a.m_value.uint_ < 2147483647u && b.m_value.int_ == static_cast<Int64>(a.m_value.uint_);
        return false;
    }
    // -1, 0 or 1 as operator< orders this level; 0 for containers with equal entry counts.
    static int compareHere(const Value& a, const Value& b);

    typedef Map::const_iterator Entry;
    struct Frame {
        Entry a, aEnd, b;
    };
    static Frame frameOf(const Value& a, const Value& b) {
        return Frame{a.m_value.map_->begin(), a.m_value.map_->end(), b.m_value.map_->begin()};
    }

    // Walks two containers that agree at their own level entry by entry, depth first.
    // visit(x, y) answers 0 to go on, descending into the two containers x and y hold,
    // which then agree at their level too; any other answer ends the walk with it.
    template <class Visit>
    static int walkPairs(const Value& a, const Value& b, Visit visit) {
        WorkStack<Frame> outer;
        for (Frame top = frameOf(a, b);;) {
            if (top.a == top.aEnd) {
                if (outer.empty()) return 0;
                top = outer.pop();
                continue;
            }
            const auto& x = *top.a++;
            const auto& y = *top.b++;
            const int result = visit(x, y);
            if (result != 0) return result;
            if (isContainer(x.second.m_type)) {
                outer.push(top);
                top = frameOf(x.second, y.second);
            }
        }
    }

    // Each level's keys and plain elements are checked before any container below it is
    // entered, so two descriptions that differ in a plain member near the top part there,
    // whatever their nested members hold; a nested pair's entry counts are read only when
    // its turn comes. Equality does not depend on the order of the checks.
    static bool equal(const Value& a, const Value& b) {
        if (!equalHere(a, b)) return false;
        if (!isContainer(a.m_type)) return true;
        typedef std::pair<const Map*, const Map*> Level;
        WorkStack<Level> pending;
        for (Level level(a.m_value.map_, b.m_value.map_);;) {
            Entry y = level.second->begin();
            for (const auto& x : *level.first) {
                if (!(x.first == y->first)) return false;
                if (!isContainer(x.second.m_type)) {
                    if (!equalHere(x.second, y->second)) return false;
                } else {
                    if (x.second.m_type != y->second.m_type) return false;
                    pending.push(Level(x.second.m_value.map_, y->second.m_value.map_));
                }
                ++y;
            }
            if (pending.empty()) return true;
            level = pending.pop();
            if (level.first->size() != level.second->size()) return false;
        }
    }

    // -1, 0 or 1 as the key order has it.
    static int keyOrder(const Value::CZString& x, const Value::CZString& y) {
        if (x.c_str() && y.c_str()) {
            const int names = Value::CZString::compareNames(x.c_str(), x.length(), y.c_str(), y.length());
            return names < 0 ? -1 : names > 0 ? 1 : 0;
        }
        return x.index() < y.index() ? -1 : x.index() > y.index() ? 1 : 0;
    }

    // Containers: fewer entries first, then entry by entry (key, then element), the first
    // entry that is not equivalent deciding.
    static int compare(const Value& a, const Value& b) {
        const int order = compareHere(a, b);
        if (order != 0 || !isContainer(a.m_type)) return order;
        return walkPairs(a, b, [](const Map::value_type& x, const Map::value_type& y) {
            const int keys = keyOrder(x.first, y.first);
            return keys != 0 ? keys : compareHere(x.second, y.second);
        });
    }

    // The length of a text the value owns; unknown for one it only points at.
    static std::uint32_t knownLength(const Value& value) {
        return value.m_allocated ? value.m_length : ValueAllocator::unknown;
    }

    static bool encloses(const Value& root, const Value& value) {
        if (!isContainer(root.m_type)) return false;
        WorkStack<const Map*> pending;
        for (const Map* map = root.m_value.map_;;) {
            for (const auto& entry : *map) {
                if (&entry.second == &value) return true;
                if (isContainer(entry.second.m_type)) pending.push(entry.second.m_value.map_);
            }
            if (pending.empty()) return false;
            map = pending.pop();
        }
    }
};

const Value::Int Value::minInt;
const Value::Int Value::maxInt;
const Value::UInt Value::maxUInt;
const Value::Int64 Value::minInt64;
const Value::Int64 Value::maxInt64;
const Value::UInt64 Value::maxUInt64;

// ---- CZString ----

void Value::CZString::takeCopy() {
    m_index = duplicate;
    if (m_length < sizeof m_inline && Detail::usesDefaultAllocator()) {
        std::memmove(m_inline, m_cstr, m_length + 1);
        m_cstr = m_inline;
        return;
    }
    m_cstr = valueAllocator()->makeMemberName(m_cstr);
    // Without memory the key keeps the empty name rather than a null pointer, which
    // would make it read as an index key.
    if (m_cstr == nullptr) {
        m_cstr = kEmptyText;
        m_index = noDuplication;
        m_length = 0;
    }
}

Value::CZString::CZString(const CZString& other)
    : m_cstr(other.m_cstr), m_index(other.m_index), m_length(other.m_length) {
    if (m_cstr != nullptr && m_index != noDuplication) takeCopy();
}

Value::CZString::~CZString() {
    if (m_cstr && m_index == duplicate && !isInline())
        valueAllocator()->releaseMemberName(const_cast<char*>(m_cstr));
}

Value::CZString& Value::CZString::operator=(const CZString& other) {
    CZString temp(other);
    swap(temp);
    return *this;
}

void Value::CZString::swap(CZString& other) {
    // Inline names change places with their buffers; pointers follow them.
    const bool mine = isInline();
    const bool theirs = other.isInline();
    char buffer[sizeof m_inline];
    std::memcpy(buffer, m_inline, sizeof buffer);
    std::memcpy(m_inline, other.m_inline, sizeof buffer);
    std::memcpy(other.m_inline, buffer, sizeof buffer);
    std::swap(m_cstr, other.m_cstr);
    std::swap(m_index, other.m_index);
    std::swap(m_length, other.m_length);
    if (theirs) m_cstr = m_inline;
    if (mine) other.m_cstr = other.m_inline;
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

Value::Value(ValueType type) : m_value(), m_type(type), m_allocated(0), m_length(0), m_comments(nullptr) {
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

Value::Value(Int64 value) : m_value(), m_type(intValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    m_value.int_ = value;
}

Value::Value(UInt64 value) : m_value(), m_type(uintValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    m_value.uint_ = value;
}

Value::Value(double value) : m_value(), m_type(realValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    m_value.real_ = value;
}

Value::Value(const char* value)
    : m_value(), m_type(stringValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    if (value == nullptr) value = kEmptyText;
    takeText(value, std::strlen(value));
}

Value::Value(const char* begin, const char* end)
    : m_value(), m_type(stringValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    std::size_t length = 0;
    if (begin == nullptr || end < begin) {
        begin = kEmptyText;
    } else {
        length = static_cast<std::size_t>(end - begin);
    }
    takeText(begin, length);
    // A NUL inside ends the text as every reader sees it.
    if (m_allocated) {
        const void* nul = std::memchr(m_value.string_, '\0', length);
        if (nul != nullptr)
            m_length = static_cast<std::uint32_t>(static_cast<const char*>(nul) - m_value.string_);
    }
}

void Value::takeText(const char* text, std::size_t length) {
    if (!fitsAllocator(length)) return;
    m_value.string_ = valueAllocator()->duplicateStringValue(text, static_cast<unsigned int>(length));
    m_allocated = m_value.string_ != nullptr;
    m_length = static_cast<std::uint32_t>(length);
}

Value::Value(const std::string& value) : Value(value.data(), value.data() + value.size()) {}

Value::Value(const StaticString& value)
    : m_value(), m_type(stringValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    m_value.string_ = const_cast<char*>(value.c_str());
}

Value::Value(bool value) : m_value(), m_type(booleanValue), m_allocated(0), m_length(0), m_comments(nullptr) {
    m_value.bool_ = value;
}

Value::Value(const Value& other)
    : m_value(), m_type(other.m_type), m_allocated(0), m_length(0), m_comments(nullptr) {
    switch (other.m_type) {
        case stringValue:
            if (other.m_value.string_)
                takeText(other.m_value.string_,
                         other.m_allocated ? other.m_length : std::strlen(other.m_value.string_));
            break;
        case arrayValue:
        case objectValue:
            m_value.map_ = ValueTreeWalk::copy(*other.m_value.map_);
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
      m_length(other.m_length),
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
        ValueTreeWalk::release(m_value.map_);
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
    std::swap(m_length, other.m_length);
}

void Value::resetTo(ValueType type) {
    Value fresh(type);
    // A null value has nothing to release.
    if (m_type == nullValue) {
        m_value = fresh.m_value;
        m_type = fresh.m_type;
        fresh.m_type = nullValue;
        return;
    }
    swap(fresh);
}

bool Value::encloses(const Value& root, const Value& value) {
    return ValueTreeWalk::encloses(root, value);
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
    if (isContainer(other.m_type)) {
        // A value moved into a part of itself keeps the copy semantics.
        if (encloses(other, *this)) return *this = static_cast<const Value&>(other);
        // Containers of the same type merge exactly as the copy does (reused entries, the
        // indices 0 to n - 1, nested comments); the taken value is independent of this one.
        if (other.m_type == m_type) {
            const Value taken(std::move(other));
            assignFrom(taken);
            return *this;
        }
    }
    Value taken(std::move(other));
    swap(taken);
    // Like the copy: another type leaves the target's comments, the same type replaces
    // them when the source has any.
    if (taken.m_type == m_type && taken.m_comments) std::swap(m_comments, taken.m_comments);
    return *this;
}

void Value::assignFrom(const Value& other) {
    ValueTreeWalk::assign(*this, other);
}

void ValueTreeWalk::assignOne(Value& target, const Value& other, Assignments& pending) {
    if (&target == &other) return;
    if (target.m_type != other.m_type) {
        Value copy(other);
        target.swap(copy);
        return;
    }
    switch (target.m_type) {
        case stringValue: {
            const char* text = other.m_value.string_;
            if (text == nullptr) {
                if (target.m_allocated) valueAllocator()->releaseStringValue(target.m_value.string_);
                target.m_value.string_ = nullptr;
                target.m_allocated = 0;
                break;
            }
            const std::size_t length = other.m_allocated ? other.m_length : std::strlen(text);
            // Only the allocator that made the block knows its room.
            if (target.m_allocated && other.m_allocated && fitsAllocator(length) &&
                valueAllocator()->blockHolds(target.m_value.string_, static_cast<unsigned int>(length))) {
                std::memcpy(target.m_value.string_, text, length + 1);
                target.m_length = static_cast<std::uint32_t>(length);
                break;
            }
            if (target.m_allocated) valueAllocator()->releaseStringValue(target.m_value.string_);
            target.m_value.string_ = nullptr;
            target.m_allocated = 0;
            target.takeText(text, length);
            break;
        }
        case arrayValue:
        case objectValue:
            assignMap(target, other, pending);
            break;
        default:
            target.m_value = other.m_value;
            break;
    }
    target.copyComments(other);
}

void ValueTreeWalk::assignMap(Value& self, const Value& other, Assignments& pending) {
    typedef Value::CZString CZString;
    typedef Value::UInt UInt;
    Map& target = *self.m_value.map_;
    const Map& source = *other.m_value.map_;
    if (self.m_type == arrayValue) {
        // Exactly the indices 0 to n - 1, each assigned from the source's element, a hole
        // reading as null; the source is only read.
        const UInt n = other.size();
        self.resize(n);
        auto from = source.lower_bound(CZString(0));
        auto to = target.begin();
        for (UInt i = 0; i < n; ++i) {
            const CZString key(static_cast<int>(i));
            while (to != target.end() && to->first < key) ++to;
            if (to == target.end() || !(to->first == key))
                to = target.emplace_hint(to, std::piecewise_construct, std::forward_as_tuple(key),
                                         std::tuple<>());
            const Value* element = &Value::null;
            if (from != source.end() && from->first == key) element = &(from++)->second;
            assignElement((to++)->second, *element, pending);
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
            order = keyOrder(to->first, from->first);
        }
        if (order < 0) {
            to = target.erase(to);
        } else if (order > 0) {
            auto inserted = target.emplace_hint(to, std::piecewise_construct,
                                                std::forward_as_tuple(from->first), std::tuple<>());
            assignElement(inserted->second, from->second, pending);
            ++from;
        } else {
            assignElement(to->second, from->second, pending);
            ++to;
            ++from;
        }
    }
}

// ---- comparison ----

bool Value::operator==(const Value& other) const {
    return ValueTreeWalk::equal(*this, other);
}

namespace {

template <class T>
int order(const T& a, const T& b) {
    if (a < b) return -1;
    if (b < a) return 1;
    return 0;
}

}  // namespace

int ValueTreeWalk::compareHere(const Value& a, const Value& b) {
    if (a.m_type != b.m_type) return a.m_type < b.m_type ? -1 : 1;
    switch (a.m_type) {
        case nullValue:
            return 0;
        case intValue:
            return order(a.m_value.int_, b.m_value.int_);
        case uintValue:
            return order(a.m_value.uint_, b.m_value.uint_);
        case realValue:
            return order(a.m_value.real_, b.m_value.real_);  // 0 with NaN: neither is less
        case booleanValue:
            return order(a.m_value.bool_, b.m_value.bool_);
        case stringValue: {
            const char* x = a.m_value.string_;
            const char* y = b.m_value.string_;
            if (x == nullptr || y == nullptr) return order(x != nullptr, y != nullptr);
            const int names = Value::CZString::compareNames(x, knownLength(a), y, knownLength(b));
            return names < 0 ? -1 : names > 0 ? 1 : 0;
        }
        default:
            return order(a.m_value.map_->size(), b.m_value.map_->size());
    }
}

bool Value::operator<(const Value& other) const {
    return ValueTreeWalk::compare(*this, other) < 0;
}

int Value::compare(const Value& other) const {
    return ValueTreeWalk::compare(*this, other);
}

}  // namespace StreamComponent
}  // namespace Json
