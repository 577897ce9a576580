// The tick: the kernel's tick list (sleeps, time-outs, application timers), the tick LISR,
// the kernel's timer HISR, and the application timer services.
#include <algorithm>

#include "core.h"

// Rewritten by tick_lisr from the 64-bit count, cast to UNSIGNED. Due times are compared with the
// 64-bit count, not with this copy.
volatile UNSIGNED TMD_System_Clock;

namespace host::kernel {
namespace {

// The armed entries, latest first, so that the next to fall due is at the back; of equal
// ones the one armed first falls due first. A sleep is armed and falls due with every tick
// a task waits: a handful are armed at a time, and none takes an allocation.
struct TickList {
    std::vector<TickEntry *> list;
    uint64_t ticks = 0;
    NU_HISR hisr{};
};

// Allocated once and never deleted, so the list stays usable while static objects are being
// destroyed.
TickList &tl() {
    static auto *t = new TickList;
    return *t;
}

bool due() { return !tl().list.empty() && tl().list.back()->due <= tl().ticks; }

// Runs when a timer, sleep or time-out falls due or a time slice ends, not on every tick.
void timer_hisr() {
    watchdoc_counter_update();
    if (Thread *t = sched().slice_expired) {
        sched().slice_expired = nullptr;
        move_to_back(t);
    }
    auto &l = tl().list;
    while (due()) {
        TickEntry *e = l.back();
        l.pop_back();
        e->armed = false;
        e->expire();
    }
}

struct Timer : Object {
    NU_TIMER_ROUTINE routine = nullptr;
    UNSIGNED id = 0;
    UNSIGNED initial = 0;
    UNSIGNED reschedule = 0;
    UNSIGNED expirations = 0;
    bool enabled = false;
    bool in_routine = false;
    bool deleted = false;  // by its own routine: freed once the routine has returned
    TickEntry entry;
    Timer() : Object(Kind::Timer) {
        entry.expire = [this] {
            expirations++;
            // Re-armed before the routine runs, so the routine can still disable it. The period
            // counts from the current tick, not from the due one: due at 100 but handled at 102
            // with reschedule 10, it next falls due at 112.
            if (reschedule) {
                arm(&entry, tl().ticks + reschedule);
            } else {
                // A one-shot timer is already disabled when its routine runs, so the routine can
                // call NU_Reset_Timer on it.
                enabled = false;
            }
            in_routine = true;
            routine(id);  // may reset, control or delete this timer
            in_routine = false;
            // Must stay the last step, since it destroys the entry and the closure running here.
            if (deleted) delete this;
        };
    }
    // Enabling a running timer leaves its due tick alone. After a disable, counting starts again
    // with the full initial time, even for a timer that had reached its periodic phase.
    void enable() {
        if (enabled) return;
        enabled = true;
        arm(&entry, tl().ticks + initial);
    }
    void disable() {
        enabled = false;
        disarm(&entry);
    }
};

Timer *timer_of(NU_TIMER *t) { return find<Timer>(t, Kind::Timer); }

}  // namespace

void arm(TickEntry *e, uint64_t due_tick) {
    disarm(e);
    e->due = due_tick;
    auto &l = tl().list;
    size_t k = l.size();
    while (k > 0 && l[k - 1]->due <= due_tick) k--;
    l.insert(l.begin() + static_cast<std::ptrdiff_t>(k), e);
    e->armed = true;
}

void disarm(TickEntry *e) {
    if (!e->armed) return;
    auto &l = tl().list;
    l.erase(std::find(l.begin(), l.end(), e));
    e->armed = false;
}

uint64_t ticks() { return tl().ticks; }

void tick_lisr(INT) {
    auto &t = tl();
    t.ticks++;
    TMD_System_Clock = static_cast<UNSIGNED>(t.ticks);
    Thread *cur = running();
    if (cur && !cur->hisr && cur->preempt && cur->time_slice) {
        // The zero test keeps the count from being decremented below zero. With time_slice 3 and
        // slice_left 3, the third tick expires the slice and refills it to 3; the HISR then moves
        // the thread back.
        if (cur->slice_left == 0 || --cur->slice_left == 0) {
            cur->slice_left = cur->time_slice;
            sched().slice_expired = cur;
        }
    }
    // Ticks may arrive before the HISR is created, hence the lookup. One activation handles every
    // due entry, so none is added while one is outstanding; work still due is seen again at the
    // next tick.
    if ((sched().slice_expired || due()) && find<Thread>(&t.hisr, Kind::Hisr) &&
        static_cast<Thread *>(t.hisr.k_impl)->activations == 0) {
        NU_Activate_HISR(&t.hisr);
    }
}

void create_timer_hisr() {
    void *stack = nullptr;
    constexpr UNSIGNED kStack = 8192;
    STATUS s = NU_Allocate_Memory(cached_pool(), &stack, kStack, NU_NO_SUSPEND);
    if (s == NU_SUCCESS) s = NU_Create_HISR(&tl().hisr, "TIMER_HI", timer_hisr, 2, stack, kStack);
    if (s != NU_SUCCESS) fatal(NU_ERROR_CREATING_TIMER_HISR);
}

}  // namespace host::kernel

