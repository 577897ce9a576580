// The dispatcher: coroutines for tasks and HISRs on one host thread, priority scheduling,
// simulation points, and running the card for the host (power_on, run_until, end_boot).
//
// Three kinds of context take turns: the host's own (main, where run_until is called), the
// dispatcher's coroutine, and the threads' coroutines. Threads always hand back to the
// dispatcher, which picks the next one; the dispatcher hands back to main when run_until's
// condition or deadline is reached.
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core.h"

#if defined(__SANITIZE_ADDRESS__)
#define TARN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARN_ASAN 1
#endif
#endif
#ifdef TARN_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace host::kernel {
namespace {

// The unit for guard pages and stack sizes. A mapped thread stack is, from the bottom up, one
// guard page, the red zone, then the space the thread is meant to use.
constexpr size_t kPage = 4096;
#ifdef TARN_ASAN
constexpr size_t kMinHostStack = 1024 * 1024;  // instrumented frames are larger
#else
constexpr size_t kMinHostStack = 256 * 1024;
#endif
constexpr size_t kRedZone = 4096;  // lowest bytes above the guard page: must stay untouched
// LISRs while idle and a fatal error found at a switch run here: as roomy as any thread.
constexpr size_t kSchedStack = 4 * kMinHostStack;

// Returns when some other context switches back to from. With from_ends the sanitizer gets a null
// save slot, which tells it to free the leaving coroutine's fake stack, so such a context must not
// be resumed.
void switch_context(Context &from, Context &to, bool from_ends = false) {
#ifdef TARN_ASAN
    __sanitizer_start_switch_fiber(from_ends ? nullptr : &from.fake_stack, to.stack_bottom,
                                   to.stack_size);
#endif
    switch_raw(from, to);
#ifdef TARN_ASAN
    __sanitizer_finish_switch_fiber(from.fake_stack, nullptr, nullptr);
#else
    (void)from_ends;
#endif
}

// First code on a new coroutine: tell the sanitizer where we came from.
void arrived(Context *came_from_main) {
#ifdef TARN_ASAN
    const void *bottom = nullptr;
    size_t size = 0;
    __sanitizer_finish_switch_fiber(nullptr, &bottom, &size);
    // Main's stack bounds are not known until the first switch away from it reports them. They are
    // kept because every later switch to main must announce them.
    if (came_from_main) {
        came_from_main->stack_bottom = const_cast<void *>(bottom);
        came_from_main->stack_size = size;
    }
#else
    (void)came_from_main;
#endif
}

// A lower number is more urgent: the lowest set bit of the first non-zero word wins. Priority 70
// is bit 6 of word 1, so 1 * 64 + 6 gives 70 back. Returns -1 when no task is ready.
int top_priority() {
    for (int w = 0; w < 4; w++) {
        if (sched().task_bits[w]) return w * 64 + __builtin_ctzll(sched().task_bits[w]);
    }
    return -1;
}

void set_bit(int p) { sched().task_bits[p / 64] |= 1ull << (p % 64); }
// Call this after taking a task off its list. A bit left set over an empty list would make pick()
// take the front of nothing.
void clear_bit_if_empty(int p) {
    if (sched().tasks[p].empty()) sched().task_bits[p / 64] &= ~(1ull << (p % 64));
}

// in_sched is down while the host has control, because run_until refuses to start when it is set.
// The call returns when the host next runs the card.
void to_main() {
    unsettle();
    sched().in_sched = false;
    switch_context(sched().sched_ctx, sched().main_ctx);
    sched().in_sched = true;
}

// Leaves the running thread's coroutine for the dispatcher; returns when it is resumed.
void yield_to_sched() {
    unsettle();
    Thread *t = sched().running;
    switch_context(t->ctx, sched().sched_ctx);
}

// Leaves from whichever coroutine is active, thread or dispatcher, without unwinding its stack.
// run_until returns the stored result once ended is set, so it does not switch back in here.
[[noreturn]] void to_main_for_good() {
    unsettle();
    if (Thread *t = sched().running) {
        sched().running = nullptr;
        switch_context(t->ctx, sched().main_ctx, true);
    } else {
        sched().in_sched = false;
        switch_context(sched().sched_ctx, sched().main_ctx, true);
    }
    std::fprintf(stderr, "kernel: an ended boot was resumed\n");
    std::abort();
}

// Events go before interrupts, so a line raised by an event can be delivered in the same pass.
// While events fire, isr_depth is raised: current_task() is then null and notify() does not
// switch.
void service() {
    if (clock().now >= clock().next_event) {
        sched().isr_depth++;
        if (fire_due_events()) {
            sched().recheck = true;
            unsettle();
        }
        sched().isr_depth--;
    }
    if (interrupts_deliverable()) deliver_interrupts();
}

// A HISR is not preempted here, and a waiting HISR displaces any task. A task that an event or
// LISR took off the ready list must also leave, even with preemption off. Otherwise only a
// strictly lower number preempts: with priority 10 running, a ready 9 takes over and another 10
// waits.
bool need_preempt() {
    Thread *t = sched().running;
    if (t->hisr) return false;
    if (sched().hisr_count) return true;
    if (!t->ready_linked) return true;
    if (!t->preempt) return false;
    int top = top_priority();
    return top >= 0 && top < t->priority;
}

// The host's condition is tested before the deadline, so a run in which both are reached reports
// Stopped. met and recheck are used up here, or the next run would stop on an old answer.
bool stop_requested() {
    if (sched().met) {
        sched().met = false;
        sched().result.outcome = Outcome::Stopped;
        return true;
    }
    if (sched().recheck) {
        sched().recheck = false;
        if (sched().until && sched().until()) {
            sched().result.outcome = Outcome::Stopped;
            return true;
        }
    }
    if (clock().now >= sched().deadline) {
        sched().result.outcome = Outcome::TimeLimit;
        return true;
    }
    return false;
}

// A HISR that gave way before finishing its activations stays in active_hisr and goes on ahead of
// everything else. Taking one off its list moves it from ready_linked to active_hisr, the two
// states activate_hisr() looks at.
Thread *pick() {
    if (sched().active_hisr) return sched().active_hisr;
    for (auto &list : sched().hisrs) {
        if (list.empty()) continue;
        Thread *h = list.front();
        list.pop_front();
        h->ready_linked = false;
        sched().hisr_count--;
        sched().active_hisr = h;
        return h;
    }
    // A task with preemption off keeps its turn even when a more urgent one is ready, until it
    // waits or last_task is cleared.
    Thread *last = sched().last_task;
    if (last && last->ready_linked && !last->preempt) return last;
    int top = top_priority();
    if (top < 0) return nullptr;
    sched().last_task = sched().tasks[top].front();
    return sched().last_task;
}

// A stack that grew into the band below its end leaves non-zero words there (the band is
// fresh, zeroed memory). Every word of the band's top, which a stack growing down reaches
// first, and a sample every 256 bytes below it, which sees large arrays.
bool red_zone_touched(const Thread *t) {
    const uint8_t *band = t->host_map + kPage;
    auto word_at = [band](size_t off) {
        uint64_t w;
        std::memcpy(&w, band + off, sizeof w);
        return w;
    };
    // Or-ed together without a branch a word: every dispatch looks, and the band is clean.
    uint64_t any = 0;
    // Offsets 3840 to 4088, 32 words; the loop below adds 15 samples at offsets 0 to 3584.
    for (size_t off = kRedZone - 256; off < kRedZone; off += 8) any |= word_at(off);
    for (size_t off = 0; off < kRedZone - 256; off += 256) any |= word_at(off);
    return any != 0;
}

void thread_main();

void dispatch(Thread *t) {
    TCD_Current_Thread = t->cb;
    // Going on with the same thread, as after a pause for the host, is not a new scheduling.
    // idle() clears last_dispatched, so a task that wakes after idling counts again.
    if (t != sched().last_dispatched) {
        sched().last_dispatched = t;
        if (!t->hisr) t->scheduled++;
        if (sched().trace_dispatch) trace("dispatch", t->name);
        write_thread_log_info(t->name, TMD_System_Clock);
    }
    unsettle();
    // The interrupt enable bits belong to the thread: they are loaded here and saved after the
    // switch back. In between, the dispatcher runs with interrupts enabled, so that service() can
    // deliver them.
    sched().msr = t->msr;
    sched().running = t;
    if (!t->started) {
        t->started = true;
        // A coroutine's entry takes no arguments, so thread_main picks its thread up from
        // starting.
        sched().starting = t;
    }
    sched().in_sched = false;
    switch_context(sched().sched_ctx, t->ctx);
    sched().in_sched = true;
    if (sched().ended) return;
    unsettle();
    t->msr = sched().msr;
    sched().running = nullptr;
    sched().msr = NU_ENABLE_INTERRUPTS;
    if (is_live(t) && red_zone_touched(t)) fatal(NU_STACK_OVERFLOW);
}

void idle() {
    TCD_Current_Thread = nullptr;
    if (sched().last_dispatched) {
        sched().last_dispatched = nullptr;
        if (sched().trace_dispatch) trace("idle");
        write_thread_log_info("IDLE", TMD_System_Clock);
        if (sched().hisr_count || top_priority() >= 0) return;
    }
    // Before time jumps: what the threads did since the last event may have met until().
    if (sched().stop_at_idle || (sched().until && sched().until())) {
        sched().result.outcome = Outcome::Stopped;
        to_main();
        return;
    }
    // Time goes no further than the next event or the host's deadline, whichever is earlier, so
    // neither is jumped over.
    Nanoseconds target = std::min(next_event_time(), sched().deadline);
    if (target == UINT64_MAX) {
        std::fprintf(stderr, "kernel: nothing left to happen\n");
        std::abort();
    }
    // In real-time pacing this can come back before the target, when host input arrived. The loop
    // then looks for work again, and the clock is not moved backwards.
    Nanoseconds reached = wait_until(target);
    if (reached > clock().now) clock().now = reached;
}

void sched_main() {
    arrived(&sched().main_ctx);
    sched().in_sched = true;
    for (;;) {
        if (sched().ended) to_main_for_good();
        // A paused thread had its service() at the simulation point where it stopped, so it goes
        // on from that same moment.
        if (!sched().paused) service();
        if (sched().ended) continue;
        if (stop_requested()) {
            to_main();
            continue;
        }
        // A thread left for the host goes on first, unless the host stopped it meanwhile.
        Thread *t = sched().paused;
        sched().paused = nullptr;
        // A HISR may go on if it is still the active one, a task if it is still on a ready list.
        if (t && !(t->hisr ? sched().active_hisr == t : t->ready_linked)) t = nullptr;
        if (!t) t = pick();
        if (t) {
            dispatch(t);
        } else {
            idle();
        }
    }
}

void thread_main() {
    arrived(nullptr);
    Thread *t = sched().starting;
    sched().starting = nullptr;
    if (t->hisr) {
        for (;;) {
            // Activations are counted, so three that arrive before the HISR runs give three calls
            // of its entry. After the yield, the next dispatch continues in this same loop.
            while (t->activations) {
                t->activations--;
                t->scheduled++;
                t->hisr_entry();
            }
            sched().active_hisr = nullptr;
            yield_to_sched();
        }
    }
    t->task_entry(t->argc, t->argv);
    t->status = NU_FINISHED;
    leave_thread();
}

// Anonymous mappings start out zeroed, which both red_zone_touched() and minimum_free_stack() rely
// on. Returns null on failure.
uint8_t *map_stack(size_t size) {
    void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
}

}  // namespace

