// The library's string type: Loki's flex_string with 31 characters kept in place and
// longer text on the heap.
#pragma once

// Loki's flex headers use memcpy and std algorithms without including them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <loki/flex/flex_string.h>

#include "infra/infra3/detail/StringAllocator.h"

namespace General {
namespace Infra {

// The allocator is the library's own adapter (see detail/StringAllocator.h): Loki needs
// allocator members that std::allocator lost in C++20.
typedef ::flex_string<char, std::char_traits<char>, detail::StringAllocator<char>,
                      SmallStringOpt<AllocatorStringStorage<char, detail::StringAllocator<char> >, 31> >
    flex_string;

}  // namespace Infra
}  // namespace General
