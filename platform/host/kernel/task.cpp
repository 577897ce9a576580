// Task and HISR services.
#include <algorithm>

#include "core.h"
#include "cpu.h"

// Creates, controls and removes tasks and HISRs, each a Thread object tied to the caller's control
// block, and lets the current task wait for a device. Both kinds are built by new_thread; a task
// may be made ready at once, while a HISR runs only after it is activated. A thread that waits
// does so through suspend, with a Waiter on its own stack. Calls that can change which thread
// should run update the state first and then call sim_point.
VOID *volatile TCD_Current_Thread;
INT TCD_Protect_Save;

namespace host::kernel {
namespace {

constexpr UNSIGNED kMinStack = 256;

Thread *task_of(NU_TASK *t) { return find<Thread>(t, Kind::Task); }
Thread *hisr_of(NU_HISR *h) { return find<Thread>(h, Kind::Hisr); }

// A thread's stack and registration, common to tasks and HISRs; null when the host has no
// memory for its stack.
template <class CB>
Thread *new_thread(bool hisr, CB *cb, const CHAR *name, OPTION priority, VOID *stack,
                   UNSIGNED stack_size) {
    auto *t = new Thread(hisr);
    t->cb = cb;
    t->priority = priority;
    t->stack_base = stack;
    t->stack_size = stack_size;
    // Done before the control block is touched or the object published, so on failure deleting the
    // object is all the cleanup needed.
    if (!allocate_stack(t)) {
        delete t;
        return nullptr;
    }
    set_name(t, cb->tc_name, name);
    cb->tc_kind = hisr ? 2 : 1;
    publish(t, cb->k_impl);
    start_thread(t);
    return t;
}

// Removes a thread's object; the caller has checked that it no longer runs.
template <class CB>
void delete_thread(Thread *t, CB *cb) {
    // The scheduler's side is dropped first, while the object still exists; t must not be used
    // after retire.
    forget_thread(t);
    retire(t, cb->k_impl);
}

// Waits on no queue, so only a resume or a termination ends it. The Waiter stays valid because
// this frame lives until suspend returns.
void pure_suspend_self() {
    Waiter w;
    suspend(NU_PURE_SUSPEND, nullptr, &w, NU_SUSPEND);
}

}  // namespace
}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Task(NU_TASK *task, const CHAR *name, NU_TASK_ENTRY entry, UNSIGNED argc,
                      VOID *argv, VOID *stack_address, UNSIGNED stack_size, OPTION priority,
                      UNSIGNED time_slice, OPTION preempt, OPTION auto_start) {
    if (!task) return NU_INVALID_TASK;
    if (already_created(task)) return NU_OBJECT_EXISTS;
    if (!entry) return NU_INVALID_ENTRY;
    if (!stack_address) return NU_INVALID_MEMORY;
    if (stack_size < kMinStack) return NU_INVALID_SIZE;
    if (preempt != NU_PREEMPT && preempt != NU_NO_PREEMPT) return NU_INVALID_PREEMPT;
    if (auto_start != NU_START && auto_start != NU_NO_START) return NU_INVALID_START;
    Thread *t = new_thread(false, task, name, priority, stack_address, stack_size);
    if (!t) return NU_NO_MEMORY;
    // These fields are filled in before make_ready, because the new task may run as early as the
    // sim_point below.
    t->preempt = preempt == NU_PREEMPT;
    t->time_slice = time_slice;
    t->slice_left = time_slice;
    t->task_entry = entry;
    t->argc = argc;
    t->argv = argv;
    if (auto_start == NU_START) {
        t->status = NU_READY;
        make_ready(t);
        sim_point();
    } else {
        // The task has no waiter in this state; NU_Resume_Task relies on that to start it by
        // simply making it ready.
        t->status = NU_PURE_SUSPEND;
    }
    return NU_SUCCESS;
}

STATUS NU_Delete_Task(NU_TASK *task) {
    Thread *t = task_of(task);
    if (!t) return NU_INVALID_TASK;
    // A live task must be terminated before it can be deleted.
    if (t->status != NU_FINISHED && t->status != NU_TERMINATED) return NU_INVALID_DELETE;
    delete_thread(t, task);
    return NU_SUCCESS;
}

STATUS NU_Terminate_Task(NU_TASK *task) {
    Thread *t = task_of(task);
    if (!t) return NU_INVALID_TASK;
    if (t->status == NU_FINISHED || t->status == NU_TERMINATED) return NU_SUCCESS;
    // The waiter lies on the stack of the task being ended, so it must come off its queue, and the
    // timeout must be disarmed, before anything could try to resume it.
    if (t->wait_queue) t->wait_queue->remove(t->waiter);
    t->wait_queue = nullptr;
    t->waiter = nullptr;
    disarm(&t->timeout);
    unready(t);
    t->status = NU_TERMINATED;
    // A task ending itself gives up the processor here. In an interrupt, running() is merely the
    // interrupted thread, so the handler carries on and returns normally.
    if (t == running() && !host::in_interrupt()) leave_thread();
    return NU_SUCCESS;
}