Sched *the_sched = nullptr;
Sched *make_sched() { return new Sched; }

Thread *running() { return sched().running; }

// Null in a HISR, in a LISR or event, and in host code: the places where nothing may wait.
Thread *current_task() {
    Thread *t = sched().running;
    return t && !t->hisr && !sched().isr_depth ? t : nullptr;
}

bool can_suspend() { return current_task() != nullptr; }

Thread::~Thread() { release_stack(this); }

// A thread asking for 8192 bytes gets 262144 without the sanitizer, plus the guard page and red
// zone: 270336 mapped. Returns false, with the thread unchanged, if the mapping fails.
bool allocate_stack(Thread *t) {
    size_t want = host::host_stack_size(t->stack_size);
    size_t total = want + kPage + kRedZone;
    uint8_t *m = map_stack(total);
    if (!m) return false;
    mprotect(m, kPage, PROT_NONE);  // a hard overflow faults here
    t->host_map = m;
    t->host_map_size = total;
    t->ctx.stack_bottom = m + kPage;
    t->ctx.stack_size = total - kPage;
    // Runs when a wait times out. For a sleep, running out of time is the normal end, so it
    // reports success.
    t->timeout.expire = [t] {
        Waiter *w = t->waiter;
        if (t->wait_queue) t->wait_queue->remove(w);
        resume(w, t->status == NU_SLEEP_SUSPEND ? NU_SUCCESS : NU_TIMEOUT);
    };
    return true;
}

