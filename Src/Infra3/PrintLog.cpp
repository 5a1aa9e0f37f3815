// Minimal logging core: level filter, formatting and output to the print procedure or
// standard output. The full facility (header, modules, observers, statistics) replaces it.
#include "infra/infra3/PrintLog.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace General {
namespace Infra {

namespace {
std::atomic<int> g_printLevel{4};
std::mutex g_procMutex;
TFunction1<void, const char*> g_printProc;
}  // namespace

int vprintLog(int level, const char*, const char*, const char*, int, const char*, const char* format,
              va_list args) {
    if (level < 1 || level > 6 || level > g_printLevel.load(std::memory_order_relaxed)) return 0;
    if (format == nullptr) return 0;
    char buffer[8192];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return 0;
    if (n > 8191) n = 8191;
    TFunction1<void, const char*> proc;
    {
        std::lock_guard<std::mutex> lock(g_procMutex);
        proc = g_printProc;
    }
    if (!proc.empty())
        proc(buffer);
    else
        fputs(buffer, stdout);
    return n;
}

int printLog(int level, const char* module, const char* file, const char* function, int line,
             const char* version, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprintLog(level, module, file, function, line, version, format, args);
    va_end(args);
    return n;
}

#define SC_LEVEL_WRAPPER(name, level)                                        \
    int name(const char* format, ...) {                                      \
        va_list args;                                                        \
        va_start(args, format);                                              \
        int n = vprintLog(level, "Unknown", "Unknown", "", 0, "", format, args); \
        va_end(args);                                                        \
        return n;                                                            \
    }
SC_LEVEL_WRAPPER(printInfo, 4)
SC_LEVEL_WRAPPER(printWarn, 3)
SC_LEVEL_WRAPPER(printError, 2)
SC_LEVEL_WRAPPER(printTrace, 5)
SC_LEVEL_WRAPPER(infof, 4)
SC_LEVEL_WRAPPER(warnf, 3)
SC_LEVEL_WRAPPER(errorf, 2)
SC_LEVEL_WRAPPER(tracef, 5)
#undef SC_LEVEL_WRAPPER

void setPrintLevel(int level) { g_printLevel.store(level, std::memory_order_relaxed); }
int getPrintLevel() { return g_printLevel.load(std::memory_order_relaxed); }

int setPrintProc(const TFunction1<void, const char*>& proc) {
    std::lock_guard<std::mutex> lock(g_procMutex);
    g_printProc = proc;
    return 0;
}

}  // namespace Infra
}  // namespace General
