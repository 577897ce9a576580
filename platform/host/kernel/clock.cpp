// Virtual time: the nanosecond clock, the time-ordered event queue, the time base and the
// decrementer derived from the clock, and the event trace.
#include <unordered_map>

#include "core.h"
#include "cpu.h"

namespace host::kernel {
namespace {

// Events in time order; equal times keep the order they were scheduled in.
using Key = std::pair<Nanoseconds, EventId>;
struct Events {
    std::map<Key, std::function<void()>> queue;
    std::unordered_map<EventId, Nanoseconds> times;
    EventId next_id = 1;
};

Events &events() {
    static auto *e = new Events;
    return *e;
}

std::vector<TraceEvent> &trace_store() {
    static auto *t = new std::vector<TraceEvent>;
    return *t;
}

void refresh_next() {
    auto &q = events().queue;
    Clock &c = clock();
    c.next_event = q.empty() ? UINT64_MAX : q.begin()->first.first;
    c.settled_until = std::min(c.settled_until, c.next_event);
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
    auto &e = events();
    bool fired = false;
    while (!e.queue.empty() && e.queue.begin()->first.first <= clock().now) {
        auto node = e.queue.extract(e.queue.begin());
        e.times.erase(node.key().second);
        refresh_next();
        fired = true;
        node.mapped()();
    }
    return fired;
}

Nanoseconds next_event_time() { return clock().next_event; }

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
    auto &e = events();
    EventId id = e.next_id++;
    e.queue.emplace(Key{at, id}, std::move(fn));
    e.times.emplace(id, at);
    refresh_next();
    return id;
}

void cancel_event(EventId id) {
    auto &e = events();
    auto it = e.times.find(id);
    if (it == e.times.end()) return;
    e.queue.erase(Key{it->second, id});
    e.times.erase(it);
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
