// The default string allocator, the process-wide allocator pointer and the shared null
// value. All three are constant-initialised and never destroyed, so values built or
// released by other initialisers, or during unloading, still find them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "json/JsonInternal.h"
#include "json/value.h"

namespace Json {
inline namespace StreamComponent {

namespace {

// The block of a text of that length: its size class, (length + 16) & ~15 bytes.
std::size_t blockSize(std::size_t length) {
    return (length + 16) & ~static_cast<std::size_t>(15);
}

// A copy of length characters and a NUL in its block; the size is computed in size_t so
// that it cannot wrap.
char* copyText(const char* text, std::size_t length) {
    if (text == nullptr || length > SIZE_MAX - 16) return nullptr;
    const std::size_t block = blockSize(length);
    char* copy = static_cast<char*>(std::malloc(block));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// Storage whose destructor never destroys what it holds.
union DefaultAllocatorStorage {
    DefaultValueAllocator allocator;
    constexpr DefaultAllocatorStorage() : allocator() {}
    ~DefaultAllocatorStorage() {}
};

union NullStorage {
    Value value;
    constexpr NullStorage() : value() {}
    ~NullStorage() {}
};

DefaultAllocatorStorage g_defaultAllocator;
ValueAllocator* g_allocator = &g_defaultAllocator.allocator;
const NullStorage g_null;

}  // namespace

const Value& Value::null = g_null.value;

ValueAllocator::~ValueAllocator() = default;
DefaultValueAllocator::~DefaultValueAllocator() = default;

char* DefaultValueAllocator::makeMemberName(const char* memberName) {
    return memberName ? copyText(memberName, std::strlen(memberName)) : nullptr;
}

void DefaultValueAllocator::releaseMemberName(char* memberName) {
    std::free(memberName);
}

char* DefaultValueAllocator::duplicateStringValue(const char* value, unsigned int length) {
    if (value == nullptr) return nullptr;
    return copyText(value, length == unknown ? std::strlen(value) : length);
}

void DefaultValueAllocator::releaseStringValue(char* value) {
    std::free(value);
}

bool ValueAllocator::blockHolds(const char*, unsigned int) {
    return false;
}

bool DefaultValueAllocator::blockHolds(const char* value, unsigned int length) {
    return value != nullptr && blockSize(std::strlen(value)) == blockSize(length);
}

ValueAllocator*& valueAllocator() {
    return g_allocator;
}

bool Detail::usesDefaultAllocator() {
    return g_allocator == &g_defaultAllocator.allocator;
}

}  // namespace StreamComponent
}  // namespace Json
