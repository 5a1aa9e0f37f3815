// Internals of the file layer shared by its sources and reached by the tests.
#pragma once

#include <cstddef>
#include <string>

namespace General {
namespace Infra {
namespace Detail {

// The full buffer every file of the default file system gets.
constexpr size_t kFileBufferSize = 16384;

// text without the first occurrence of letter.
std::string removeFirst(const std::string& text, char letter);

// Sets the search handle the default file system gives next and returns the one it
// would have given: lets tests reach the end of the handle range.
int exchangeNextSearchHandle(int next);

}  // namespace Detail
}  // namespace Infra
}  // namespace General
