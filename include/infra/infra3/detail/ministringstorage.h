// MiniStringStorage: a compact storage policy for flex_string.
//
// One pointer: null for the empty string, else a C-heap block holding the end pointer,
// the end-of-capacity pointer and then the characters (with room for a terminator).
// An empty string allocates nothing. Not thread-safe: one owner at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>

namespace General {
namespace Infra {

// Keeps a string's characters and bookkeeping in one heap block, so the object itself is a single
// pointer and swap only exchanges two pointers. Growth goes through reserve, which may move the
// block and so invalidates iterators and character pointers taken earlier. Elements are moved with
// realloc and memcpy, so E must be trivially copyable. Between calls the text carries no
// terminator; c_str writes it on demand.
template <typename E, class A = std::allocator<E> >
class MiniStringStorage {
    struct Block {
        E* end;
        E* capacityEnd;
    };

public:
    typedef E value_type;
    typedef E* iterator;
    typedef const E* const_iterator;
    typedef A allocator_type;
    typedef std::size_t size_type;
    typedef E& reference;

    explicit MiniStringStorage(const A&) : m_block(nullptr) {}
    MiniStringStorage(const MiniStringStorage& rhs) : m_block(nullptr) { assign(rhs.begin(), rhs.size()); }
    MiniStringStorage(const E* s, size_type len, const A&) : m_block(nullptr) { assign(s, len); }
    MiniStringStorage(size_type len, E c, const A&) : m_block(nullptr) {
        reserve(len);
        for (size_type i = 0; i < len; ++i) begin()[i] = c;
        // With len 0, reserve allocates nothing and the block stays null, hence the test.
        if (m_block) m_block->end = begin() + len;
    }
    MiniStringStorage& operator=(const MiniStringStorage& rhs) {
        if (this != &rhs) {
            // Emptying first keeps the old block for reuse, and leaves the right result when rhs
            // is empty, since assign then returns at once.
            resize(0, E());
            assign(rhs.begin(), rhs.size());
        }
        return *this;
    }
    ~MiniStringStorage() {
        assert(begin() <= end() && "begin() <= end()");
        std::free(m_block);
    }

    iterator begin() { return m_block ? chars() : nullptr; }
    const_iterator begin() const { return m_block ? chars() : nullptr; }
    iterator end() { return m_block ? m_block->end : nullptr; }
    const_iterator end() const { return m_block ? m_block->end : nullptr; }

    size_type size() const { return m_block ? static_cast<size_type>(m_block->end - chars()) : 0; }
    // The subtracted 1 is the terminator's element, so the byte count computed in reserve cannot
    // overflow.
    size_type max_size() const { return (std::numeric_limits<size_type>::max() - sizeof(Block)) / sizeof(E) - 1; }
    size_type capacity() const { return m_block ? static_cast<size_type>(m_block->capacityEnd - chars()) : 0; }

    // Grows to exactly the wanted capacity, with no slack: 10 chars with 8-byte pointers take 16 +
    // 11 = 27 bytes. If realloc fails, the old block is still owned and unchanged.
    void reserve(size_type wanted) {
        if (wanted <= capacity()) return;
        if (wanted > max_size()) throw std::length_error("MiniStringStorage");
        // Taken before realloc, because end points into the old block.
        const size_type oldSize = size();
        void* p = std::realloc(m_block, sizeof(Block) + (wanted + 1) * sizeof(E));
        if (p == nullptr) throw std::bad_alloc();
        m_block = static_cast<Block*>(p);
        m_block->end = chars() + oldSize;
        m_block->capacityEnd = chars() + wanted;
    }

    template <class InputIterator>
    void append(InputIterator b, InputIterator e) {
        const size_type extra = static_cast<size_type>(std::distance(b, e));
        if (extra == 0) return;
        // The source may lie inside this string: copy it out before growing.
        if (size() + extra > capacity()) {
            MiniStringStorage copy(*this);
            copy.reserve(size() + extra);
            for (; b != e; ++b) *copy.m_block->end++ = *b;
            // With size 5, capacity 5 and 3 more, the copy grows to 8; the old block is freed only
            // on return, after the source was read.
            swap(copy);
            return;
        }
        for (; b != e; ++b) *m_block->end++ = *b;
    }

    // Shrinking only moves end; the capacity stays.
    void resize(size_type newSize, E fill) {
        const size_type oldSize = size();
        if (newSize > oldSize) {
            reserve(newSize);
            for (size_type i = oldSize; i < newSize; ++i) chars()[i] = fill;
        }
        if (m_block) m_block->end = chars() + newSize;
    }

    void swap(MiniStringStorage& rhs) {
        Block* tmp = m_block;
        m_block = rhs.m_block;
        rhs.m_block = tmp;
    }

    // The write fits even at full capacity, thanks to the extra element from reserve.
    const E* c_str() const {
        static const E empty = E();
        if (m_block == nullptr) return &empty;
        *m_block->end = E();
        return chars();
    }
    const E* data() const { return c_str(); }
    A get_allocator() const { return A(); }

private:
    E* chars() const { return reinterpret_cast<E*>(m_block + 1); }
    // Overwrites from the start; s must not point into this block, which reserve may move.
    void assign(const E* s, size_type len) {
        if (len == 0) return;
        reserve(len);
        std::memcpy(chars(), s, len * sizeof(E));
        m_block->end = chars() + len;
    }

    Block* m_block;
};

}  // namespace Infra
}  // namespace General
