// Work that cannot run on the thread that asks for it: a component released inside its
// own delivery is destroyed here, once the delivery has returned.
//
// One lasting thread, started on first use and never stopped, runs the jobs in the order
// they were posted. Any thread may post.
#pragma once

namespace General {
namespace Stream {
namespace Detail {

// Runs job(argument) on the teardown thread.
void runOnTeardownThread(void (*job)(void*), void* argument);

}  // namespace Detail
}  // namespace Stream
}  // namespace General
