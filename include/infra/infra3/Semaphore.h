// The counting semaphore: a thread pends until another thread posts.
//
// The count runs from 0 to 0x7FFFFFFF and is kept by the platform; any thread may pend
// and post, and no lock of the library is involved. The semaphore is not destroyed
// while a thread waits on it. It neither logs nor sets the last error; a semaphore the
// platform cannot create is a fatal assertion.
#pragma once

#include "StreamComponent/Export.h"

namespace General {
namespace Infra {

struct SemaphoreInternal;

class SC_API CSemaphore {
public:
    explicit CSemaphore(int initialCount = 0);
    ~CSemaphore();
    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    // Waits without a time limit: 0 when a count was taken, -1 on failure.
    int pend();
    // Waits at most `milliseconds`: 0 when a count was taken, -1 on timeout or failure.
    int pend(unsigned int milliseconds);
    // Takes a count only if one is there at once: 0 when taken, -1 when not.
    int tryPend();
    // Adds one to the count: 0, or -1 when it would pass 0x7FFFFFFF.
    int post();

private:
    SemaphoreInternal* m_internal;  // owned: {m_handle}
};

}  // namespace Infra
}  // namespace General
