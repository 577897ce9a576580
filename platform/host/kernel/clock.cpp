// Virtual time: the nanosecond clock, the time-ordered event queue, the time base and the
// decrementer derived from the clock, and the event trace.
#include <algorithm>

#include "core.h"
#include "cpu.h"

namespace host::kernel {
namespace {

// Events in time order; equal times keep the order they were scheduled in. A device model
// schedules and cancels an event at nearly every change it sees, and only a handful are
// pending at a time, so the queue takes no allocation per event: the pending ones sorted
// latest first (the next to fire at the back), their functions in slots reused through a
// free list.
struct Slot {
    std::function<void()> fn;
    Nanoseconds at = 0;
    uint64_t order = 0;   // the pending event's place among equal times; 0: free
    uint32_t gen = 0;     // counts the slot's events, so a stale id finds nothing
    uint32_t next_free = 0;
};
struct Entry {
    Nanoseconds at;
    uint64_t order;
    uint32_t slot;
};
struct Later {
    bool operator()(const Entry &a, const Entry &b) const { return a.at != b.at ? a.at > b.at : a.order > b.order; }
};

struct Events {
    std::vector<Slot> slots;
    std::vector<Entry> pending;  // latest first
    uint32_t free_head = UINT32_MAX;
    uint64_t next_order = 1;
};

Events &events() {
    static auto *e = new Events;
    return *e;
}

// An id names a slot and the slot's event count, never 0.
EventId make_id(uint32_t slot, uint32_t gen) { return (uint64_t(gen) << 32) | (uint64_t(slot) + 1); }

// Frees the slot of an event that left the pending list; its function goes to fn.
void release(Events &e, uint32_t i, std::function<void()> &fn) {
    Slot &s = e.slots[i];
    fn.swap(s.fn);
    s.order = 0;
    s.gen++;
    s.next_free = e.free_head;
    e.free_head = i;
}

void refresh_next() {
    Events &e = events();
    Clock &c = clock();
    c.next_event = e.pending.empty() ? UINT64_MAX : e.pending.back().at;
    c.settled_until = std::min(c.settled_until, c.next_event);
}

std::vector<TraceEvent> &trace_store() {
    static auto *t = new std::vector<TraceEvent>;
    return *t;
}

// 41,666,875 Hz = 1e9 * 66,667 / 1,600,000: exact conversions without overflow.
constexpr uint64_t kTbNum = 66667;
constexpr uint64_t kNsDen = 1600000;
constexpr uint64_t kPeriod = CPU_DECREMENTER_RELOAD + 1ull;  // time-base ticks per tick

}  // namespace

constinit Clock the_clock;

uint64_t ns_to_timebase(Nanoseconds ns) {
    return ns / kNsDen * kTbNum + ns % kNsDen * kTbNum / kNsDen;
}

Nanoseconds timebase_to_ns_ceil(uint64_t tb) {
    return tb / kTbNum * kNsDen + (tb % kTbNum * kNsDen + kTbNum - 1) / kTbNum;
}

bool fire_due_events() {
    Events &e = events();
    bool fired = false;
    while (!e.pending.empty() && e.pending.back().at <= clock().now) {
        std::function<void()> fn;
        uint32_t slot = e.pending.back().slot;
        e.pending.pop_back();
        release(e, slot, fn);
        refresh_next();
        fired = true;
        fn();
    }
    return fired;
}

// The decrementer falls to zero after 416,668 time-base ticks and then every 416,669: each
// time it does, the tick interrupt is raised.
void start_tick() {
    struct Tick {
        static void at(uint64_t n) {
            Nanoseconds t = clock().origin + timebase_to_ns_ceil(n * kPeriod - 1);
            schedule_at(t, [n] {
                raise_interrupt(ESAL_PR_DECREMENTER_VECTOR);
                at(n + 1);
            });
        }
    };
    Tick::at(1);
}

}  // namespace host::kernel