STATUS NU_Suspend_Task(NU_TASK *task) {
    Thread *t = task_of(task);
    if (!t) return NU_INVALID_TASK;
    // The current task has to block inside this call, so it goes through suspend and returns only
    // after being resumed.
    if (t == current_task()) {
        pure_suspend_self();
        return NU_SUCCESS;
    }
    // Only a ready task can be put aside here; one that waits already keeps waiting.
    if (t->status != NU_READY) return t->status == NU_PURE_SUSPEND ? NU_SUCCESS : NU_INVALID_SUSPEND;
    unready(t);
    t->status = NU_PURE_SUSPEND;
    return NU_SUCCESS;
}

STATUS NU_Resume_Task(NU_TASK *task) {
    Thread *t = task_of(task);
    if (!t) return NU_INVALID_TASK;
    // Only a pure suspension can be lifted here: a task that sleeps or waits for a semaphore gives
    // NU_INVALID_RESUME.
    if (t->status != NU_PURE_SUSPEND) return NU_INVALID_RESUME;
    // A task that suspended itself is blocked inside suspend and must be woken through its waiter.
    // One put aside by another task, or created with NU_NO_START, has none and just becomes ready.
    if (t->waiter) {
        resume(t->waiter, NU_SUCCESS);
    } else {
        t->status = NU_READY;
        make_ready(t);
    }
    sim_point();
    return NU_SUCCESS;
}

VOID NU_Relinquish(VOID) {
    if (current_task()) relinquish_running();
}

VOID NU_Sleep(UNSIGNED ticks) {
    Thread *t = current_task();
    if (!t) return;
    // Zero ticks means no sleep at all, only a turn for others.
    if (ticks == 0) {
        NU_Relinquish();
        return;
    }
    Waiter w;
    suspend(NU_SLEEP_SUSPEND, nullptr, &w, ticks);
}

}  // extern "C"

namespace host::kernel {
namespace {

// A task waiting for a device: on a queue of its own, so that a termination (which takes a
// waiter off its queue) leaves the completion event nothing to resume.
struct DeviceWait : Waiter {
    // Tells apart two waits whose objects occupy the same stack address at different times. If
    // wait 1 is terminated and wait 2 lands at its address, the event carrying serial 1 finds
    // serial 2 and resumes nobody.
    uint64_t serial = 0;
};
WaitQueue device_waits;
uint64_t device_wait_serial = 0;
constexpr DATA_ELEMENT kDriverSuspend = 10;

// Whether a thread other than t is ready to run.
bool others_ready(const Thread *t) {
    Sched &s = sched();
    if (s.hisr_count) return true;
    for (int w = 0; w < 4; w++) {
        uint64_t bits = s.task_bits[w];
        // The task's own bit is masked when it is alone at its priority. For priority 70 that is
        // bit 6 of word 1; with a second task at 70 the bit stays and counts as another ready
        // thread.
        if (t->priority / 64 == w && s.tasks[t->priority].size() == 1) bits &= ~(1ull << (t->priority % 64));
        if (bits) return true;
    }
    return false;
}

}  // namespace
}  // namespace host::kernel

bool host::wait_for_device(Nanoseconds at) {
    Thread *t = current_task();
    if (!t || !(sched().msr & CPU_MSR_EE)) return false;
    if (at <= clock().now) return true;
    // While no other thread is ready the dispatcher would only idle: the clock moves on from
    // event to event without a switch, until the completion or until an event readies
    // another thread (one more urgent preempts here as it would anyway).
    for (;;) {
        Nanoseconds now = clock().now;
        if (now >= at) return true;
        if (others_ready(t)) break;
        Nanoseconds to = std::min(std::min(next_event_time(), sched().deadline), at);
        advance(to - now);
    }
    DeviceWait w;
    w.serial = ++device_wait_serial;
    Waiter *key = &w;
    uint64_t serial = w.serial;
    EventId done = schedule_at(at, [key, serial] {
        for (Waiter *x : device_waits.list) {
            if (x == key && static_cast<DeviceWait *>(x)->serial == serial) {
                resume(x, NU_SUCCESS);
                return;
            }
        }
    });
    suspend(kDriverSuspend, &device_waits, &w, 0);
    cancel_event(done);
    return true;
}

