// Counting semaphores.
#include "core.h"

namespace host::kernel {
namespace {

// Keeps a count and a queue of waiting threads behind each semaphore control block. Obtaining
// takes one from the count or queues the caller; releasing hands the unit straight to the front
// waiter and raises the count only when nobody waits. So while threads are queued the count stays
// 0. Calls on an existing semaphore first look its object up from the control block and return
// NU_INVALID_SEMAPHORE when that finds nothing.
struct Semaphore : Object {
    UNSIGNED count = 0;
    OPTION suspend_type = NU_FIFO;
    WaitQueue waiters;
    Semaphore() : Object(Kind::Semaphore) {}
};

Semaphore *semaphore_of(NU_SEMAPHORE *s) { return find<Semaphore>(s, Kind::Semaphore); }

}  // namespace
}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Semaphore(NU_SEMAPHORE *semaphore, const CHAR *name, UNSIGNED initial_count,
                           OPTION suspend_type) {
    if (!semaphore) return NU_INVALID_SEMAPHORE;
    if (already_created(semaphore)) return NU_OBJECT_EXISTS;
    if (suspend_type != NU_FIFO && suspend_type != NU_PRIORITY) return NU_INVALID_SUSPEND;
    auto *s = new Semaphore;
    s->cb = semaphore;
    set_name(s, semaphore->sm_name, name);
    s->count = initial_count;
    s->suspend_type = suspend_type;
    // The queue's order is fixed here, before the object is published, so no waiter can join under
    // the wrong rule.
    s->waiters.by_priority = suspend_type == NU_PRIORITY;
    publish(s, semaphore->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Delete_Semaphore(NU_SEMAPHORE *semaphore) {
    Semaphore *s = semaphore_of(semaphore);
    if (!s) return NU_INVALID_SEMAPHORE;
    // The queue lives inside the object, so its waiters must be woken before the object is
    // retired. Their pending obtain calls return NU_SEMAPHORE_DELETED.
    resume_all(s->waiters, NU_SEMAPHORE_DELETED);
    retire(s, semaphore->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Obtain_Semaphore(NU_SEMAPHORE *semaphore, UNSIGNED suspend) {
    Semaphore *s = semaphore_of(semaphore);
    if (!s) return NU_INVALID_SEMAPHORE;
    if (s->count > 0) {
        s->count--;
        sim_point();
        return NU_SUCCESS;
    }
    if (suspend == NU_NO_SUSPEND) return NU_UNAVAILABLE;
    // Checked only once the count is known to be 0: a caller that cannot suspend may still take an
    // available unit.
    if (!can_suspend()) return NU_INVALID_SUSPEND;
    Waiter w;
    return host::kernel::suspend(NU_SEMAPHORE_SUSPEND, &s->waiters, &w, suspend);
}

STATUS NU_Release_Semaphore(NU_SEMAPHORE *semaphore) {
    Semaphore *s = semaphore_of(semaphore);
    if (!s) return NU_INVALID_SEMAPHORE;
    // With count 0 and one waiter, a release leaves the count at 0 and the waiter returns
    // NU_SUCCESS. A third thread calling obtain in between still finds 0 and cannot overtake it.
    if (Waiter *w = s->waiters.front()) {
        resume(w, NU_SUCCESS);
    } else {
        s->count++;
    }
    sim_point();
    return NU_SUCCESS;
}

UNSIGNED NU_Established_Semaphores(VOID) { return established(Kind::Semaphore); }

UNSIGNED NU_Semaphore_Pointers(NU_SEMAPHORE **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Semaphore, reinterpret_cast<void **>(pointer_list),
                         maximum_pointers);
}

STATUS NU_Semaphore_Information(NU_SEMAPHORE *semaphore, CHAR *name, UNSIGNED *current_count,
                                OPTION *suspend_type, UNSIGNED *tasks_waiting,
                                NU_TASK **first_task) {
    Semaphore *s = semaphore_of(semaphore);
    if (!s) return NU_INVALID_SEMAPHORE;
    copy_name(name, s);
    if (current_count) *current_count = s->count;
    if (suspend_type) *suspend_type = s->suspend_type;
    if (tasks_waiting) *tasks_waiting = s->waiters.size();
    if (first_task) *first_task = s->waiters.first_task();
    return NU_SUCCESS;
}

}  // extern "C"