void release_stack(Thread *t) {
    if (!t->host_map) return;
#ifdef TARN_ASAN
    // The sanitizer's marks on these addresses would outlast the mapping and could hit whatever is
    // mapped there next.
    __asan_unpoison_memory_region(t->host_map + kPage, t->host_map_size - kPage);
#endif
    munmap(t->host_map, t->host_map_size);
    t->host_map = nullptr;
}

// The first non-zero word from the bottom marks the deepest use. That host figure is set against
// the size the card asked for: of 4096 bytes, 1000 used leaves 3096, and 5000 used gives 0.
UNSIGNED minimum_free_stack(const Thread *t) {
    if (!t->host_map) return t->stack_size;
    const uint8_t *low = t->host_map + kPage;
    const uint8_t *top = t->host_map + t->host_map_size;
    const uint64_t *p = reinterpret_cast<const uint64_t *>(low);
    const uint64_t *end = reinterpret_cast<const uint64_t *>(top);
    while (p < end && *p == 0) p++;
    size_t used = static_cast<size_t>(top - reinterpret_cast<const uint8_t *>(p));
    return used >= t->stack_size ? 0 : t->stack_size - static_cast<UNSIGNED>(used);
}

void start_thread(Thread *t) { prepare_context(t->ctx, t->ctx.stack_bottom, t->ctx.stack_size, thread_main); }