namespace host {
using namespace host::kernel;

Nanoseconds now() { return clock().now; }

EventId schedule_at(Nanoseconds at, std::function<void()> fn) {
    Events &e = events();
    uint32_t i = e.free_head;
    if (i == UINT32_MAX) {
        i = static_cast<uint32_t>(e.slots.size());
        e.slots.emplace_back();
    } else {
        e.free_head = e.slots[i].next_free;
    }
    Slot &s = e.slots[i];
    s.fn.swap(fn);
    s.at = at;
    s.order = e.next_order++;
    // Most events fall due before the tick and the timers already pending: the place is
    // looked for from the back (the earliest) on. A new event follows those of its time.
    auto &q = e.pending;
    size_t k = q.size();
    q.push_back(Entry{at, s.order, i});
    for (; k > 0 && q[k - 1].at <= at; k--) q[k] = q[k - 1];
    q[k] = Entry{at, s.order, i};
    refresh_next();
    return make_id(i, s.gen);
}

void cancel_event(EventId id) {
    Events &e = events();
    uint64_t i = (id & 0xFFFFFFFFu) - 1;
    if (id == 0 || i >= e.slots.size()) return;
    const Slot &s = e.slots[i];
    if (s.order == 0 || s.gen != uint32_t(id >> 32)) return;
    auto &q = e.pending;
    q.erase(std::lower_bound(q.begin(), q.end(), Entry{s.at, s.order, uint32_t(i)}, Later()));
    std::function<void()> fn;
    release(e, static_cast<uint32_t>(i), fn);
    refresh_next();
}

// Busy waits read the decrementer every few hundred nanoseconds, and 64-bit divisions are
// dear on a 32-bit host: from the last read, a short step moves the time base on with one
// 32-bit division, and a step as long as the one before (a poll's) with none. rem is
// (ns * kTbNum) mod kNsDen for ns since power-on, phase the time base's count in its period.
namespace {
struct Last {
    Nanoseconds at = UINT64_MAX;  // clock time of the last read
    Nanoseconds origin = 0;       // the power-on it counts from
    uint32_t rem = 0, phase = 0;
    Nanoseconds step = UINT64_MAX;  // the last short step, and its share of ticks
    uint32_t step_ticks = 0, step_rem = 0;
};
constinit Last last;
constexpr Nanoseconds kStep = 60000;  // rem + step * kTbNum stays below 2^32

// Any step but a poll's: a short one with one 32-bit division, a long one from scratch.
[[gnu::noinline]] uint32_t decrementer_after_step(Nanoseconds now) {
    Last &l = last;
    Nanoseconds since = now - l.at;
    if (now >= l.at && since <= kStep && l.origin == clock().origin) {
        constexpr uint32_t num = kTbNum, den = kNsDen;
        uint32_t share = static_cast<uint32_t>(since) * num;
        l.step = since;
        l.step_ticks = share / den;
        l.step_rem = share % den;
        l.rem += l.step_rem;
        l.phase += l.step_ticks;
        if (l.rem >= kNsDen) {
            l.rem -= kNsDen;
            ++l.phase;
        }
    } else {
        Nanoseconds ns = now - clock().origin;
        l.origin = clock().origin;
        l.rem = static_cast<uint32_t>(ns % kNsDen * kTbNum % kNsDen);
        l.phase = static_cast<uint32_t>(ns_to_timebase(ns) % kPeriod);
    }
    if (l.phase >= kPeriod) l.phase -= kPeriod;
    l.at = now;
    return CPU_DECREMENTER_RELOAD - l.phase;
}

inline uint32_t decrementer_from(Nanoseconds now) {
    Last &l = last;
    if (now - l.at != l.step || l.origin != clock().origin) [[unlikely]] return decrementer_after_step(now);
    uint32_t rem = l.rem + l.step_rem, phase = l.phase + l.step_ticks;
    if (rem >= kNsDen) {
        rem -= kNsDen;
        ++phase;
    }
    if (phase >= kPeriod) phase -= kPeriod;
    l.rem = rem;
    l.phase = phase;
    l.at = now;
    return CPU_DECREMENTER_RELOAD - phase;
}

// The charge of a read and its simulation point, as advance() has them, off the poll's path.
[[gnu::noinline]] uint32_t read_decrementer_slow() {
    if (the_throttle.countdown == 0) throttle_slow();
    sim_point();
    return decrementer_from(clock().now);
}
}  // namespace

uint32_t decrementer_value() { return decrementer_from(clock().now); }

uint32_t read_decrementer(Nanoseconds cost) {
    Clock &c = clock();
    c.now += cost;
    if (--the_throttle.countdown == 0 || c.now >= c.settled_until) [[unlikely]] return read_decrementer_slow();
    return decrementer_from(c.now);
}

void trace(std::string name, std::string values) {
    trace_store().push_back(TraceEvent{clock().now, std::move(name), std::move(values)});
}

const std::vector<TraceEvent> &trace_events() { return trace_store(); }

}  // namespace host
