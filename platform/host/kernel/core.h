// The kernel's inner state, shared by its units. Not an interface: host/card.h,
// host/cpu_state.h, host/kernel.h and nucleus.h are.
#ifndef TARN_KERNEL_CORE_H
#define TARN_KERNEL_CORE_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/card.h"
#include "host/cpu_state.h"
#include "host/kernel.h"
#include "cpu.h"
#include "nucleus.h"
#include "switch.h"

namespace host::kernel {

// ---- objects ---------------------------------------------------------------------------
enum class Kind : uint8_t { Task, Hisr, Semaphore, EventGroup, Pipe, Queue, Timer, MemoryPool,
                            PartitionPool };
constexpr int kKinds = 9;

struct Object {
    Kind kind;
    void *cb = nullptr;             // the caller's control block
    char name[NU_MAX_NAME + 1] = {};  // terminated copy of the control block's name
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

// Copies name into the control block's 8-character field (padded with NULs) and into o.
void set_name(Object *o, char *cb_name, const CHAR *name);
// Registers o as created (its control block already points to it).
void add_object(Object *o);
// Points the control block at o and registers it.
void publish(Object *o, void *&k_impl);
// Forgets o, clears its control block, frees it; then a simulation point, since deleting
// may have woken waiters.
void retire(Object *o, void *&k_impl);
void remove_object(Object *o);
bool is_live(const Object *o);
// The object behind a control block's k_impl when it is live and of that kind.
Object *find_object(const void *cb, void *k_impl, Kind kind);
template <class T, class CB>
T *find(CB *cb, Kind kind) {
    return cb ? static_cast<T *>(find_object(cb, cb->k_impl, kind)) : nullptr;
}
// True when cb already holds a live object (a second creation is refused).
template <class CB>
bool already_created(CB *cb) {
    auto *o = static_cast<Object *>(cb->k_impl);
    return o && is_live(o) && o->cb == cb;
}
const std::vector<Object *> &objects(Kind kind);
UNSIGNED established(Kind kind);  // how many of that kind exist
// Fills at most max pointers of that kind's control blocks, in creation order.
UNSIGNED list_pointers(Kind kind, void **list, UNSIGNED max);
void copy_name(CHAR *dst, const Object *o);  // 8 characters, no terminator

// ---- virtual time ----------------------------------------------------------------------
struct Clock {
    Nanoseconds now = 0;
    Nanoseconds next_event = UINT64_MAX;
    Nanoseconds origin = 0;  // power-on time: the time base and decrementer start here
    // The running thread's last simulation point found nothing to do, and nothing it looks
    // at has changed since but the time: simulation points before this time have nothing to
    // do either (the next event or the deadline, whichever is first; 0: not settled).
    // Whatever changes the threads' readiness, the interrupt lines or enables, the running
    // thread, the condition or the outcome clears it; an earlier event lowers it.
    Nanoseconds settled_until = 0;
};
extern Clock the_clock;
inline Clock &clock() { return the_clock; }

// ---- threads and waiting ---------------------------------------------------------------
struct Thread;

// One suspended caller; lives on the waiting thread's stack.
struct Waiter {
    Thread *thread = nullptr;
    STATUS status = NU_SUCCESS;
    // messages
    const void *send_buffer = nullptr;
    void *receive_buffer = nullptr;
    UNSIGNED size = 0;
    UNSIGNED *actual = nullptr;
    // events
    UNSIGNED requested = 0;
    OPTION operation = 0;
    UNSIGNED *retrieved = nullptr;
    // memory
    UNSIGNED alignment = 0;
    void **result = nullptr;
};

// Suspended callers of one object, in arrival or priority order.
struct WaitQueue {
    std::deque<Waiter *> list;
    bool by_priority = false;
    void add(Waiter *w);
    bool remove(Waiter *w);
    Waiter *front() const { return list.empty() ? nullptr : list.front(); }
    UNSIGNED size() const { return static_cast<UNSIGNED>(list.size()); }
    NU_TASK *first_task() const;
};

// An entry of the kernel's tick list: a time-out, a sleep or an application timer.
struct TickEntry {
    uint64_t due = 0;
    bool armed = false;
    std::function<void()> expire;
};
void arm(TickEntry *e, uint64_t due_tick);
void disarm(TickEntry *e);
uint64_t ticks();

struct Thread : Object {
    bool hisr = false;
    uint8_t priority = 0;
    bool preempt = true;
    UNSIGNED time_slice = 0;
    UNSIGNED slice_left = 0;
    DATA_ELEMENT status = NU_READY;
    bool ready_linked = false;
    // stacks: the one the system gave (reported) and the host's own
    void *stack_base = nullptr;
    UNSIGNED stack_size = 0;
    uint8_t *host_map = nullptr;
    size_t host_map_size = 0;
    Context ctx;
    bool started = false;
    uint32_t msr = NU_ENABLE_INTERRUPTS;
    NU_TASK_ENTRY task_entry = nullptr;
    UNSIGNED argc = 0;
    void *argv = nullptr;
    NU_HISR_ENTRY hisr_entry = nullptr;
    UNSIGNED scheduled = 0;
    UNSIGNED activations = 0;
    // waiting
    Waiter *waiter = nullptr;
    WaitQueue *wait_queue = nullptr;
    TickEntry timeout;
    explicit Thread(bool is_hisr) : Object(is_hisr ? Kind::Hisr : Kind::Task), hisr(is_hisr) {}
    ~Thread() override;
};

// The scheduler's state.
struct Sched {
    bool powered = false;
    Context main_ctx, sched_ctx;
    uint8_t *sched_stack = nullptr;
    bool in_sched = false;             // the dispatcher's coroutine is executing
    Thread *running = nullptr;         // the thread whose coroutine is executing
    Thread *starting = nullptr;        // a thread switched to for the first time
    Thread *last_task = nullptr;       // the task that last had the processor
    Thread *active_hisr = nullptr;     // an HISR runs to completion once dispatched
    Thread *last_dispatched = nullptr; // null after idling
    Thread *paused = nullptr;          // left for the host only: resumed first
    int isr_depth = 0;                 // LISRs and device events running
    uint32_t msr = NU_ENABLE_INTERRUPTS;
    std::deque<Thread *> tasks[256];
    uint64_t task_bits[4] = {};
    std::deque<Thread *> hisrs[3];
    int hisr_count = 0;
    Thread *slice_expired = nullptr;
    // run_until
    std::function<bool()> until;
    Nanoseconds deadline = UINT64_MAX;
    bool recheck = false;              // an event fired: until() is to be looked at
    bool met = false;                  // until() was found true at a thread's point
    bool stop_at_idle = false;
    bool ended = false;
    BootResult result;
    bool trace_dispatch = false;
};
// Made on first use, never destroyed: static constructors and destructors of the system
// may call the kernel before power-on and at exit.
extern Sched *the_sched;
Sched *make_sched();
inline Sched &sched() {
    if (!the_sched) [[unlikely]] the_sched = make_sched();
    return *the_sched;
}

Thread *running();       // the thread whose code runs now (also inside its LISRs)
Thread *current_task();  // the running task, null in HISRs, LISRs and outside threads
bool can_suspend();      // a task runs, outside interrupts

// Host stack for a thread: at least max(requested, 256 KiB), with a guard page.
bool allocate_stack(Thread *t);
void release_stack(Thread *t);
UNSIGNED minimum_free_stack(const Thread *t);

void make_ready(Thread *t);
void unready(Thread *t);
void move_to_back(Thread *t);
void set_priority(Thread *t, uint8_t priority);
// Suspends the running task on q (null for none) with status; timeout in ticks (0 none,
// NU_SUSPEND for ever). Answers w->status once resumed.
STATUS suspend(DATA_ELEMENT status, WaitQueue *q, Waiter *w, UNSIGNED timeout);
// Resumes a waiter with a status (removing it from its queue and cancelling its time-out).
void resume(Waiter *w, STATUS status);
// Wakes every waiter of q with status (object deleted).
void resume_all(WaitQueue &q, STATUS status);
// Ends the running thread's run for good (finished or terminated task).
[[noreturn]] void leave_thread();
void activate_hisr(Thread *h);
void forget_thread(Thread *t);
void relinquish_running();  // the running task goes behind its equals  // before a thread's object goes away
void start_thread(Thread *t);  // prepares its coroutine (first switch runs its entry)

// A kernel call's simulation point: due events, interrupts, preemption. Busy waits and
// device accesses come here every few hundred nanoseconds: a settled thread returns at once.
void sim_point_slow();
inline void sim_point() {
    if (clock().now < clock().settled_until) return;
    sim_point_slow();
}
inline void unsettle() { clock().settled_until = 0; }

// ---- interrupts ------------------------------------------------------------------------
struct Lines {
    uint64_t pending[2] = {};
    uint64_t enabled[2] = {};
    uint64_t level[2] = {};  // level-triggered: stays pending until cleared
    NU_LISR_ENTRY lisr[ESAL_NUM_INT_VECTORS] = {};
    // A line both pending and enabled.
    bool any_pending() const { return (pending[0] & enabled[0]) | (pending[1] & enabled[1]); }
};
extern Lines the_lines;
void deliver_interrupts();
// A pending, enabled line while external input is enabled, outside interrupts: every
// simulation point asks.
inline bool interrupts_deliverable() {
    return (sched().msr & CPU_MSR_EE) && !sched().isr_depth && the_lines.any_pending();
}
void reset_interrupts();
void register_kernel_lisr(int vector, NU_LISR_ENTRY lisr);

// ---- clock and events ------------------------------------------------------------------
// Fires the events that are due; answers whether any fired.
bool fire_due_events();
inline Nanoseconds next_event_time() { return clock().next_event; }
uint64_t ns_to_timebase(Nanoseconds ns);
Nanoseconds timebase_to_ns_ceil(uint64_t tb);
void start_tick();

// ---- pacing ----------------------------------------------------------------------------
void set_pacing(Pacing p);
Pacing pacing();
// Real time: waits (host sleep and watched descriptors) until virtual time target is due
// on the wall clock; answers the virtual time reached (earlier when host input came).
Nanoseconds wait_until(Nanoseconds target);
// Real time: holds busy-running virtual time near the wall clock. Fast: looks at the
// watched host descriptors every so many charges. The busy path's part of it is inline:
// one count down per charge, the mode looked at only when it runs out.
struct Throttle {
    bool real_time = false;
    bool watching = false;
    unsigned countdown = 1;  // charges to the next look
};
constexpr unsigned kChargesPerLook = 1024;
// Reading the wall clock costs about as much as a register access: real-time pacing looks at
// it every few charges (well under a microsecond of virtual time apart).
constexpr unsigned kRealTimeChargesPerLook = 16;
extern Throttle the_throttle;
void throttle_slow();
inline void throttle() {
    if (--the_throttle.countdown) return;
    throttle_slow();
}
void poll_host_input();

// host::charge: the clock moves on, then a simulation point.
inline void advance(Nanoseconds ns) {
    clock().now += ns;
    throttle();
    sim_point();
}

// ---- start-up and fatal errors ---------------------------------------------------------
void run_start_up();  // creates the run-level task
void create_system_pools();
void create_timer_hisr();
void tick_lisr(INT vector);
[[noreturn]] void fatal(INT code);

// ---- memory blocks (pools and partitions) ----------------------------------------------
// Every block handed out, so a free finds its pool.
struct BlockOwner {
    Object *pool;
    uintptr_t chunk;  // start of the block with its header
    size_t length;
};
void add_block(uintptr_t user, BlockOwner owner);
bool take_block(uintptr_t user, Kind kind, BlockOwner *owner);
void drop_blocks_of(Object *pool);
size_t block_capacity(const void *memory);  // bytes a pool block holds; 0: none

}  // namespace host::kernel

#endif