// Joins the tail of its priority's list, so equals run in turn. ready_linked keeps a thread from
// being queued twice.
void make_ready(Thread *t) {
    unsettle();
    if (t->ready_linked) return;
    t->ready_linked = true;
    sched().tasks[t->priority].push_back(t);
    set_bit(t->priority);
}

void unready(Thread *t) {
    unsettle();
    if (!t->ready_linked) return;
    t->ready_linked = false;
    auto &list = sched().tasks[t->priority];
    // ready_linked promises that the thread is in the list of its present priority, so find() must
    // succeed.
    list.erase(std::find(list.begin(), list.end(), t));
    clear_bit_if_empty(t->priority);
}

void move_to_back(Thread *t) {
    if (!t->ready_linked) return;
    unready(t);
    make_ready(t);
    if (sched().last_task == t) sched().last_task = nullptr;
}

void set_priority(Thread *t, uint8_t priority) {
    unsettle();
    bool linked = t->ready_linked;
    // Unlink before the number changes: unready() looks in the list of the old priority. A ready
    // task ends up last among its new equals.
    unready(t);
    t->priority = priority;
    if (linked) make_ready(t);
}

void activate_hisr(Thread *h) {
    unsettle();
    // Counted even when the HISR is already queued or active, since its loop in thread_main works
    // the count off.
    h->activations++;
    if (h->ready_linked || h == sched().active_hisr) return;
    h->ready_linked = true;
    sched().hisrs[h->priority].push_back(h);
    sched().hisr_count++;
}

