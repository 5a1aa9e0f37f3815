// StringAllocator: the allocator under the library's string type.
//
// Loki's flex_string reaches allocator members that C++20 took out of std::allocator:
// the pointer and reference typedefs, max_size() and allocate() with a placement hint.
// This adapter keeps them, on top of std::allocator, so the string type is one and the
// same type (and mangles alike) for C++17, C++20 and C++23 hosts. It holds no state;
// every instance equals every other.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <type_traits>

namespace General {
namespace Infra {
namespace detail {

template <typename T>
class StringAllocator {
public:
    typedef T value_type;
    typedef T* pointer;
    typedef const T* const_pointer;
    typedef T& reference;
    typedef const T& const_reference;
    typedef std::size_t size_type;
    typedef std::ptrdiff_t difference_type;
    typedef std::true_type is_always_equal;
    typedef std::true_type propagate_on_container_move_assignment;

    template <typename U>
    struct rebind {
        typedef StringAllocator<U> other;
    };

    StringAllocator() noexcept {}
    template <typename U>
    StringAllocator(const StringAllocator<U>&) noexcept {}

    // The hint is what the C++17 allocator took and ignored.
    pointer allocate(size_type n, const void* /*hint*/ = nullptr) { return std::allocator<T>().allocate(n); }
    void deallocate(pointer p, size_type n) noexcept { std::allocator<T>().deallocate(p, n); }
    size_type max_size() const noexcept { return std::numeric_limits<size_type>::max() / sizeof(T); }
};

template <typename T, typename U>
inline bool operator==(const StringAllocator<T>&, const StringAllocator<U>&) noexcept {
    return true;
}
template <typename T, typename U>
inline bool operator!=(const StringAllocator<T>&, const StringAllocator<U>&) noexcept {
    return false;
}

}  // namespace detail
}  // namespace Infra
}  // namespace General