extern "C" {

NU_TASK *NU_Current_Task_Pointer(VOID) {
    Thread *t = current_task();
    return t ? static_cast<NU_TASK *>(t->cb) : nullptr;
}

OPTION NU_Change_Preemption(OPTION preempt) {
    Thread *t = current_task();
    if (!t) return NU_NO_PREEMPT;
    OPTION old = t->preempt ? NU_PREEMPT : NU_NO_PREEMPT;
    // An invalid value changes nothing and just reads the current setting.
    if (preempt != NU_PREEMPT && preempt != NU_NO_PREEMPT) return old;
    t->preempt = preempt == NU_PREEMPT;
    unsettle();
    sim_point();
    return old;
}

OPTION NU_Change_Priority(NU_TASK *task, OPTION new_priority) {
    Thread *t = task_of(task);
    if (!t) return 0;
    OPTION old = t->priority;
    // The old value is saved beforehand, as set_priority replaces it. An unknown task yields 0
    // instead.
    set_priority(t, new_priority);
    sim_point();
    return old;
}

UNSIGNED NU_Established_Tasks(VOID) { return established(Kind::Task); }

UNSIGNED NU_Task_Pointers(NU_TASK **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Task, reinterpret_cast<void **>(pointer_list), maximum_pointers);
}

STATUS NU_Task_Information(NU_TASK *task, CHAR *name, DATA_ELEMENT *status,
                           UNSIGNED *scheduled_count, OPTION *priority, OPTION *preempt,
                           UNSIGNED *time_slice, VOID **stack_base, UNSIGNED *stack_size,
                           UNSIGNED *minimum_stack) {
    Thread *t = task_of(task);
    if (!t) return NU_INVALID_TASK;
    copy_name(name, t);
    // Each output is optional: a null pointer means the caller does not want that value.
    if (status) *status = t->status;
    if (scheduled_count) *scheduled_count = t->scheduled;
    if (priority) *priority = t->priority;
    if (preempt) *preempt = t->preempt ? NU_PREEMPT : NU_NO_PREEMPT;
    if (time_slice) *time_slice = t->time_slice;
    if (stack_base) *stack_base = t->stack_base;
    if (stack_size) *stack_size = t->stack_size;
    if (minimum_stack) *minimum_stack = minimum_free_stack(t);
    return NU_SUCCESS;
}

// ---- HISRs ------------------------------------------------------------------------------

STATUS NU_Create_HISR(NU_HISR *hisr, const CHAR *name, NU_HISR_ENTRY entry, OPTION priority,
                      VOID *stack_address, UNSIGNED stack_size) {
    if (!hisr) return NU_INVALID_HISR;
    if (already_created(hisr)) return NU_OBJECT_EXISTS;
    if (!entry) return NU_INVALID_ENTRY;
    // HISRs have three priorities, 0 to 2, unlike tasks, whose ready bits cover 256.
    if (priority > 2) return NU_INVALID_PRIORITY;
    if (!stack_address) return NU_INVALID_MEMORY;
    if (stack_size < kMinStack) return NU_INVALID_SIZE;
    Thread *h = new_thread(true, hisr, name, priority, stack_address, stack_size);
    if (!h) return NU_NO_MEMORY;
    // Nothing readies the HISR here; it stays idle until NU_Activate_HISR.
    h->preempt = false;
    h->hisr_entry = entry;
    return NU_SUCCESS;
}

STATUS NU_Delete_HISR(NU_HISR *hisr) {
    Thread *h = hisr_of(hisr);
    if (!h) return NU_INVALID_HISR;
    // Refused while the HISR is the active one or still linked as ready, since the scheduler would
    // be left holding a deleted thread.
    if (h == sched().active_hisr || h->ready_linked) return NU_INVALID_DELETE;
    delete_thread(h, hisr);
    return NU_SUCCESS;
}

STATUS NU_Activate_HISR(NU_HISR *hisr) {
    Thread *h = hisr_of(hisr);
    if (!h) return NU_INVALID_HISR;
    activate_hisr(h);
    sim_point();
    return NU_SUCCESS;
}

NU_HISR *NU_Current_HISR_Pointer(VOID) {
    Thread *t = running();
    // During an interrupt running() still names the interrupted thread, so even if that is a HISR
    // the answer is null.
    return t && t->hisr && !host::in_interrupt() ? static_cast<NU_HISR *>(t->cb) : nullptr;
}

UNSIGNED NU_Established_HISRs(VOID) { return established(Kind::Hisr); }

UNSIGNED NU_HISR_Pointers(NU_HISR **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Hisr, reinterpret_cast<void **>(pointer_list), maximum_pointers);
}

STATUS NU_HISR_Information(NU_HISR *hisr, CHAR *name, UNSIGNED *scheduled_count,
                           DATA_ELEMENT *priority, VOID **stack_base, UNSIGNED *stack_size,
                           UNSIGNED *minimum_stack) {
    Thread *h = hisr_of(hisr);
    if (!h) return NU_INVALID_HISR;
    copy_name(name, h);
    if (scheduled_count) *scheduled_count = h->scheduled;
    if (priority) *priority = h->priority;
    if (stack_base) *stack_base = h->stack_base;
    if (stack_size) *stack_size = h->stack_size;
    if (minimum_stack) *minimum_stack = minimum_free_stack(h);
    return NU_SUCCESS;
}

}  // extern "C"
