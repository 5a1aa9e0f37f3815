// The log-file writer. No log path can be set yet, so no line is written.
#include "Infra3/LogInternal.h"

namespace General {
namespace Infra {
namespace Detail {

int writeLogFile(const char*, int, const LogTime&) {
    return -1;
}

}  // namespace Detail
}  // namespace Infra
}  // namespace General
