// Iterators over the entries of arrays and objects, and Value::begin and end.
#include <iterator>

#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

Value::iterator Value::begin() {
    if (m_type != arrayValue && m_type != objectValue) return iterator();
    return iterator(m_value.map_->begin(), m_value.map_);
}

Value::iterator Value::end() {
    if (m_type != arrayValue && m_type != objectValue) return iterator();
    return iterator(m_value.map_->end(), m_value.map_);
}

// A const value's iterators hold positions of the same map; only their access is
// read-only.
Value::const_iterator Value::begin() const {
    if (m_type != arrayValue && m_type != objectValue) return const_iterator();
    return const_iterator(m_value.map_->begin(), m_value.map_);
}

Value::const_iterator Value::end() const {
    if (m_type != arrayValue && m_type != objectValue) return const_iterator();
    return const_iterator(m_value.map_->end(), m_value.map_);
}

Value ValueIteratorBase::key() const {
    if (m_isNull) return Value();
    const Value::CZString& key = m_current->first;
    // A key without text belongs to an array entry, so its index serves as the key.
    if (key.c_str() == nullptr) return Value(static_cast<Value::Int>(key.index()));
    if (key.isStaticString()) return Value(StaticString(key.c_str()));
    return Value(key.c_str());
}

Value::UInt ValueIteratorBase::index() const {
    if (m_isNull || m_current->first.c_str() != nullptr) return Value::maxUInt;
    return static_cast<Value::UInt>(m_current->first.index());
}

const char* ValueIteratorBase::memberName() const {
    if (m_isNull || m_current->first.c_str() == nullptr) return "";
    return m_current->first.c_str();
}

ValueIteratorBase::difference_type ValueIteratorBase::computeDistance(const ValueIteratorBase& other) const {
    if (m_isNull || other.m_isNull) return 0;
    if (m_map == nullptr || other.m_map == nullptr) return std::distance(m_current, other.m_current);
    if (m_map != other.m_map) return 0;
    // Forward from here, stopping at the map's end; other not met there lies before this
    // position, so the count from other forward to here is the negative distance.
    const Value::ObjectValues::const_iterator end = m_map->end();
    difference_type steps = 0;
    for (Value::ObjectValues::iterator it = m_current; it != other.m_current; ++it, ++steps) {
        if (it == end) return -other.computeDistance(*this);
    }
    return steps;
}

}  // namespace StreamComponent
}  // namespace Json
