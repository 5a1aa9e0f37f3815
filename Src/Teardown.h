// Work that cannot run on the thread that asks for it: a component released inside its
// own delivery, or inside another helper's delivery or procedure, is destroyed here, and
// a start, stop or group change asked for there is finished here, once the delivery has
// returned.
//
// One lasting thread, started on first use and never stopped, runs the jobs in the order
// they were posted. Any thread may post.
#pragma once

namespace General {
namespace Stream {
namespace Detail {

// Runs job(argument) on the teardown thread.
void runOnTeardownThread(void (*job)(void*), void* argument);

// Marks this thread as delivering to an object until the scope ends (scopes nest), so
// that the object, released meanwhile, knows it must not be destroyed on this thread.
// Every helper enters one for its frame deliveries and for the calls in which it fires
// host procedures: any() is then the one answer, for every helper, to "is this thread
// inside a procedure of the library", whichever helper's procedure it is.
class DeliveryScope {
public:
    explicit DeliveryScope(const void* object);
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

    // true while this thread is inside a scope of the object.
    static bool inside(const void* object);
    // true while this thread is inside a scope of any object.
    static bool any();
    // The number of scopes this thread is inside, of all objects.
    static int depth();

private:
    const void* m_object;
    DeliveryScope* m_outer;
};

}  // namespace Detail
}  // namespace Stream
}  // namespace General
