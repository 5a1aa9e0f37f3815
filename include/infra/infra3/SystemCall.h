// Running a command line and the process id.
//
// systemCall starts the program named at the head of the command line, never through
// a shell (its text cannot run further commands), and blocks the calling thread until
// that program ends. Any thread may call it.
#pragma once

#include <cstdint>

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

// 0 when the program ran (its exit code is not read); 1 for a null command line; -1,
// with a log line, when the line has 260 characters or more or the program could not
// be started.
SC_API int systemCall(const char* commandLine);
SC_API void systemCallNoResult(const char* commandLine);

}  // namespace Infra
}  // namespace General

extern "C" SC_API uint32_t Infra_getProcessId();
