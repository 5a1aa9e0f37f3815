// Last error and fatal assertion reports.
//
// Every layer reports a failure as false or a negative result plus a per-thread
// 32-bit code: 0x1000xxxx for the base infrastructure, 0x1003xxxx for the component
// framework. A thread that never set a code reads 0; nothing clears a code. A failed
// internal consistency check prints one line to standard error and stops the process.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

SC_API void setLastError(int32_t code);
SC_API int32_t getLastError();

[[noreturn]] SC_API void assertionFailed(const char* expression, const char* function, const char* file,
                                         int32_t line);
[[noreturn]] SC_API void assertionFailed(const char* expression, const char* message, const char* function,
                                         const char* file, int32_t line);
[[noreturn]] SC_API void custom_abort();

}  // namespace Infra
}  // namespace General

#define INFRA_ASSERT(expr)                                                                          \
    ((expr) ? static_cast<void>(0)                                                                  \
            : ::General::Infra::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))
