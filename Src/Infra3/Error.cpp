#include "infra/infra3/Error.h"

#include <cstdio>
#include <cstdlib>

#include "Infra3/TlsSlots.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

void setLastError(int32_t code) {
    // Widened to pointer size with its sign, as the slot stores words.
    Detail::lastErrorSlot().setValue(reinterpret_cast<void*>(static_cast<intptr_t>(code)));
}

int32_t getLastError() { return static_cast<int32_t>(Detail::readSlot32(Detail::lastErrorSlot())); }

void assertionFailed(const char* expression, const char* function, const char* file, int32_t line) {
    fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld)\n", expression,
            function, file, static_cast<long>(line));
    custom_abort();
}

void assertionFailed(const char* expression, const char* message, const char* function, const char* file,
                     int32_t line) {
    fprintf(stderr, "***** Internal Program Error - assertion (%s) failed in %s: %s(%ld): %s\n", expression,
            function, file, static_cast<long>(line), message);
    custom_abort();
}

void custom_abort() {
    printInfo("custom_abort");
    abort();
}

}  // namespace Infra
}  // namespace General
