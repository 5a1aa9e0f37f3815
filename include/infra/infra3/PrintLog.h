// The logging facility.
//
// A message carries a level (1 fatal, 2 error, 3 warn, 4 info, 5 trace, 6 debug), a
// module name, the source file, the function, the line, a version text and a
// printf-style format. It is printed when its level is at most the print level
// (initially 4). Any thread may log at any time; a message that is filtered out
// returns 0 and allocates nothing. Library code logs through the INFRA_* macros, which
// pass module and version "Unknown" and the call site.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "StreamComponent/Export.h"
#include "infra/infra3/Function.h"

namespace General {
namespace Infra {

SC_API int printLog(int level, const char* module, const char* file, const char* function, int line,
                    const char* version, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;
SC_API int vprintLog(int level, const char* module, const char* file, const char* function, int line,
                     const char* version, const char* format, va_list args);

SC_API int printInfo(const char* format, ...);
SC_API int printWarn(const char* format, ...);
SC_API int printError(const char* format, ...);
SC_API int printTrace(const char* format, ...);
SC_API int infof(const char* format, ...);
SC_API int warnf(const char* format, ...);
SC_API int errorf(const char* format, ...);
SC_API int tracef(const char* format, ...);

SC_API void setPrintLevel(int level);
SC_API int getPrintLevel();
// Replaces the print procedure; an empty one restores the console output. 0.
SC_API int setPrintProc(const TFunction1<void, const char*>& proc);

}  // namespace Infra
}  // namespace General

#define INFRA_SOURCE_FILE __FILE__
#define INFRA_FUNCTION __func__

#define INFRA_LOG(level, ...)                                                                   \
    ::General::Infra::printLog((level), "Unknown", INFRA_SOURCE_FILE, INFRA_FUNCTION, __LINE__, \
                               "Unknown", __VA_ARGS__)
#define INFRA_FATAL(...) INFRA_LOG(1, __VA_ARGS__)
#define INFRA_ERROR(...) INFRA_LOG(2, __VA_ARGS__)
#define INFRA_WARN(...) INFRA_LOG(3, __VA_ARGS__)
#define INFRA_INFO(...) INFRA_LOG(4, __VA_ARGS__)
#define INFRA_TRACE(...) INFRA_LOG(5, __VA_ARGS__)
#define INFRA_DEBUG(...) INFRA_LOG(6, __VA_ARGS__)
