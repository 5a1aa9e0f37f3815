// The library's string type: Loki's flex_string with 31 characters kept in place and
// longer text on the heap.
#pragma once

// Loki's flex headers use memcpy and std algorithms without including them.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <loki/flex/flex_string.h>

namespace General {
namespace Infra {

typedef ::flex_string<char, std::char_traits<char>, std::allocator<char>,
                      SmallStringOpt<AllocatorStringStorage<char, std::allocator<char> >, 31> >
    flex_string;

}  // namespace Infra
}  // namespace General
