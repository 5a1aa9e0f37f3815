// Last error, error texts and fatal assertion reports.
//
// Every layer reports a failure as false or a negative result plus a per-thread
// 32-bit code: 0x1000xxxx for the base infrastructure, 0x1003xxxx for the component
// framework. A thread that never set a code reads 0; nothing clears a code. Error
// texts live in one process-wide table that any thread may read and fill; a text's
// pointer stays valid for the life of the process, also after the code's text is
// replaced. A failed internal consistency check prints one line to standard error and
// stops the process.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/String.h"

namespace General {
namespace Infra {

SC_API void setLastError(int32_t code);
SC_API int32_t getLastError();

struct ErrorMessageTableInternal;

// The process-wide table from error codes to texts. Created on first use and never
// destroyed, so lookups stay safe while the process exits.
class SC_API ErrorMessageTable {
public:
    static ErrorMessageTable& instance();
    // Stores the code's text (null is stored as ""), replacing an earlier one.
    void setMessage(int32_t code, const char* text);
    // The code's text, "" when it has none. Valid for the life of the process.
    const char* getMessage(int32_t code);

private:
    ErrorMessageTable();
    ErrorMessageTable(const ErrorMessageTable&) = delete;
    ErrorMessageTable& operator=(const ErrorMessageTable&) = delete;

    ErrorMessageTableInternal* m_internal;  // owned: {mutex, texts}
};

SC_API void setErrorMessage(int32_t code, const char* text);
SC_API void setErrorMessage(int32_t code, const flex_string& text);
SC_API const char* getErrorMessage(int32_t code);
SC_API flex_string getErrorMessageString(int32_t code);

[[noreturn]] SC_API void assertionFailed(const char* expression, const char* function, const char* file,
                                         int32_t line);
[[noreturn]] SC_API void assertionFailed(const char* expression, const char* message, const char* function,
                                         const char* file, int32_t line);
// Logs "custom_abort" and ends the process abnormally.
[[noreturn]] SC_API void custom_abort();

}  // namespace Infra
}  // namespace General

#define INFRA_ASSERT(expr)         \
    ((expr) ? static_cast<void>(0) \
            : ::General::Infra::assertionFailed(#expr, __PRETTY_FUNCTION__, __FILE__, __LINE__))