// Call from a running thread. The waiter must stay valid until the thread resumes, because
// resume() leaves the result in it. NU_SUSPEND and 0 arm no timer, and q may be null for a wait
// without a queue.
STATUS suspend(DATA_ELEMENT status, WaitQueue *q, Waiter *w, UNSIGNED timeout) {
    Thread *t = sched().running;
    w->thread = t;
    t->waiter = w;
    t->wait_queue = q;
    t->status = status;
    if (q) q->add(w);
    if (timeout != NU_SUSPEND && timeout != 0) arm(&t->timeout, ticks() + timeout);
    unready(t);
    yield_to_sched();
    return w->status;
}

// Ends a wait for any cause. The timer is disarmed and the wait fields cleared, so a late timeout
// cannot end the thread's next wait.
void resume(Waiter *w, STATUS status) {
    Thread *t = w->thread;
    if (t->wait_queue) t->wait_queue->remove(w);
    disarm(&t->timeout);
    w->status = status;
    t->waiter = nullptr;
    t->wait_queue = nullptr;
    t->status = NU_READY;
    make_ready(t);
}

void resume_all(WaitQueue &q, STATUS status) {
    while (Waiter *w = q.front()) resume(w, status);
}

// Does not return. Everything that could bring the thread back, its ready link, timer and
// last_task, is dropped before the final switch.
void leave_thread() {
    Thread *t = sched().running;
    unready(t);
    disarm(&t->timeout);
    if (sched().last_task == t) sched().last_task = nullptr;
    switch_context(t->ctx, sched().sched_ctx, true);
    std::fprintf(stderr, "kernel: a finished thread was resumed\n");
    std::abort();
}

void sim_point_slow() {
    Sched &s = sched();
    // Host code and the dispatcher have no thread to switch from, and a LISR or event must finish
    // first.
    if (!s.running || s.isr_depth) return;
    service();
    if (s.ended) to_main_for_good();
    if (need_preempt()) {
        yield_to_sched();
        return;
    }
    // Without a condition to test, a leftover recheck would pause the thread for nothing.
    if (!s.until) s.recheck = false;
    // What fired may have met the host's condition. It is looked at here, in the thread, so
    // that the thread goes on without a switch while it has not (most events change nothing
    // the host waits for); once it has, the thread is left for the host as before.
    if (s.recheck && clock().now < s.deadline) {
        s.recheck = false;
        s.met = s.until();
    }
    // recheck is still set here only when the deadline has passed; stop_requested() then tests the
    // condition first. paused lets this thread go on ahead of its equals afterwards.
    if (s.met || s.recheck || clock().now >= s.deadline) {
        s.paused = s.running;
        yield_to_sched();
        return;
    }
    // A level-triggered line still raised is delivered again at the next point.
    clock().settled_until = interrupts_deliverable() ? 0 : std::min(clock().next_event, s.deadline);
}

void relinquish_running() {
    Thread *t = sched().running;
    move_to_back(t);
    // Cleared even if the task was not on a ready list, so pick() chooses afresh. A task alone at
    // the top priority is simply picked again.
    sched().last_task = nullptr;
    yield_to_sched();
}

// Drops the scheduler's pointers to a thread that is going away, so that a new thread at the same
// address is not taken for it.
void forget_thread(Thread *t) {
    if (sched().paused == t) sched().paused = nullptr;
    if (sched().last_task == t) sched().last_task = nullptr;
    if (sched().last_dispatched == t) sched().last_dispatched = nullptr;
    if (sched().slice_expired == t) sched().slice_expired = nullptr;
}

}  // namespace host::kernel

