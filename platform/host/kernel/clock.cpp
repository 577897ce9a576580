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
    clock().next_event = q.empty() ? UINT64_MAX : q.begin()->first.first;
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
// 32-bit division. ns is the time since power-on; rem is (ns * kTbNum) mod kNsDen and
// phase the time base's count in its period.
uint32_t decrementer_value() {
    struct Last {
        Nanoseconds ns = UINT64_MAX;
        uint32_t rem = 0, phase = 0;
    };
    static constinit Last last;
    constexpr Nanoseconds kStep = 60000;  // rem + step * kTbNum stays below 2^32
    Nanoseconds ns = clock().now - clock().origin;
    if (ns >= last.ns && ns - last.ns <= kStep) {
        constexpr uint32_t num = kTbNum, den = kNsDen;
        uint32_t x = last.rem + static_cast<uint32_t>(ns - last.ns) * num;
        last.rem = x % den;
        last.phase += x / den;
        if (last.phase >= kPeriod) last.phase -= kPeriod;
    } else {
        last.rem = static_cast<uint32_t>(ns % kNsDen * kTbNum % kNsDen);
        last.phase = static_cast<uint32_t>(ns_to_timebase(ns) % kPeriod);
    }
    last.ns = ns;
    return CPU_DECREMENTER_RELOAD - last.phase;
}

uint32_t read_decrementer(Nanoseconds cost) {
    advance(cost);
    return decrementer_value();
}

void trace(std::string name, std::string values) {
    trace_store().push_back(TraceEvent{clock().now, std::move(name), std::move(values)});
}

const std::vector<TraceEvent> &trace_events() { return trace_store(); }

}  // namespace host
