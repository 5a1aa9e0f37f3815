/*
 * Runs a command line through the platform and waits for it, returning 0 on success, 1 for a null
 * pointer and -1 when the text is too long or the run fails.
 */
#include "infra/infra3/SystemCall.h"

#include <cstring>

#include "Platform/Platform.h"
#include "infra/infra3/PrintLog.h"

namespace General {
namespace Infra {

namespace {
const size_t kCommandLineSize = 260;
}

int systemCall(const char* commandLine) {
    if (commandLine == nullptr) return 1;
    // 259 characters pass and 260 do not, which leaves room for the terminating zero.
    if (strlen(commandLine) >= kCommandLineSize) {
        errorf("systemCall's input parameter is too long, command:%s\n", commandLine);
        return -1;
    }
    if (!Platform::runProcessAndWait(commandLine)) {
        warnf("systemCall CreateProcessA cmd:%s failed\n", commandLine);
        return -1;
    }
    return 0;
}

void systemCallNoResult(const char* commandLine) {
    systemCall(commandLine);
}

}  // namespace Infra
}  // namespace General

uint32_t Infra_getProcessId() {
    return General::Platform::currentProcessId();
}