namespace host {
using namespace host::kernel;

// Twice the request, at least the minimum, rounded up to whole pages: 200000 becomes 400000, then
// 98 pages or 401408 bytes.
size_t host_stack_size(UNSIGNED requested) {
    size_t want = std::max<size_t>(static_cast<size_t>(requested) * 2, kMinHostStack);
    return (want + kPage - 1) / kPage * kPage;
}

bool in_thread() { return sched().running != nullptr; }
bool in_interrupt() { return sched().isr_depth > 0; }
void set_trace_dispatches(bool on) { sched().trace_dispatch = on; }

void charge(Nanoseconds ns) { advance(ns); }

uint32_t msr() { return sched().msr; }

void set_msr(uint32_t value) {
    unsettle();
    sched().msr = value;
    sim_point();
}

void notify() {
    unsettle();
    sched().recheck = true;
    // A thread hands over at once so the host's condition is tested at this very point. From an
    // event or LISR, setting recheck is enough.
    if (sched().running && !sched().isr_depth && sched().until) {
        sched().paused = sched().running;
        yield_to_sched();
    }
}

void end_boot(Outcome outcome, uint32_t entry, uint32_t msr) {
    unsettle();
    // The first outcome stands; a later call does not overwrite it.
    if (!sched().ended) {
        sched().ended = true;
        sched().result = BootResult{outcome, entry, msr, clock().now};
    }
    if (sched().running || sched().in_sched) to_main_for_good();
    // Reached from host code, where there is no coroutine to leave.
    throw BootEnded{static_cast<int>(outcome)};
}

// Returns to the event, unlike end_boot(). The dispatcher or sim_point_slow() sees ended after
// service() and leaves the card.
void end_boot_from_event(Outcome outcome) {
    unsettle();
    if (sched().ended) return;
    sched().ended = true;
    sched().result = BootResult{outcome, 0, sched().msr, clock().now};
}

bool boot_ended() { return sched().ended; }

BootResult run_until(std::function<bool()> until, Nanoseconds deadline) {
    if (sched().running || sched().in_sched) {
        std::fprintf(stderr, "kernel: run_until called from inside the card\n");
        std::abort();
    }
    if (sched().ended) return sched().result;
    BootResult r;
    // A condition that already holds ends the call before the card runs at all.
    if (until && until()) {
        r.outcome = Outcome::Stopped;
    } else if (!sched().powered || clock().now >= deadline) {
        // Without power time simply passes: from 100 with a deadline of 500 the clock goes to 500
        // and the outcome is TimeLimit. An unlimited deadline leaves it alone.
        if (!sched().powered && deadline != UINT64_MAX && deadline > clock().now) clock().now = deadline;
        r.outcome = Outcome::TimeLimit;
    } else {
        unsettle();
        sched().until = std::move(until);
        sched().deadline = deadline;
        sched().recheck = false;
        sched().met = false;
        switch_context(sched().main_ctx, sched().sched_ctx);
        sched().until = nullptr;
        sched().deadline = UINT64_MAX;
        r = sched().result;
        // After an ended boot the result is kept, since later calls return it unchanged.
        if (!sched().ended) sched().result = BootResult{};
    }
    r.time = clock().now;
    return r;
}

BootResult run_for(Nanoseconds span) { return run_until(nullptr, clock().now + span); }

void power_on(Pacing pacing, Nanoseconds deadline) {
    if (sched().powered) return;
    sched().powered = true;
    set_pacing(pacing);
    uint8_t *map = map_stack(kSchedStack + kPage);
    if (!map) {
        std::fprintf(stderr, "kernel: no memory for the dispatcher\n");
        std::abort();
    }
    mprotect(map, kPage, PROT_NONE);
    sched().sched_stack = map + kPage;
    sched().sched_ctx.stack_bottom = sched().sched_stack;
    sched().sched_ctx.stack_size = kSchedStack;
    prepare_context(sched().sched_ctx, sched().sched_stack, kSchedStack, sched_main);
    clock().origin = clock().now;
    thread_log_flag_clear();
    run_start_up();
    // Run the start-up until every thread waits (bounded, should a thread never wait).
    sched().stop_at_idle = true;
    // Ends at the first idle moment, after one second of virtual time, or at the deadline,
    // whichever comes first.
    run_until(nullptr, std::min(clock().now + kSecond, deadline));
    sched().stop_at_idle = false;
}

}  // namespace host