extern "C" {

using namespace host::kernel;

STATUS NU_Create_Timer(NU_TIMER *timer, const CHAR *name, NU_TIMER_ROUTINE expiration_routine,
                       UNSIGNED id, UNSIGNED initial_time, UNSIGNED reschedule_time,
                       OPTION enable) {
    if (!timer) return NU_INVALID_TIMER;
    if (already_created(timer)) return NU_OBJECT_EXISTS;
    if (!expiration_routine) return NU_INVALID_ENTRY;
    // A zero reschedule_time is accepted, unlike a zero initial_time: it makes the timer one-shot.
    if (initial_time == 0) return NU_INVALID_OPERATION;
    if (enable != NU_ENABLE_TIMER && enable != NU_DISABLE_TIMER) return NU_INVALID_OPERATION;
    auto *t = new Timer;
    t->cb = timer;
    set_name(t, timer->tm_name, name);
    t->routine = expiration_routine;
    t->id = id;
    t->initial = initial_time;
    t->reschedule = reschedule_time;
    publish(t, timer->k_impl);
    if (enable == NU_ENABLE_TIMER) t->enable();
    return NU_SUCCESS;
}

STATUS NU_Delete_Timer(NU_TIMER *timer) {
    Timer *t = timer_of(timer);
    if (!t) return NU_INVALID_TIMER;
    t->disable();
    // Called from the timer's own routine, so the expire closure still needs the object. It is
    // unregistered now and freed when the routine returns; the disable above has already undone
    // any re-arming.
    if (t->in_routine) {
        remove_object(t);
        timer->k_impl = nullptr;
        t->deleted = true;
        return NU_SUCCESS;
    }
    retire(t, timer->k_impl);
    return NU_SUCCESS;
}

STATUS NU_Control_Timer(NU_TIMER *timer, OPTION enable) {
    Timer *t = timer_of(timer);
    if (!t) return NU_INVALID_TIMER;
    if (enable == NU_ENABLE_TIMER) {
        t->enable();
    } else if (enable == NU_DISABLE_TIMER) {
        t->disable();
    } else {
        return NU_INVALID_OPERATION;
    }
    return NU_SUCCESS;
}

STATUS NU_Reset_Timer(NU_TIMER *timer, NU_TIMER_ROUTINE expiration_routine, UNSIGNED initial_time,
                      UNSIGNED reschedule_time, OPTION enable) {
    Timer *t = timer_of(timer);
    if (!t) return NU_INVALID_TIMER;
    if (!expiration_routine) return NU_INVALID_ENTRY;
    if (initial_time == 0) return NU_INVALID_OPERATION;
    if (enable != NU_ENABLE_TIMER && enable != NU_DISABLE_TIMER) return NU_INVALID_OPERATION;
    // Settings change only while the timer is disabled. A periodic timer is still enabled inside
    // its own routine, which must disable it first. The id and the expiration count survive a
    // reset.
    if (t->enabled) return NU_NOT_DISABLED;
    t->routine = expiration_routine;
    t->initial = initial_time;
    t->reschedule = reschedule_time;
    if (enable == NU_ENABLE_TIMER) t->enable();
    return NU_SUCCESS;
}

UNSIGNED NU_Established_Timers(VOID) { return established(Kind::Timer); }

UNSIGNED NU_Timer_Pointers(NU_TIMER **pointer_list, UNSIGNED maximum_pointers) {
    return list_pointers(Kind::Timer, reinterpret_cast<void **>(pointer_list), maximum_pointers);
}

STATUS NU_Timer_Information(NU_TIMER *timer, CHAR *name, OPTION *enable, UNSIGNED *expirations,
                            UNSIGNED *id, UNSIGNED *initial_time, UNSIGNED *reschedule_time) {
    Timer *t = timer_of(timer);
    if (!t) return NU_INVALID_TIMER;
    copy_name(name, t);
    if (enable) *enable = t->enabled ? NU_ENABLE_TIMER : NU_DISABLE_TIMER;
    if (expirations) *expirations = t->expirations;
    if (id) *id = t->id;
    // The configured initial time, not the ticks left until expiry.
    if (initial_time) *initial_time = t->initial;
    if (reschedule_time) *reschedule_time = t->reschedule;
    return NU_SUCCESS;
}

}  // extern "C"
