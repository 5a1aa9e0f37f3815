// Whether a CThread's system thread has ended, for code that must not wait for a body
// that can never report back (at process exit on Windows every other thread is ended
// before the library's exit hooks run).
#pragma once

#include "infra/infra3/Thread.h"

namespace General {
namespace Infra {
namespace Detail {

// True once the system thread started last by createThread has ended, whether or not
// its body returned; false while it runs, when none was started, or when the thread's
// record is held by another thread at the moment (never blocks on it).
bool systemThreadEnded(CThread& thread);

}  // namespace Detail
}  // namespace Infra
}  // namespace General
